/*
 * Builds the settings page from four cards: reminder times, security delays, vault import and
 * export, and a test notification. The content starts disabled; the first showEvent() runs
 * _load(), which reads the stored values and then enables it. Reminder changes are saved at once:
 * _addTime() and _removeTime() edit a copy of one kind's list, and _writeKind() adopts that copy
 * only after the store has accepted it. The delays wait for "Save", where _saveDelays() checks
 * both before it writes either. After a wait, each coroutine makes sure the page is still open
 * before it touches a member.
 */
#include "screens/settings_screen.h"

#include "platform/clock.h"
#include "platform/notifications.h"
#include "platform/preferences.h"
#include "screens/screen_factory.h"
#include "ui/accessibility.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/page_parts.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

using namespace ui::theme;

constexpr int contentMaxWidth = 980;

const auto testTitle = "Test Notification";
const auto testBody = "Notifications from Tarvik 2FA reach this desktop.";

// kind is an index into reminderKinds, 0 to 3, and is not checked here. The table holds the source
// text, which is translated at each call.
QString kindName(int kind)
{
    return SettingsScreen::tr(SettingsScreen::reminderKinds[size_t(kind)].name);
}

// Enter in the time field adds the time, as the dialog's main button would.
class EnterPresses final : public QObject
{
public:
    // The field is the filter's parent as well as its target, so the filter lives exactly as long
    // as the field and nobody has to keep a pointer to it.
    EnterPresses(QWidget* field, QPushButton* button) : QObject(field), _button(button)
    {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The main Enter key and the one on the number pad have different codes, so both are
        // tested. Other keys go on to the field.
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        // The button is a sibling of the field and may be destroyed before it, in which case the
        // QPointer is null. click() does nothing on a disabled button.
        if (_button) _button->click();
        return true;
    }

private:
    QPointer<QPushButton> _button;
};

