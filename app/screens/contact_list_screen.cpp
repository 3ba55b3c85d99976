/*
 * Shows a vault's records as a searchable list of cards and runs the fetch, add, edit, copy and
 * delete behind them. A chip, the refresh button or a saved edit starts a fetch, which replaces
 * the records and their search index together; _render() then hands both to the model. Typing in
 * the search field only narrows what was fetched. The network work runs in coroutines on the
 * user-interface thread, so after each wait they check that the screen is still open before
 * touching it. A fetch also compares its number with _fetchGeneration, so that an overtaken one
 * drops its result.
 */
#include "screens/contact_list_screen.h"

#include "core/vault_list.h"
#include "core/vault_service.h"
#include "platform/clock.h"
#include "platform/session_token.h"
#include "screens/add_edit_contact_sheet.h"
#include "screens/contact_list_model.h"
#include "screens/screen_factory.h"
#include "ui/accessibility.h"
#include "ui/busy_spinner.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/secret_clipboard.h"
#include "ui/snack_bar.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QCoroFuture>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace {

using namespace ui::theme;

constexpr int sideMargin = 24;

const QString allLabel = QStringLiteral("All");

// The chips in their order: the label and the icon; "All" asks for no category.
struct Chip
{
    QString label;
    QString icon;
    std::optional<QString> category;
};

// A fetched list, read and indexed away from the user-interface thread.
struct LoadedList
{
    vault::RecordList list;
    // Position i here stands for list.entries[i], so whatever is erased from one must be erased
    // from the other. It stays default-made when the fetch did not succeed.
    RecordSearch search;
};

// Freeing 100,000 records takes a while; the user-interface thread does not wait for it.
template <typename T> void releaseElsewhere(T&& value)
{
    // The value moves into the closure and from there into a local of the pool's thread, so its
    // destructor runs there; the lambda is mutable because moving out changes its capture. Pass an
    // rvalue: with an lvalue T would be a reference, and `last` would not compile.
    QThreadPool::globalInstance()->start(
        [gone = std::forward<T>(value)]() mutable { [[maybe_unused]] T last = std::move(gone); });
}

const std::vector<Chip>& chipTable()
{
    // Built once, on the first call. The label is also the key by which _styleChips() and
    // _fetchVaultList() find the chosen chip, so labels must differ from each other: two equal
    // ones would both look selected.
    static const std::vector<Chip> table = [] {
        std::vector<Chip> chips{{allLabel, QStringLiteral("grid"), std::nullopt}};
        for (ContactType type : allContactTypes)
            chips.push_back(
                {contactTypeLabel(type), contactTypeIcon(type), contactTypeListingWord(type)});
        return chips;
    }();
    return table;
}

} // namespace

