#include "platform/settings_preferences.h"

#include "base/diagnostics.h"
#include "platform/preference_values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>

#include <atomic>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

bool isToken(const QString& key)
{
    return key == settings::token.name();
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// What the settings reader makes of a value without backslashes: double quotes dropped,
// split into a list at each comma outside them, blanks around unquoted items dropped.
QStringList settingsReading(const QString& value)
{
    QStringList items;
    QString item;
    bool inQuotes = false;
    bool quoted = false;
    bool skipping = true; // blanks before an item or after a closing quote
    const auto endItem = [&] {
        if (!quoted)
            while (!item.isEmpty() && isBlank(item.back()))
                item.chop(1);
        items.append(item);
        item.clear();
        quoted = false;
    };
    for (const QChar c : value) {
        if (skipping && isBlank(c)) continue;
        skipping = false;
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            quoted = true;
            skipping = !inQuotes;
        } else if (c == QLatin1Char(',') && !inQuotes) {
            endItem();
            skipping = true;
        } else {
            item += c;
        }
    }
    endItem();
    return items;
}

// Whether `stored` is what the settings reader makes of a line whose items are `reading`.
// In a list the reader takes "@@" for a single "@", and an item that starts with any other
// "@" for its own notation of a typed value ("@Invalid()", "@ByteArray(...)"): the list then
// holds values, not texts, and such an item is not compared, as the line itself is what
// counts.
bool readerStoredAs(const QStringList& reading, const QVariant& stored)
{
    switch (stored.typeId()) {
    case QMetaType::QString:
        return reading == QStringList{stored.toString()};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        const QVariantList items = stored.toList();
        if (items.size() != reading.size()) return false;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QString& item = reading.at(i);
            const bool notation =
                item.startsWith(QLatin1Char('@')) && !item.startsWith(QLatin1String("@@"));
            if (notation) continue;
            const QString kept = item.startsWith(QLatin1String("@@")) ? item.mid(1) : item;
            if (items.at(i).typeId() != QMetaType::QString || items.at(i).toString() != kept)
                return false;
        }
        return true;
    }
    default:
        return false;
    }
}

// A value typed into the settings file by hand, exactly as it was typed. The settings
// reader takes double quotes as quoting and commas as list separators, so a JSON list such
// as [{"scheduled_time":"07:30"},{"scheduled_time":"21:00"}] would reach us without its
// quotes and cut in two. A line counts as typed by hand when it is not in the reader's own
// written form: it does not start with a quote or "@" and holds no backslash escape. It is
// taken only when the reader's interpretation of it is what the reader stored, so a line
// that the reader took differently (continued lines, odd layout) never replaces its value.
std::optional<QString> valueAsWritten(const QString& fileName, const QString& key,
                                      const QVariant& stored)
{
    for (const QChar c : key)
        if (!c.isLetterOrNumber() || c.unicode() > 0x7f)
            if (c != QLatin1Char('_') && c != QLatin1Char('-') && c != QLatin1Char('.'))
                return std::nullopt;
    QFile file(fileName);
    if (key.isEmpty() || !file.open(QIODevice::ReadOnly)) return std::nullopt;

    std::optional<QByteArray> raw;
    bool inRoot = true;
    const QByteArray wanted = key.toLatin1();
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            const qsizetype close = trimmed.indexOf(']');
            const QByteArray section = trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
            inRoot = section.compare("general", Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (inRoot && equals > 0 && line.left(equals).trimmed() == wanted)
            raw = line.mid(equals + 1); // the last line of a key wins, as for the reader
    }
    if (!raw) return std::nullopt;

    const QString text = QString::fromUtf8(*raw);
    const QString start = text.trimmed();
    if (start.isEmpty() || start.startsWith(QLatin1Char('"')) || start.startsWith(QLatin1Char('@')))
        return std::nullopt;
    QString value;
    bool inQuotes = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) return std::nullopt;
        if (c == QLatin1Char(';') && !inQuotes) break; // a comment
        if (c == QLatin1Char('"')) inQuotes = !inQuotes;
        value += c;
    }

    if (!readerStoredAs(settingsReading(value), stored)) return std::nullopt;
    return value.trimmed();
}

