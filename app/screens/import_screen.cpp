/*
 * Walks the user through bringing a vault file in, on five pages of one stacked widget: choosing
 * the file, naming the columns of a CSV whose layout is not known, checking the entries, watching
 * progress and reading the report. The coroutines from _open to _showReport run on the window's
 * thread, hand file reading, sorting, planning and report text to worker threads, and after such a
 * wait go on only if the screen is still open. The preview model holds the entries and the user's
 * choices. _start turns these into _plan, runs it and keeps the result in _outcome, from which
 * _showReport writes the last page. _control exists while a run is under way: progress comes in
 * through it and the cancel request goes out.
 */
#include "screens/import_screen.h"

#include "platform/session_token.h"
#include "screens/widgets/import_preview_model.h"
#include "transfer/import_reader.h"
#include "ui/accessibility.h"
#include "ui/busy_spinner.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/page_parts.h"
#include "ui/secret_field.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>

namespace {

using namespace ui::theme;
using transfer::CsvField;

// In pixels. In a wider window the stretches on both sides of the steps take up the rest.
constexpr int contentMaxWidth = 1100;
// A key file is a few hundred bytes; a larger one is not a key file.
constexpr qint64 maxKeyFileBytes = 1024 * 1024;

// The name opens the preview's summary, as in "Bitwarden CSV: 12 entries."; an unknown format
// gives an empty string.
QString formatName(transfer::SourceFormat format)
{
    using transfer::SourceFormat;
    // There is no default case, so a compiler that checks enum switches can point at a format
    // added without a name.
    switch (format) {
    case SourceFormat::kdbx4:
        return ImportScreen::tr("KeePass database (KDBX 4)");
    case SourceFormat::kdbx3:
        return ImportScreen::tr("KeePass database (KDBX 3.1)");
    case SourceFormat::keepassXml:
        return ImportScreen::tr("KeePass XML");
    case SourceFormat::keepassCsv:
        return ImportScreen::tr("KeePassXC CSV");
    case SourceFormat::bitwardenJson:
        return ImportScreen::tr("Bitwarden JSON");
    case SourceFormat::bitwardenCsv:
        return ImportScreen::tr("Bitwarden CSV");
    case SourceFormat::otherCsv:
        return ImportScreen::tr("CSV");
    case SourceFormat::unknown:
        break;
    }
    return {};
}

// What a CSV column is taken as, in the order the choice lists them.
struct ColumnKind
{
    // Stored as the item's data in the column choice, and read back from there as an int.
    CsvField field;
    // Kept untranslated in the static list and passed to tr() when a choice is filled, so the
    // language in use at that moment counts.
    const char* label;
    // Header words that suggest it, in lower case.
    QStringList words;
};

// The position in this list is also the index in each column's combo box. "Leave out" has to stay
// first, because suggestedColumnKind answers 0 when no word fits.
const QList<ColumnKind>& columnKinds()
{
    // Built on the first call and shared after that.
    static const QList<ColumnKind> kinds{
        {CsvField::ignore, QT_TRANSLATE_NOOP("ImportScreen", "Leave out"), {}},
        {CsvField::title,
         QT_TRANSLATE_NOOP("ImportScreen", "Title"),
         {QStringLiteral("title"), QStringLiteral("name"), QStringLiteral("account")}},
        {CsvField::userName,
         QT_TRANSLATE_NOOP("ImportScreen", "User name"),
         {QStringLiteral("username"), QStringLiteral("user name"), QStringLiteral("user"),
          QStringLiteral("login"), QStringLiteral("email"), QStringLiteral("e-mail")}},
        {CsvField::password,
         QT_TRANSLATE_NOOP("ImportScreen", "Password"),
         {QStringLiteral("password"), QStringLiteral("pass"), QStringLiteral("pin")}},
        {CsvField::url,
         QT_TRANSLATE_NOOP("ImportScreen", "Web address"),
         {QStringLiteral("url"), QStringLiteral("website"), QStringLiteral("web site"),
          QStringLiteral("address"), QStringLiteral("uri")}},
        {CsvField::group,
         QT_TRANSLATE_NOOP("ImportScreen", "Group"),
         {QStringLiteral("group"), QStringLiteral("folder"), QStringLiteral("category")}},
        {CsvField::notes,
         QT_TRANSLATE_NOOP("ImportScreen", "Notes"),
         {QStringLiteral("notes"), QStringLiteral("note"), QStringLiteral("comment")}},
        {CsvField::created,
         QT_TRANSLATE_NOOP("ImportScreen", "Created"),
         {QStringLiteral("created"), QStringLiteral("creation")}},
        {CsvField::expires,
         QT_TRANSLATE_NOOP("ImportScreen", "Expires"),
         {QStringLiteral("expires"), QStringLiteral("expiry"), QStringLiteral("expiration")}},
    };
    return kinds;
}

// Compares the whole header, not parts of it: " E-Mail " is trimmed and lowered to "e-mail" and
// gives 2, the user name, while "Login URL" is in no list and gives 0, so that column starts as
// left out.
int suggestedColumnKind(const QString& header)
{
    const QString h = header.trimmed().toLower();
    // Starts at 1 because entry 0 has no words; the first kind that lists the header wins.
    for (qsizetype k = 1; k < columnKinds().size(); ++k)
        if (columnKinds().at(k).words.contains(h)) return int(k);
    return 0;
}

// A short step's card at the top of its page rather than stretched down it.
QWidget* atTop(QWidget* card, QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(card);
    column->addStretch(1);
    return page;
}

// Runs on a worker thread, so it is given plain values and touches no widget. No password at all
// (nullopt) is kept apart from an empty one. Trouble with the key file is reported as keyNeeded,
// which makes _open show it in the unlock box rather than beside the file to import.
transfer::ReadResult readInBackground(const QString& path, const std::optional<QString>& password,
                                      const QString& keyFilePath)
{
    using transfer::ReadResult;
    using transfer::ReadStatus;
    transfer::DatabaseKey key;
    key.password = password;
    if (!keyFilePath.isEmpty()) {
        QFile file(keyFilePath);
        if (!file.open(QIODevice::ReadOnly))
            return ReadResult::failure(ReadStatus::keyNeeded, {},
                                       ImportScreen::tr("The key file cannot be read"));
        // Checked before reading, so that a large file picked by mistake is not loaded into
        // memory. A file of exactly 1 MiB still passes.
        if (file.size() > maxKeyFileBytes)
            return ReadResult::failure(ReadStatus::keyNeeded, {},
                                       ImportScreen::tr("That file is too large to be a key file"));
        key.keyFile = file.readAll();
    }
    return transfer::readImportFile(path, key);
}

// Opens the file a second time, now that the columns are named; the preview from the first read
// serves for the header and the sample cells. The list holds one field per column, in the order of
// the file.
transfer::ReadResult readWithColumns(const QString& path, const QList<CsvField>& columns)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return transfer::ReadResult::failure(transfer::ReadStatus::corrupt, {},
                                             ImportScreen::tr("The file cannot be read"));
    // At most maxFileBytes are read, whatever the size of the file on disk.
    return transfer::applyColumnMapping(file.read(transfer::limits::maxFileBytes), columns);
}

