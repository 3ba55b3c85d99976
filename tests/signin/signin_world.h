#pragma once
// What the start and sign-in screens meet in a test: in-memory preferences, a hand-driven
// clock, a device and a network that the test decides, the scripted vault service on
// loopback and a shown window with the root navigation stack.

#include "core/diagnostics.h"
#include "core/service_url.h"
#include "manual_clock.h"
#include "memory_preferences.h"
#include "platform/device_info.h"
#include "platform/reachability.h"
#include "test_server.h"
#include "ui/accessibility.h"
#include "ui/navigation_stack.h"
#include "ui/snack_bar.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

namespace signintest {

using namespace Qt::StringLiterals;

class FixedDeviceInfo : public platform::DeviceInfo
{
public:
    platform::DeviceReading reading{platform::DeviceReading::Status::Ok, u"GUID-1"_s, {}};
    QCoro::Task<platform::DeviceReading> read() override { co_return reading; }
};

// Answers from a list, the last answer repeating; counts the questions.
class ScriptedReachability : public platform::ReachabilityProbe
{
public:
    QList<bool> answers{true};
    int asked = 0;
    QCoro::Task<bool> isConnected() override
    {
        const bool answer =
            answers.isEmpty() ? true : answers.at(std::min<qsizetype>(asked, answers.size() - 1));
        ++asked;
        co_return answer;
    }
};

struct World
{
    std::shared_ptr<platform::MemoryPreferences> prefs =
        std::make_shared<platform::MemoryPreferences>();
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<FixedDeviceInfo> device = std::make_shared<FixedDeviceInfo>();
    std::shared_ptr<ScriptedReachability> network = std::make_shared<ScriptedReachability>();
    testsupport::TestServer server;
    std::unique_ptr<ui::NavigationStack> stack;
    QStringList lines;

    World()
    {
        platform::services().provide<platform::PreferencesStore>(prefs);
        platform::services().provide<platform::Clock>(clock);
        platform::services().provide<platform::DeviceInfo>(device);
        platform::services().provide<platform::ReachabilityProbe>(network);
        diag::setSink([this](const QString& line) { lines.append(line); });
        if (server.listen()) vault::setCurrentServiceUrl(server.baseUrl());
    }
    ~World()
    {
        stack.reset();
        diag::setSink({});
        platform::services().clear();
    }

    // The root stack in a shown, active window of the smallest size the application allows.
    bool show(QWidget* firstPage)
    {
        stack = std::make_unique<ui::NavigationStack>();
        stack->resize(QSize(1354, 740));
        stack->push(firstPage);
        stack->show();
        stack->activateWindow();
        return QTest::qWaitForWindowActive(stack.get());
    }

    template <class T> T* top() const { return qobject_cast<T*>(stack->topRoute()); }

    // The routes that are dialogs, bottom to top.
    QList<QWidget*> dialogs() const
    {
        QList<QWidget*> found;
        for (QWidget* route : stack->routes())
            if (stack->isDialog(route)) found.append(route);
        return found;
    }

    QString snackText() const
    {
        const ui::SnackBar* bar = ui::currentSnackBar(stack.get());
        return bar ? bar->text() : QString();
    }
    QColor snackColour() const
    {
        const ui::SnackBar* bar = ui::currentSnackBar(stack.get());
        return bar ? bar->background() : QColor();
    }

    // Requests to one path, in arrival order.
    QList<testsupport::RecordedRequest> requestsTo(const QByteArray& path) const
    {
        QList<testsupport::RecordedRequest> found;
        for (const auto& request : server.requests())
            if (request.path == path) found.append(request);
        return found;
    }

    // Lets every pending reply and posted event run out.
    static void settle(int ms = 150) { QTest::qWait(ms); }

    bool logMentions(const QString& secret) const
    {
        for (const QString& line : lines)
            if (line.contains(secret)) return true;
        return false;
    }
};

// The controls that a screen reader could not name, by class and object name.
inline QStringList unnamed(QWidget* root)
{
    QStringList found;
    for (QWidget* w : ui::checkAccessibleNames(root))
        found.append(QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName());
    return found;
}

// The text of the blocking dialog's message, or nothing.
inline QString dialogText(QWidget* content)
{
    const auto* label = content ? content->findChild<QLabel*>(u"blockingMessage"_s) : nullptr;
    return label ? label->text() : QString();
}

} // namespace signintest
