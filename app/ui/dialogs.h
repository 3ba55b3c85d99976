#pragma once
// The two dialog shapes that several screens share: a confirmation with Cancel and a
// confirming button, and a message that cannot be dismissed.

#include "ui/accessibility.h"
#include "ui/navigation_stack.h"

#include <QCoroTask>
#include <QIcon>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace ui {

struct ConfirmOptions
{
    QString title{};
    QString text{};
    QString cancelText = QStringLiteral("Cancel");
    ButtonKind cancelKind = ButtonKind::Text; // how the cancel button looks
    QString confirmText = QStringLiteral("OK");
    bool destructive = false;  // red confirming button
    bool filledConfirm = true; // a filled button with white text; false: a bold text button
    QIcon titleIcon{};         // optional, before the title
    int maxWidth = 440;
};

// Shows the confirmation over the stack that holds screen. Cancel gives false, the
// confirming button true; a click on the barrier or Escape gives nothing. Gives nothing at
// once, without showing anything, when screen is null or closed.
QCoro::Task<std::optional<bool>> confirm(QWidget* screen, ConfirmOptions options);

struct BlockingMessageOptions
{
    QString text{};
    QStringList buttons{};     // answers are the pressed button's index; none: no way out
    bool pinned = false;       // stays in front of every screen until it is closed
    QSizeF fraction{0.3, 0.3}; // of the stack's size
};

// A non-dismissible dialog with centred large text (25 px, medium) and optional buttons.
// Completes with the index of the pressed button, or nothing when it is removed (e.g. its
// stack is replaced) or screen is null or closed.
QCoro::Task<std::optional<int>> showBlockingMessage(QWidget* screen,
                                                    BlockingMessageOptions options);

} // namespace ui