// Made away from the user-interface thread, then handed to it.
ImportPreviewModel* makePreviewModel(const QList<transfer::SourceEntry>& entries, QThread* target)
{
    // Made without a parent, because a QObject that has one cannot be moved to another thread. The
    // move has to be made here too: an object can only be pushed away by the thread it lives in.
    auto* model = new ImportPreviewModel(entries);
    model->moveToThread(target);
    return model;
}

// Works on the copies QtConcurrent made of its arguments, so nothing the user does on the preview
// page meanwhile can change the lists under it.
transfer::ImportPlan planInBackground(const QList<transfer::SourceEntry>& entries,
                                      const QList<transfer::EntryChoice>& choices)
{
    return transfer::planImport(entries, choices);
}

// "1 entry", "2 entries": counted words read right without a translation loaded.
QString entries_(int n)
{
    return n == 1 ? ImportScreen::tr("1 entry") : ImportScreen::tr("%1 entries").arg(n);
}

QString records_(int n)
{
    return n == 1 ? ImportScreen::tr("1 record") : ImportScreen::tr("%1 records").arg(n);
}

QString credentials_(int n)
{
    return n == 1 ? ImportScreen::tr("1 credential") : ImportScreen::tr("%1 credentials").arg(n);
}

// What the worker hands back to _showReport: the lines fill the details box, while the count
// becomes one sentence of the summary.
struct ReportLines
{
    QStringList lines;
    int undated = 0; // credentials sent without a change date
};

// What did not come in, and what came in without all it had, entry by entry.
ReportLines reportLines(const QList<transfer::SourceEntry>& entries,
                        const QList<transfer::EntryChoice>& choices,
                        const transfer::ImportPlan& plan, const transfer::ImportOutcome& o)
{
    // Puts the groups before the title: the path "Work", "Mail" with the title "Server" gives
    // "Work / Mail / Server", and with an empty title "Work / Mail / (no title)".
    const auto name = [&entries](int i) {
        const transfer::SourceEntry& e = entries.at(i);
        QString title = e.title.isEmpty() ? ImportScreen::tr("(no title)") : e.title;
        if (!e.groupPath.isEmpty())
            title = e.groupPath.join(QStringLiteral(" / ")) + QStringLiteral(" / ") + title;
        return title;
    };
    ReportLines report;
    QStringList& lines = report.lines;
    // The numbers in refused, notSent and unplaced are positions in entries. Plan and outcome must
    // therefore come from this same list, in the same order, or the lines would name the wrong
    // entries.
    for (const auto& [i, message] : o.refused)
        lines << ImportScreen::tr("Refused: %1 (%2)").arg(name(i), message);
    for (int i : o.notSent)
        lines << ImportScreen::tr("Not sent: %1").arg(name(i));
    for (int i : plan.unplaced)
        lines << ImportScreen::tr("Not imported, no record fits: %1").arg(name(i));
    // Entries the user took out are counted, not named: three of them make the single line "Left
    // out by you: 3 entries".
    const auto leftOutCount =
        std::count_if(choices.cbegin(), choices.cend(), [](const auto& c) { return !c.included; });
    if (leftOutCount > 0)
        lines << ImportScreen::tr("Left out by you: %1").arg(entries_(int(leftOutCount)));
    // The two checks inside are separate: one credential can add to undated and have a line of its
    // own as well.
    for (const transfer::PlannedRecord& r : plan.records) {
        for (const transfer::PlannedCredential& c : r.credentials) {
            if (c.usesDefaultChangeDate) ++report.undated;
            if (!c.leftOut.isEmpty())
                lines << ImportScreen::tr("Not carried over from %1: %2")
                             .arg(name(c.sourceIndex), ImportPreviewModel::leftOutText(c.leftOut));
        }
    }
    return report;
}

// Minutes are rounded up: 59 gives "about 59 s left", 60 gives 1 min, and 61 gives (61 + 59) / 60
// = 2 min. _showProgress passes at least 1.
QString secondsText(qint64 seconds)
{
    if (seconds < 60) return ImportScreen::tr("about %1 s left").arg(seconds);
    return ImportScreen::tr("about %1 min left").arg((seconds + 59) / 60);
}

} // namespace

// The pages are built before the path is filled in, because the file field and the Continue button
// are made by _buildSource.
ImportScreen::ImportScreen(const QString& path, QWidget* parent) : QWidget(parent)
{
    ui::setScreenTitle(this, tr("Import"));
    setObjectName(QStringLiteral("importScreen"));
    setProperty("transferPage", true);
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(ui::pageTopBar(this, tr("Import"), QStringLiteral("importTopBar")));

    auto* body = new QWidget(this);
    auto* outer = new QHBoxLayout(body);
    outer->setContentsMargins(24, 20, 24, 24);
    _steps = new QStackedWidget(body);
    _steps->setMaximumWidth(contentMaxWidth);
    // _show uses the number of a Step as the page index, so the pages must be added in the order
    // of the Step values.
    _steps->addWidget(_buildSource());
    _steps->addWidget(_buildColumns());
    _steps->addWidget(_buildPreview());
    _steps->addWidget(_buildProgress());
    _steps->addWidget(_buildReport());
    outer->addStretch(1);
    // With 100 parts against 1 on either side the steps get nearly the whole width, until the
    // maximum width is reached; from then on the two outer stretches share the rest and keep the
    // page centred.
    outer->addWidget(_steps, 100);
    outer->addStretch(1);
    column->addWidget(body, 1);

    _fileField->setText(path);
    // With a path already given the Continue button is asked to take the first focus, without one
    // the file field. The cast gives both sides of the choice a common type.
    ui::setInitialFocus(path.isEmpty() ? static_cast<QWidget*>(_fileField) : _openButton);
    _show(Step::source);
}

// A run may still be under way when the screen goes away; the flag asks it to stop. Between runs
// _control is null and there is nothing to ask.
ImportScreen::~ImportScreen()
{
    if (_control) _control->cancelRequested = true;
}

