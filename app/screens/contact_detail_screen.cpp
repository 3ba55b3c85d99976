/*
 * Lays out the page of one record and runs the coroutines that list, add, edit and delete its
 * credentials. The constructor builds the fixed parts once and queues the first fetch; from then
 * on a change to the list goes into _credentials, and _render(true) turns that list into cards.
 * Operations that wait on a dialog or the service keep a copy of their credential and look up its
 * place again with _positionOf(), because a refresh can replace the list meanwhile. After each
 * wait they check that the page is still open before they touch a member.
 */
#include "screens/contact_detail_screen.h"

#include "core/vault_service.h"
#include "platform/clock.h"
#include "platform/session_token.h"
#include "screens/credential_form_dialog.h"
#include "screens/widgets/credential_card.h"
#include "ui/accessibility.h"
#include "ui/busy_spinner.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/pull_to_refresh.h"
#include "ui/secret_clipboard.h"
#include "ui/secret_field.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int columnWidth = 720;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The shield is returned only for a value outside the four enumerators.
QString kindIcon(ContactType type)
{
    switch (type) {
    case ContactType::email:
        return QStringLiteral("at_sign");
    case ContactType::phone:
        return QStringLiteral("phone_mobile");
    case ContactType::website:
        return QStringLiteral("globe");
    case ContactType::pcPin:
        return QStringLiteral("pin");
    }
    return QStringLiteral("shield");
}

// A free function has no tr() of its own, so the class's is used and the texts share the page's
// translation context. A value outside the enumerators gives an empty label.
QString kindLabel(ContactType type)
{
    switch (type) {
    case ContactType::email:
        return ContactDetailScreen::tr("Email");
    case ContactType::phone:
        return ContactDetailScreen::tr("Phone Number");
    case ContactType::website:
        return ContactDetailScreen::tr("Website");
    case ContactType::pcPin:
        return ContactDetailScreen::tr("PC Pin");
    }
    return QString();
}

// The object name is what style sheet rules and findChild() can match, so renaming a box can
// change how it looks.
QFrame* framedBox(QWidget* parent, const QString& name)
{
    auto* box = new QFrame(parent);
    box->setObjectName(name);
    return box;
}

// The prefixes keep the two sources of keys apart: id "7" gives "id:7", while a credential without
// an id and with local key 7 gives "local:7". Without them, revealing one could reveal the other.
QString revealKey(const CredentialRecord& credential)
{
    const QString id = credential.idText();
    return id.isEmpty() ? QStringLiteral("local:") + QString::number(credential.localKey)
                        : QStringLiteral("id:") + id;
}

} // namespace