// The dialog that picks a time of day; it answers with "HH:mm" or nothing. A time that the
// kind has already is refused inside the dialog, with the reason.
class TimePicker final : public QWidget
{
public:
    // taken is a copy of the kind's times from the moment the dialog opens, and _accept() compares
    // with that copy.
    TimePicker(const QString& kind, QStringList taken, QTime initial)
        : _kind(kind), _taken(std::move(taken))
    {
        setObjectName(QStringLiteral("timePicker"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        column->addWidget(ui::cardHeading(SettingsScreen::tr("New time for %1").arg(kind), this));
        auto* label = ui::makeLabel(SettingsScreen::tr("Time of day (24-hour, HH:mm)"),
                                    ui::theme::font(bodySize), textSecondary, this);
        column->addWidget(label);
        _field = new QTimeEdit(initial, this);
        _field->setObjectName(QStringLiteral("timeField"));
        _field->setDisplayFormat(QStringLiteral("HH:mm"));
        // Stepping the hours up from 23 gives 00 instead of stopping there.
        _field->setWrapping(true);
        // Typed, or stepped with the arrow keys: the tiny spin arrows only get in the way.
        _field->setButtonSymbols(QAbstractSpinBox::NoButtons);
        _field->setAccessibleName(SettingsScreen::tr("Time of day, 24-hour"));
        _field->setMinimumHeight(buttonHeight);
        label->setBuddy(_field);
        ui::setInitialFocus(_field);
        column->addWidget(_field);
        _error = ui::fieldErrorLine(QStringLiteral("timeError"), this);
        column->addWidget(_error);

        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* cancel = ui::textButton(SettingsScreen::tr("Cancel"), ui::ButtonKind::Text, this);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        auto* add = ui::textButton(SettingsScreen::tr("Add"), ui::ButtonKind::Primary, this);
        add->setObjectName(QStringLiteral("addTimeConfirm"));
        buttons->addWidget(cancel);
        buttons->addWidget(add);
        column->addSpacing(4);
        column->addLayout(buttons);
        new EnterPresses(_field, add);

        connect(cancel, &QPushButton::clicked, this, [this] { ui::closeRouteOf(this); });
        connect(add, &QPushButton::clicked, this, [this] { _accept(); });
        // The error speaks of the time that was refused, so it goes as soon as another one is
        // entered.
        connect(_field, &QTimeEdit::timeChanged, this, [this] { _error->hide(); });
    }

private:
    // Compares text with text: five past eight is formatted as "08:05" and matches a stored
    // "08:05", but not an entry stored as "8:05". A time that is free closes the dialog and
    // becomes the answer that _addTime() waits for; Cancel closes it without a value.
    void _accept()
    {
        const QString time = _field->time().toString(QStringLiteral("HH:mm"));
        if (_taken.contains(time)) {
            _error->setText(SettingsScreen::tr("%1 is already in the %2 list. Pick another time.")
                                .arg(time, _kind));
            _error->show();
            ui::announce(this, _error->text());
            _field->setFocus(Qt::OtherFocusReason);
            return;
        }
        ui::closeRouteOf(this, QVariant(time));
    }

    QString _kind;
    QStringList _taken;
    QTimeEdit* _field = nullptr;
    QLabel* _error = nullptr;
};

} // namespace

// The position in this table is the kind number used all over the page: it selects the entry in
// _kinds, the place in the grid and the number in object names such as "addTime0". QT_TR_NOOP only
// marks the names for translation; kindName() does the translating.
const std::array<SettingsScreen::ReminderKind, 4> SettingsScreen::reminderKinds{{
    {settings::medicineReminders, QT_TR_NOOP("Medicine")},
    {settings::waterReminders, QT_TR_NOOP("Water")},
    {settings::exerciseReminders, QT_TR_NOOP("Exercise")},
    {settings::walkReminders, QT_TR_NOOP("Walk")},
}};

SettingsScreen::SettingsScreen(QWidget* parent) : QWidget(parent)
{
    ui::setScreenTitle(this, tr("Settings"));
    setObjectName(QStringLiteral("settingsScreen"));
    // Without this attribute a style sheet background is not painted on a plain QWidget subclass.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(ui::pageTopBar(this, tr("Settings"), QStringLiteral("settingsTopBar")));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("settingsBody"));
    auto* outer = new QHBoxLayout(body);
    outer->setContentsMargins(24, 20, 24, 28);
    auto* content = new QWidget(body);
    _content = content;
    content->setMaximumWidth(contentMaxWidth);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(18);
    sections->addWidget(_buildReminders(content));
    sections->addWidget(_buildDelays(content));
    sections->addWidget(_buildVault(content));
    sections->addWidget(_buildNotifications(content));
    sections->addStretch(1);
    outer->addStretch(1);
    // With stretches of 1, 100 and 1 the content takes nearly all the width until it reaches its
    // maximum; what is left over then goes to both sides alike and keeps it centred. With 1252
    // pixels between the margins, 272 are left, about 136 on each side.
    outer->addWidget(content, 100);
    outer->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    // Nothing can be changed before the stored values are known; the way back always works.
    _content->setEnabled(false);
    // Has to come after the cards: _buildReminders() is what creates this button.
    ui::setInitialFocus(_kinds[0].add);
}

SettingsScreen::~SettingsScreen() = default;

QWidget* SettingsScreen::_buildReminders(QWidget* parent)
{
    auto* frame = ui::pageCard(QStringLiteral("remindersCard"), parent);
    auto* column = ui::cardColumn(frame);
    column->addWidget(ui::cardHeading(tr("Wellness reminders"), frame));
    column->addWidget(
        ui::cardExplanation(tr("A desktop notification at each time of day, every day."), frame));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(16);
    // Two kinds to a row: kind 2 goes to row 1, column 0, and kind 3 to row 1, column 1.
    for (int kind = 0; kind < int(reminderKinds.size()); ++kind)
        grid->addWidget(_buildKind(kind, frame), kind / 2, kind % 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    auto* note =
        ui::cardExplanation(tr("Changes take effect at once: the reminders are scheduled again "
                               "as soon as a time is added or removed, without a restart."),
                            frame);
    note->setObjectName(QStringLiteral("reminderNote"));
    column->addWidget(note);
    return frame;
}

// Creates the widgets of one kind and stores them in _kinds, where _showKind() finds them later.
// It must have run for a kind before that kind's schedule can be shown, so the constructor builds
// the cards and loading waits for the first show.
QWidget* SettingsScreen::_buildKind(int kind, QWidget* parent)
{
    KindView& view = _kinds[size_t(kind)];
    const QString name = kindName(kind);
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("kindBox%1").arg(kind));
    box->setProperty("kindBox", true);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->addWidget(
        ui::makeLabel(name, ui::theme::font(bodySize + 1, QFont::Bold), textPrimary, box), 1);
    view.add = ui::textButton(tr("Add time"), ui::ButtonKind::Outlined, box);
    view.add->setObjectName(QStringLiteral("addTime%1").arg(kind));
    view.add->setIcon(icons::icon(QStringLiteral("plus"), textPrimary, 16));
    view.add->setAccessibleName(tr("Add time for %1").arg(name));
    connect(view.add, &QPushButton::clicked, this, [this, kind] { _addTime(kind); });
    header->addWidget(view.add);
    column->addLayout(header);

    // The time rows have a container of their own, so that _showKind() can throw out all its
    // direct children without touching the heading, the empty text or the error line.
    view.rows = new QWidget(box);
    view.rowsLayout = new QVBoxLayout(view.rows);
    view.rowsLayout->setContentsMargins(0, 0, 0, 0);
    view.rowsLayout->setSpacing(6);
    column->addWidget(view.rows);
    view.empty = ui::makeLabel(tr("No times set"), ui::theme::font(bodySize - 1), textUnset, box);
    view.empty->setObjectName(QStringLiteral("noTimes%1").arg(kind));
    column->addWidget(view.empty);
    view.error = ui::fieldErrorLine(QStringLiteral("kindError%1").arg(kind), box);
    column->addWidget(view.error);
    column->addStretch(1);
    return box;
}

QWidget* SettingsScreen::_buildDelays(QWidget* parent)
{
    auto* frame = ui::pageCard(QStringLiteral("securityCard"), parent);
    auto* column = ui::cardColumn(frame);
    column->addWidget(ui::cardHeading(tr("Security"), frame));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(6);
    // edit and error are references to the page's members, so one call builds a column and also
    // stores its two widgets. Capturing by reference is fine as the lambda is used only inside
    // this method; the connection made in it outlives the method and captures just this.
    const auto field = [&](const QString& label, const QString& hint, const QString& name,
                           QLineEdit*& edit, QLabel*& error, int col) {
        auto* caption =
            ui::makeLabel(label, ui::theme::font(bodySize, QFont::Medium), textPrimary, frame);
        caption->setWordWrap(true);
        grid->addWidget(caption, 0, col);
        edit = new QLineEdit(frame);
        edit->setObjectName(name);
        edit->setProperty("settingsField", true);
        // This only bounds how much can be typed. Whether the number is in range is decided by
        // fromTyped() in _saveDelays().
        edit->setMaxLength(6);
        edit->setAccessibleName(label);
        edit->setAccessibleDescription(hint);
        caption->setBuddy(edit);
        grid->addWidget(edit, 1, col);
        grid->addWidget(ui::cardExplanation(hint, frame), 2, col);
        error = ui::fieldErrorLine(name + QStringLiteral("Error"), frame);
        grid->addWidget(error, 3, col);
        // Enter in either field saves both delays, exactly as the button does.
        connect(edit, &QLineEdit::returnPressed, this, [this] { _saveDelays(); });
    };
    // The hints take their limits from the same settings keys that later judge the typed values,
    // so the text and the check cannot drift apart.
    const auto& seconds = settings::clipboardClearSeconds;
    const auto& minutes = settings::idleLockMinutes;
    field(tr("Clear copied values after (seconds)"),
          tr("From %1 to %2 seconds.").arg(seconds.minimum()).arg(seconds.maximum()),
          QStringLiteral("clipboardSecondsField"), _clipboardField, _clipboardError, 0);
    field(tr("Lock after this many minutes without use"),
          tr("From %1 to %2 minutes; 0 never locks.").arg(minutes.minimum()).arg(minutes.maximum()),
          QStringLiteral("idleMinutesField"), _idleField, _idleError, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    _saveDelaysButton = ui::textButton(tr("Save"), ui::ButtonKind::Primary, frame);
    _saveDelaysButton->setObjectName(QStringLiteral("saveDelaysButton"));
    _saveDelaysButton->setAccessibleName(tr("Save security settings"));
    connect(_saveDelaysButton, &QPushButton::clicked, this, [this] { _saveDelays(); });
    row->addWidget(_saveDelaysButton);
    column->addLayout(row);
    return frame;
}

QWidget* SettingsScreen::_buildVault(QWidget* parent)
{
    auto* frame = ui::pageCard(QStringLiteral("vaultCard"), parent);
    auto* column = ui::cardColumn(frame);
    column->addWidget(ui::cardHeading(tr("Your vault"), frame));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(
        ui::cardExplanation(tr("Add records from a file that another password manager made, "
                               "or save the whole vault to a file."),
                            frame),
        1);
    // make is a function and not a finished page: each click makes a new page, and only when there
    // is a stack to push it on. The connection copies make, because the references captured here
    // end with this method.
    const auto opener = [&](const QString& text, const QString& name, auto make) {
        auto* button = ui::textButton(text, ui::ButtonKind::Outlined, frame);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, [this, make] {
            if (ui::NavigationStack* stack = ui::stackOf(this)) stack->push(make());
        });
        row->addWidget(button);
        return button;
    };
    _importButton = opener(tr("Import…"), QStringLiteral("importButton"),
                           [] { return screens::makeImportScreen(); });
    _exportButton = opener(tr("Export…"), QStringLiteral("exportButton"),
                           [] { return screens::makeExportScreen(); });
    column->addLayout(row);
    return frame;
}

QWidget* SettingsScreen::_buildNotifications(QWidget* parent)
{
    auto* frame = ui::pageCard(QStringLiteral("notificationsCard"), parent);
    auto* column = ui::cardColumn(frame);
    column->addWidget(ui::cardHeading(tr("Notifications"), frame));
    auto* row = new QHBoxLayout;
    row->addWidget(
        ui::cardExplanation(tr("Check that the reminders can reach this desktop."), frame), 1);
    _testButton = ui::textButton(tr("Send a test notification"), ui::ButtonKind::Outlined, frame);
    _testButton->setObjectName(QStringLiteral("testNotificationButton"));
    _testButton->setIcon(icons::icon(QStringLiteral("bell"), textPrimary, 16));
    connect(_testButton, &QPushButton::clicked, this, [this] { _sendTestNotification(); });
    row->addWidget(_testButton);
    column->addLayout(row);
    return frame;
}

// ---- Reading -------------------------------------------------------------------------

void SettingsScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page may be shown again after being hidden. A second load would overwrite delays that
    // were typed but not yet saved.
    if (!std::exchange(_opened, true)) _load();
}

