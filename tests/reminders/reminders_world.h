#pragma once
// The shared test world as the reminders screen meets it: signed in (unless a test says
// otherwise), with a plain page beneath the screen so that its back button has somewhere
// to go; and the reminder list's own data and views.

#include "screens/reminder_list_screen.h"
#include "screens/widgets/reminder_tile.h"
#include "test_world.h"

#include <QByteArray>
#include <QLabel>
#include <QList>
#include <QSize>
#include <QStackedLayout>
#include <QString>
#include <QStringList>
#include <QTest>

#include <optional>

namespace remindertest {

using namespace Qt::StringLiterals;

inline const QString token = u"t"_s;
inline const QByteArray listPath = "/api/expiring-credentials";

struct World : testsupport::TestWorld
{
    // A null storedToken stores none.
    explicit World(const QString& storedToken = token)
        : TestWorld(
              {.token = storedToken.isNull() ? std::nullopt : std::optional<QString>(storedToken)})
    {
    }

    bool show(QWidget* screen, QSize size = windowSize)
    {
        auto* home = new QWidget;
        home->setObjectName(u"home"_s);
        return TestWorld::show({home, screen}, size);
    }

    // Shows a fresh screen and waits until its first load has ended.
    RemindersListScreen* open()
    {
        auto* screen = new RemindersListScreen;
        if (!show(screen)) return nullptr;
        if (!QTest::qWaitFor([screen] { return !screen->isLoading(); }, 5000)) return nullptr;
        return screen;
    }
};

// One element of the expiring-credentials answer, as JSON text.
inline QByteArray element(const QByteArray& id, const QByteArray& name, int days,
                          const QByteArray& date = "2026-02-01")
{
    return R"({"credential_id":)" + id + R"(,"name":")" + name + R"(","expiration_date":")" + date +
           R"(","days_remaining":)" + QByteArray::number(days) + R"(,"vault_title":"Mail"})";
}

inline QByteArray listBody(const QList<QByteArray>& elements)
{
    return R"({"success":"1","data":[)" + elements.join(',') + "]}";
}

// Which of the four views the screen shows.
inline QString currentView(RemindersListScreen* screen)
{
    const auto* views = screen->findChild<QStackedLayout*>(u"contentViews"_s);
    const QWidget* current = views ? views->currentWidget() : nullptr;
    return current ? current->objectName() : QString();
}

inline QString errorText(RemindersListScreen* screen)
{
    const auto* label = screen->findChild<QLabel*>(u"errorMessage"_s);
    return label ? label->text() : QString();
}

inline QStringList tileTitles(RemindersListScreen* screen)
{
    QStringList titles;
    for (const ReminderTile* tile : screen->tiles())
        titles.append(tile->title());
    return titles;
}

} // namespace remindertest