// Serves both the file and the key file. The dialog opens in the folder of the path already typed,
// or in the home folder when the field is empty.
void ImportScreen::_chooseFile(QLineEdit* target, const QString& title)
{
    const QString start =
        target->text().isEmpty() ? QDir::homePath() : QFileInfo(target->text()).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(this, title, start);
    // A cancelled dialog gives an empty string, and the field keeps what it had.
    if (chosen.isEmpty()) return;
    target->setText(chosen);
    target->setFocus();
}

// Builds the first page. The unlock box on it stays hidden until _open learns that the file is
// locked, so a file that needs no key never shows the password fields.
QWidget* ImportScreen::_buildSource()
{
    auto* frame = ui::pageCard(QStringLiteral("sourceCard"), this);
    auto* column = ui::cardColumn(frame);
    column->addWidget(ui::cardHeading(tr("Import a vault file"), frame));
    column->addWidget(ui::cardExplanation(
        tr("A KeePass database (.kdbx), a KeePass XML or KeePassXC CSV export, a Bitwarden JSON "
           "or CSV export, or any other CSV file. You see where every entry goes before "
           "anything is added to your vault."),
        frame));

    auto* fileLabel =
        ui::makeLabel(tr("File"), ui::theme::font(bodySize, QFont::Medium), textPrimary, frame);
    column->addWidget(fileLabel);
    auto* fileRow = new QHBoxLayout;
    _fileField = ui::pageField(QStringLiteral("importFileField"), tr("File to import"), frame);
    fileLabel->setBuddy(_fileField);
    fileRow->addWidget(_fileField, 1);
    auto* choose = ui::textButton(tr("Choose…"), ui::ButtonKind::Outlined, frame);
    choose->setObjectName(QStringLiteral("chooseFileButton"));
    choose->setAccessibleName(tr("Choose the file to import"));
    connect(choose, &QPushButton::clicked, this,
            [this] { _chooseFile(_fileField, tr("Choose the file to import")); });
    fileRow->addWidget(choose);
    column->addLayout(fileRow);
    _fileError = ui::fieldErrorLine(QStringLiteral("fileError"), frame);
    column->addWidget(_fileError);
    connect(_fileField, &QLineEdit::textEdited, this, [this] {
        // Another file: its own key, if any, is asked for when it turns out to need one.
        _showUnlock(false);
        _fileError->hide();
    });

    _unlockBox = new QWidget(frame);
    auto* unlock = new QGridLayout(_unlockBox);
    unlock->setContentsMargins(0, 8, 0, 0);
    unlock->setHorizontalSpacing(8);
    unlock->setVerticalSpacing(6);
    unlock->addWidget(
        ui::cardExplanation(tr("This database is locked. Type its password, choose its "
                               "key file, or both."),
                            _unlockBox),
        0, 0, 1, 3);
    auto* passwordLabel = ui::makeLabel(tr("Password"), ui::theme::font(bodySize, QFont::Medium),
                                        textPrimary, _unlockBox);
    unlock->addWidget(passwordLabel, 1, 0, 1, 3);
    _passwordField =
        ui::pageField(QStringLiteral("databasePasswordField"), tr("Database password"), _unlockBox);
    _passwordField->setEchoMode(QLineEdit::Password);
    passwordLabel->setBuddy(_passwordField);
    ui::guardSecretEdit(_passwordField, tr("Password"));
    unlock->addWidget(_passwordField, 2, 0, 1, 2);
    _passwordToggle = ui::iconButton(QIcon(), tr("Show password"), _unlockBox);
    _passwordToggle->setObjectName(QStringLiteral("showDatabasePassword"));
    // The flag says whether the text is hidden at the moment, so true has to agree with the
    // Password echo mode set above.
    ui::showRevealAction(_passwordToggle, true, tr("Show password"), tr("Hide password"));
    connect(_passwordToggle, &QToolButton::clicked, this, [this] {
        // The state after this press: text that is readable now is to be hidden, and the other way
        // round.
        const bool hide = _passwordField->echoMode() == QLineEdit::Normal;
        _passwordField->setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
        ui::showRevealAction(_passwordToggle, hide, tr("Show password"), tr("Hide password"));
    });
    unlock->addWidget(_passwordToggle, 2, 2);
    auto* keyLabel =
        ui::makeLabel(tr("Key file (optional)"), ui::theme::font(bodySize, QFont::Medium),
                      textPrimary, _unlockBox);
    unlock->addWidget(keyLabel, 3, 0, 1, 3);
    _keyFileField = ui::pageField(QStringLiteral("keyFileField"), tr("Key file"), _unlockBox);
    keyLabel->setBuddy(_keyFileField);
    unlock->addWidget(_keyFileField, 4, 0, 1, 2);
    auto* chooseKey = ui::textButton(tr("Choose…"), ui::ButtonKind::Outlined, _unlockBox);
    chooseKey->setObjectName(QStringLiteral("chooseKeyFileButton"));
    chooseKey->setAccessibleName(tr("Choose the key file"));
    connect(chooseKey, &QPushButton::clicked, this,
            [this] { _chooseFile(_keyFileField, tr("Choose the key file")); });
    unlock->addWidget(chooseKey, 4, 2);
    unlock->setColumnStretch(0, 1);
    _unlockError = ui::fieldErrorLine(QStringLiteral("unlockError"), _unlockBox);
    unlock->addWidget(_unlockError, 5, 0, 1, 3);
    column->addWidget(_unlockBox);
    _unlockBox->hide();

    auto* actions = new QHBoxLayout;
    _spinner = new BusySpinner(20, primary, frame);
    _spinner->hide();
    actions->addWidget(_spinner);
    _busyText = ui::makeLabel(QString(), ui::theme::font(bodySize - 1), textSecondary, frame);
    _busyText->setObjectName(QStringLiteral("busyText"));
    actions->addWidget(_busyText, 1);
    _openButton = ui::textButton(tr("Continue"), ui::ButtonKind::Primary, frame);
    _openButton->setObjectName(QStringLiteral("openButton"));
    // The task is not kept. A QCoro coroutine starts at once and carries on by itself when its
    // wait ends, so the button's handler can return straight away.
    connect(_openButton, &QPushButton::clicked, this, [this] { _open(); });
    // Enter in one of the three fields goes through the button rather than calling _open directly:
    // click() does nothing on a disabled button, so Enter pressed while a file is being read
    // starts no second read.
    connect(_fileField, &QLineEdit::returnPressed, _openButton, &QPushButton::click);
    connect(_passwordField, &QLineEdit::returnPressed, _openButton, &QPushButton::click);
    connect(_keyFileField, &QLineEdit::returnPressed, _openButton, &QPushButton::click);
    actions->addWidget(_openButton);
    column->addSpacing(6);
    column->addLayout(actions);

    return atTop(frame, this);
}