// Reads one key after the other and shows each kind as soon as it is known, while the content as a
// whole stays disabled until the last value has arrived.
QCoro::Task<> SettingsScreen::_load()
{
    // The coroutine can outlive the page. The QPointer turns null when the page is destroyed,
    // whereas this would dangle.
    QPointer<SettingsScreen> self(this);
    auto& preferences = platform::preferences();
    for (int kind = 0; kind < int(reminderKinds.size()); ++kind) {
        const platform::Read<QString> stored =
            co_await preferences.read(reminderKinds[size_t(kind)].key);
        if (!ui::stillOpen(self)) co_return;
        KindView& view = _kinds[size_t(kind)];
        // A failed read becomes an empty schedule that carries the error text, which _showKind()
        // puts below the rows. A value that was never stored is passed on as an empty string.
        view.schedule = stored.failed() ? wellness::Schedule{{}, stored.error}
                                        : wellness::readSchedule(stored.value.value_or(QString()));
        _showKind(kind);
    }
    const platform::Read<int> seconds = co_await preferences.read(settings::clipboardClearSeconds);
    if (!ui::stillOpen(self)) co_return;
    const platform::Read<int> minutes = co_await preferences.read(settings::idleLockMinutes);
    if (!ui::stillOpen(self)) co_return;

    // The value in force, as the table reads it: always one that this page can save.
    _clipboardField->setText(
        QString::number(settings::clipboardClearSeconds.valueOr(seconds.value)));
    _idleField->setText(QString::number(settings::idleLockMinutes.valueOr(minutes.value)));
    // _addTime() and _saveDelays() refuse to run until this is set, so they cannot store anything
    // based on fields and lists that have not been filled yet.
    _loaded = true;
    _content->setEnabled(true);
    // Read late (a slow store): focus goes to the first thing to change, not the way back.
    if (QWidget* focus = QApplication::focusWidget(); !focus || !_content->isAncestorOf(focus))
        if (ui::NavigationStack::isOpen(this) && isVisible())
            _kinds[0].add->setFocus(Qt::OtherFocusReason);
}

