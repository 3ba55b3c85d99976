/*
 * Loads the expiring credentials, shows them as tiles and deletes them on request. The loading and
 * deleting coroutines change the shared state (loading flag, error text, reminders, deletion
 * marks) and then call _buildContent(), which picks the one view that fits and, for the list, has
 * _syncTiles() match the tiles to the reminders. Other work can run during each co_await, so the
 * code after it first checks that the screen is still open and then finds its reminder again by
 * key or credential id, not by its old position. The first showEvent() starts the first load.
 */
#include "screens/reminder_list_screen.h"

#include "core/reminder_item.h"
#include "platform/session_token.h"
#include "screens/widgets/reminder_tile.h"
#include "ui/accessibility.h"
#include "ui/busy_spinner.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/picture_background.h"
#include "ui/pull_to_refresh.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <utility>

namespace {

using namespace std::chrono_literals;

constexpr auto snackBarDuration = 2000ms;
constexpr int listMaxWidth = 980;

// The body: the picture scaled to cover it, under a white veil of 70 %.
class Backdrop final : public QWidget
{
public:
    explicit Backdrop(QWidget* parent)
        : QWidget(parent),
          _picture(QStringLiteral(":/assets/images/appoinment.gif"), ui::theme::lightPageVeil)
    {
        // Qt no longer clears the widget before a paint, so paintEvent() has to cover the whole of
        // rect(); a spot left out would keep old pixels.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        _picture.paint(painter, this, rect());
    }

private:
    ui::PictureBackground _picture;
};

QToolButton* barButton(const QString& icon, const QString& name, QWidget* parent)
{
    auto* button = ui::iconButton(icons::icon(icon, ui::theme::onPrimary, 24), name, parent);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(44, 44);
    return button;
}

} // namespace

