#include "platform/settings_preferences.h"

#include "platform/logging.h"
#include "platform/preference_values.h"

#include <QSettings>

#include <atomic>

namespace platform {

namespace {

bool isToken(const QString& key)
{
    return key == settings::token.name();
}

} // namespace

SettingsPreferences::SettingsPreferences(std::shared_ptr<SecretStore> secrets)
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QStringLiteral("tarvik"),
                                             QStringLiteral("tarvik-2fa"))),
      m_secrets(std::move(secrets))
{
}

SettingsPreferences::SettingsPreferences(const QString& iniPath,
                                         std::shared_ptr<SecretStore> secrets)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)),
      m_secrets(std::move(secrets))
{
}

SettingsPreferences::~SettingsPreferences() = default;

QString SettingsPreferences::fileName() const
{
    return m_settings->fileName();
}

QCoro::Task<Read<QString>> SettingsPreferences::text(QString key)
{
    if (isToken(key)) co_return co_await readToken();
    if (m_settings->status() == QSettings::FormatError) {
        co_return Read<QString>{{}, QStringLiteral("The settings file cannot be read")};
    }
    co_return detail::textFromVariant(key, m_settings->value(key));
}

QCoro::Task<Read<bool>> SettingsPreferences::boolean(QString key)
{
    if (isToken(key)) {
        co_return Read<bool>{
            {}, QStringLiteral("\"%1\" holds a text, not a boolean").arg(settings::token.name())};
    }
    if (m_settings->status() == QSettings::FormatError) {
        co_return Read<bool>{{}, QStringLiteral("The settings file cannot be read")};
    }
    co_return detail::booleanFromVariant(key, m_settings->value(key));
}

QCoro::Task<bool> SettingsPreferences::setText(QString key, QString value)
{
    if (isToken(key)) co_return co_await writeToken(std::move(value));
    co_return writePlain(key, value);
}

QCoro::Task<bool> SettingsPreferences::setBoolean(QString key, bool value)
{
    if (isToken(key)) {
        qCWarning(lcPlatform) << "Refused to store a boolean under" << settings::token.name();
        co_return false;
    }
    co_return writePlain(key, value);
}

QCoro::Task<bool> SettingsPreferences::remove(QString key)
{
    if (isToken(key)) co_return co_await removeToken();
    m_settings->remove(key);
    m_settings->sync();
    co_return m_settings->status() == QSettings::NoError;
}

bool SettingsPreferences::writePlain(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        qCWarning(lcPlatform) << "Could not write" << key << "to" << m_settings->fileName();
        return false;
    }
    return true;
}

QCoro::Task<Read<QString>> SettingsPreferences::readToken()
{
    if (!m_secretsDown) {
        const SecretResult result = co_await m_secrets->read(settings::token.name());
        switch (result.status) {
        case SecretResult::Status::Ok:
            co_return Read<QString>{result.value, {}};
        case SecretResult::Status::NotFound:
            co_return Read<QString>{};
        case SecretResult::Status::Unavailable:
            fallBack(result.error);
            break;
        }
    }
    co_return Read<QString>{std::as_const(m_memoryToken), {}};
}

QCoro::Task<bool> SettingsPreferences::writeToken(QString value)
{
    if (!m_secretsDown) {
        const SecretResult result = co_await m_secrets->write(settings::token.name(), value);
        if (result.status != SecretResult::Status::Unavailable) co_return true;
        fallBack(result.error);
    }
    m_memoryToken = std::move(value);
    co_return true;
}

QCoro::Task<bool> SettingsPreferences::removeToken()
{
    if (!m_secretsDown) {
        const SecretResult result = co_await m_secrets->remove(settings::token.name());
        if (result.status != SecretResult::Status::Unavailable) co_return true;
        fallBack(result.error);
    }
    m_memoryToken.reset();
    co_return true;
}

void SettingsPreferences::fallBack(const QString& reason)
{
    if (m_secretsDown) return; // a request that was already under way when the store failed
    m_secretsDown = true;
    // One line per process: the condition is about the desktop session, not this object.
    static std::atomic<bool> told{false};
    if (!told.exchange(true)) {
        qCWarning(lcPlatform).noquote()
            << QStringLiteral("Secret store unavailable (%1); the session will not survive a "
                              "restart")
                   .arg(reason);
    }
}

} // namespace platform