// The texts are given exactly as stored, including any that are not in HH:mm form. _addTime()
// hands them to the picker as the times already taken.
QStringList SettingsScreen::times(int kind) const
{
    QStringList shown;
    for (const auto& entry : _kinds[size_t(kind)].schedule.entries)
        shown.append(entry.time);
    return shown;
}

// Draws one kind anew from its schedule: the rows, the empty text, the error line and the tab
// order. focusRow is the row whose button was just used, as after a removal; a negative value
// leaves the focus alone.
void SettingsScreen::_showKind(int kind, int focusRow)
{
    KindView& view = _kinds[size_t(kind)];
    const QString name = kindName(kind);
    // The rows are made again: a list holds a handful of times at most.
    for (QWidget* old : view.rows->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The change may have been started by a button in one of these rows, so they are deleted
        // later, from the event loop. Hiding them now keeps old and new rows from showing
        // together.
        old->hide();
        old->deleteLater();
    }
    QList<QToolButton*> removes;
    const auto& entries = view.schedule.entries;
    for (int i = 0; i < int(entries.size()); ++i) {
        const QString time = entries[size_t(i)].time;
        auto* row = new QFrame(view.rows);
        row->setObjectName(QStringLiteral("timeRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 2, 4, 2);
        line->addWidget(
            ui::makeLabel(time, ui::theme::font(bodySize, QFont::DemiBold), textPrimary, row));
        if (!wellness::isClockTime(time)) {
            // Written by hand in another form: the reminders compare "HH:mm" and never match.
            line->addWidget(ui::makeLabel(tr("never due: not in HH:mm form"),
                                          ui::theme::font(bodySize - 2), warningAmber, row));
        }
        line->addStretch(1);
        auto* remove =
            ui::iconButton(icons::icon(QStringLiteral("close"), textSecondary, 18),
                           tr("Remove %1 from %2 reminders").arg(time, name.toLower()), row);
        remove->setObjectName(QStringLiteral("removeTime"));
        remove->setIconSize(QSize(16, 16));
        remove->setFixedSize(30, 30);
        // The captured index stays right because each change to the schedule is followed by this
        // method, which makes the rows and their connections again.
        connect(remove, &QToolButton::clicked, this, [this, kind, i] { _removeTime(kind, i); });
        line->addWidget(remove);
        view.rowsLayout->addWidget(row);
        row->show(); // at once, not when the layout gets round to it: Tab must find it now
        removes.append(remove);
    }
    view.empty->setVisible(entries.empty());
    const QString& error = view.schedule.error;
    view.error->setText(error.isEmpty() ? QString()
                                        : tr("The stored %1 times cannot be read (%2). Adding a "
                                             "time replaces them.")
                                              .arg(name.toLower(), error));
    view.error->setVisible(!error.isEmpty());
    // The tab order follows the rows: "Add time" first, then each row's remove button.
    QWidget* previous = view.add;
    for (QToolButton* remove : removes) {
        setTabOrder(previous, remove);
        previous = remove;
    }
    // The button used last is gone with its row, so the focus goes to the row that moved up, or to
    // the last one: removing index 2 of three rows leaves two, and min(2, 1) picks index 1. With
    // no rows left, "Add time" takes it.
    if (focusRow >= 0) {
        if (removes.isEmpty())
            view.add->setFocus(Qt::OtherFocusReason);
        else
            removes[std::min(focusRow, int(removes.size()) - 1)]->setFocus(Qt::OtherFocusReason);
    }
}

// ---- Reminder times ------------------------------------------------------------------

QCoro::Task<> SettingsScreen::_addTime(int kind)
{
    // This reference points into the page, so after a wait it may be used only when stillOpen()
    // has passed.
    KindView& view = _kinds[size_t(kind)];
    // busy is set while a list of this kind is being written. A second change made then would
    // start from the old list and undo the first when it was stored.
    if (view.busy || !_loaded) co_return;
    ui::NavigationStack* stack = ui::stackOf(this);
    if (!stack) co_return;
    QPointer<SettingsScreen> self(this);
    const QTime now = platform::now().time();
    // The picker works in whole minutes, so the seconds are left off: at 14:37:52 it opens on
    // 14:37.
    auto* picker = new TimePicker(kindName(kind), times(kind), QTime(now.hour(), now.minute()));
    ui::DialogOptions options;
    options.width = 380;
    options.accessibleName = tr("New time for %1").arg(kindName(kind));
    const std::optional<QVariant> answer = co_await stack->showDialog(picker, options);
    if (!ui::stillOpen(self)) co_return;
    // Done before the answer is looked at, so the focus returns to the button after a cancel as
    // well.
    view.add->setFocus(Qt::OtherFocusReason);
    if (!answer) co_return;

    const QTime picked = QTime::fromString(answer->toString(), QStringLiteral("HH:mm"));
    // The list stays in time order; what was stored in another form keeps its place.
    std::vector<wellness::ScheduleEntry> entries = view.schedule.entries;
    // Texts in HH:mm form have a fixed width and sort like the times they stand for. Adding 12:30
    // to 08:00, 13:00 and 21:00 stops at 13:00 and goes in before it; when no later time is found,
    // the result is end() and the new one is appended.
    const auto at = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
        return wellness::isClockTime(entry.time) && entry.time > answer->toString();
    });
    entries.insert(at, wellness::scheduleEntry(picked));
    const bool saved = co_await _writeKind(kind, std::move(entries));
    if (!ui::stillOpen(self)) co_return;
    if (saved)
        _showMessage(tr("%1 reminder at %2 added").arg(kindName(kind), answer->toString()), false);
}