// The order counts: _buildTopBar() and _buildBody() create the buttons and views that the rest
// uses, and _buildContent() reads them all, so it comes last. _isLoading starts out true, so the
// spinner is the view shown before the first request has even been sent.
RemindersListScreen::RemindersListScreen(QWidget* parent) : QWidget(parent)
{
    ui::setScreenTitle(this, tr("Reminders"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_buildTopBar());
    column->addWidget(_buildBody(), 1);

    // F5 and the body's context menu reload too, for those who cannot pull.
    _refreshAction = new QAction(tr("Refresh"), this);
    _refreshAction->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 works while the focus is on this screen or on a widget inside it. The default context
    // would react anywhere in the same window.
    _refreshAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    _refreshAction->setIcon(icons::icon(QStringLiteral("refresh"), ui::theme::textPrimary, 18));
    connect(_refreshAction, &QAction::triggered, this, [this] { _reload(); });
    addAction(_refreshAction);
    // The action is added to two widgets for two uses: to the screen for the shortcut, and to the
    // body because ActionsContextMenu fills its menu from that widget's own actions.
    _body->addAction(_refreshAction);
    _body->setContextMenuPolicy(Qt::ActionsContextMenu);

    _buildContent();
}

RemindersListScreen::~RemindersListScreen() = default;

QWidget* RemindersListScreen::_buildTopBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("remindersTopBar"));
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, ui::theme::primary);
    bar->setPalette(pal);
    bar->setFixedHeight(64);

    auto* row = new QGridLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    _backButton = barButton(QStringLiteral("chevron_left"), tr("Back"), bar);
    _backButton->setObjectName(QStringLiteral("backButton"));
    connect(_backButton, &QToolButton::clicked, this, [this] {
        if (ui::NavigationStack* stack = ui::stackOf(this)) stack->closeRoute(this);
    });
    auto* title = ui::makeLabel(tr("Reminders & Alerts"), ui::theme::font(20, QFont::Bold),
                                ui::theme::onPrimary, bar);
    title->setObjectName(QStringLiteral("screenTitle"));
    title->setAlignment(Qt::AlignCenter);
    _refreshButton = barButton(QStringLiteral("refresh"), tr("Refresh"), bar);
    _refreshButton->setObjectName(QStringLiteral("refreshButton"));
    connect(_refreshButton, &QToolButton::clicked, this, [this] { _reload(); });
    // The title spans the whole bar so that it stays centred between the two buttons.
    row->addWidget(title, 0, 0, 1, 3);
    row->addWidget(_backButton, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(_refreshButton, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    row->setColumnStretch(1, 1);
    return bar;
}

// The four views are built once and live as long as the body. A reload or an error only changes
// the current one, so the tiles are still there behind it.
QWidget* RemindersListScreen::_buildBody()
{
    using namespace ui::theme;
    _body = new Backdrop(this);
    _body->setObjectName(QStringLiteral("remindersBody"));
    _views = new QStackedLayout(_body);
    _views->setObjectName(QStringLiteral("contentViews"));

    // Loading: a spinner in the centre and nothing else.
    _loadingView = new QWidget(_body);
    _loadingView->setObjectName(QStringLiteral("loadingView"));
    auto* loading = new QVBoxLayout(_loadingView);
    auto* spinner = new BusySpinner(44, primary, _loadingView);
    spinner->setAccessibleName(tr("Loading"));
    loading->addWidget(spinner, 0, Qt::AlignCenter);
    _views->addWidget(_loadingView);

    // Error: the red icon, the message in grey and "Retry".
    _errorView = new QWidget(_body);
    _errorView->setObjectName(QStringLiteral("errorView"));
    auto* error = new QVBoxLayout(_errorView);
    error->setSpacing(14);
    error->addStretch(1);
    auto* icon = new QLabel(_errorView);
    icon->setObjectName(QStringLiteral("errorIcon"));
    icon->setPixmap(icons::pixmap(QStringLiteral("error_circle"), errorRed, 60));
    icon->setAlignment(Qt::AlignCenter);
    error->addWidget(icon, 0, Qt::AlignHCenter);
    _errorText = ui::makeLabel(QString(), ui::theme::font(16), textSecondary, _errorView);
    _errorText->setObjectName(QStringLiteral("errorMessage"));
    _errorText->setTextFormat(Qt::PlainText); // messages may come from the service
    _errorText->setAlignment(Qt::AlignCenter);
    _errorText->setWordWrap(true);
    _errorText->setMaximumWidth(560);
    error->addWidget(_errorText, 0, Qt::AlignHCenter);
    _retryButton = ui::textButton(tr("Retry"), ui::ButtonKind::Primary, _errorView);
    _retryButton->setObjectName(QStringLiteral("retryButton"));
    _retryButton->setMinimumWidth(120);
    connect(_retryButton, &QPushButton::clicked, this, [this] { _reload(); });
    error->addSpacing(4);
    error->addWidget(_retryButton, 0, Qt::AlignHCenter);
    error->addStretch(1);
    _views->addWidget(_errorView);

    // Empty.
    _emptyView = new QWidget(_body);
    _emptyView->setObjectName(QStringLiteral("emptyView"));
    auto* empty = new QVBoxLayout(_emptyView);
    auto* none = ui::makeLabel(tr("No Reminders Available"), ui::theme::font(18, QFont::Medium),
                               textSecondary, _emptyView);
    none->setObjectName(QStringLiteral("emptyText"));
    none->setAlignment(Qt::AlignCenter);
    empty->addWidget(none, 0, Qt::AlignCenter);
    _views->addWidget(_emptyView);

    // The list: tiles in a centred column of bounded width.
    _listView = new QScrollArea(_body);
    _listView->setObjectName(QStringLiteral("reminderList"));
    _listView->setAccessibleName(tr("Reminders"));
    // The scroll area is no Tab stop of its own: the keyboard goes straight to the tiles.
    _listView->setFocusPolicy(Qt::NoFocus);
    _listView->setWidgetResizable(true);
    _listView->setFrameShape(QFrame::NoFrame);
    _listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _listView->viewport()->setAutoFillBackground(false);
    // The page needs no parent here, as setWidget() below takes ownership of it.
    auto* page = new QWidget();
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(24, 20, 24, 24);
    _column = new QWidget(page);
    _column->setMaximumWidth(listMaxWidth);
    _columnLayout = new QVBoxLayout(_column);
    _columnLayout->setContentsMargins(0, 0, 0, 0);
    _columnLayout->setSpacing(12);
    // This stretch has to stay the last item. _syncTiles() inserts n tiles at 0 to n-1, in front
    // of it, so a short list sits at the top instead of spreading over the height.
    _columnLayout->addStretch(1);
    centre->addWidget(_column, 1);
    _listView->setWidget(page);
    page->setAutoFillBackground(false); // setWidget() turns it on; the picture shows through
    // A drag reloads when it is let go still 90 pixels below where it started at the top.
    auto* pull =
        new ui::PullToRefresh(_listView, {.wheelWindow = std::chrono::milliseconds(800),
                                          .dragDistance = 90,
                                          .dragFires = ui::PullToRefresh::DragFires::OnRelease});
    connect(pull, &ui::PullToRefresh::refreshRequested, this, [this] { _reload(); });
    _views->addWidget(_listView);

    return _body;
}

// _tiles is a hash without an order, so the order comes from _reminders. A reminder that has no
// tile yet is left out.
QList<ReminderTile*> RemindersListScreen::tiles() const
{
    QList<ReminderTile*> ordered;
    for (const Reminder& r : _reminders)
        if (ReminderTile* tile = _tiles.value(r.key)) ordered.append(tile);
    return ordered;
}

// Returns -1 for a key that is no longer in the list. Code that holds a reminder over a wait or in
// a signal keeps the key and asks for the position only when it is about to use it.
int RemindersListScreen::_indexOf(quint64 key) const
{
    for (std::size_t i = 0; i < _reminders.size(); ++i)
        if (_reminders[i].key == key) return int(i);
    return -1;
}

void RemindersListScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the screen is shown after being hidden; only the first one
    // loads.
    if (_started) return;
    _started = true;
    _fetchExpiringCredentials();
}

