/*
 * Sets up the doubles, registers them as the platform services, and then offers short ways to look
 * at and drive the screen that show() puts up. The doubles are shared between the registry and the
 * world, so a test can change them while the screen uses them. The look-up helpers answer with
 * null or empty values before show() has been called.
 */
#include "test_world.h"

#include "base/diagnostics.h"
#include "core/service_url.h"
#include "platform/preferences.h"
#include "platform/services.h"
#include "ui/snack_bar.h"

#include <QLabel>
#include <QTest>

#include <algorithm>

namespace testsupport {

TestWorld::TestWorld(Setup setup)
    : prefs(std::make_shared<platform::MemoryPreferences>()),
      clock(setup.now.isValid() ? std::make_shared<platform::ManualClock>(setup.now)
                                : std::make_shared<platform::ManualClock>()),
      random(std::make_shared<platform::SequenceRandom>(std::move(setup.randomValues))),
      device(std::make_shared<platform::FixedDeviceInfo>()),
      network(std::make_shared<platform::ScriptedReachability>())
{
    if (setup.token) prefs->put(settings::token.name(), *setup.token);
    platform::services().provide<platform::PreferencesStore>(prefs);
    platform::services().provide<platform::Clock>(clock);
    platform::services().provide<platform::RandomSource>(random);
    platform::services().provide<platform::DeviceInfo>(device);
    platform::services().provide<platform::ReachabilityProbe>(network);
    // The sink holds a pointer to this world, so the destructor has to take it out before the
    // world's lines go.
    diag::setSink([this](const QString& line) { lines.append(line); });
    if (server.listen()) vault::setCurrentServiceUrl(server.baseUrl());
}

TestWorld::~TestWorld()
{
    // The screens go first, while the services and the diagnostic sink they may use are still in
    // place.
    stack.reset();
    // Operations of a slow store still under way must finish before the store goes.
    if (m_slowest.count() > 0) QTest::qWait(int(m_slowest.count()) + 100);
    diag::setSink({});
    platform::services().clear();
}

bool TestWorld::show(QWidget* page, QSize size)
{
    return show(QList<QWidget*>{page}, size);
}

bool TestWorld::show(const QList<QWidget*>& pages, QSize size)
{
    stack = shownStack(size, pages);
    return stack != nullptr;
}

QList<QWidget*> TestWorld::dialogs() const
{
    QList<QWidget*> found;
    if (!stack) return found;
    for (QWidget* route : stack->routes())
        if (stack->isDialog(route)) found.append(route);
    return found;
}

// Looks only at the top route: a dialog covered by another page is found by dialogs() but not
// here.
QWidget* TestWorld::dialog() const
{
    QWidget* route = stack ? stack->topRoute() : nullptr;
    return route && stack->isDialog(route) ? route : nullptr;
}

QPushButton* TestWorld::dialogButton(const QString& name) const
{
    QWidget* content = dialog();
    return content ? content->findChild<QPushButton*>(name) : nullptr;
}

QStringList TestWorld::dialogTexts() const
{
    QStringList texts;
    if (QWidget* content = dialog())
        for (const QLabel* label : content->findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts.append(label->text());
    return texts;
}

void TestWorld::clickOutside() const
{
    clickAt(stack.get(), QPoint(4, 4));
}

QString TestWorld::snackText() const
{
    const ui::SnackBar* bar = stack ? ui::currentSnackBar(stack.get()) : nullptr;
    return bar && !bar->isDismissed() ? bar->text() : QString();
}

QColor TestWorld::snackColour() const
{
    const ui::SnackBar* bar = stack ? ui::currentSnackBar(stack.get()) : nullptr;
    return bar ? bar->background() : QColor();
}

QList<RecordedRequest> TestWorld::requestsTo(const QByteArray& path) const
{
    QList<RecordedRequest> found;
    // The recorded path excludes the query, so a request for "/a?x=1" is found under "/a".
    for (const auto& request : server.requests())
        if (request.path == path) found.append(request);
    return found;
}

int TestWorld::requestCount() const
{
    return int(server.requests().size());
}

// A case-sensitive search through everything logged since the world was built.
bool TestWorld::logMentions(const QString& text) const
{
    return std::any_of(lines.begin(), lines.end(),
                       [&text](const QString& line) { return line.contains(text); });
}

void TestWorld::slowStore(std::chrono::milliseconds delay)
{
    prefs->setDelay(delay);
    // Keeps the longest delay ever set, since an operation begun under it may still be running
    // after a shorter one is chosen. A delay of 300 ms followed by 0 still makes the destructor
    // wait 400 ms.
    m_slowest = std::max(m_slowest, delay);
}

void TestWorld::tick(int seconds)
{
    clock->advance(std::chrono::seconds(seconds));
}

void TestWorld::settle(int ms)
{
    QTest::qWait(ms);
}

} // namespace testsupport