QCoro::Task<> SettingsScreen::_removeTime(int kind, int index)
{
    KindView& view = _kinds[size_t(kind)];
    // There is no need to test _loaded here: before the load the list is empty, so each index is
    // out of range.
    if (view.busy || index < 0 || index >= int(view.schedule.entries.size())) co_return;
    QPointer<SettingsScreen> self(this);
    std::vector<wellness::ScheduleEntry> entries = view.schedule.entries;
    // Copied before the erase, as the message at the end still names the time.
    const QString time = entries[size_t(index)].time;
    entries.erase(entries.begin() + index);
    // The index goes along as the focus row, so the keyboard stays near the row that was removed.
    const bool saved = co_await _writeKind(kind, std::move(entries), index);
    if (!ui::stillOpen(self)) co_return;
    if (!saved) co_return;
    _showMessage(tr("%1 reminder at %2 removed").arg(kindName(kind), time), false);
}

// Stores the whole list of one kind and takes it over only when the store has accepted it; after a
// failure the page still shows the old list. The result is returned even if the page has closed
// meanwhile, so callers have to test stillOpen() before they act on it.
QCoro::Task<bool> SettingsScreen::_writeKind(int kind, std::vector<wellness::ScheduleEntry> entries,
                                             int focusRow)
{
    QPointer<SettingsScreen> self(this);
    KindView& view = _kinds[size_t(kind)];
    const settings::Key<QString>& key = reminderKinds[size_t(kind)].key;
    view.busy = true;
    // An empty list is stored as one, so that the loaders find nothing to arm.
    const bool written =
        co_await platform::preferences().write(key, wellness::writeSchedule(entries));
    if (!ui::stillOpen(self)) co_return written;
    // Cleared ahead of both returns below: if it stayed set after a failure, the kind could not be
    // changed again while the page is open.
    view.busy = false;
    if (!written) {
        _showMessage(
            tr("The %1 times could not be saved. Please try again.").arg(kindName(kind).toLower()),
            true);
        co_return false;
    }
    // The fresh schedule has an empty error, which also removes a complaint about unreadable
    // times: the text it spoke of has just been replaced.
    view.schedule = wellness::Schedule{std::move(entries), {}};
    _showKind(kind, focusRow);
    co_return true;
}

