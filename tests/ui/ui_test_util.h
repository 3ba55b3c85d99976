#pragma once
// Small helpers for driving the navigation stack from test slots, which cannot be coroutines.

#include "ui/navigation_stack.h"

#include <QCoroTask>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <memory>
#include <optional>

namespace uitest {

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

// A shown, active top-level stack of a fixed size.
inline std::unique_ptr<ui::NavigationStack> shownStack(QSize size = QSize(800, 600))
{
    auto stack = std::make_unique<ui::NavigationStack>();
    stack->resize(size);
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

} // namespace uitest
