/*
 * Builds the content of two shared dialogs, shows it through the navigation stack that holds the
 * given screen, and waits for the answer. Each button closes the content's route with a value,
 * which comes back from showDialog and is turned into the caller's type. An empty result is kept
 * apart from every button's answer, so callers must test for a value before reading it.
 */
#include "ui/dialogs.h"

#include "ui/accessibility.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ui {

namespace {

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText); // texts may come from the service
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    return label;
}

} // namespace

QCoro::Task<std::optional<bool>> confirm(QWidget* screen, ConfirmOptions options)
{
    // A null screen is ruled out before isOpen and stackOf are asked about it.
    NavigationStack* stack =
        screen && NavigationStack::isOpen(screen) ? NavigationStack::stackOf(screen) : nullptr;
    if (!stack) co_return std::nullopt;

    auto* content = new QWidget;
    content->setMinimumWidth(280);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    if (!options.titleIcon.isNull()) {
        auto* icon = new QLabel(content);
        icon->setPixmap(options.titleIcon.pixmap(QSize(26, 26)));
        titleRow->addWidget(icon);
    }
    // The stretch gives the title all the width the icon leaves, so a long title wraps beside it.
    titleRow->addWidget(makeLabel(options.title, theme::font(theme::titleSize, QFont::Bold),
                                  theme::textPrimary, content),
                        1);
    column->addLayout(titleRow);
    column->addWidget(
        makeLabel(options.text, theme::font(theme::bodySize), theme::textSecondary, content));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = textButton(options.cancelText, options.cancelKind, content);
    // Two flags choose among four looks: destructive with filledConfirm gives a red filled button,
    // destructive without it gives DangerText.
    const ButtonKind confirmKind =
        options.filledConfirm
            ? (options.destructive ? ButtonKind::Destructive : ButtonKind::Primary)
            : (options.destructive ? ButtonKind::DangerText : ButtonKind::Text);
    auto* accept = textButton(options.confirmText, confirmKind, content);
    accept->setObjectName(QStringLiteral("confirmButton"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(cancel);
    buttons->addWidget(accept);
    column->addSpacing(6);
    column->addLayout(buttons);

    // The content is also the connection's context, so the handler cannot run after the content is
    // destroyed.
    QObject::connect(cancel, &QPushButton::clicked, content,
                     [content] { closeRouteOf(content, QVariant(false)); });
    QObject::connect(accept, &QPushButton::clicked, content,
                     [content] { closeRouteOf(content, QVariant(true)); });

    DialogOptions dialog;
    dialog.maxWidth = options.maxWidth;
    dialog.accessibleName = options.title;
    // The coroutine is suspended here while the dialog is open. The options were taken by value,
    // so they outlive the caller's own copy, and nothing after this line touches screen, stack or
    // content, which may be gone by then.
    const std::optional<QVariant> answer = co_await stack->showDialog(content, dialog);
    if (!answer) co_return std::nullopt;
    // Cancel arrives as a present false, not as an empty result: testing only whether the optional
    // has a value would take Cancel for consent.
    co_return std::optional<bool>(answer->toBool());
}

QCoro::Task<std::optional<int>> showBlockingMessage(QWidget* screen, BlockingMessageOptions options)
{
    NavigationStack* stack =
        screen && NavigationStack::isOpen(screen) ? NavigationStack::stackOf(screen) : nullptr;
    if (!stack) co_return std::nullopt;

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // This stretch and the one at the end share the spare height, which keeps the message and its
    // buttons in the middle.
    column->addStretch(1);
    auto* message = makeLabel(options.text, theme::font(theme::blockingMessageSize, QFont::Medium),
                              theme::textPrimary, content);
    message->setAlignment(Qt::AlignCenter);
    message->setObjectName(QStringLiteral("blockingMessage"));
    column->addWidget(message);
    // With no buttons the row is left out, and nothing in the content can close the dialog.
    if (!options.buttons.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        for (int i = 0; i < options.buttons.size(); ++i) {
            auto* button = textButton(options.buttons[i], ButtonKind::Primary, content);
            // The index is captured by value, so each button keeps its own: with "Retry" and
            // "Quit", pressing "Quit" answers 1.
            QObject::connect(button, &QPushButton::clicked, content,
                             [content, i] { closeRouteOf(content, QVariant(i)); });
            row->addWidget(button);
        }
        row->addStretch(1);
        column->addLayout(row);
    }
    column->addStretch(1);

    DialogOptions dialog;
    // Turned off so that the buttons built above are the person's only way to answer.
    dialog.dismissible = false;
    dialog.pinned = options.pinned;
    dialog.fraction = options.fraction;
    dialog.accessibleName = options.text;
    const std::optional<QVariant> answer = co_await stack->showDialog(content, dialog);
    if (!answer) co_return std::nullopt;
    co_return std::optional<int>(answer->toInt());
}

} // namespace ui
