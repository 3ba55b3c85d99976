#pragma once
// What the detail screen and the credential dialog meet in a test: in-memory preferences
// holding a token, a hand-set clock, the scripted vault service on loopback and a shown
// window with the root navigation stack at the smallest size the application allows.

#include "core/diagnostics.h"
#include "core/service_url.h"
#include "manual_clock.h"
#include "memory_preferences.h"
#include "platform/preferences.h"
#include "test_server.h"
#include "ui/accessibility.h"
#include "ui/navigation_stack.h"
#include "ui/snack_bar.h"

#include <QColor>
#include <QLabel>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>

#include <memory>

namespace credtest {

using namespace Qt::StringLiterals;

inline const QString token = u"t"_s;

struct World
{
    std::shared_ptr<platform::MemoryPreferences> prefs =
        std::make_shared<platform::MemoryPreferences>();
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
        QDateTime(QDate(2026, 1, 10), QTime(9, 30), Qt::LocalTime));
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

    template <class T> T* top() const { return qobject_cast<T*>(stack->topRoute()); }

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

    static void settle(int ms = 150) { QTest::qWait(ms); }

    bool logMentions(const QString& secret) const
    {
        for (const QString& line : lines)
            if (line.contains(secret)) return true;
        return false;
    }
};

// The fields of a multipart request as (name, value) in order; empty when it is not one.
inline QList<QPair<QString, QString>> formFields(const testsupport::RecordedRequest& request)
{
    QList<QPair<QString, QString>> fields;
    const auto parts = testsupport::parseMultipart(
        request.header("content-type").value_or(QByteArray()), request.body);
    if (!parts) return fields;
    for (const auto& part : *parts)
        fields.append({QString::fromUtf8(part.name), QString::fromUtf8(part.body)});
    return fields;
}

inline QStringList unnamed(QWidget* root)
{
    QStringList found;
    for (QWidget* w : ui::checkAccessibleNames(root))
        found.append(QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName());
    return found;
}

} // namespace credtest
