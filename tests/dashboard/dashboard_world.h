#pragma once
// What the dashboard meets in a test: in-memory preferences, a hand-driven clock, digits
// from a fixed sequence, a device and a network that the test decides, the scripted vault
// service on loopback and a shown window whose root stack holds a DashboardApp.

#include "core/diagnostics.h"
#include "core/service_url.h"
#include "manual_clock.h"
#include "memory_preferences.h"
#include "platform/device_info.h"
#include "platform/reachability.h"
#include "screens/dashboard_screen.h"
#include "test_server.h"
#include "ui/accessibility.h"
#include "ui/navigation_stack.h"

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

namespace dashboardtest {

using namespace Qt::StringLiterals;

class FixedDeviceInfo : public platform::DeviceInfo
{
public:
    QCoro::Task<platform::DeviceReading> read() override
    {
        co_return platform::DeviceReading{platform::DeviceReading::Status::Ok, u"GUID-1"_s, {}};
    }
};

class ScriptedReachability : public platform::ReachabilityProbe
{
public:
    bool answer = true;
    int asked = 0;
    QCoro::Task<bool> isConnected() override
    {
        ++asked;
        co_return answer;
    }
};

inline const QString token = u"tok-SECRET-77"_s;

struct World
{
    std::shared_ptr<platform::MemoryPreferences> prefs =
        std::make_shared<platform::MemoryPreferences>();
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<platform::SequenceRandom> random =
        std::make_shared<platform::SequenceRandom>(std::vector<int>{0, 9, 1, 8, 2, 7, 4, 4, 3});
    std::shared_ptr<ScriptedReachability> network = std::make_shared<ScriptedReachability>();
    testsupport::TestServer server;
    std::unique_ptr<ui::NavigationStack> root;
    QStringList lines;

    World()
    {
        platform::services().provide<platform::PreferencesStore>(prefs);
        platform::services().provide<platform::Clock>(clock);
        platform::services().provide<platform::RandomSource>(random);
        platform::services().provide<platform::DeviceInfo>(std::make_shared<FixedDeviceInfo>());
        platform::services().provide<platform::ReachabilityProbe>(network);
        diag::setSink([this](const QString& line) { lines.append(line); });
        if (server.listen()) vault::setCurrentServiceUrl(server.baseUrl());
        prefs->put(u"token"_s, token);
        prefs->put(u"account_key"_s, u"acct-1"_s);
        prefs->put(u"email"_s, u"ann@example.com"_s);
        server.on("/api/get-profile",
                  testsupport::ScriptedReply::json(
                      200, R"({"data":{"customer_name":"Ann Lee","expiry_date":"2027-01-01"}})"));
    }
    ~World()
    {
        root.reset();
        // Operations of a slow store still under way must finish before the store goes.
        if (slowest.count() > 0) QTest::qWait(int(slowest.count()) + 100);
        diag::setSink({});
        platform::services().clear();
    }

    // The root stack in a shown, active window, with a fresh DashboardApp on it.
    bool show(QSize size = QSize(1354, 740))
    {
        root = std::make_unique<ui::NavigationStack>();
        root->resize(size);
        app = new DashboardApp();
        root->push(app);
        root->show();
        root->activateWindow();
        return QTest::qWaitForWindowActive(root.get());
    }

    QPointer<DashboardApp> app;

    Dashboardscreen* dashboard() const
    {
        return app ? app->findChild<Dashboardscreen*>() : nullptr;
    }
    template <class T = QWidget> T* find(const QString& name) const
    {
        Dashboardscreen* d = dashboard();
        return d ? d->findChild<T*>(name) : nullptr;
    }
    QString text(const QString& labelName) const
    {
        const auto* label = find<QLabel>(labelName);
        return label ? label->text() : u"<missing %1>"_s.arg(labelName);
    }
    QStringList digits() const
    {
        QStringList shown;
        for (int i = 0; i < Dashboardscreen::codeLength; ++i)
            shown << text(u"codeDigit%1"_s.arg(i));
        return shown;
    }

    QList<testsupport::RecordedRequest> requestsTo(const QByteArray& path) const
    {
        QList<testsupport::RecordedRequest> found;
        for (const auto& request : server.requests())
            if (request.path == path) found.append(request);
        return found;
    }

    // Every later store operation takes this long.
    void slowStore(std::chrono::milliseconds delay)
    {
        prefs->setDelay(delay);
        slowest = std::max(slowest, delay);
    }
    std::chrono::milliseconds slowest{0};

    void tick(int seconds = 1) { clock->advance(std::chrono::seconds(seconds)); }
    static void settle(int ms = 150) { QTest::qWait(ms); }

    bool logMentions(const QString& secret) const
    {
        for (const QString& line : lines)
            if (line.contains(secret)) return true;
        return false;
    }
};

} // namespace dashboardtest