// Builds the bars, the two stacked pages and the floating button, then starts the first fetch.
// _setLoading() uses the list, the back button and the search field, so it may run only after all
// three exist.
ContactListScreen::ContactListScreen(QWidget* parent)
    : QWidget(parent),
      // The picture covers the page (cropped, never stretched) under a white layer of 85 %.
      _background(QStringLiteral(":/assets/images/appoinment.gif"), pageVeil)
{
    ui::setScreenTitle(this, tr("Vault records"));
    setObjectName(QStringLiteral("contactListScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_buildTopBar());

    _body = new QStackedWidget(this);
    column->addWidget(_body, 1);

    // Loading: the progress indicator and nothing else.
    auto* loadingPage = new QWidget(_body);
    auto* loadingLayout = new QVBoxLayout(loadingPage);
    _spinner = new BusySpinner(40, primary, loadingPage);
    _spinner->setAccessibleName(tr("Loading"));
    loadingLayout->addWidget(_spinner, 0, Qt::AlignCenter);
    // The order of adding matters: _setLoading() picks the pages by index, 0 for this one and 1
    // for the content.
    _body->addWidget(loadingPage);

    // Shown: the tool band, a divider and the list or its empty text.
    auto* contentPage = new QWidget(_body);
    auto* content = new QVBoxLayout(contentPage);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    content->addWidget(_buildToolBand());
    auto* divider = new QFrame(contentPage);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    content->addWidget(divider);

    _listOrEmpty = new QStackedWidget(contentPage);
    auto* listHolder = new QWidget(_listOrEmpty);
    auto* listLayout = new QVBoxLayout(listHolder);
    listLayout->setContentsMargins(sideMargin, 12, 16, 0);
    _model = new ContactListModel(this);
    _delegate = new ContactCardDelegate(this);
    _listView = new ContactListView(listHolder);
    _listView->setObjectName(QStringLiteral("recordList"));
    _listView->setAccessibleName(tr("Vault records"));
    _listView->setModel(_model);
    ui::keepCurrentItem(_listView);
    _listView->setItemDelegate(_delegate);
    // Left unfilled so that the background picture, which paintEvent() draws on the page, shows
    // between the cards.
    _listView->viewport()->setAutoFillBackground(false);
    listLayout->addWidget(_listView);
    // Index 0 of _listOrEmpty is the list and index 1 the empty text; _render() switches by these
    // numbers.
    _listOrEmpty->addWidget(listHolder);

    auto* emptyPage = new QWidget(_listOrEmpty);
    auto* emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->addStretch(2);
    auto* emptyIcon = new QLabel(emptyPage);
    emptyIcon->setPixmap(icons::pixmap(QStringLiteral("id_card"), textMuted, 88));
    emptyIcon->setFixedSize(88, 88);
    emptyIcon->setScaledContents(true);
    emptyLayout->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(16);
    _emptyLabel =
        ui::makeLabel(QString(), ui::theme::font(18, QFont::Medium), textSecondary, emptyPage);
    _emptyLabel->setObjectName(QStringLiteral("emptyText"));
    _emptyLabel->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(_emptyLabel, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(3);
    _listOrEmpty->addWidget(emptyPage);
    content->addWidget(_listOrEmpty, 1);
    _body->addWidget(contentPage);

    // Mouse and keyboard meet in _onCardPart(): the delegate reports the part that was hit, and
    // each signal of the view is translated into the part it stands for, so both ways run the same
    // code.
    connect(_delegate, &ContactCardDelegate::partClicked, this,
            [this](int row, ContactCardPart part) { _onCardPart(row, int(part)); });
    connect(_listView, &ContactListView::openRequested, this,
            [this](int row) { _onCardPart(row, int(ContactCardPart::card)); });
    connect(_listView, &ContactListView::editRequested, this,
            [this](int row) { _onCardPart(row, int(ContactCardPart::edit)); });
    connect(_listView, &ContactListView::deleteRequested, this,
            [this](int row) { _onCardPart(row, int(ContactCardPart::remove)); });
    connect(_listView, &ContactListView::copyRequested, this,
            [this](int row) { _onCardPart(row, int(ContactCardPart::copy)); });

    // Always there, also while loading: bottom right, above the list.
    _addButton = ui::textButton(tr("Add Records"), ui::ButtonKind::Primary, this);
    _addButton->setObjectName(QStringLiteral("addRecordsButton"));
    _addButton->setIcon(icons::icon(QStringLiteral("plus"), onPrimary, 20));
    _addButton->setIconSize(QSize(20, 20));
    _addButton->setFixedHeight(52);
    auto* shadow = new QGraphicsDropShadowEffect(_addButton);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(floatingShadow);
    _addButton->setGraphicsEffect(shadow);
    connect(_addButton, &QPushButton::clicked, this, [this] { _openAddEdit(); });

    _setLoading(true);
    // Once the page is on its stack, so that a failure has a window to show in.
    QTimer::singleShot(0, this, [this] { _fetchVaultList(); });
}

// The model is a child of this widget, and Qt deletes children only in the base destructor, after
// the members of this class are gone. Without this call it would hold pointers to a destroyed list
// and index for that while.
ContactListScreen::~ContactListScreen()
{
    // The model points into _entries: let go of it before the records go.
    _model->show(nullptr, nullptr, QString());
}

QWidget* ContactListScreen::_buildTopBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("recordsTopBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(60);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 16, 0);
    row->setSpacing(8);

    _backButton =
        ui::iconButton(icons::icon(QStringLiteral("arrow_back"), onPrimary, 24), tr("Back"), bar);
    _backButton->setObjectName(QStringLiteral("backButton"));
    _backButton->setFixedSize(40, 40);
    _backButton->setIconSize(QSize(24, 24));
    connect(_backButton, &QToolButton::clicked, this, [this] {
        if (auto* stack = ui::stackOf(this)) stack->closeRoute(this);
    });
    row->addWidget(_backButton);

    auto* title = ui::makeLabel(tr("Lumbra Locker - Enabled by Tarvik 2FA"),
                                ui::theme::font(19, QFont::DemiBold), onPrimary, bar);
    title->setObjectName(QStringLiteral("recordsTitle"));
    row->addWidget(title, 1);

    _refreshButton = ui::iconButton(icons::icon(QStringLiteral("refresh"), onPrimary, 24),
                                    tr("Refresh Vault"), bar);
    _refreshButton->setFixedSize(40, 40);
    _refreshButton->setIconSize(QSize(24, 24));
    // May be pressed while a fetch is running: the new fetch raises _fetchGeneration, and the
    // older one stops at its next check.
    connect(_refreshButton, &QToolButton::clicked, this, [this] { _fetchVaultList(); });
    row->addWidget(_refreshButton);
    return bar;
}

QWidget* ContactListScreen::_buildToolBand()
{
    auto* band = new QWidget(this);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(sideMargin, 14, sideMargin, 14);
    row->setSpacing(16);

    // The chips scroll sideways when the window is too narrow for them.
    auto* chipScroll = new QScrollArea(band);
    chipScroll->setObjectName(QStringLiteral("chipScroll"));
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setFocusPolicy(Qt::NoFocus);
    chipScroll->setWidgetResizable(true);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chipScroll->viewport()->setAutoFillBackground(false);
    auto* chipRow = new QWidget(chipScroll);
    chipRow->setAutoFillBackground(false);
    auto* chips = new QHBoxLayout(chipRow);
    chips->setContentsMargins(2, 4, 2, 8); // room for the raised chip's shadow
    chips->setSpacing(10);
    _chipGroup = new QButtonGroup(this);
    _chipGroup->setExclusive(true);
    for (const Chip& chip : chipTable()) {
        QPushButton* button = _buildFilterChip(chip.icon, chip.label);
        chips->addWidget(button);
        _chipGroup->addButton(button);
        _chips.append(button);
    }
    chips->addStretch(1);
    chipScroll->setWidget(chipRow);
    chipRow->setAutoFillBackground(false); // setWidget() turns it on; the picture shows through
    // A chip of 38 with margins of 4 above and 8 below needs 50, which leaves 6 to spare.
    chipScroll->setFixedHeight(56);
    row->addWidget(chipScroll, 1);
    _styleChips();

    // The search field: magnifier, text, and a clear button while there is text.
    auto* searchBox = new QFrame(band);
    searchBox->setObjectName(QStringLiteral("searchBox"));
    searchBox->setFixedSize(400, 40);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(14, 0, 6, 0);
    searchRow->setSpacing(8);
    auto* magnifier = new QLabel(searchBox);
    magnifier->setPixmap(icons::pixmap(QStringLiteral("search"), textMuted, 18));
    magnifier->setFixedSize(18, 18);
    magnifier->setScaledContents(true);
    searchRow->addWidget(magnifier);
    _searchField = new QLineEdit(searchBox);
    ui::setInitialFocus(_searchField); // the list opens ready to be searched
    _searchField->setObjectName(QStringLiteral("searchField"));
    _searchField->setPlaceholderText(tr("Search..."));
    _searchField->setAccessibleName(tr("Search..."));
    _searchField->setFrame(false);
    _searchField->setFont(ui::theme::font(15));
    searchRow->addWidget(_searchField, 1);
    _clearButton = ui::iconButton(icons::icon(QStringLiteral("close"), textMuted, 18),
                                  tr("Clear search"), searchBox);
    _clearButton->setObjectName(QStringLiteral("clearSearch"));
    _clearButton->setFixedSize(30, 30);
    _clearButton->setIconSize(QSize(18, 18));
    _clearButton->hide();
    searchRow->addWidget(_clearButton);
    connect(_searchField, &QLineEdit::textChanged, this, &ContactListScreen::_setSearchQuery);
    connect(_clearButton, &QToolButton::clicked, this, [this] {
        // Clearing emits textChanged, so _setSearchQuery() shows all fetched records again and
        // hides this button. The focus then goes to the field explicitly, because a hidden button
        // cannot keep it.
        _searchField->clear();
        _searchField->setFocus();
    });
    row->addWidget(searchBox, 0, Qt::AlignVCenter);
    return band;
}

QPushButton* ContactListScreen::_buildFilterChip(const QString& icon, const QString& label)
{
    auto* chip = new QPushButton(label, this);
    chip->setObjectName(QStringLiteral("chip:") + label);
    chip->setCheckable(true);
    // Set before the toggled connection below, so that building the chosen chip does not count as
    // a choice by the user.
    chip->setChecked(label == _selectedFilter);
    chip->setFocusPolicy(Qt::StrongFocus);
    chip->setCursor(Qt::PointingHandCursor);
    // Keeps the icon's name, because _styleChips() has to make the icon again in another colour
    // whenever the selection changes.
    chip->setProperty("chipIcon", icon);
    chip->setIconSize(QSize(18, 18));
    chip->setFixedHeight(38);
    chip->setFont(ui::theme::font(14, QFont::Medium)); // the stylesheet sets the weight
    chip->setProperty("chip", true);
    // The selected chip is lifted; the shadow is made once and only switched.
    auto* lift = new QGraphicsDropShadowEffect(chip);
    lift->setBlurRadius(10);
    lift->setOffset(0, 2);
    lift->setColor(chipLift);
    lift->setEnabled(false);
    chip->setGraphicsEffect(lift);
    // On toggled, not clicked, so that a screen reader's "Toggle" filters as a click does.
    // The chips are one exclusive group: the chosen one cannot be unchecked.
    connect(chip, &QPushButton::toggled, this, [this, label](bool on) {
        // When the choice moves, the chip that loses it also emits toggled, with false. Ignoring
        // that one makes a change of chip start one fetch, not two.
        if (on) _selectFilter(label);
    });
    return chip;
}

// Brings every chip in line with _selectedFilter: check mark, icon colour, style property and
// shadow. It can be repeated freely, since it starts no fetch.
void ContactListScreen::_styleChips()
{
    for (QPushButton* chip : std::as_const(_chips)) {
        const bool selected = chip->text() == _selectedFilter;
        {
            const QSignalBlocker quiet(chip); // showing the choice is not a new choice
            chip->setChecked(selected);
        }
        const QString icon = chip->property("chipIcon").toString();
        chip->setIcon(icons::icon(icon, selected ? onPrimary : textMuted, 18));
        ui::theme::setStyleProperty(chip, "selected", selected);
        chip->graphicsEffect()->setEnabled(selected);
    }
}

// The category is applied by the service, not here, so a new choice needs a new fetch.
// _selectedFilter is set first because _styleChips() compares the chips with it and
// _fetchVaultList() looks up the category by it.
void ContactListScreen::_selectFilter(const QString& label)
{
    if (label == _selectedFilter) {
        _styleChips(); // the chip stays selected; there is no way to have none
        return;
    }
    _selectedFilter = label;
    _styleChips();
    _fetchVaultList();
}

// Runs on every change of the text. The records themselves are unchanged, so the cheaper
// query-only rendering is enough and nothing is fetched.
void ContactListScreen::_setSearchQuery(const QString& text)
{
    _searchQuery = text;
    _clearButton->setVisible(!text.isEmpty());
    _render(true);
}

// Removes a record from the list and the index together, so that positions keep matching.
// `position` must be below the list's size. The model still holds the old row positions
// afterwards, so the caller must follow with _render().
void ContactListScreen::_eraseEntry(std::size_t position)
{
    _entries.erase(_entries.begin() + std::ptrdiff_t(position));
    _search.erase(position);
}

// The index goes first because it reads entry.value, which the move into _entries may leave empty.
// A position equal to the list's size appends. As with _eraseEntry(), _render() must follow.
void ContactListScreen::_insertEntry(std::size_t position, ContactEntry entry)
{
    _search.insert(position, entry.value);
    _entries.insert(_entries.begin() + std::ptrdiff_t(position), std::move(entry));
}

// Switches between spinner and content. Whether the list has the focus is read before the switch,
// since changing pages can move it. The exchange on _contentShown is reached only when loading
// ends and gives false just once, so the search field can take the focus from the back arrow after
// the first load, but not after a later refresh.
void ContactListScreen::_setLoading(bool loading)
{
    _isLoading = loading;
    const bool listHadFocus = _listView->hasFocus();
    _body->setCurrentIndex(loading ? 0 : 1);
    if (!loading && listHadFocus) _listView->setFocus();
    // The search, hidden while the first load ran, takes the focus that the opening gave
    // the back arrow.
    if (!loading && !std::exchange(_contentShown, true) && _backButton->hasFocus())
        _searchField->setFocus(Qt::OtherFocusReason);
}

// Gives the model its rows and restores the place in the list. queryOnly is right only while
// _entries and _search are unchanged since the last full call: showQuery() may look only among the
// rows shown last, and those are positions in _entries. After an insertion, a removal or a fetch,
// call it with false.
void ContactListScreen::_render(bool queryOnly)
{
    // The scroll value and the current row are read before the model gets new rows, since a change
    // of rows can reset both.
    const int scroll = _listView->verticalScrollBar()->value();
    const int currentRow = _listView->currentIndex().row();
    if (queryOnly)
        _model->showQuery(_searchQuery);
    else
        _model->show(&_entries, &_search, _searchQuery);
    const int rows = _model->rowCount();
    // A search or filter says what it left, when that changed; the first load is said by the
    // list itself.
    if ((_contentShown || queryOnly) && std::exchange(_saidRows, rows) != rows)
        ui::announce(this, rows == 0   ? tr("No matching records found.")
                           : rows == 1 ? tr("1 record shown")
                                       : tr("%1 records shown").arg(rows));
    if (rows == 0) {
        _emptyLabel->setText(
            _entries.empty() ? tr("No contact entries added yet.\nTap \"Add Records\" to start.")
                             : tr("No matching records found."));
        _listOrEmpty->setCurrentIndex(1);
        return;
    }
    _listOrEmpty->setCurrentIndex(0);
    // The row is kept, not the record: with 10 rows and the last one current (row 9), deleting it
    // leaves 9, and min(9, 8) makes the new last row current. Rows is at least 1 here, so the
    // index cannot become negative. The scroll value is restored afterwards because setting the
    // current index can itself scroll.
    if (currentRow >= 0) _listView->setCurrentIndex(_model->index(std::min(currentRow, rows - 1)));
    _listView->verticalScrollBar()->setValue(scroll);
}

// The one entry for everything a card offers. `row` counts the shown rows, not _entries, so
// entryAt() has to translate it; a row without a record does nothing. The pointer leads into
// _entries, which a later fetch replaces, and therefore the coroutines called below take their own
// copy of the record.
void ContactListScreen::_onCardPart(int row, int part)
{
    const ContactEntry* entry = _model->entryAt(row);
    if (!entry) return;
    _listView->setCurrentIndex(_model->index(row));
    switch (ContactCardPart(part)) {
    case ContactCardPart::card:
        _openDetail(*entry);
        break;
    case ContactCardPart::copy:
        // A PC pin is copied as a secret; it is also cleared, like every copy, after a while.
        ui::copyWithNotice(this, entry->value, contactTypeLabel(entry->type),
                           isSecretKind(entry->type));
        break;
    case ContactCardPart::edit:
        _openAddEdit(*entry);
        break;
    case ContactCardPart::remove:
        _delete(*entry);
        break;
    case ContactCardPart::none:
        break;
    }
}

// Fetches the records of the chosen category in three waits: the session token, the service's
// reply, and the worker that reads it. On failure the records of before stay and a message is
// shown.
QCoro::Task<> ContactListScreen::_fetchVaultList()
{
    QPointer<ContactListScreen> self(this);
    // Each call takes the next number, and only the newest may finish. If fetch 3 is waiting when
    // a chip starts fetch 4, fetch 3 finds 3 != 4 when it resumes and leaves the spinner alone;
    // fetch 4 will end it.
    const quint64 fetch = ++_fetchGeneration;
    _setLoading(true);
    const platform::SessionToken token = co_await platform::readSessionToken();
    // The order of the two tests matters: `self` lives in the coroutine and can be asked after the
    // screen is gone, while _fetchGeneration is a member and must not be read then.
    if (!ui::stillOpen(self) || fetch != _fetchGeneration) co_return;
    if (!token.found()) {
        _showErrorSnackBar(token.problem());
        _setLoading(false);
        _render();
        co_return;
    }

    // Stays empty for "All", whose chip has no category, and the request is then made without one.
    std::optional<QString> category;
    for (const Chip& chip : chipTable())
        if (chip.label == _selectedFilter) category = chip.category;
    vault::Request request = vault::listVault(token.value, category);
    request.parseReply = false; // read below, away from this thread
    QCoro::Task<vault::Reply> sending = vault::send(std::move(request));
    vault::Reply reply = co_await sending;
    if (!ui::stillOpen(self) || fetch != _fetchGeneration) co_return;

    // Parsing, mapping and indexing a large list take long enough to be felt: a worker does
    // them and hands the result back here.
    QFuture<std::shared_ptr<LoadedList>> reading =
        QtConcurrent::run([reply = std::move(reply), now = platform::now()]() mutable {
            // The worker uses only what it captured, the moved reply and a time taken on the
            // user-interface thread, and no member of the screen. The shared pointer lets the
            // result pass through the future without copying the records.
            auto loaded = std::make_shared<LoadedList>();
            loaded->list = vault::readRecordList(std::move(reply), now);
            if (loaded->list.verdict.outcome == vault::Outcome::Success)
                loaded->search = RecordSearch(loaded->list.entries);
            return loaded;
        });
    std::shared_ptr<LoadedList> loaded = co_await reading;
    if (!ui::stillOpen(self) || fetch != _fetchGeneration) {
        releaseElsewhere(std::move(loaded));
        co_return;
    }

    if (loaded->list.verdict.outcome == vault::Outcome::Success) {
        std::vector<ContactEntry>& fetched = loaded->list.entries;
        RecordSearch& index = loaded->search;
        // Deletions that succeeded after this fetch started: the answer may predate them.
        if (!_deletedDuringFetch.isEmpty()) {
            // Goes from the end, so that erasing position i does not shift those still to be
            // looked at. Testing before decrementing suits the unsigned counter: size 3 visits 2,
            // 1, 0 and size 0 visits nothing.
            for (std::size_t i = fetched.size(); i-- > 0;) {
                const auto at = _deletedDuringFetch.constFind(fetched[i].id);
                // The stored number is the fetch that was current when the deletion succeeded. For
                // fetch 5, a deletion noted at 5 happened while it ran, so the record is dropped;
                // one noted at 4 was finished before fetch 5 began, so the reply can be believed.
                if (at != _deletedDuringFetch.cend() && *at >= fetch) {
                    fetched.erase(fetched.begin() + std::ptrdiff_t(i));
                    index.erase(i);
                }
            }
        }
        // Notes up to this fetch have done their work. Those left by a failed or overtaken fetch
        // go here too, at the next success.
        _deletedDuringFetch.removeIf(
            [fetch](QHash<QString, quint64>::iterator it) { return it.value() <= fetch; });
        // The model shows the new records from _render() below on.
        std::vector<ContactEntry> old = std::exchange(_entries, std::move(fetched));
        RecordSearch oldIndex = std::exchange(_search, std::move(index));
        releaseElsewhere(std::move(old));
        releaseElsewhere(std::move(oldIndex));
    } else {
        _showErrorSnackBar(loaded->list.verdict.message);
    }
    releaseElsewhere(std::move(loaded));
    _setLoading(false);
    _render();
}

// Without `existing` the sheet adds a record, with it the sheet edits that one. The list is not
// patched here: a saved entry leads to a new fetch, and closing the sheet without saving changes
// nothing.
QCoro::Task<> ContactListScreen::_openAddEdit(std::optional<ContactEntry> existing)
{
    QPointer<ContactListScreen> self(this);
    ui::NavigationStack* stack = ui::stackOf(this);
    if (!stack) co_return;
    ui::DialogOptions options;
    options.width = AddEditContactSheet::dialogWidth;
    options.maxWidth = AddEditContactSheet::dialogWidth;
    options.radius = sheetRadius;
    options.padding = 0;
    options.accessibleName = existing ? tr("Edit Records") : tr("Add Records");
    const auto result = co_await stack->showDialog(new AddEditContactSheet(existing), options);
    if (!ui::stillOpen(self)) co_return;
    // Started without being awaited: the fetch continues by itself while this coroutine ends.
    if (result && AddEditContactSheet::savedEntry(*result)) _fetchVaultList();
}

// The record is taken by value, so that it outlives the wait even if _entries is replaced
// meanwhile.
QCoro::Task<> ContactListScreen::_openDetail(ContactEntry entry)
{
    QPointer<ContactListScreen> self(this);
    ui::NavigationStack* stack = ui::stackOf(this);
    if (!stack) co_return;
    co_await stack->pushForResult(screens::makeRecordDetailScreen(entry));
    if (!ui::stillOpen(self)) co_return;
    // Whatever happened there may have changed the record: ask the service again.
    _fetchVaultList();
}

// Asks before deleting. A dialog closed without an answer counts as a refusal, like Cancel.
QCoro::Task<> ContactListScreen::_delete(ContactEntry record)
{
    QPointer<ContactListScreen> self(this);
    ui::ConfirmOptions options;
    options.title = tr("Delete Contact?");
    // A PIN is not spelled out, here as anywhere.
    options.text = isSecretKind(record.type)
                       ? tr("Are you sure you want to delete this PC pin?")
                       : tr("Are you sure you want to delete \"%1\"?").arg(record.value);
    options.cancelText = tr("Cancel");
    options.confirmText = tr("Delete");
    options.destructive = true;
    options.titleIcon = icons::icon(QStringLiteral("warning"), errorRed, 26);
    const std::optional<bool> answer = co_await ui::confirm(this, options);
    if (!ui::stillOpen(self)) co_return;
    if (answer && *answer) _deleteVaultItem(record.id);
}

// Removes the record from the screen first and asks the service afterwards. Unlike a fetch it does
// not compare generations: the outcome must be applied to whatever list is there when the reply
// comes. If the record is no longer in the list, the request is still sent, and `removed` stays
// empty.
QCoro::Task<> ContactListScreen::_deleteVaultItem(QString id)
{
    QPointer<ContactListScreen> self(this);
    // The card goes at once; a refusal puts it back.
    std::optional<ContactEntry> removed;
    size_t position = 0;
    for (size_t i = 0; i < _entries.size(); ++i) {
        if (_entries[i].id == id) {
            // Copied before the erase, since the reference into the vector no longer names this
            // record afterwards. Copy and position are what _rollbackDelete() needs to put the
            // card back.
            removed = _entries[i];
            position = i;
            _eraseEntry(i);
            _render();
            break;
        }
    }

    const platform::SessionToken token = co_await platform::readSessionToken();
    if (!ui::stillOpen(self)) co_return;
    if (!token.found()) {
        _rollbackDelete(removed, position, token.problem());
        co_return;
    }

    const vault::Reply reply = co_await vault::send(vault::deleteRecord(token.value, id));
    if (!ui::stillOpen(self)) co_return;
    const vault::Verdict verdict = vault::judgeDeleteRecord(reply);
    if (verdict.outcome == vault::Outcome::Success) {
        // A fetch that ended meanwhile may have brought the record back: it is gone now.
        bool gone = false;
        for (std::size_t i = _entries.size(); i-- > 0;) {
            if (_entries[i].id == id) {
                _eraseEntry(i);
                gone = true;
            }
        }
        if (gone) _render();
        // A fetch still running may have been answered before the deletion. Noting the id with
        // that fetch's number makes _fetchVaultList() drop the record from the reply; without it
        // the deleted card would return. When nothing is loading, a later fetch starts after the
        // deletion and needs no note.
        if (_isLoading) _deletedDuringFetch.insert(id, _fetchGeneration);
        ui::showSnackBar(this, verdict.message, successGreen, std::chrono::seconds(2));
        co_return;
    }
    _rollbackDelete(removed, position, verdict.message);
}

// Undoes the early removal after a missing token or a refusal, then shows the message. Without a
// saved record only the message appears. The index is clamped: a record taken from position 7 goes
// to position 5, the end, when a fetch has left 5 entries.
void ContactListScreen::_rollbackDelete(std::optional<ContactEntry> record, size_t index,
                                        const QString& message)
{
    if (!ui::NavigationStack::isOpen(this)) return;
    const bool back =
        record && std::any_of(_entries.begin(), _entries.end(),
                              [&](const ContactEntry& e) { return e.id == record->id; });
    if (record && !back) { // a fetch that brought the record back has it already
        // The list may have changed meanwhile (a fetch): clamp to its end.
        const size_t at = std::min(index, _entries.size());
        _insertEntry(at, std::move(*record));
        _render();
    }
    _showErrorSnackBar(message);
}

void ContactListScreen::_showErrorSnackBar(const QString& message)
{
    ui::showSnackBar(this, message, errorRed);
}

// The button is in no layout, so it is placed by hand, 32 from the right edge and 24 from the
// bottom. On a page of 1000 by 700 with a hint of 150 it becomes 170 wide and stands at x 798, y
// 624. It covers the lowest 24 + 52 = 76 of the list, less than the 90 that
// ContactListView::bottomRoom keeps free, so the last card can be scrolled clear of it. Change
// these numbers together.
void ContactListScreen::_placeAddButton()
{
    const QSize hint = _addButton->sizeHint();
    const int width = std::max(hint.width(), 170);
    _addButton->setGeometry(this->width() - width - 32, height() - 52 - 24, width, 52);
    // Keeps the button above the page stack, its sibling, which covers the same area.
    _addButton->raise();
}

void ContactListScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _placeAddButton();
}

void ContactListScreen::paintEvent(QPaintEvent*)
{
    // Kept at the current size: the list repaints the page beneath it on every scroll step.
    QPainter painter(this);
    _background.paint(painter, this, rect());
}
