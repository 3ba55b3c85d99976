#pragma once
// The preferences store of the real application: plain keys in an INI settings
// file, "token" in the platform secret store, or in this process's memory when
// no secret store is usable.

#include "platform/preferences.h"
#include "platform/secret_store.h"

#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace platform {

class SettingsPreferences : public PreferencesStore
{
public:
    // The user's settings file, e.g. ~/.config/tarvik/tarvik-2fa.ini.
    explicit SettingsPreferences(std::shared_ptr<SecretStore> secrets);
    // An explicit INI file, for tests and for a configured location.
    SettingsPreferences(const QString& iniPath, std::shared_ptr<SecretStore> secrets);
    ~SettingsPreferences() override;

    QString fileName() const;
    // The file beside the settings file that says whether the secret store may hold a token
    // of ours: "1" from before one is stored there, "0" once it has been removed. While it
    // says no, removing the token wakes no secret store (nor does a start). It is a file of
    // its own because a write of the settings file rewrites it whole, hand-typed lines too.
    static QString storeMarkPath(const QString& settingsFile);
    const std::shared_ptr<SecretStore>& secretStore() const { return m_secrets; }
    // True once the secret store has failed and "token" lives in memory only.
    bool tokenInMemoryOnly() const { return m_secretsDown; }

protected:
    QCoro::Task<Read<QString>> readText(QString key) override;
    QCoro::Task<Read<bool>> readBoolean(QString key) override;
    QCoro::Task<bool> writeText(QString key, QString value) override;
    QCoro::Task<bool> writeBoolean(QString key, bool value) override;
    QCoro::Task<bool> removeValue(QString key) override;

private:
    QCoro::Task<Read<QString>> readToken();
    QCoro::Task<bool> writeToken(QString value);
    QCoro::Task<bool> removeToken();
    void fallBack(const QString& reason);
    // What the mark says (see storeMarkPath()): true when the store may hold a token of ours;
    // nothing when there is no mark.
    std::optional<bool> storeMark() const;
    // Whether the secret store may hold a token of ours, given what the mark says.
    bool storeMayHoldToken(const std::optional<bool>& mark) const;
    enum Reporting { Loudly, Quietly };
    bool writeStoreMark(bool mayHold, Reporting reporting = Loudly);
    bool writePlain(const QString& key, const QVariant& value);

    std::unique_ptr<QSettings> m_settings;
    std::shared_ptr<SecretStore> m_secrets;
    bool m_secretsDown = false;
    std::optional<QString> m_memoryToken;
    // What this process last stored in the secret store (nothing inside: it removed it), once
    // the store confirmed it. The token is this process's own (removed at every start and
    // quit), so a read after that needs no round trip over D-Bus.
    std::optional<std::optional<QString>> m_storedToken;
    // Token writes begun: a removal that a write overtook leaves the mark set.
    quint64 m_tokenWrites = 0;
};

} // namespace platform