void RemindersListScreen::_reload()
{
    // The task runs on without being awaited and reports through the views. A reload during a load
    // is allowed: both requests run, and the generation number decides whose answer counts.
    _fetchExpiringCredentials();
}

// Loading outranks an error, and an error outranks the reminders: after a failed reload with three
// reminders still held, the error view is shown although _reminders is not empty.
void RemindersListScreen::_buildContent()
{
    QWidget* view = _listView;
    if (_isLoading)
        view = _loadingView;
    else if (_errorMessage)
        view = _errorView;
    else if (_reminders.empty())
        view = _emptyView;

    if (_errorMessage) _errorText->setText(*_errorMessage);
    // The tiles are synced even when the list is already the current view, because a deletion
    // changes marks and rows without changing the view. While another view is up, the tiles may
    // lag behind _reminders until the list returns.
    if (view == _listView) _syncTiles();
    if (_views->currentWidget() == view) return;

    // The keyboard stays on the screen when the view that holds it goes away.
    QWidget* focused = focusWidget();
    // This has to be worked out before setCurrentWidget(), which hides the old view together with
    // the widget that has the focus.
    const bool focusLeaves =
        focused && _views->currentWidget() && _views->currentWidget()->isAncestorOf(focused);
    _views->setCurrentWidget(view);
    if (focusLeaves) _refreshButton->setFocus(Qt::OtherFocusReason);
    // The first list shown takes the focus that the opening gave the back arrow: the
    // reminders are what the screen is for.
    if (view == _listView && !std::exchange(_listShown, true) && _backButton->hasFocus()) {
        if (!tiles().isEmpty()) tiles().first()->setFocus(Qt::OtherFocusReason);
    }
}