// ---- Delays --------------------------------------------------------------------------

void SettingsScreen::_showFieldError(QLineEdit* field, QLabel* error, const QString& text)
{
    // An empty text means that the field is fine: it hides the line and takes the error style off
    // again.
    error->setText(text);
    error->setVisible(!text.isEmpty());
    ui::theme::setStyleProperty(field, "error", !text.isEmpty());
}

QCoro::Task<> SettingsScreen::_saveDelays()
{
    // The disabled button doubles as the busy flag. Enter in a field leads here too and is refused
    // while an earlier save is still running.
    if (!_loaded || !_saveDelaysButton->isEnabled()) co_return;
    QPointer<SettingsScreen> self(this);
    const auto& secondsKey = settings::clipboardClearSeconds;
    const auto& minutesKey = settings::idleLockMinutes;
    // Both fields are read before anything is written, so both errors can show at once, and one
    // bad value keeps the other from being stored alone.
    const std::optional<int> seconds = secondsKey.fromTyped(_clipboardField->text());
    const std::optional<int> minutes = minutesKey.fromTyped(_idleField->text());
    _showFieldError(_clipboardField, _clipboardError,
                    seconds ? QString()
                            : tr("Enter a whole number of seconds from %1 to %2.")
                                  .arg(secondsKey.minimum())
                                  .arg(secondsKey.maximum()));
    _showFieldError(_idleField, _idleError,
                    minutes ? QString()
                            : tr("Enter a whole number of minutes from %1 to %2 (0: never lock).")
                                  .arg(minutesKey.minimum())
                                  .arg(minutesKey.maximum()));
    // The focus goes to the leftmost field that needs a correction: the clipboard field when
    // seconds is missing, even if both are, and the idle field only when it alone is wrong.
    if (!seconds || !minutes) {
        (seconds ? _idleField : _clipboardField)->setFocus(Qt::OtherFocusReason);
        co_return;
    }

    _saveDelaysButton->setEnabled(false);
    auto& preferences = platform::preferences();
    // The store announces each change, so the idle lock follows at once.
    const bool secondsSaved = co_await preferences.write(secondsKey, *seconds);
    // Written even if the first write failed. A single failure is enough for the error message
    // below, although the other value may have been stored.
    const bool minutesSaved = co_await preferences.write(minutesKey, *minutes);
    if (!ui::stillOpen(self)) co_return;
    _saveDelaysButton->setEnabled(true);
    // The fields now show the numbers that were handed to the store, not the text as it was typed.
    // Anything typed during the wait is overwritten.
    _clipboardField->setText(QString::number(*seconds));
    _idleField->setText(QString::number(*minutes));
    if (secondsSaved && minutesSaved)
        _showMessage(tr("Settings saved"), false);
    else
        _showMessage(tr("The settings could not be saved. Please try again."), true);
}

// ---- Test notification ---------------------------------------------------------------

QCoro::Task<> SettingsScreen::_sendTestNotification()
{
    // A disabled button means that a test is still under way, so a second one is not started.
    if (!_testButton->isEnabled()) co_return;
    QPointer<SettingsScreen> self(this);
    auto* notifier = platform::services().find<platform::Notifier>();
    bool sent = false;
    // Without a notifier, sent stays false and the user gets the same message as for a
    // notification that was refused.
    if (notifier) {
        _testButton->setEnabled(false);
        platform::Notification notification{QUuid::createUuid().toString(QUuid::WithoutBraces),
                                            tr(testTitle), tr(testBody), false};
        sent = co_await notifier->post(std::move(notification));
        // Tested before the button is enabled again, because the button is gone once the page has
        // been destroyed.
        if (!ui::stillOpen(self)) co_return;
        _testButton->setEnabled(true);
    }
    if (sent)
        _showMessage(tr("Test notification sent"), false);
    else
        _showMessage(tr("The desktop did not take the notification. Is a notification service "
                        "running?"),
                     true);
}

void SettingsScreen::_showMessage(const QString& text, bool failure)
{
    ui::showSnackBar(this, text, failure ? errorRed : successGreen);
}