// The entry is copied into the const member currentEntry, so the parts built from it below never
// need rebuilding; only the credential area changes later.
ContactDetailScreen::ContactDetailScreen(const ContactEntry& entry, QWidget* parent)
    : QWidget(parent), currentEntry(entry),
      // The picture covers the page (centred, cut at the edges) under a white layer of 85 %.
      _background(QStringLiteral(":/assets/images/appoinment.gif"), ui::theme::pageVeil)
{
    ui::setScreenTitle(this, tr("Record details"));
    using namespace ui::theme;
    setObjectName(QStringLiteral("contactDetailScreen"));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(_buildTitleBar());

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("detailScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Viewport and content leave their background unpainted, so that the picture drawn by
    // paintEvent() shows through behind the cards.
    _scroll->viewport()->setAutoFillBackground(false);
    // The pull asks as soon as the drag is far enough; the page shows its own mark.
    auto* pull =
        new ui::PullToRefresh(_scroll, {.wheelWindow = std::chrono::milliseconds(600),
                                        .dragDistance = 80,
                                        .dragFires = ui::PullToRefresh::DragFires::WhenFarEnough});
    // The task returned by _pullToRefresh() is dropped here and in the other handlers. QCoro
    // starts a coroutine at once and lets it run on after its Task object is gone.
    connect(pull, &ui::PullToRefresh::refreshRequested, this, [this] { _pullToRefresh(); });

    auto* content = new QWidget(_scroll);
    content->setObjectName(QStringLiteral("detailContent"));
    content->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(24, 8, 24, 32);
    auto* holder = new QWidget(content);
    holder->setMaximumWidth(columnWidth);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    outer->addWidget(holder, 1, Qt::AlignHCenter | Qt::AlignTop);
    // With the maximum above this fixes the column at 720 pixels. An item added with an alignment
    // gets its size hint and not the full width of the row, so without a minimum the column would
    // shrink to its content.
    holder->setMinimumWidth(columnWidth);

    _pullMark = new BusySpinner(22, primary, holder);
    // Separate from the spinner in the credential area: this mark can show above cards that are
    // already there, while the other shows only when the list is empty.
    _pullMark->setObjectName(QStringLiteral("pullRefreshMark"));
    _pullMark->hide();
    column->addWidget(_pullMark, 0, Qt::AlignHCenter);

    column->addWidget(_buildRecordCard());
    column->addWidget(_buildMetaSection());

    auto* header = new QHBoxLayout();
    header->addWidget(ui::makeLabel(tr("Associated Credentials"), ui::theme::font(18, QFont::Bold),
                                    textPrimary, holder));
    header->addStretch(1);
    _addButton = ui::textButton(tr("Add Credential"), ui::ButtonKind::Text, holder);
    ui::setInitialFocus(_addButton); // the screen's own action, not the back arrow
    _addButton->setObjectName(QStringLiteral("addCredentialButton"));
    _addButton->setIcon(icons::icon(QStringLiteral("plus"), primary, 18));
    connect(_addButton, &QPushButton::clicked, this, [this] { _addCredential(); });
    header->addWidget(_addButton);
    column->addLayout(header);

    // The credential area: progress, the empty note, or the cards.
    _loadingMark = new QWidget(holder);
    _loadingMark->setObjectName(QStringLiteral("credentialsLoading"));
    auto* loadingLayout = new QVBoxLayout(_loadingMark);
    loadingLayout->addWidget(new BusySpinner(32, primary, _loadingMark), 0, Qt::AlignCenter);
    column->addWidget(_loadingMark);

    auto* empty = framedBox(holder, QStringLiteral("emptyCredentials"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(20, 24, 20, 24);
    auto* emptyText = ui::makeLabel(
        tr("No credentials added yet. Tap \"Add Credential\" to attach user information."),
        ui::theme::font(14), textSecondary, empty);
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyLayout->addWidget(emptyText);
    _emptyBox = empty;
    column->addWidget(_emptyBox);

    _cardsBox = new QWidget(holder);
    _cardsBox->setObjectName(QStringLiteral("credentialCards"));
    _cardsLayout = new QVBoxLayout(_cardsBox);
    _cardsLayout->setContentsMargins(0, 0, 0, 0);
    _cardsLayout->setSpacing(10);
    column->addWidget(_cardsBox);
    column->addStretch(1);

    _scroll->setWidget(content);
    page->addWidget(_scroll, 1);

    // One action serves both the key and the context menu. The shortcut context limits F5 to the
    // times when the focus is on this page or one of its children.
    auto* refresh = new QAction(tr("Refresh"), this);
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QAction::triggered, this, [this] { _pullToRefresh(); });
    addAction(refresh);
    // Makes Qt build the context menu from the widget's own actions, so an action added to the
    // page later appears there without further code.
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // Set before the first _render(), which would otherwise show the note about having no
    // credentials until the fetch begins.
    _loading = true; // the first fetch starts as soon as the page is on its stack
    _render(true);
    // The page is the timer's context object, so the call is dropped if the page is destroyed
    // before the event loop gets to it.
    QTimer::singleShot(0, this, [this] { _fetchCredentials(); });
}

ContactDetailScreen::~ContactDetailScreen() = default;

// ---- Building ----------------------------------------------------------------------

QWidget* ContactDetailScreen::_buildTitleBar()
{
    using namespace ui::theme;
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("titleBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 12, 10);
    auto* back =
        ui::iconButton(icons::icon(QStringLiteral("arrow_back"), textPrimary), tr("Back"), bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setIconSize(QSize(24, 24));
    connect(back, &QToolButton::clicked, this, [this] { ui::closeRouteOf(this); });
    row->addWidget(back);
    auto* title = ui::makeLabel(tr("View Details"), ui::theme::font(titleSize, QFont::Bold),
                                textPrimary, bar);
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setAlignment(Qt::AlignCenter);
    row->addWidget(title, 1);
    // As wide as the back control, so that the title sits in the middle of the page.
    row->addSpacing(back->sizeHint().width());
    return bar;
}

// Builds the card with the kind's badge, the value with its buttons and the status chip. It sets
// _recordValue, and for a secret kind _revealPin, which _setPinHidden() needs; for the other kinds
// _revealPin stays null.
QWidget* ContactDetailScreen::_buildRecordCard()
{
    using namespace ui::theme;
    auto* card = framedBox(this, QStringLiteral("recordCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto* badge = new QLabel(card);
    badge->setObjectName(QStringLiteral("kindBadge"));
    badge->setFixedSize(72, 72);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(icons::pixmap(kindIcon(currentEntry.type), primary, 34));
    badge->setAccessibleName(kindLabel(currentEntry.type));
    column->addWidget(badge, 0, Qt::AlignHCenter);

    // The value in the middle, its copy button at its end: a space as wide as the button on
    // the other side keeps the value centred.
    auto* valueRow = new QHBoxLayout();
    valueRow->setSpacing(8);
    const bool secret = isSecretKind(currentEntry.type);
    _recordValue =
        ui::makeDataLabel(currentEntry.value, ui::theme::font(24, QFont::Bold), textPrimary, card);
    _recordValue->setObjectName(QStringLiteral("recordValue"));
    _recordValue->setAlignment(Qt::AlignCenter);
    _recordValue->setSecret(secret);
    // Made before the copy button, so that Tab meets them in the order they are shown.
    if (secret) {
        _revealPin = ui::iconButton(QIcon(), tr("Show PIN"), card);
        _revealPin->setObjectName(QStringLiteral("revealPinButton"));
        _revealPin->setIconSize(QSize(20, 20));
        connect(_revealPin, &QToolButton::clicked, this, [this] { _setPinHidden(!_pinHidden); });
    }
    auto* copy =
        ui::iconButton(icons::icon(QStringLiteral("copy"), textSecondary), tr("Copy value"), card);
    copy->setObjectName(QStringLiteral("copyValueButton"));
    copy->setIconSize(QSize(20, 20));
    // A PC pin is copied as a secret, whether it is shown or not.
    connect(copy, &QToolButton::clicked, this, [this, secret] {
        // The value comes from the entry and not from the label, which may hold only marks at that
        // moment.
        ui::copyWithNotice(this, currentEntry.value, contactTypeLabel(currentEntry.type), secret);
    });
    // Adds up what stands to the right of the value. With both buttons 36 wide and a spacing of 8,
    // the left side gets 36 + 8 + 36 + 8 = 88, the same as on the right; with the copy button
    // alone it gets 44.
    int trailing = copy->sizeHint().width() + valueRow->spacing();
    if (_revealPin) trailing += _revealPin->sizeHint().width() + valueRow->spacing();
    valueRow->addSpacing(trailing);
    valueRow->addWidget(_recordValue, 1);
    if (_revealPin) valueRow->addWidget(_revealPin, 0, Qt::AlignVCenter);
    valueRow->addWidget(copy, 0, Qt::AlignVCenter);
    column->addLayout(valueRow);
    // Must come after the label and the reveal button exist, since the call writes to both. Other
    // kinds skip it, which leaves _pinHidden at its initial false.
    if (secret) _setPinHidden(true);

    const bool secured = currentEntry.isValid;
    const QColor ink = secured ? successGreen : warningAmber;
    auto* chip = new QFrame(card);
    chip->setObjectName(QStringLiteral("statusChip"));
    // A dynamic property, which a style sheet can use to tell the two states of the chip apart.
    // The ink, icon and text below follow the same flag.
    chip->setProperty("secured", secured);
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(12, 5, 14, 5);
    chipRow->setSpacing(6);
    auto* mark = new QLabel(chip);
    mark->setPixmap(
        icons::pixmap(secured ? QStringLiteral("check") : QStringLiteral("warning"), ink, 16));
    chipRow->addWidget(mark);
    auto* chipText = ui::makeLabel(secured ? tr("2FA AUTHENTICATION SECURED") : tr("Unverified"),
                                   ui::theme::font(12, QFont::Bold), ink, chip);
    chipText->setObjectName(QStringLiteral("statusText"));
    chipRow->addWidget(chipText);
    column->addWidget(chip, 0, Qt::AlignHCenter);
    return card;
}

// Stacks three rows with hairlines between them. Tiles and lines are created with a temporary
// parent where needed; adding them to the layout moves them into the box, which then owns them.
QWidget* ContactDetailScreen::_buildMetaSection()
{
    using namespace ui::theme;
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(ui::makeLabel(tr("Entry Meta Information"), ui::theme::font(18, QFont::Bold),
                                    textPrimary, section));
    auto* box = framedBox(section, QStringLiteral("metaBox"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(18, 6, 18, 6);
    rows->setSpacing(0);
    // Makes a new line on each call, because a widget can sit in a layout only once.
    const auto separator = [box] {
        auto* rule = new QFrame(box);
        rule->setObjectName(QStringLiteral("divider"));
        rule->setFixedHeight(1);
        return rule;
    };
    rows->addWidget(
        _buildDetailTile(kindIcon(currentEntry.type), tr("Type"), kindLabel(currentEntry.type)));
    rows->addWidget(separator());
    rows->addWidget(_buildDetailTile(QStringLiteral("shield"), tr("Entry ID"), currentEntry.id));
    rows->addWidget(separator());
    rows->addWidget(_buildDetailTile(QStringLiteral("calendar"), tr("Last Updated"),
                                     credentials::_formatDate(currentEntry.updatedAt)));
    column->addWidget(box);
    return section;
}

QWidget* ContactDetailScreen::_buildDetailTile(const QString& icon, const QString& caption,
                                               const QString& value)
{
    using namespace ui::theme;
    auto* tile = new QWidget(this);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(14);
    auto* mark = new QLabel(tile);
    mark->setPixmap(icons::pixmap(icon, textSecondary, 22));
    row->addWidget(mark);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(ui::makeLabel(caption, ui::theme::font(12), textSecondary, tile));
    auto* shown = ui::makeDataLabel(value, ui::theme::font(16, QFont::DemiBold), textPrimary, tile);
    // The name is derived from the caption: "Last Updated" becomes "lastupdatedValue" and "Entry
    // ID" becomes "entryidValue". A changed caption therefore changes the name by which the label
    // can be found.
    shown->setObjectName(caption.toLower().remove(u' ') + QStringLiteral("Value"));
    texts->addWidget(shown);
    row->addLayout(texts, 1);
    return tile;
}

// Makes the card for one place in the list and wires its signals. The place is stored in the edit
// and delete handlers, which works because _render(true) builds new cards after each change of the
// list, so a card does not outlive the numbering it was made for.
CredentialCard* ContactDetailScreen::_buildCredentialCard(int position)
{
    const CredentialRecord& credential = _credentials.at(size_t(position));
    auto* card = new CredentialCard(credential, isPasswordHidden(position), _cardsBox);
    // The card's position when the user acts; actions then follow their credential.
    connect(card, &CredentialCard::revealToggled, this,
            [this, key = revealKey(credential)](bool hidden) {
                // Only the set is updated and no card is rebuilt. The handler holds the key by
                // value, because the reference to the credential ends when the vector is changed.
                if (hidden)
                    _revealed.remove(key);
                else
                    _revealed.insert(key);
            });
    connect(card, &CredentialCard::editRequested, this,
            [this, position] { _editCredential(position); });
    connect(card, &CredentialCard::deleteRequested, this,
            [this, position] { _deleteCredential(position); });
    connect(card, &CredentialCard::copyRequested, this,
            [this](const QString& value, const QString& what, bool secret) {
                ui::copyWithNotice(this, value, what, secret);
            });
    return card;
}

// ---- State -------------------------------------------------------------------------

void ContactDetailScreen::_setPinHidden(bool hidden)
{
    _pinHidden = hidden;
    // The font is made anew each time, so the wider spacing used for the marks does not carry over
    // to the readable PIN.
    QFont f = ui::theme::font(24, QFont::Bold);
    if (hidden) f.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    _recordValue->setFont(f);
    _recordValue->setValue(hidden ? credentials::passwordMarks(currentEntry.value)
                                  : currentEntry.value);
    // While masked, the label gets a spoken name that does not give the PIN away and no tip. This
    // follows setValue() so that the masked state has the last word on both.
    if (hidden) {
        _recordValue->setAccessibleName(tr("PIN hidden"));
        _recordValue->setToolTip(QString());
    }
    ui::showRevealAction(_revealPin, hidden, tr("Show PIN"), tr("Hide PIN"));
}

bool ContactDetailScreen::isPasswordHidden(int position) const
{
    // The range is tested first, so at() cannot throw: a position outside the list, such as -1,
    // counts as hidden.
    return position < 0 || position >= int(_credentials.size()) ||
           !_revealed.contains(revealKey(_credentials.at(size_t(position))));
}

QList<CredentialCard*> ContactDetailScreen::cards() const
{
    // Asks the widget tree instead of a second list that would have to be kept in step. Direct
    // children are enough, since the cards are added straight to this box.
    return _cardsBox->findChildren<CredentialCard*>(QString(), Qt::FindDirectChildrenOnly);
}

void ContactDetailScreen::_render(bool listChanged)
{
    const bool empty = _credentials.empty();
    // An empty list shows the spinner while loading and the note otherwise. A list with entries
    // shows its cards in both cases, so a refresh does not blank what the user is reading.
    _loadingMark->setVisible(_loading && empty);
    _emptyBox->setVisible(!_loading && empty);
    _cardsBox->setVisible(!empty);
    if (!listChanged) return;

    // Keep the keyboard where it was: the same button of the card now at that position.
    int focusedCard = -1;
    QString focusedButton;
    const QList<CredentialCard*> old = cards();
    for (int i = 0; i < old.size(); ++i) {
        if (QWidget* f = focusWidget(); f && old.at(i)->isAncestorOf(f)) {
            focusedCard = i;
            focusedButton = f->objectName();
        }
    }
    for (CredentialCard* card : old) {
        // Hiding takes the card out of the layout at once. Deletion waits for the event loop,
        // because this can run inside a signal of that very card: deleting a credential without an
        // id gets here straight from its button.
        card->hide();
        card->deleteLater();
    }
    // Tab goes from "Add Credential" through each card in list order, each card in reading
    // order: its top row (the name, to select and copy it, then edit and delete at the row's
    // end), then each value below followed by its buttons (reveal, copy).
    QWidget* previous = _addButton;
    for (int i = 0; i < int(_credentials.size()); ++i) {
        CredentialCard* card = _buildCredentialCard(i);
        _cardsLayout->addWidget(card);
        card->show(); // at once, so that focus can move onto it
        for (QWidget* stop : card->tabStops()) {
            setTabOrder(previous, stop);
            previous = stop;
        }
    }

    if (focusedCard >= 0) {
        const QList<CredentialCard*> now = cards();
        if (now.isEmpty()) {
            _addButton->setFocus();
        } else {
            CredentialCard* target = now.at(std::min<qsizetype>(focusedCard, now.size() - 1));
            if (auto* button = target->findChild<QWidget*>(focusedButton)) button->setFocus();
        }
    }
}

int ContactDetailScreen::_positionOf(const CredentialRecord& captured) const
{
    // The local key is tried first, as it identifies a credential even before the service has
    // given it an id.
    for (size_t i = 0; i < _credentials.size(); ++i)
        if (_credentials[i].localKey == captured.localKey) return int(i);
    // The list was replaced meanwhile: the same credential is the one with the same id.
    const QString id = captured.idText();
    // Without an id there is nothing more to compare. Going on would match the first other
    // credential that has no id either.
    if (id.isEmpty()) return -1;
    for (size_t i = 0; i < _credentials.size(); ++i)
        if (_credentials[i].idText() == id) return int(i);
    return -1;
}

void ContactDetailScreen::_removeAt(int position)
{
    // The key is read from the record, so this must happen before the record is erased. The
    // position must be valid; callers check it or take it from _positionOf().
    _revealed.remove(revealKey(_credentials.at(size_t(position))));
    _credentials.erase(_credentials.begin() + position);
    _render(true);
}

void ContactDetailScreen::_showSnackBar(const QString& message, bool isError)
{
    ui::showSnackBar(this, message, isError ? ui::theme::errorRed : ui::theme::successGreen);
}

// ---- Operations --------------------------------------------------------------------

QCoro::Task<> ContactDetailScreen::_fetchCredentials()
{
    // Becomes null when the page is destroyed. It lives in the coroutine's own frame, so it can
    // still be read when `this` no longer can.
    QPointer<ContactDetailScreen> self(this);
    _loading = true;
    // The list is unchanged at this point, so only the visibility of the three areas is updated
    // and the cards stay.
    _render(false);
    const platform::SessionToken token = co_await platform::readSessionToken();
    if (!ui::stillOpen(self)) co_return;
    if (!token.found()) {
        _showSnackBar(token.problem(), true);
    } else {
        const vault::Reply reply =
            co_await vault::send(vault::listCredentials(token.value, currentEntry.id));
        if (!ui::stillOpen(self)) co_return;
        const vault::Verdict verdict = vault::judgeCredentialList(reply);
        if (verdict.outcome == vault::Outcome::Success) {
            std::vector<CredentialRecord> fetched;
            // Read once, so that all records of one reply are mapped with the same moment.
            const QDateTime now = platform::now();
            for (const vault::Json& item : verdict.payload)
                fetched.push_back(credentials::_mapApiCredential(item, currentEntry.id, now));
            // The list is replaced only when the whole reply has been mapped. A missing token or a
            // failed request leaves the earlier cards in place and just reports the problem.
            _credentials = std::move(fetched);
            _render(true);
        } else {
            _showSnackBar(verdict.message, true);
        }
    }
    // Reached on success and on failure alike, so the spinner cannot stay behind. After an empty
    // reply this second pass swaps it for the note, as the pass above still ran with the loading
    // flag set.
    _loading = false;
    _render(false);
}

QCoro::Task<> ContactDetailScreen::_pullToRefresh()
{
    // A second pull or F5 during a refresh ends here, before it can start another request or touch
    // the mark.
    if (_pullRefreshing) co_return;
    QPointer<ContactDetailScreen> self(this);
    _pullRefreshing = true;
    _pullMark->show();
    co_await _fetchCredentials();
    // If the page has gone during the fetch, the flag and the mark have gone with it, so neither
    // may be reset.
    if (!ui::stillOpen(self)) co_return;
    _pullRefreshing = false;
    _pullMark->hide();
}

QCoro::Task<> ContactDetailScreen::_deleteCredential(int position)
{
    if (position < 0 || position >= int(_credentials.size())) co_return;
    QPointer<ContactDetailScreen> self(this);
    // A copy, because the vector may be replaced or moved while the requests below are waiting.
    const CredentialRecord target = _credentials.at(size_t(position));
    const QString id = target.idText();
    // This branch finishes without waiting, so the position checked above is still right.
    if (id.isEmpty()) { // never stored by the service: nothing to ask
        _removeAt(position);
        co_return;
    }
    const platform::SessionToken token = co_await platform::readSessionToken();
    if (!ui::stillOpen(self)) co_return;
    if (!token.found()) {
        _showSnackBar(token.problem(), true);
        co_return;
    }
    const vault::Reply reply = co_await vault::send(vault::deleteCredential(token.value, id));
    if (!ui::stillOpen(self)) co_return;
    const vault::Verdict verdict = vault::judgeDeleteCredential(reply);
    // On failure the card stays, since the service may still hold the credential.
    if (verdict.outcome != vault::Outcome::Success) {
        _showSnackBar(verdict.message, true);
        co_return;
    }
    // The place is looked up again after the wait. If the credential was at 3 and one before it
    // was removed meanwhile, it is now at 2; if a refresh has already dropped it, only the message
    // remains to be shown.
    if (const int now = _positionOf(target); now >= 0) _removeAt(now);
    _showSnackBar(verdict.message);
}

QCoro::Task<> ContactDetailScreen::_editCredential(int position)
{
    if (position < 0 || position >= int(_credentials.size())) co_return;
    QPointer<ContactDetailScreen> self(this);
    const CredentialRecord original = _credentials.at(size_t(position));
    // The dialog gets the copy and the page stays usable by other coroutines while it is open. An
    // empty result means that it closed without a saved record.
    std::optional<CredentialRecord> saved =
        co_await CredentialFormDialog::show(this, currentEntry.id, original);
    if (!ui::stillOpen(self) || !saved) co_return;
    const int now = _positionOf(original);
    if (now < 0) co_return; // gone from the list meanwhile
    // _positionOf() returns the first match by local key, so keys must differ within the list; the
    // record from the dialog therefore gets a new one.
    saved->localKey = credentials::nextLocalKey();
    // The saved credential keeps the shown or hidden state it had.
    if (_revealed.remove(revealKey(_credentials[size_t(now)]))) _revealed.insert(revealKey(*saved));
    _credentials[size_t(now)] = *saved;
    _render(true);
}

QCoro::Task<> ContactDetailScreen::_addCredential()
{
    QPointer<ContactDetailScreen> self(this);
    std::optional<CredentialRecord> saved =
        co_await CredentialFormDialog::show(this, currentEntry.id, std::nullopt);
    if (!ui::stillOpen(self) || !saved) co_return;
    saved->localKey = credentials::nextLocalKey();
    // Goes to the end of the list, so the positions held by pending lookups of earlier credentials
    // do not shift.
    _credentials.push_back(*saved);
    _render(true); // a new card starts hidden: its key is not among the revealed ones
}

// ---- Page --------------------------------------------------------------------------

void ContactDetailScreen::paintEvent(QPaintEvent*)
{
    // Painted over the whole page on each paint event, beneath the child widgets, which Qt draws
    // after their parent.
    QPainter painter(this);
    _background.paint(painter, this, rect());
}