// Works in two passes: tiles whose key is gone are dropped, then the reminders are walked in order
// and each gets its old tile or a new one at its own index. With A, B, C and B deleted, tile B
// goes, A stays at 0 and C lands at 1. After a reload the keys are all new, so every tile is
// replaced.
void RemindersListScreen::_syncTiles()
{
    // Tiles whose reminder is gone leave; the keyboard moves on to a neighbour.
    QWidget* focused = focusWidget();
    int focusedIndex = -1;
    // A copy in layout order, because the loop below takes items out of the layout. The cast skips
    // the stretch at the end, which has no widget.
    const QList<ReminderTile*> before = [this] {
        QList<ReminderTile*> all;
        for (int i = 0; i < _columnLayout->count(); ++i)
            if (auto* tile = qobject_cast<ReminderTile*>(_columnLayout->itemAt(i)->widget()))
                all.append(tile);
        return all;
    }();
    for (int i = 0; i < before.size(); ++i) {
        ReminderTile* tile = before[i];
        if (_indexOf(tile->key()) >= 0) continue;
        if (focused && (focused == tile || tile->isAncestorOf(focused))) focusedIndex = i;
        _columnLayout->removeWidget(tile);
        _tiles.remove(tile->key());
        // deleteLater() waits for the event loop, so hide() takes the tile off the screen until
        // then.
        tile->hide();
        tile->deleteLater();
    }

    QWidget* previous = _refreshButton;
    for (std::size_t i = 0; i < _reminders.size(); ++i) {
        const Reminder& r = _reminders[i];
        ReminderTile* tile = _tiles.value(r.key);
        if (!tile) {
            tile = new ReminderTile(r.key, r.item, _column);
            // The signal carries the key, since the tile's position shifts when a row above it
            // goes. A key that has left the list by the time of the click is ignored.
            connect(tile, &ReminderTile::deleteRequested, this, [this](quint64 key) {
                const int index = _indexOf(key);
                if (index >= 0) _confirmAndDeleteReminder(index);
            });
            connect(tile, &ReminderTile::moveRequested, this, &RemindersListScreen::_moveFocus);
            _tiles.insert(r.key, tile);
        } else {
            // Taken out first, so that the insert below moves the tile instead of entering it in
            // the layout a second time.
            _columnLayout->removeWidget(tile);
        }
        _columnLayout->insertWidget(int(i), tile);
        // Set on reused tiles too: after a failed deletion the mark is gone from _deletionMarks,
        // and the tile has to leave its deleting state.
        tile->setDeleting(_deletionMarks.contains(r.key));
        tile->show();
        // In reading order: the tile, the values on it (to select and copy), its button.
        QWidget::setTabOrder(previous, tile);
        previous = tile;
        for (ui::DataLabel* value : tile->findChildren<ui::DataLabel*>()) {
            if (!(value->focusPolicy() & Qt::TabFocus)) continue;
            QWidget::setTabOrder(previous, value);
            previous = value;
        }
        QWidget::setTabOrder(previous, tile->deleteButton());
        previous = tile->deleteButton();
    }

    // The focus goes to the tile that moved into the gap, or to the last one if the gap was at the
    // end: with four tiles and index 3 deleted, min(3, 2) picks index 2.
    if (focusedIndex >= 0) {
        const QList<ReminderTile*> now = tiles();
        if (now.isEmpty())
            _refreshButton->setFocus(Qt::OtherFocusReason);
        else
            now[std::min<qsizetype>(focusedIndex, now.size() - 1)]->setFocus(Qt::OtherFocusReason);
    }
}

// The step counts from the tile's present position. One step down from the last tile gives size(),
// which is out of range, so the focus stays where it is and does not wrap round.
void RemindersListScreen::_moveFocus(quint64 fromKey, int step)
{
    const int index = _indexOf(fromKey) + step;
    if (index < 0 || index >= int(_reminders.size())) return;
    if (ReminderTile* tile = _tiles.value(_reminders[std::size_t(index)].key)) {
        tile->setFocus(Qt::OtherFocusReason);
        _listView->ensureWidgetVisible(tile, 0, 12);
    }
}

void RemindersListScreen::_showSnackBar(const QString& message, bool isError)
{
    ui::showSnackBar(this, message, isError ? ui::theme::errorRed : ui::theme::infoBlue,
                     snackBarDuration);
}

// Shows the spinner, reads the token, then asks the service. A failure on the way ends in
// _errorMessage and a rebuilt view, and _reminders is replaced only once the whole reply has been
// converted.
QCoro::Task<> RemindersListScreen::_fetchExpiringCredentials()
{
    QPointer<RemindersListScreen> self(this);
    // Only the newest load may change the screen: an older answer arriving late would
    // otherwise overwrite a fresher list or end the newer load's spinner early.
    const quint64 load = ++_loadGeneration;
    _isLoading = true;
    _errorMessage.reset();
    _buildContent();

    const platform::SessionToken token = co_await platform::readSessionToken();
    // The order of the two tests matters: _loadGeneration is a member and may be read only when
    // the screen still exists. If loads 2 and 3 overlap, the coroutine of load 2 finds 2 != 3 and
    // leaves the screen to load 3.
    if (!ui::stillOpen(self) || load != _loadGeneration) co_return;
    if (!token.found()) {
        _isLoading = false;
        _errorMessage = token.problem();
        _buildContent();
        co_return;
    }

    const vault::Reply reply = co_await vault::send(vault::expiringCredentials(token.value));
    if (!ui::stillOpen(self) || load != _loadGeneration) co_return;
    const vault::Verdict verdict = vault::judgeExpiringCredentials(reply);
    _isLoading = false;
    if (verdict.outcome != vault::Outcome::Success) {
        _errorMessage = verdict.message; // the reminders held so far stay, unseen
        _buildContent();
        co_return;
    }

    // Built aside, so that a bad element ends the load with an error while _reminders still holds
    // the earlier list. A payload that is not an array leaves this empty and leads to the empty
    // view.
    std::vector<Reminder> fresh;
    if (verdict.payload.is_array()) {
        for (const vault::Json& element : verdict.payload) {
            if (!element.is_object()) {
                _errorMessage = tr("Network error: an element of \"data\" is not a JSON object");
                _buildContent();
                co_return;
            }
            // Keys are never used twice, not even for the same credential: if one load hands out 1
            // to 3, the next starts at 4. A key from before a reload then finds nothing, rather
            // than a different reminder.
            fresh.push_back(Reminder{_nextKey++, reminders::reminderItem(element)});
        }
    }
    _reminders = std::move(fresh);
    _deletionMarks.clear();
    for (const Reminder& r : _reminders)
        if (_pendingDeletions.contains(reminders::itemText(r.item, "credential_id")))
            _deletionMarks.insert(r.key);
    _buildContent();
}

