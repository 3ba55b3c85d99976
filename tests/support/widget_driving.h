#pragma once
// Driving widgets from test slots, which cannot be coroutines: awaiting what a route or a
// dialog gives back, a shown navigation stack, clicks through the window system, and
// reading what a user or a screen reader meets. Header-only, so that tests of the toolkit
// can use it without the application's other layers.

#include "ui/accessibility.h"
#include "ui/navigation_stack.h"

#include <QAccessible>
#include <QCoroTask>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <memory>
#include <optional>

namespace testsupport {

// What an awaited route or dialog gave back, filled in when the awaiting coroutine resumes.
template <class T> struct Outcome
{
    bool done = false;
    int resumed = 0;
    std::optional<T> value;
};

// Awaits task in a coroutine of its own; the parameters are copied into its frame, so the
// caller's statement may end while it waits.
template <class T>
QCoro::Task<> collect(QCoro::Task<std::optional<T>> task, std::shared_ptr<Outcome<T>> out)
{
    std::optional<T> value = co_await std::move(task);
    out->value = value;
    out->done = true;
    ++out->resumed;
}

template <class T> std::shared_ptr<Outcome<T>> track(QCoro::Task<std::optional<T>> task)
{
    auto out = std::make_shared<Outcome<T>>();
    collect<T>(std::move(task), out);
    return out;
}

// A shown, active top-level stack of the given size holding pages, bottom first (pushed
// before it is shown, so that none of them animates in); null when it did not become active.
inline std::unique_ptr<ui::NavigationStack> shownStack(QSize size = QSize(800, 600),
                                                       const QList<QWidget*>& pages = {})
{
    auto stack = std::make_unique<ui::NavigationStack>();
    stack->resize(size);
    for (QWidget* page : pages)
        stack->push(page);
    stack->show();
    stack->activateWindow();
    if (!QTest::qWaitForWindowActive(stack.get())) return nullptr;
    return stack;
}

// A page with one named button, so focus has somewhere to go.
inline QWidget* pageWithButton(const QString& name)
{
    auto* page = new QWidget;
    page->setObjectName(name);
    auto* button = new QPushButton(name, page);
    button->setObjectName(name + QStringLiteral("Button"));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setGeometry(20, 20, 120, 32);
    return page;
}

// Clicks at a point of the window through the window system, so the widget under the
// point receives it as a real click would.
inline void clickAt(QWidget* window, QPoint pos)
{
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, pos);
}

// The controls that a screen reader could not name, by class and object name.
inline QStringList unnamed(QWidget* root)
{
    QStringList found;
    for (QWidget* w : ui::checkAccessibleNames(root))
        found.append(QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName());
    return found;
}

// Where `secret` can be met under `root` by a user or a screen reader: in a widget's text,
// tooltip or accessible name and description, or anywhere in the accessibility tree (names,
// descriptions, values, texts of items such as list rows). Empty when it is nowhere.
inline QStringList placesShowing(QWidget* root, const QString& secret)
{
    QStringList places;
    const auto check = [&](const QString& where, const QString& text) {
        if (text.contains(secret)) places.append(where);
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(root) && w != root) continue;
        const QString name =
            QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
        check(name + QStringLiteral(" tooltip"), w->toolTip());
        check(name + QStringLiteral(" accessible name"), w->accessibleName());
        check(name + QStringLiteral(" accessible description"), w->accessibleDescription());
        if (const auto* label = qobject_cast<const QLabel*>(w))
            check(name + QStringLiteral(" text"), label->text());
    }
    // The tree as the bridge reads it, rows of item views included.
    QList<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(root)};
    while (!pending.isEmpty()) {
        QAccessibleInterface* node = pending.takeLast();
        if (!node || !node->isValid() || node->state().invisible) continue;
        for (const QAccessible::Text kind :
             {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help})
            check(QStringLiteral("accessible node %1").arg(node->role()), node->text(kind));
        if (QAccessibleTextInterface* text = node->textInterface())
            check(QStringLiteral("accessible text %1").arg(node->role()),
                  text->text(0, text->characterCount()));
        for (int i = 0; i < node->childCount(); ++i)
            pending.append(node->child(i));
    }
    return places;
}

// The message of a blocking dialog whose content is given, or nothing.
inline QString blockingMessage(QWidget* content)
{
    const auto* label =
        content ? content->findChild<QLabel*>(QStringLiteral("blockingMessage")) : nullptr;
    return label ? label->text() : QString();
}

} // namespace testsupport
