#pragma once
// What the reminders screen meets in a test: in-memory preferences holding a token, the
// scripted vault service on loopback and a shown window with the root navigation stack at
// the smallest size the application allows, with captured diagnostic lines.

#include "core/diagnostics.h"
#include "core/service_url.h"
#include "memory_preferences.h"
#include "platform/preferences.h"
#include "screens/reminder_list_screen.h"
#include "screens/widgets/reminder_tile.h"
#include "test_server.h"
#include "ui/accessibility.h"
#include "ui/navigation_stack.h"
#include "ui/snack_bar.h"

#include <QColor>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QSize>
#include <QStackedLayout>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

namespace remindertest {

using namespace Qt::StringLiterals;

inline const QString token = u"t"_s;
inline const QByteArray listPath = "/api/expiring-credentials";

struct World
{
    std::shared_ptr<platform::MemoryPreferences> prefs =
        std::make_shared<platform::MemoryPreferences>();
    testsupport::TestServer server;
    std::unique_ptr<ui::NavigationStack> stack;
    QStringList lines;

    explicit World(const QString& storedToken = token)
    {
        if (!storedToken.isNull()) prefs->put(platform::settings::token.name(), storedToken);
        platform::services().provide<platform::PreferencesStore>(prefs);
        diag::setSink([this](const QString& line) { lines.append(line); });
        if (server.listen()) vault::setCurrentServiceUrl(server.baseUrl());
    }
    ~World()
    {
        stack.reset();
        diag::setSink({});
        platform::services().clear();
    }

    // A plain page beneath, so that the screen's back button has somewhere to go.
    bool show(QWidget* screen, QSize size = QSize(1354, 740))
    {
        stack = std::make_unique<ui::NavigationStack>();
        stack->resize(size);
        auto* home = new QWidget;
        home->setObjectName(u"home"_s);
        stack->push(home);
        stack->push(screen);
        stack->show();
        stack->activateWindow();
        return QTest::qWaitForWindowActive(stack.get());
    }

    // Shows a fresh screen and waits until its first load has ended.
    RemindersListScreen* open()
    {
        auto* screen = new RemindersListScreen;
        if (!show(screen)) return nullptr;
        if (!QTest::qWaitFor([screen] { return !screen->isLoading(); }, 5000)) return nullptr;
        return screen;
    }

    QString snackText() const
    {
        const ui::SnackBar* bar = ui::currentSnackBar(stack.get());
        return bar && !bar->isDismissed() ? bar->text() : QString();
    }
    QColor snackColour() const
    {
        const ui::SnackBar* bar = ui::currentSnackBar(stack.get());
        return bar ? bar->background() : QColor();
    }

    QList<testsupport::RecordedRequest> requestsTo(const QByteArray& path) const
    {
        QList<testsupport::RecordedRequest> found;
        for (const auto& request : server.requests())
            if (request.path == path) found.append(request);
        return found;
    }
    int requestCount() const { return int(server.requests().size()); }

    // The open dialog's content, or null.
    QWidget* dialog() const
    {
        QWidget* top = stack ? stack->topRoute() : nullptr;
        return top && stack->isDialog(top) ? top : nullptr;
    }
    QPushButton* dialogButton(const QString& name) const
    {
        QWidget* content = dialog();
        return content ? content->findChild<QPushButton*>(name) : nullptr;
    }
    QStringList dialogTexts() const
    {
        QStringList texts;
        if (QWidget* content = dialog())
            for (const QLabel* label : content->findChildren<QLabel*>())
                if (!label->text().isEmpty()) texts.append(label->text());
        return texts;
    }
    // A click on the dim barrier, away from the dialog's panel.
    void clickOutside() const
    {
        QTest::mouseClick(stack->windowHandle(), Qt::LeftButton, {}, QPoint(4, 4));
    }

    bool logMentions(const QString& text) const
    {
        for (const QString& line : lines)
            if (line.contains(text)) return true;
        return false;
    }

    static void settle(int ms = 150) { QTest::qWait(ms); }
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

inline QStringList unnamed(QWidget* root)
{
    QStringList found;
    for (QWidget* w : ui::checkAccessibleNames(root))
        found.append(QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName());
    return found;
}

} // namespace remindertest