QCoro::Task<> RemindersListScreen::_confirmAndDeleteReminder(int index)
{
    if (index < 0 || index >= int(_reminders.size())) co_return;
    QPointer<RemindersListScreen> self(this);
    const quint64 key = _reminders[std::size_t(index)].key;
    const QString title = reminders::itemText(_reminders[std::size_t(index)].item, "title");

    ui::ConfirmOptions options;
    options.title = tr("Delete Reminder?");
    options.text = tr("Do you want to delete \"%1\"? This action cannot be undone.").arg(title);
    options.cancelText = tr("Cancel");
    options.cancelKind = ui::ButtonKind::QuietText; // grey beside the red "Delete"
    options.confirmText = tr("Delete");
    options.destructive = true;
    options.filledConfirm = false; // red bold text
    const std::optional<bool> answer = co_await ui::confirm(this, options);
    // An empty answer, from a dialog that closed without a choice, compares unequal to true just
    // as a "no" does, so only an explicit yes goes on.
    if (!ui::stillOpen(self) || answer != true) co_return;
    // Other deletions may have moved the reminder meanwhile, or taken it away.
    const int now = _indexOf(key);
    // A reload behind the open dialog also ends here, as it renewed the keys: nothing is deleted,
    // and the user can ask again from the new tile.
    if (now < 0) co_return;
    _deleteReminder(now);
}

// Marks the reminder, sends the request and reports the result in a snack bar. The list is not
// loaded again: on success _endDeletion() takes the entry out locally. Once the marks are set,
// each exit with the screen still open has to pass through _endDeletion(), or the tile would stay
// marked.
QCoro::Task<> RemindersListScreen::_deleteReminder(int index)
{
    if (index < 0 || index >= int(_reminders.size())) co_return;
    QPointer<RemindersListScreen> self(this);
    // From here on the reminder is known by its key: its position may change meanwhile.
    const quint64 key = _reminders[std::size_t(index)].key;
    const QString credentialId =
        reminders::itemText(_reminders[std::size_t(index)].item, "credential_id");
    // Tested before any mark is set, so this exit has nothing to undo.
    if (credentialId.isEmpty()) {
        _showSnackBar(tr("Credential id missing, cannot delete"), true);
        co_return;
    }
    _deletionMarks.insert(key);
    _pendingDeletions.insert(credentialId);
    _buildContent();

    const platform::SessionToken token = co_await platform::readSessionToken();
    if (!ui::stillOpen(self)) co_return;
    if (!token.found()) {
        _showSnackBar(token.problem(), true);
        _endDeletion(credentialId, false);
        _buildContent();
        co_return;
    }

    const vault::Reply reply =
        co_await vault::send(vault::deleteReminderCredential(token.value, credentialId));
    // Closing the screen meanwhile does not stop the deletion; only the message and the update of
    // the list are dropped.
    if (!ui::stillOpen(self)) co_return;
    const vault::Verdict verdict = vault::judgeDeleteReminder(reply);
    // By credential id, not by key: a reload meanwhile gave the reminder a new key.
    _endDeletion(credentialId, verdict.outcome == vault::Outcome::Success);
    if (verdict.outcome == vault::Outcome::Success) {
        _showSnackBar(verdict.message);
    } else {
        _showSnackBar(verdict.message, true);
    }
    _buildContent();
}

void RemindersListScreen::_endDeletion(const QString& credentialId, bool deleted)
{
    _pendingDeletions.remove(credentialId);
    // The whole list is walked, since several reminders can carry the same credential id. erase()
    // returns the iterator to the next element, so the loop must not advance it again.
    for (auto it = _reminders.begin(); it != _reminders.end();) {
        if (reminders::itemText(it->item, "credential_id") != credentialId) {
            ++it;
            continue;
        }
        _deletionMarks.remove(it->key);
        it = deleted ? _reminders.erase(it) : it + 1;
    }
}
