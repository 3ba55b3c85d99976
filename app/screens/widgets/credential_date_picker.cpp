/*
 * Shows a calendar limited to a range as a dialog and hands the chosen day back to a waiting
 * coroutine. pick() puts the picker on the navigation stack and suspends; closing the route with a
 * date, through _choose(), or without one, through Cancel, resumes it.
 */
#include "screens/widgets/credential_date_picker.h"

#include "ui/accessibility.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/theme.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CredentialDatePicker::CredentialDatePicker(QDate initial, QDate first, QDate last, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(ui::makeLabel(tr("Select date"),
                                    ui::theme::font(ui::theme::titleSize, QFont::Bold),
                                    ui::theme::textPrimary, this));

    _calendar = new QCalendarWidget(this);
    _calendar->setObjectName(QStringLiteral("reminderCalendar"));
    _calendar->setAccessibleName(tr("Next reminder date"));
    _calendar->setGridVisible(false);
    _calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // An initial date outside the limits opens on the nearest one: with a range of 10 to 20 March,
    // 25 March becomes 20 March.
    _calendar->setMinimumDate(first);
    _calendar->setMaximumDate(last);
    _calendar->setSelectedDate(initial); // clamped to the limits by the calendar itself
    _calendar->setMinimumSize(320, 260);
    // Activation is a double click or Enter on a day, which chooses it without OK; a single click
    // only moves the selection.
    connect(_calendar, &QCalendarWidget::activated, this, &CredentialDatePicker::_choose);
    column->addWidget(_calendar);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = ui::textButton(tr("Cancel"), ui::ButtonKind::Text, this);
    cancel->setObjectName(QStringLiteral("pickerCancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { ui::closeRouteOf(this); });
    auto* ok = ui::textButton(tr("OK"), ui::ButtonKind::Primary, this);
    ok->setObjectName(QStringLiteral("pickerOk"));
    connect(ok, &QPushButton::clicked, this, [this] { _choose(_calendar->selectedDate()); });
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    column->addLayout(buttons);

    // Focus given to the picker lands on the calendar, so the arrow keys work at once.
    setFocusProxy(_calendar);
}

void CredentialDatePicker::_choose(QDate date)
{
    // An invalid date leaves the dialog open.
    if (!date.isValid()) return;
    ui::closeRouteOf(this, QVariant::fromValue(date));
}

QCoro::Task<std::optional<QDate>> CredentialDatePicker::pick(QWidget* context, QDate initial,
                                                             QDate first, QDate last)
{
    // The context serves only to find the stack; without one, the result is the same as a cancel.
    ui::NavigationStack* stack = ui::stackOf(context);
    if (!stack) co_return std::nullopt;
    ui::DialogOptions options;
    options.accessibleName = tr("Select date");
    auto* picker = new CredentialDatePicker(initial, first, last);
    // The picker is not touched after this wait, since its route may already be gone.
    const std::optional<QVariant> answer = co_await stack->showDialog(picker, options);
    // No answer, or one that cannot become a date, both count as no choice.
    if (!answer || !answer->canConvert<QDate>()) co_return std::nullopt;
    co_return answer->toDate();
}
