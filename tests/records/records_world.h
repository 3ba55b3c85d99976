#pragma once
// What the record screens meet in a test: in-memory preferences holding a session token,
// a hand-driven clock, the scripted vault service on loopback, captured diagnostic lines
// and a shown window with the root navigation stack at the smallest allowed size.

#include "core/diagnostics.h"
#include "core/service_url.h"
#include "manual_clock.h"
#include "memory_preferences.h"
#include "platform/preferences.h"
#include "test_server.h"
#include "ui/accessibility.h"
#include "ui/navigation_stack.h"
#include "ui/snack_bar.h"

#include <QCoroTask>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <memory>
#include <optional>

namespace recordstest {

using namespace Qt::StringLiterals;

inline const QString token = u"tok-Secret-8841"_s;

struct World
{
    std::shared_ptr<platform::MemoryPreferences> prefs =
        std::make_shared<platform::MemoryPreferences>();
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    testsupport::TestServer server;
    std::unique_ptr<ui::NavigationStack> stack;
    QStringList lines;

    World()
    {
        prefs->put(platform::settings::token.name(), token);
        platform::services().provide<platform::PreferencesStore>(prefs);
        platform::services().provide<platform::Clock>(clock);
        diag::setSink([this](const QString& line) { lines.append(line); });
        if (server.listen()) vault::setCurrentServiceUrl(server.baseUrl());
    }
    ~World()
    {
        stack.reset();
        diag::setSink({});
        platform::services().clear();
    }

    bool show(QWidget* firstPage, QSize size = QSize(1354, 740))
    {
        stack = std::make_unique<ui::NavigationStack>();
        stack->resize(size);
        stack->push(firstPage);
        stack->show();
        stack->activateWindow();
        return QTest::qWaitForWindowActive(stack.get());
    }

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

// Where a dialog's answer lands: `done` once the dialog has closed.
struct DialogOutcome
{
    bool done = false;
    std::optional<QVariant> result;
};

inline QCoro::Task<> collect(QCoro::Task<std::optional<QVariant>> task,
                             std::shared_ptr<DialogOutcome> outcome)
{
    outcome->result = co_await task;
    outcome->done = true;
}

} // namespace recordstest
