#pragma once
// The world a screen meets in a test: in-memory preferences (which keep the session token
// where the platform's secret store would), a hand-driven clock, random values from a fixed
// sequence, a device and a network that the test decides, the scriptable vault service on
// loopback as the current service, every diagnostic line captured, and a shown window with
// the root navigation stack. Building a world registers its doubles as the platform
// services; destroying it takes them away again, so each test starts from nothing.
//
// An area adds what only it needs by deriving from it (a screen it opens, its test data).

#include "fixed_device_info.h"
#include "manual_clock.h"
#include "memory_preferences.h"
#include "scripted_reachability.h"
#include "test_server.h"
#include "widget_driving.h"

#include "platform/window_limits.h"
#include "ui/navigation_stack.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace testsupport {

class TestWorld
{
public:
    // The smallest window the application allows, from its own limits.
    static constexpr QSize windowSize = platform::minimumWindowSize;

    struct Setup
    {
        std::optional<QString> token{};  // a session token already stored, as after a sign-in
        QDateTime now{};                 // where the clock starts; when invalid, its own default
        std::vector<int> randomValues{}; // what the random source gives, in turn
    };

    TestWorld() : TestWorld(Setup{}) {}
    explicit TestWorld(Setup setup);
    ~TestWorld();
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    std::shared_ptr<platform::MemoryPreferences> prefs;
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::SequenceRandom> random;
    std::shared_ptr<platform::FixedDeviceInfo> device;
    std::shared_ptr<platform::ScriptedReachability> network;
    TestServer server;
    std::unique_ptr<ui::NavigationStack> stack; // set by show()
    QStringList lines;                          // every diagnostic line, in order

    // The root stack in a shown, active window holding the page, or the pages bottom first.
    bool show(QWidget* page, QSize size = windowSize);
    bool show(const QList<QWidget*>& pages, QSize size = windowSize);

    template <class T> T* top() const
    {
        return stack ? qobject_cast<T*>(stack->topRoute()) : nullptr;
    }
    // The routes that are dialogs, bottom to top.
    QList<QWidget*> dialogs() const;
    // The open dialog's content when a dialog is on top, else null.
    QWidget* dialog() const;
    QPushButton* dialogButton(const QString& name) const;
    // The non-empty texts of the open dialog's labels.
    QStringList dialogTexts() const;
    // A click on the dim barrier, away from any dialog's panel.
    void clickOutside() const;

    // The snack bar on show; nothing once it has been dismissed.
    QString snackText() const;
    QColor snackColour() const;

    // Requests to one path, in arrival order.
    QList<RecordedRequest> requestsTo(const QByteArray& path) const;
    int requestCount() const;
    bool logMentions(const QString& text) const;

    // Every later store operation takes this long; the world waits for them when it goes.
    void slowStore(std::chrono::milliseconds delay);
    void tick(int seconds = 1);
    // Lets every pending reply and posted event run out.
    static void settle(int ms = 150);

private:
    std::chrono::milliseconds m_slowest{0};
};

} // namespace testsupport