// The file holds the account key: it is the owner's alone. Made empty and private before the
// first write (the writer keeps the mode of the file it replaces), and narrowed if an older
// version left it readable to others.
void keepPrivate(const QString& path)
{
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    QDir().mkpath(QFileInfo(path).path());
#ifdef Q_OS_UNIX
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
#endif
    constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (QFile::permissions(path) & others) QFile::setPermissions(path, ownerOnly);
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

QCoro::Task<Read<QString>> SettingsPreferences::readText(QString key)
{
    if (isToken(key)) co_return co_await readToken();
    // The file is read on first use: the status says whether it could be read only after.
    const QVariant stored = m_settings->value(key);
    if (m_settings->status() == QSettings::FormatError) {
        co_return Read<QString>{{}, QStringLiteral("The settings file cannot be read")};
    }
    if (stored.isValid()) {
        if (auto written = valueAsWritten(m_settings->fileName(), key, stored))
            co_return Read<QString>{std::move(written), {}};
    }
    co_return detail::textFromVariant(key, stored);
}

QCoro::Task<Read<bool>> SettingsPreferences::readBoolean(QString key)
{
    if (isToken(key)) {
        co_return Read<bool>{
            {}, QStringLiteral("\"%1\" holds a text, not a boolean").arg(settings::token.name())};
    }
    const QVariant stored = m_settings->value(key); // read first, as for a text
    if (m_settings->status() == QSettings::FormatError) {
        co_return Read<bool>{{}, QStringLiteral("The settings file cannot be read")};
    }
    co_return detail::booleanFromVariant(key, stored);
}

QCoro::Task<bool> SettingsPreferences::writeText(QString key, QString value)
{
    if (isToken(key)) co_return co_await writeToken(std::move(value));
    co_return writePlain(key, value);
}

QCoro::Task<bool> SettingsPreferences::writeBoolean(QString key, bool value)
{
    if (isToken(key)) {
        diag::warning(QStringLiteral("Refused to store a boolean under ") + settings::token.name());
        co_return false;
    }
    co_return writePlain(key, value);
}

QCoro::Task<bool> SettingsPreferences::removeValue(QString key)
{
    if (isToken(key)) co_return co_await removeToken();
    m_settings->remove(key);
    keepPrivate(m_settings->fileName());
    m_settings->sync();
    co_return m_settings->status() == QSettings::NoError;
}

bool SettingsPreferences::writePlain(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
    keepPrivate(m_settings->fileName());
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        diag::warning(QStringLiteral("Could not write %1 to %2").arg(key, m_settings->fileName()));
        return false;
    }
    return true;
}

QString SettingsPreferences::storeMarkPath(const QString& settingsFile)
{
    const QFileInfo settings(settingsFile);
    return settings.dir().filePath(settings.completeBaseName() + QStringLiteral(".secret-store"));
}

std::optional<bool> SettingsPreferences::storeMark() const
{
    QFile mark(storeMarkPath(fileName()));
    if (mark.open(QIODevice::ReadOnly)) return mark.read(16).trimmed() != "0";
    if (mark.exists()) return true; // there but unreadable: tells nothing
    return std::nullopt;
}

bool SettingsPreferences::storeMayHoldToken(const std::optional<bool>& mark) const
{
    if (mark) return *mark;
    // No mark: settings from before it existed, where someone may have signed in once an
    // account key was stored, or a file that cannot be read.
    const bool accountKept = m_settings->contains(settings::accountKey.name());
    return accountKept || m_settings->status() == QSettings::FormatError;
}

bool SettingsPreferences::writeStoreMark(bool mayHold, Reporting reporting)
{
    const QString path = storeMarkPath(fileName());
    QSaveFile mark(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !mark.open(QIODevice::WriteOnly) ||
        mark.write(mayHold ? "1\n" : "0\n") != 2 || !mark.commit()) {
        if (reporting == Loudly) diag::warning(QStringLiteral("Could not write ") + path);
        return false;
    }
    return true;
}

QCoro::Task<Read<QString>> SettingsPreferences::readToken()
{
    if (!m_secretsDown && m_storedToken) co_return Read<QString>{*m_storedToken, {}};
    if (!m_secretsDown && !storeMayHoldToken(storeMark())) co_return Read<QString>{};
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
    ++m_tokenWrites;
    // The mark is on disk before the token is in the store: a crash in between leaves a
    // start that removes what may be there, never a token that no start removes.
    if (!m_secretsDown && !writeStoreMark(true))
        fallBack(QStringLiteral("the settings file cannot be written"));
    if (!m_secretsDown) {
        const SecretResult result = co_await m_secrets->write(settings::token.name(), value);
        if (result.status != SecretResult::Status::Unavailable) {
            m_storedToken.emplace(std::move(value));
            co_return true;
        }
        fallBack(result.error);
    }
    m_memoryToken = std::move(value);
    co_return true;
}

QCoro::Task<bool> SettingsPreferences::removeToken()
{
    if (const std::optional<bool> mark = storeMark(); !m_secretsDown && !storeMayHoldToken(mark)) {
        m_storedToken.emplace(std::nullopt);
        // Settings without a mark and without an account key: the mark is written now, so
        // that storing an account key later does not make the next start ask the store.
        if (!mark) writeStoreMark(false, Quietly);
        co_return true;
    }
    if (!m_secretsDown) {
        const quint64 writes = m_tokenWrites;
        const SecretResult result = co_await m_secrets->remove(settings::token.name());
        if (result.status != SecretResult::Status::Unavailable) {
            if (writes == m_tokenWrites) {
                m_storedToken.emplace(std::nullopt);
                // Not fatal when it fails: the next start then asks the store once more.
                writeStoreMark(false);
            }
            co_return true;
        }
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
        diag::warning(QStringLiteral("Secret store unavailable (%1); the session will not survive "
                                     "a restart")
                          .arg(reason));
    }
}

} // namespace platform
