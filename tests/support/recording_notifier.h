#pragma once
// A notification service that keeps what it is given, for tests.

#include "platform/notifications.h"

#include <QList>
#include <QStringList>

namespace platform {

class RecordingNotifier : public Notifier
{
public:
    QCoro::Task<bool> initialize(QString appName) override
    {
        appNames.append(appName);
        co_return initializeSucceeds;
    }
    QCoro::Task<bool> post(Notification notification) override
    {
        posted.append(notification);
        co_return true;
    }

    QStringList appNames;
    QList<Notification> posted;
    bool initializeSucceeds = true;
};

} // namespace platform
