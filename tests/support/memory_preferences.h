#pragma once
// An in-memory preferences store for tests: values can be seeded and inspected
// directly, and reads or writes of a key can be made to fail or to take time.

#include "platform/preferences.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>

#include <chrono>

namespace platform {

class MemoryPreferences : public PreferencesStore
{
public:
    // Direct access, without waiting.
    void put(const QString& key, const QString& value) { m_values.insert(key, value); }
    void putBoolean(const QString& key, bool value) { m_values.insert(key, value); }
    bool contains(const QString& key) const { return m_values.contains(key); }
    // The stored value as it was put (QString or bool); invalid when absent.
    QVariant stored(const QString& key) const { return m_values.value(key); }

    // Every later read of key fails with error (an empty error clears it).
    void failReads(const QString& key, const QString& error = QStringLiteral("Read failed"));
    // Every later write or removal of key answers false and changes nothing.
    void failWrites(const QString& key, bool fail = true);
    // Every operation completes only after this delay (0: at once).
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }

protected:
    QCoro::Task<Read<QString>> readText(QString key) override;
    QCoro::Task<Read<bool>> readBoolean(QString key) override;
    QCoro::Task<bool> writeText(QString key, QString value) override;
    QCoro::Task<bool> writeBoolean(QString key, bool value) override;
    QCoro::Task<bool> removeValue(QString key) override;

private:
    QCoro::Task<> wait() const;

    QHash<QString, QVariant> m_values;
    QHash<QString, QString> m_readErrors;
    QSet<QString> m_failingWrites;
    std::chrono::milliseconds m_delay{0};
};

} // namespace platform
