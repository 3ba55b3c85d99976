#pragma once
// The shared test world as the dashboard meets it: a session already signed in (token,
// account, e-mail and the profile the service answers with), code digits from a known
// sequence, and a root stack that holds a fresh DashboardApp.

#include "screens/dashboard_screen.h"
#include "test_world.h"

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace dashboardtest {

using namespace Qt::StringLiterals;

inline const QString token = u"tok-SECRET-77"_s;

struct World : testsupport::TestWorld
{
    World() : TestWorld({.token = token, .randomValues = {0, 9, 1, 8, 2, 7, 4, 4, 3}})
    {
        prefs->put(settings::accountKey.name(), u"acct-1"_s);
        prefs->put(settings::email.name(), u"ann@example.com"_s);
        server.on("/api/get-profile",
                  testsupport::ScriptedReply::json(
                      200, R"({"data":{"customer_name":"Ann Lee","expiry_date":"2027-01-01"}})"));
    }

    QPointer<DashboardApp> app;

    bool show(QSize size = windowSize)
    {
        auto* fresh = new DashboardApp();
        app = fresh;
        return TestWorld::show(fresh, size);
    }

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
};

} // namespace dashboardtest
