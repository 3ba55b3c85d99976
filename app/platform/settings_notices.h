#pragma once
// News of a setting changed in this run: the settings page writes a value and tells the
// parts that act on it (the reminder timers, the idle lock), so that a change takes effect
// at once rather than at the next start.

#include <QObject>
#include <QString>

namespace platform {

class SettingsNotices : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // After the value under key (its stored name) was written or removed.
    void changed(const QString& key);
};

// The one instance of this process.
SettingsNotices& settingsNotices();

} // namespace platform