// Makes the frame of the page with an empty grid. The rows depend on the file and are put in by
// _fillColumns.
QWidget* ImportScreen::_buildColumns()
{
    auto* frame = ui::pageCard(QStringLiteral("columnsCard"), this);
    auto* column = ui::cardColumn(frame);
    column->addWidget(ui::cardHeading(tr("What each column holds"), frame));
    column->addWidget(
        ui::cardExplanation(tr("This CSV file has no layout that is known here. Say what "
                               "each column holds; the first rows are shown beside it."),
                            frame));
    auto* scroll = new QScrollArea(frame);
    scroll->setObjectName(QStringLiteral("columnScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    _columnRows = new QWidget(scroll);
    _columnRows->setObjectName(QStringLiteral("columnRows"));
    // Giving the widget as parent installs the grid as its layout. _fillColumns fetches it from
    // there and casts it to QGridLayout without a check, so it must not become another kind of
    // layout.
    new QGridLayout(_columnRows);
    scroll->setWidget(_columnRows);
    column->addWidget(scroll, 1);
    _columnsError = ui::fieldErrorLine(QStringLiteral("columnsError"), frame);
    column->addWidget(_columnsError);
    _columnsContinue =
        _addStepButtons(column, frame, QStringLiteral("columnsBack"), tr("Continue"),
                        QStringLiteral("columnsContinue"), [this] { _applyColumns(); });
    return frame;
}

// The lower row shared by the columns page and the preview. Back leads to the source page from
// both, also when the preview was reached by way of the columns. The other button is returned so
// that the caller can switch it off while work is under way.
QPushButton* ImportScreen::_addStepButtons(QVBoxLayout* column, QWidget* frame,
                                           const QString& backName, const QString& nextText,
                                           const QString& nextName, std::function<void()> next)
{
    auto* actions = new QHBoxLayout;
    auto* back = ui::textButton(tr("Back"), ui::ButtonKind::Text, frame);
    back->setObjectName(backName);
    connect(back, &QPushButton::clicked, this, [this] { _show(Step::source); });
    actions->addWidget(back);
    actions->addStretch(1);
    auto* button = ui::textButton(nextText, ui::ButtonKind::Primary, frame);
    button->setObjectName(nextName);
    connect(button, &QPushButton::clicked, this, std::move(next));
    actions->addWidget(button);
    column->addLayout(actions);
    return button;
}

// Builds the page around an empty tree; _showPreview gives it a model for each file that is read.
QWidget* ImportScreen::_buildPreview()
{
    auto* frame = ui::pageCard(QStringLiteral("previewCard"), this);
    auto* column = ui::cardColumn(frame);
    column->addWidget(ui::cardHeading(tr("Check before importing"), frame));
    _summary = ui::cardExplanation(QString(), frame);
    _summary->setObjectName(QStringLiteral("previewSummary"));
    column->addWidget(_summary);

    _tree = new QTreeView(frame);
    _tree->setObjectName(QStringLiteral("previewTree"));
    _tree->setAccessibleName(tr("Entries to import"));
    // Several rows can be selected together, as _applyKindToSelection changes the whole selection
    // at once.
    _tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    _tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Lets the view measure one row and take that height for the rest, which matters with
    // thousands of entries. It holds only as long as no row is taller than the others.
    _tree->setUniformRowHeights(true);
    _tree->setAlternatingRowColors(true);
    _tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    column->addWidget(_tree, 1);

    auto* kindRow = new QHBoxLayout;
    auto* kindLabel = ui::makeLabel(tr("Record kind of the selected rows"),
                                    ui::theme::font(bodySize, QFont::Medium), textPrimary, frame);
    kindRow->addWidget(kindLabel);
    _kindChoice = new QComboBox(frame);
    _kindChoice->setObjectName(QStringLiteral("kindChoice"));
    _kindChoice->setAccessibleName(tr("Record kind of the selected rows"));
    kindLabel->setBuddy(_kindChoice);
    // Has no data of its own: index 0 means that no kind is set by hand. The contact types follow
    // from index 1, each with its number as data.
    _kindChoice->addItem(tr("As suggested"));
    for (ContactType type : allContactTypes)
        _kindChoice->addItem(contactTypeLabel(type), int(type));
    // activated comes from the user alone, not from a change made in code, and also when the same
    // item is picked again. One kind can so be given to one selection after another.
    connect(_kindChoice, &QComboBox::activated, this, &ImportScreen::_applyKindToSelection);
    kindRow->addWidget(_kindChoice);
    kindRow->addStretch(1);
    column->addLayout(kindRow);

    _startButton = _addStepButtons(column, frame, QStringLiteral("previewBack"), tr("Import"),
                                   QStringLiteral("startImportButton"), [this] { _start(); });
    return frame;
}

QWidget* ImportScreen::_buildProgress()
{
    auto* frame = ui::pageCard(QStringLiteral("progressCard"), this);
    auto* column = ui::cardColumn(frame, 12);
    column->addWidget(ui::cardHeading(tr("Importing"), frame));
    _progress = new QProgressBar(frame);
    _progress->setObjectName(QStringLiteral("importProgress"));
    _progress->setAccessibleName(tr("Import progress"));
    _progress->setTextVisible(false);
    _progress->setMinimumHeight(12);
    column->addWidget(_progress);
    _progressText = ui::makeLabel(QString(), ui::theme::font(bodySize), textPrimary, frame);
    _progressText->setObjectName(QStringLiteral("progressText"));
    column->addWidget(_progressText);
    column->addWidget(
        ui::cardExplanation(tr("Cancel stops after the requests on their way. Importing "
                               "the same file again later adds only what is missing."),
                            frame));
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    _cancelButton = ui::textButton(tr("Cancel"), ui::ButtonKind::Outlined, frame);
    _cancelButton->setObjectName(QStringLiteral("cancelImportButton"));
    // Cancelling only raises the flag. The page stays until runImport comes back and _start shows
    // the report, and the button is switched off so that it answers once per run; _start switches
    // it on again.
    connect(_cancelButton, &QPushButton::clicked, this, [this] {
        if (!_control) return;
        _control->cancelRequested = true;
        _cancelButton->setEnabled(false);
        _progressText->setText(tr("Stopping after the requests on their way…"));
        ui::announce(this, _progressText->text());
    });
    actions->addWidget(_cancelButton);
    column->addLayout(actions);

    return atTop(frame, this);
}

QWidget* ImportScreen::_buildReport()
{
    auto* frame = ui::pageCard(QStringLiteral("reportCard"), this);
    auto* column = ui::cardColumn(frame);
    _reportTitle = ui::cardHeading(QString(), frame);
    _reportTitle->setObjectName(QStringLiteral("reportTitle"));
    column->addWidget(_reportTitle);
    _reportSummary = ui::cardExplanation(QString(), frame);
    _reportSummary->setObjectName(QStringLiteral("reportSummary"));
    // The summary can contain a problem text that came with the outcome. As plain text, a "<" in
    // it is shown as it stands instead of being taken for markup.
    _reportSummary->setTextFormat(Qt::PlainText);
    column->addWidget(_reportSummary);
    _reportDetails = new QPlainTextEdit(frame);
    _reportDetails->setObjectName(QStringLiteral("reportDetails"));
    _reportDetails->setAccessibleName(tr("Entry by entry"));
    _reportDetails->setReadOnly(true);
    // Tab moves on to the buttons. Otherwise the text box would keep the key to itself and hold
    // keyboard users in it.
    _reportDetails->setTabChangesFocus(true);
    column->addWidget(_reportDetails, 1);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    _againButton = ui::textButton(tr("Import the rest"), ui::ButtonKind::Outlined, frame);
    _againButton->setObjectName(QStringLiteral("importAgainButton"));
    // Nothing is cut out of the plan for this: _start plans the same entries again, and what the
    // vault already holds comes back as present rather than added.
    connect(_againButton, &QPushButton::clicked, this, [this] { _start(); });
    actions->addWidget(_againButton);
    _doneButton = ui::textButton(tr("Done"), ui::ButtonKind::Primary, frame);
    _doneButton->setObjectName(QStringLiteral("doneButton"));
    connect(_doneButton, &QPushButton::clicked, this, [this] {
        // Outside a navigation stack there is no route to close, and the press does nothing.
        if (ui::NavigationStack* stack = ui::stackOf(this)) stack->closeRoute(this);
    });
    actions->addWidget(_doneButton);
    column->addLayout(actions);
    return frame;
}

// Changes the page first and then moves the focus to where work on it goes on, so that the
// keyboard is not left on a widget of the page just hidden.
void ImportScreen::_show(Step step)
{
    _step = step;
    _steps->setCurrentIndex(int(step));
    switch (step) {
    case Step::source:
        _fileField->setFocus();
        break;
    case Step::columns:
        // A file without a header row has no choices to focus.
        if (!_columnChoices.isEmpty()) _columnChoices.first()->setFocus();
        break;
    case Step::preview:
        _tree->setFocus();
        break;
    case Step::progress:
        _cancelButton->setFocus();
        break;
    case Step::report:
        _doneButton->setFocus();
        break;
    }
}

// The fields become read-only rather than disabled, so the one with the focus keeps it while the
// file is read. An empty text clears the line beside the spinner and is not announced.
void ImportScreen::_setBusy(bool busy, const QString& text)
{
    _spinner->setVisible(busy);
    _busyText->setText(text);
    _openButton->setEnabled(!busy);
    _fileField->setReadOnly(busy);
    _passwordField->setReadOnly(busy);
    _keyFileField->setReadOnly(busy);
    if (!text.isEmpty()) ui::announce(this, text);
}

// The widget decides the line: the file field has its own, anything else uses the one in the
// unlock box. The other line is hidden, so a single problem shows at a time. An empty text just
// hides the line and leaves the focus alone.
void ImportScreen::_showSourceError(const QString& text, QWidget* at)
{
    QLabel* line = at == _fileField ? _fileError : _unlockError;
    (line == _fileError ? _unlockError : _fileError)->hide();
    line->setText(text);
    line->setVisible(!text.isEmpty());
    if (text.isEmpty()) return;
    at->setFocus();
    // With the old text selected, typing replaces it.
    if (auto* edit = qobject_cast<QLineEdit*>(at)) edit->selectAll();
    ui::announce(this, text);
}

// Hiding the box also empties both key fields, so a password typed for one file is not tried on
// the next. Showing it leaves them as they are, which lets a wrong entry be corrected.
void ImportScreen::_showUnlock(bool shown)
{
    _unlockBox->setVisible(shown);
    _unlockError->hide();
    if (!shown) {
        _passwordField->clear();
        _keyFileField->clear();
    }
}

// Serves both presses of Continue. The first reads the file without a key; when it turns out to be
// locked the unlock box appears, and the next press comes through here again with what was typed
// into it.
QCoro::Task<> ImportScreen::_open()
{
    // The coroutine does not keep the screen alive while it waits. This pointer turns null when
    // the screen is deleted, which a plain this would not show.
    QPointer<ImportScreen> self(this);
    const QString path = _fileField->text().trimmed();
    if (path.isEmpty()) {
        _showSourceError(tr("Choose a file to import"), _fileField);
        co_return;
    }
    // A folder exists but is not a file, so it gets the same message as a path that leads nowhere.
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        _showSourceError(tr("There is no file at this path"), _fileField);
        co_return;
    }
    // Stays unset when the field is empty, so a database opened with a key file alone is read
    // without a password instead of with an empty one.
    std::optional<QString> password;
    QString keyFile;
    if (_unlockBox->isVisible()) {
        if (!_passwordField->text().isEmpty()) password = _passwordField->text();
        keyFile = _keyFileField->text().trimmed();
        if (!password && keyFile.isEmpty()) {
            _showSourceError(tr("Type the password or choose a key file"), _passwordField);
            co_return;
        }
    }
    _fileError->hide();
    _unlockError->hide();
    _setBusy(true, tr("Reading the file…"));
    // The future is a named local: a temporary that owns copies, inside the awaited
    // expression, is destroyed twice by the compiler we build with.
    QFuture<transfer::ReadResult> reading =
        QtConcurrent::run(&readInBackground, path, password, keyFile);
    const transfer::ReadResult result = co_await reading;
    // Comes straight after the wait, before the widgets are touched again.
    if (!ui::stillOpen(self)) co_return;
    _setBusy(false);

    using transfer::ReadStatus;
    switch (result.status) {
    case ReadStatus::ok:
        break;
    // The first time no key has been tried, so the box is shown without an error. With the box
    // already open a key was given and did not do: the reader's own text is shown if it has one,
    // such as "The key file cannot be read", beside the key file field when a key file was named.
    case ReadStatus::keyNeeded:
        if (!_unlockBox->isVisible()) {
            _showUnlock(true);
            _passwordField->setFocus();
            ui::announce(this, tr("This database is locked. Type its password, choose its key "
                                  "file, or both."));
        } else {
            _showSourceError(result.problem.isEmpty() ? transfer::wrongKeyText() : result.problem,
                             keyFile.isEmpty() ? static_cast<QWidget*>(_passwordField)
                                               : _keyFileField);
        }
        co_return;
    // The box stays open with its text in place, and _showSourceError selects the password so that
    // it can be typed over.
    case ReadStatus::wrongKey:
        _showUnlock(true);
        _showSourceError(transfer::wrongKeyText(), _passwordField);
        co_return;
    // No key would help in these cases, so the message stands beside the file field.
    case ReadStatus::unsupported:
    case ReadStatus::corrupt:
    case ReadStatus::refused:
        _showSourceError(result.problem, _fileField);
        co_return;
    }
    _formatName = formatName(result.format);
    // The file is read: its key is not needed any more.
    _passwordField->clear();
    // Without named columns there are no entries yet to sort. _applyColumns reads the file again
    // and goes on to the preview from there.
    if (result.format == transfer::SourceFormat::otherCsv) {
        _csvPreview = result.preview;
        _fillColumns(result.preview);
        _show(Step::columns);
        co_return;
    }
    co_await _showPreview(result.entries, result.skipped);
}

// Makes the grid anew for each file. Row 0 holds the headings, so column c of the file stands in
// row c + 1.
void ImportScreen::_fillColumns(const transfer::CsvPreview& preview)
{
    auto* grid = static_cast<QGridLayout*>(_columnRows->layout());
    // takeAt only takes the item out of the layout; the item and its widget still have to be
    // deleted, or the old rows would stay on the page under the new ones. For an item without a
    // widget the first delete gets null, which is harmless.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Both lists pointed to the widgets just deleted.
    _columnChoices.clear();
    _columnSamples.clear();
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->addWidget(ui::makeLabel(tr("Column"), ui::theme::font(bodySize - 1, QFont::Bold),
                                  textSecondary, _columnRows),
                    0, 0);
    grid->addWidget(ui::makeLabel(tr("Holds"), ui::theme::font(bodySize - 1, QFont::Bold),
                                  textSecondary, _columnRows),
                    0, 1);
    grid->addWidget(ui::makeLabel(tr("First rows"), ui::theme::font(bodySize - 1, QFont::Bold),
                                  textSecondary, _columnRows),
                    0, 2);
    for (qsizetype c = 0; c < preview.header.size(); ++c) {
        const QString header = preview.header.at(c).trimmed();
        // Counted from 1: a third column without a header is called "Column 3".
        const QString name = header.isEmpty() ? tr("Column %1").arg(c + 1) : header;
        auto* label =
            ui::makeLabel(name, ui::theme::font(bodySize, QFont::Medium), textPrimary, _columnRows);
        // The header comes from the file, so it is shown as it stands and not read as markup.
        label->setTextFormat(Qt::PlainText);
        grid->addWidget(label, int(c) + 1, 0);
        auto* choice = new QComboBox(_columnRows);
        choice->setObjectName(QStringLiteral("columnChoice%1").arg(c));
        // The name goes in last. Were it first, a "%2" inside a header would be taken for the next
        // place to fill.
        choice->setAccessibleName(tr("Column %1, %2, holds").arg(c + 1).arg(name));
        for (const ColumnKind& kind : columnKinds())
            choice->addItem(tr(kind.label), int(kind.field));
        // Set before the signal is connected, so the samples are filled once at the end instead of
        // once per row.
        choice->setCurrentIndex(suggestedColumnKind(header));
        connect(choice, &QComboBox::currentIndexChanged, this, &ImportScreen::_updateColumnSamples);
        grid->addWidget(choice, int(c) + 1, 1);
        auto* sample =
            ui::makeLabel(QString(), ui::theme::font(bodySize - 1), textSecondary, _columnRows);
        sample->setTextFormat(Qt::PlainText);
        sample->setObjectName(QStringLiteral("columnSample%1").arg(c));
        grid->addWidget(sample, int(c) + 1, 2);
        _columnChoices.append(choice);
        _columnSamples.append(sample);
    }
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(int(preview.header.size()) + 1, 1);
    _columnsError->hide();
    _updateColumnSamples();
}

// _columnChoices and _columnSamples run side by side: index c is the same column in both, and the
// same cell in each preview row. A change to one choice fills the samples of all columns again.
void ImportScreen::_updateColumnSamples()
{
    for (qsizetype c = 0; c < _columnSamples.size(); ++c) {
        const bool secret =
            CsvField(_columnChoices.at(c)->currentData().toInt()) == CsvField::password;
        QStringList values;
        // as_const keeps the loop from detaching the list, which would copy it if it is shared.
        for (const QStringList& row : std::as_const(_csvPreview.rows)) {
            // A row may be shorter than the header; its missing cells count as empty.
            const QString value = c < row.size() ? row.at(c) : QString();
            // A password column shows how long each one is, never the password.
            values << (secret ? credentials::passwordMarks(value) : value);
        }
        // Empty cells are dropped before joining: "ann", "" and "bob" give "ann · bob", not two
        // dots in a row.
        values.removeAll(QString());
        QString text = values.join(QStringLiteral(" · "));
        const QFontMetrics metrics(_columnSamples.at(c)->font());
        // The visible text is cut at 520 pixels, while the accessible name keeps it whole. For
        // passwords the name says that they are hidden, as a row of marks read aloud would tell
        // nothing.
        _columnSamples.at(c)->setText(metrics.elidedText(text, Qt::ElideRight, 520));
        _columnSamples.at(c)->setAccessibleName(secret ? tr("Passwords hidden") : text);
    }
}

// Collects the chosen fields in column order and reads the file with them. One of web address,
// user name or password must be among them; a title or notes alone are not enough to go on.
QCoro::Task<> ImportScreen::_applyColumns()
{
    QPointer<ImportScreen> self(this);
    QList<CsvField> columns;
    bool anyUseful = false;
    for (QComboBox* choice : std::as_const(_columnChoices)) {
        const auto f = CsvField(choice->currentData().toInt());
        columns.append(f);
        anyUseful =
            anyUseful || f == CsvField::url || f == CsvField::userName || f == CsvField::password;
    }
    if (!anyUseful) {
        _columnsError->setText(tr("Choose at least the column of the web address, the user "
                                  "name or the password"));
        _columnsError->show();
        ui::announce(this, _columnsError->text());
        co_return;
    }
    // Off until the read is over, so that a second press cannot start another one alongside it.
    _columnsContinue->setEnabled(false);
    const QString path = _fileField->text().trimmed();
    QFuture<transfer::ReadResult> reading = QtConcurrent::run(&readWithColumns, path, columns);
    const transfer::ReadResult result = co_await reading;
    if (!ui::stillOpen(self)) co_return;
    _columnsContinue->setEnabled(true);
    if (!result.ok()) {
        _columnsError->setText(result.problem);
        _columnsError->show();
        ui::announce(this, result.problem);
        co_return;
    }
    co_await _showPreview(result.entries, result.skipped);
}

// The entries are taken by value, so the coroutine holds a list of its own across the wait. Both
// ways in end here: from _open for a known layout and from _applyColumns for a mapped one.
QCoro::Task<> ImportScreen::_showPreview(QList<transfer::SourceEntry> entries, int skipped)
{
    QPointer<ImportScreen> self(this);
    _skipped = skipped;
    _setBusy(true, tr("Sorting %1…").arg(entries_(int(entries.size()))));
    // Deciding where thousands of entries go takes a moment: away from this thread, and the
    // model moves here once it is made.
    QThread* here = thread();
    QFuture<ImportPreviewModel*> making = QtConcurrent::run(&makePreviewModel, entries, here);
    ImportPreviewModel* model = co_await making;
    if (!ui::stillOpen(self)) {
        // The model has no parent yet, so nobody else would delete it when the screen has been
        // closed in the meantime.
        model->deleteLater();
        co_return;
    }
    _setBusy(false);
    // Left from a file read earlier. The tree still shows it at this point, so it is deleted
    // later, after the view has been given the new one.
    if (_model) _model->deleteLater();
    _model = model;
    // Possible only now: parent and child must live in the same thread, and the model was made in
    // another.
    _model->setParent(this);
    _tree->setModel(_model);
    _tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    // The header has sections to size only once the model is set, so the widths come after
    // setModel.
    _tree->setColumnWidth(ImportPreviewModel::EntryColumn, 300);
    _tree->setColumnWidth(ImportPreviewModel::UserColumn, 220);
    _tree->setColumnWidth(ImportPreviewModel::KindColumn, 120);
    _tree->setColumnWidth(ImportPreviewModel::RecordColumn, 220);
    connect(_model, &ImportPreviewModel::choicesChanged, this, &ImportScreen::_updateSummary);
    ui::keepCurrentItem(_tree);
    // Called by hand the first time, as choicesChanged comes only with later changes. The text has
    // to be ready before it is announced below.
    _updateSummary();
    _show(Step::preview);
    _expandGroups(0);
    ui::announce(this, _summary->text());
}

// Of 12 entries with 10 included and 1 of these unplaced, the text says "9 will be imported, 2
// left out, 1 with no record to go under" and the button "Import 9 entries". The subtraction
// counts on unplaced entries being part of the included ones.
void ImportScreen::_updateSummary()
{
    const int all = int(_model->entries().size());
    const int included = _model->includedCount();
    const int unplaced = _model->unplacedCount();
    QStringList parts;
    parts << tr("%1: %2.").arg(_formatName, entries_(all));
    parts << tr("%1 will be imported").arg(included - unplaced);
    // These pieces extend the sentence begun above, which the full stop further down closes.
    if (all - included > 0) parts.last() += tr(", %1 left out").arg(all - included);
    if (unplaced > 0) parts.last() += tr(", %1 with no record to go under").arg(unplaced);
    parts.last() += u'.';
    if (_skipped > 0)
        parts << tr("%n items that are no logins (notes, cards) are not imported.", nullptr,
                    _skipped);
    _summary->setText(parts.join(u' '));
    const int count = included - unplaced;
    _startButton->setText(tr("Import %1").arg(entries_(count)));
    // With nothing to import there is nothing to start.
    _startButton->setEnabled(count > 0);
}

// Gives one kind to the entries behind the selected rows. A group row stands for its entries, so
// choosing a group changes them together.
void ImportScreen::_applyKindToSelection(int choice)
{
    if (!_model) return;
    QList<int> entries;
    // An entry can be reached twice, through its own row and through its group's; it is taken
    // once, which also keeps the number announced below right.
    for (const QModelIndex& row : _tree->selectionModel()->selectedRows())
        for (int e : _model->entriesOf(row))
            if (!entries.contains(e)) entries.append(e);
    // With no selection the row under the keyboard cursor is used. It is moved to column 0 because
    // selectedRows gives indexes of that column too.
    if (entries.isEmpty() && _tree->currentIndex().isValid())
        entries = _model->entriesOf(_tree->currentIndex().siblingAtColumn(0));
    if (entries.isEmpty()) return;
    // Index 0, "As suggested", becomes no kind at all, which takes back an earlier choice; the
    // items after it carry their ContactType as data.
    const std::optional<ContactType> kind =
        choice <= 0 ? std::nullopt
                    : std::optional(ContactType(_kindChoice->itemData(choice).toInt()));
    _model->setKind(entries, kind);
    // The summary is read after setKind, so that the counts spoken are those after the change.
    ui::announce(this, tr("%1 changed. ").arg(entries_(int(entries.size()))) + _summary->text());
}

// One run from start to end: plan, session token, progress page, import, report. The preview's
// Import button and "Import the rest" on the report both lead here.
QCoro::Task<> ImportScreen::_start()
{
    QPointer<ImportScreen> self(this);
    // Nothing has been read yet, or a run is already going. After a run _control is null again, so
    // the next one may start.
    if (!_model || (_control && _step == Step::progress)) co_return;
    // Planning and reading the token take time while the page with the button is still showing;
    // until both are done a second press must not start a second run.
    _startButton->setEnabled(false);
    _againButton->setEnabled(false);
    const QList<transfer::SourceEntry> entries = _model->entries();
    const QList<transfer::EntryChoice> choices = _model->choices();
    QFuture<transfer::ImportPlan> planning = QtConcurrent::run(&planInBackground, entries, choices);
    _plan = co_await planning;
    if (!ui::stillOpen(self)) co_return;

    const platform::SessionToken token = co_await platform::readSessionToken();
    if (!ui::stillOpen(self)) co_return;
    _startButton->setEnabled(true);
    _againButton->setEnabled(true);
    if (!token.found()) {
        // Emptied first, so that the counts of an earlier run do not appear in a report that only
        // has a problem to tell.
        _outcome = {};
        _outcome.problem = token.problem();
        co_await _showReport();
        co_return;
    }

    // A new one for each run: the cancel flag of the last run would otherwise stop this one at
    // once.
    _control = std::make_shared<transfer::RunControl>();
    // Holds the guarded pointer instead of this, so a progress call that comes after the screen is
    // gone does nothing.
    _control->progress = [self](int done, int total) {
        if (self) self->_showProgress(done, total);
    };
    _runClock.start();
    // Matches no tenth, so the first progress call of a run is seen as a change, whatever the last
    // run ended on.
    _lastAnnounced = -1;
    // A range from 0 to 0 makes the bar show activity without an amount. The first call of
    // _showProgress gives it a real range.
    _progress->setRange(0, 0);
    _progressText->setText(tr("Reading what your vault holds…"));
    _cancelButton->setEnabled(true);
    _show(Step::progress);
    ui::announce(this, tr("Importing"));

    // The outcome stays in a local until the screen is known to be still open.
    transfer::ImportOutcome outcome = co_await transfer::runImport(token.value, _plan, _control);
    if (!ui::stillOpen(self)) co_return;
    // Marks the run as ended, for the check at the top and for the Cancel button, before the
    // report is shown.
    _control.reset();
    _outcome = std::move(outcome);
    co_await _showReport();
}

// Called through _control as the run moves on. It sets the bar and the text each time, but speaks
// far less often.
void ImportScreen::_showProgress(int done, int total)
{
    // Requests already on their way still report after Cancel; their numbers must not replace the
    // "Stopping" text.
    if (_control && _control->cancelRequested) return;
    // A total of 0 would give the range 0 to 0 and turn the bar back into the moving one without
    // an amount.
    _progress->setRange(0, std::max(total, 1));
    _progress->setValue(done);
    QString text = tr("%1 of %2").arg(QLocale().toString(done), QLocale().toString(total));
    const qint64 elapsed = _runClock.elapsed();
    // The pace of the first few steps says little, so no time is given before 10 steps and 2
    // seconds have passed.
    if (done >= 10 && elapsed >= 2000 && done < total) {
        // Takes the pace so far as the pace to come: 50 of 200 after 10000 ms gives 10000 * 150 /
        // 50 / 1000 = 30, shown as "50 of 200 · about 30 s left". elapsed is 64 bits wide and
        // stands first, so the product is as well.
        const qint64 left = elapsed * (total - done) / done / 1000;
        // Less than a second left would round down to 0, so at least 1 is shown.
        text += QStringLiteral(" · ") + secondsText(std::max<qint64>(left, 1));
    }
    _progressText->setText(text);
    _progress->setAccessibleDescription(text);
    // Spoken at every tenth, not at every step.
    const int tenth = total > 0 ? done * 10 / total : 0;
    // With a total of 120, the tenth becomes 3 at step 36 and "30 percent" is spoken once, not
    // again at 37. When one call jumps over several tenths, the last is spoken. 0 and 10 stay
    // silent, as the start and the report have announcements of their own.
    if (tenth != _lastAnnounced) {
        _lastAnnounced = tenth;
        if (tenth > 0 && tenth < 10) ui::announce(this, tr("%1 percent").arg(tenth * 10));
    }
}

// Opens the top-level row at this position, then arranges its own next call for the row after it,
// until the rows run out.
void ImportScreen::_expandGroups(int from)
{
    if (!_model || from >= _model->rowCount()) return;
    _tree->expand(_model->index(from, 0));
    // One group per turn of the event loop: thousands of rows laid out at once would hold
    // the window up.
    QTimer::singleShot(0, this, [this, from, model = QPointer(_model)] {
        // Another file may have been read between two turns. Its model has a chain of its own, so
        // this one ends. The screen is the timer's context, which drops the call if the screen is
        // deleted.
        if (model == _model) _expandGroups(from + 1);
    });
}

// Fills the last page from _outcome, and the entry list from the model and _plan, then shows it.
// It also serves a start that found no session token, where the problem is the main thing to tell.
QCoro::Task<> ImportScreen::_showReport()
{
    QPointer<ImportScreen> self(this);
    const transfer::ImportOutcome& o = _outcome;
    // A run that came to its end counts as finished even if single entries were refused; the title
    // then mentions the refusals.
    switch (o.end) {
    case transfer::RunEnd::finished:
        _reportTitle->setText(o.refused.isEmpty() ? tr("Import finished")
                                                  : tr("Import finished, with refusals"));
        break;
    case transfer::RunEnd::cancelled:
        _reportTitle->setText(tr("Import cancelled"));
        break;
    case transfer::RunEnd::failed:
        _reportTitle->setText(tr("Import stopped"));
        break;
    }
    QStringList summary;
    // The problem stands first, since it explains the counts after it.
    if (!o.problem.isEmpty()) summary << o.problem;
    summary
        << tr("Added %1 and %2.").arg(records_(o.recordsAdded), credentials_(o.credentialsAdded));
    if (o.recordsPresent + o.credentialsPresent > 0)
        summary << tr("Already in your vault, so not added again: %1 and %2.")
                       .arg(records_(o.recordsPresent), credentials_(o.credentialsPresent));
    if (!o.notSent.isEmpty())
        summary << tr("Not sent: %1; import the file again to add them.")
                       .arg(entries_(int(o.notSent.size())));
    if (!o.refused.isEmpty())
        summary << tr("Refused by the vault service: %1.").arg(entries_(int(o.refused.size())));

    ReportLines details;
    // The lists, the plan and the outcome are copied into the task, so the worker reads nothing
    // that belongs to the window's thread.
    if (_model) {
        // Entry by entry, for thousands of entries: away from this thread.
        QFuture<ReportLines> writing =
            QtConcurrent::run(&reportLines, _model->entries(), _model->choices(), _plan, _outcome);
        details = co_await writing;
        if (!ui::stillOpen(self)) co_return;
    }
    if (details.undated > 0)
        summary << tr("Without an expiry in the file, so without a change reminder date: %1.")
                       .arg(credentials_(details.undated));
    if (!details.lines.isEmpty())
        summary << tr("Below, entry by entry, what was not imported or not carried over.");
    _reportSummary->setText(summary.join(u'\n'));
    _reportDetails->setPlainText(details.lines.join(u'\n'));
    // With nothing to list, the box would be an empty frame.
    _reportDetails->setVisible(!details.lines.isEmpty());
    // After a finished run the button is hidden, with or without refusals, because nothing was
    // left waiting to be sent.
    _againButton->setVisible(o.end != transfer::RunEnd::finished);
    // Comes once the texts are set and the buttons shown or hidden, as it moves the focus to Done.
    _show(Step::report);
    // The same sentences as on the page, joined by spaces instead of line breaks so that they are
    // read out in one go.
    ui::announce(this, _reportTitle->text() + QStringLiteral(". ") + summary.join(u' '));
}
