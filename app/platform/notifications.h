#pragma once

#include "platform/services.h"

#include <QCoroTask>
#include <QString>

namespace platform {

struct Notification
{
    QString id; // a version 4 UUID in its usual text form
    QString title;
    QString body;
    bool silent = false;
};

class Notifier
{
public:
    virtual ~Notifier() = default;
    // Takes the application name once, before any post.
    virtual QCoro::Task<bool> initialize(QString appName) = 0;
    // Completes when the notification service has taken it (or refused it).
    virtual QCoro::Task<bool> post(Notification notification) = 0;
};

} // namespace platform
