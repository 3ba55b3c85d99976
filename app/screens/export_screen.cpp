/*
 * Shows a form for exporting the vault as a KeePass database or a CSV file, and carries out the
 * export. _export lets one run in at a time, checks the form and awaits _run, which asks for
 * confirmation where needed, reads the session token, fetches the records, has a worker turn them
 * into bytes and saves those. A RunControl shared by the page, the run and the fetch carries the
 * cancel flag one way and the progress the other. The page can be closed during any of the awaits,
 * so a guarded pointer is tested after each one before a member is touched again. _setRunning
 * locks the form while the vault is read and written, and _export unlocks it however _run
 * returned.
 */
#include "screens/export_screen.h"

#include "core/password_strength.h"
#include "platform/session_token.h"
#include "ui/accessibility.h"
#include "ui/busy_spinner.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/labels.h"
#include "ui/navigation_stack.h"
#include "ui/page_parts.h"
#include "ui/secret_field.h"
#include "ui/theme.h"

#include <QButtonGroup>
#include <QCoroFuture>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cmath>

using namespace ui::theme;

namespace exportpage {

// The strength of the password being typed: a bar of five steps, the word for the level
// and the estimate in guesses. A screen reader meets the same as the bar's name and
// description; the password itself is never part of either.
class StrengthMeter final : public QWidget
{
public:
    explicit StrengthMeter(QWidget* parent) : QWidget(parent)
    {
        // The object names serve as handles for looking the parts up from outside. The last call
        // below puts the meter in its nothing-typed state, so the hint and the accessible text are
        // there before the first key.
        setObjectName(QStringLiteral("strengthMeter"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 2, 0, 0);
        row->setSpacing(12);
        _bar = new Bar(this);
        _bar->setObjectName(QStringLiteral("strengthBar"));
        row->addWidget(_bar);
        _word = ui::makeLabel(QString(), ui::theme::font(bodySize - 1, QFont::Bold), textSecondary,
                              this);
        _word->setObjectName(QStringLiteral("strengthWord"));
        row->addWidget(_word);
        _estimate = ui::makeLabel(QString(), ui::theme::font(bodySize - 1), textSecondary, this);
        _estimate->setObjectName(QStringLiteral("strengthEstimate"));
        _estimate->setWordWrap(true);
        row->addWidget(_estimate, 1);
        showStrength(std::nullopt);
    }

    // Nothing typed: an empty bar and a hint instead of a verdict.
    void showStrength(const std::optional<passwords::PasswordStrength>& strength)
    {
        if (!strength) {
            _bar->setFilled(0, outline);
            // Clearing matters as well as hiding: summary() takes an empty word as the sign that
            // there is no verdict.
            _word->clear();
            _word->hide();
            _estimate->setText(ExportScreen::tr("Use a long password that you use nowhere else."));
            _bar->setAccessibleName(ExportScreen::tr("Password strength"));
            _bar->setAccessibleDescription(ExportScreen::tr("Nothing typed yet"));
            return;
        }
        const QColor colour = colourOf(strength->level);
        // Levels count from zero, so one is added: level 0 fills one step and level 4 fills all
        // five. No filled step at all is kept for the empty field.
        _bar->setFilled(strength->level + 1, colour);
        _word->setText(passwords::strengthWord(strength->level));
        recolour(_word, colour);
        _word->show();
        _estimate->setText(estimateText(*strength));
        _bar->setAccessibleName(ExportScreen::tr("Password strength: %1").arg(_word->text()));
        _bar->setAccessibleDescription(_estimate->text());
    }

    // Puts together the texts the labels hold, so it describes the last showStrength call and has
    // to be called after it. It is empty when nothing is typed.
    QString summary() const
    {
        return _word->text().isEmpty()
                   ? QString()
                   : ExportScreen::tr("Strength: %1, %2").arg(_word->text(), _estimate->text());
    }

    static QString estimateText(const passwords::PasswordStrength& strength)
    {
        // Rounds to the nearest whole power of two: 41.6 bits reads as "about 2^42 guesses".
        const int bits = int(std::lround(strength.bits));
        return ExportScreen::tr("about 2^%1 guesses").arg(bits);
    }

private:
    // Holds only a count and a colour and paints from them. It knows nothing of passwords or
    // levels, so the meter has to translate both before calling setFilled.
    class Bar final : public QWidget
    {
    public:
        explicit Bar(QWidget* parent) : QWidget(parent)
        {
            // Five steps of 34 with four gaps of 4 between them make a width of 186. paintEvent
            // relies on this exact size, as it does not scale the steps.
            setFixedSize(steps * stepWidth + (steps - 1) * gap, 8);
        }
        void setFilled(int filled, QColor colour)
        {
            _filled = filled;
            _colour = colour;
            // Without this the new values would stay unseen until something else caused a repaint.
            update();
        }
        int filled() const { return _filled; }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            for (int i = 0; i < steps; ++i) {
                // Steps are counted from the left: with _filled at 2, steps 0 and 1 take the
                // colour and the other three the outline colour. A count of 0 leaves the bar
                // empty, and one above five just fills it.
                painter.setBrush(i < _filled ? _colour : outline);
                // Step i starts at i * 38, so the third one begins at 76. A radius of half the
                // height gives each step fully round ends.
                painter.drawRoundedRect(QRectF(i * (stepWidth + gap), 0, stepWidth, height()),
                                        height() / 2.0, height() / 2.0);
            }
        }

    private:
        static constexpr int steps = 5;
        static constexpr int stepWidth = 34;
        static constexpr int gap = 4;
        int _filled = 0;
        QColor _colour = outline;
    };

    static QColor colourOf(int level)
    {
        // Two levels share the red, so the word beside the bar is what tells them apart. Any level
        // not named here, which includes those above fair, comes out green.
        switch (level) {
        case passwords::PasswordStrength::veryWeak:
        case passwords::PasswordStrength::weak:
            return errorRed;
        case passwords::PasswordStrength::fair:
            return warningAmber;
        default:
            return successGreen;
        }
    }

    static void recolour(QLabel* label, const QColor& colour)
    {
        // Changes a copy of the label's own palette, so its other colour roles stay as they were.
        // WindowText is the role a QLabel draws its text with.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }

    // The Qt parent owns these three widgets; the pointers are set once in the constructor and
    // stay valid as long as the meter does.
    Bar* _bar = nullptr;
    QLabel* _word = nullptr;
    QLabel* _estimate = nullptr;
};

} // namespace exportpage

namespace {

constexpr int contentMaxWidth = 760;

// The one set of database options for the whole process, built at the first call. It returns a
// reference so that setDatabaseOptions can assign through it; everyone else gets a copy from
// databaseOptions().
transfer::KdbxWriteOptions& sharedOptions()
{
    static transfer::KdbxWriteOptions options;
    return options;
}

QLabel* heading(const QString& text, QWidget* parent)
{
    return ui::cardHeading(text, parent, -2);
}

QLabel* caption(const QString& text, QWidget* parent)
{
    return ui::makeLabel(text, ui::theme::font(bodySize, QFont::Medium), textPrimary, parent);
}

QString countOf(int n, const QString& one, const QString& many)
{
    // Only exactly one takes the singular, so zero gives "0 records". Both texts need a %1 for the
    // number.
    return (n == 1 ? one : many).arg(n);
}

} // namespace

void ExportScreen::setDatabaseOptions(const transfer::KdbxWriteOptions& options)
{
    // Takes effect for exports whose writing starts later. A run already writing keeps the copy it
    // took when its worker was started.
    sharedOptions() = options;
}

transfer::KdbxWriteOptions ExportScreen::databaseOptions()
{
    // Returned by value, so a worker thread can hold the options without sharing the static object
    // with this thread.
    return sharedOptions();
}

// The order matters here: the four _build calls create the widgets that the tab order, the initial
// focus and the first format choice below depend on.
ExportScreen::ExportScreen(QWidget* parent) : QWidget(parent)
{
    ui::setScreenTitle(this, tr("Export"));
    setObjectName(QStringLiteral("exportScreen"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pageTint);
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(ui::pageTopBar(this, tr("Export"), QStringLiteral("exportTopBar")));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("exportScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("exportBody"));
    auto* outer = new QHBoxLayout(body);
    outer->setContentsMargins(24, 20, 24, 28);
    _content = new QWidget(body);
    _content->setMaximumWidth(contentMaxWidth);
    auto* sections = new QVBoxLayout(_content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(14);
    sections->addWidget(_buildFormat(_content));
    sections->addWidget(_buildPassword(_content));
    sections->addWidget(_buildFile(_content));
    sections->addWidget(_buildActions(_content));
    sections->addStretch(1);
    // The stretches of 1, 100 and 1 give the content nearly all the width until it reaches its
    // maximum of 760. Beyond that the surplus goes to the two sides equally, which keeps the form
    // centred.
    outer->addStretch(1);
    outer->addWidget(_content, 100);
    outer->addStretch(1);
    scroll->setWidget(body);
    // Has to follow setWidget, which switches automatic background filling on for the widget it is
    // given.
    body->setAutoFillBackground(false); // the page's tint shows through
    column->addWidget(scroll, 1);

    // Each call places its second widget right after its first, so the chain has to be written in
    // the order the user walks it. Every reveal button follows its own field, and Cancel comes
    // before Export.
    setTabOrder(_kdbxChoice, _csvChoice);
    setTabOrder(_csvChoice, _passwordField);
    setTabOrder(_passwordField, _revealButtons[0]);
    setTabOrder(_revealButtons[0], _repeatField);
    setTabOrder(_repeatField, _revealButtons[1]);
    setTabOrder(_revealButtons[1], _fileField);
    setTabOrder(_fileField, _chooseButton);
    setTabOrder(_chooseButton, _cancelButton);
    setTabOrder(_cancelButton, _exportButton);
    ui::setInitialFocus(_kdbxChoice);
    // Checking the button fires toggled and so runs _formatChanged, which touches the password
    // card, the file field and the error lines. It therefore has to come after all of them are
    // built.
    _kdbxChoice->setChecked(true);
}

// _control is null unless a run has got past its confirmations. The run holds its own reference to
// the same object, so the flag set here can still be read after the page is gone.
ExportScreen::~ExportScreen()
{
    // A run still reading the vault stops; one still writing finds the page gone and
    // puts nothing on disk.
    if (_control) _control->cancelRequested = true;
}

QWidget* ExportScreen::_buildFormat(QWidget* parent)
{
    auto* frame = ui::pageCard(QStringLiteral("formatCard"), parent);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(8);
    column->addWidget(heading(tr("Format"), frame));
    auto* choices = new QGridLayout;
    choices->setHorizontalSpacing(24);
    choices->setVerticalSpacing(2);
    auto* group = new QButtonGroup(frame);
    // The lambda may use the local variables by reference because it is called only within this
    // method. The toggled handler inside it lives on with the button, so it captures nothing but
    // the page.
    const auto choice = [&](int at, const QString& name, const QString& text, const QString& hint) {
        auto* radio = new QRadioButton(text, frame);
        radio->setObjectName(name);
        radio->setFont(ui::theme::font(bodySize, QFont::Medium));
        radio->setAccessibleDescription(hint);
        group->addButton(radio);
        choices->addWidget(radio, 0, at);
        auto* note = ui::cardExplanation(hint, frame);
        note->setContentsMargins(26, 0, 0, 0);
        choices->addWidget(note, 1, at);
        // A change of format toggles both buttons, one off and one on. Reacting to "on" alone runs
        // _formatChanged once per change.
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on) _formatChanged();
        });
        return radio;
    };
    _kdbxChoice = choice(0, QStringLiteral("kdbxChoice"), tr("KeePass database (.kdbx)"),
                         tr("Encrypted with the password you choose below."));
    _csvChoice = choice(1, QStringLiteral("csvChoice"), tr("CSV file (not encrypted)"),
                        tr("Plain text: anyone who can read the file sees every password."));
    choices->setColumnStretch(0, 1);
    choices->setColumnStretch(1, 1);
    column->addLayout(choices);
    return frame;
}

QWidget* ExportScreen::_buildPassword(QWidget* parent)
{
    auto* frame = ui::pageCard(QStringLiteral("passwordCard"), parent);
    // Kept so that _formatChanged can hide the whole card for CSV, which takes no password.
    _passwordCard = frame;
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(6);
    column->addWidget(heading(tr("Database password"), frame));

    // Builds one password row and hands the field and its error line back through the two
    // reference parameters. The index, 0 or 1, selects the slot in _revealButtons and
    // _passwordHidden. The error line is created but not placed, which lets the caller put the
    // strength meter between the first field and its error.
    const auto secret = [&](int index, const QString& label, const QString& name, QLineEdit*& edit,
                            QLabel*& error) {
        auto* text = caption(label, frame);
        column->addSpacing(4);
        column->addWidget(text);
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        edit = ui::pageField(name, label, frame);
        edit->setEchoMode(QLineEdit::Password);
        text->setBuddy(edit);
        // Shown or not, the password leaves the field only through the secret clipboard.
        ui::guardSecretEdit(edit, tr("Password"));
        row->addWidget(edit, 1);
        auto* reveal = ui::iconButton(QIcon(), tr("Show password"), frame);
        reveal->setObjectName(name == QLatin1String("passwordField")
                                  ? QStringLiteral("revealPassword")
                                  : QStringLiteral("revealRepeat"));
        reveal->setIconSize(QSize(20, 20));
        reveal->setFixedSize(40, 40);
        reveal->setAutoRaise(true);
        _revealButtons[index] = reveal;
        // The index is copied because the handler outlives this lambda's call. The new state is
        // read from the flag at click time, so each click reverses the last one.
        connect(reveal, &QToolButton::clicked, this,
                [this, index] { _setPasswordHidden(index, !_passwordHidden[index]); });
        row->addWidget(reveal);
        column->addLayout(row);
        error = ui::fieldErrorLine(name + QStringLiteral("Error"), frame);
        return row;
    };
    secret(0, tr("Password"), QStringLiteral("passwordField"), _passwordField, _passwordError);
    _meter = new exportpage::StrengthMeter(frame);
    column->addWidget(_meter);
    column->addWidget(_passwordError);
    secret(1, tr("Repeat password"), QStringLiteral("repeatField"), _repeatField, _repeatError);
    column->addWidget(_repeatError);
    // The reveal buttons were made with an empty icon; these calls give them their first icon and
    // text and set the flags to match. Both need the fields and buttons to exist already.
    _setPasswordHidden(0, true);
    _setPasswordHidden(1, true);

    connect(_passwordField, &QLineEdit::textEdited, this,
            [this] { _showFieldError(_passwordField, _passwordError, QString()); });
    // textChanged also fires when the code changes the text, unlike textEdited. That is how the
    // meter returns to its hint when a finished export clears the field.
    connect(_passwordField, &QLineEdit::textChanged, this, [this] { _passwordEdited(); });
    connect(_repeatField, &QLineEdit::textEdited, this,
            [this] { _showFieldError(_repeatField, _repeatError, QString()); });
    // Return in a field takes the same path as the Export button, so the form check and the guard
    // against a second run apply to it too.
    connect(_passwordField, &QLineEdit::returnPressed, this, [this] { _export(); });
    connect(_repeatField, &QLineEdit::returnPressed, this, [this] { _export(); });
    return frame;
}

QWidget* ExportScreen::_buildFile(QWidget* parent)
{
    auto* frame = ui::pageCard(QStringLiteral("fileCard"), parent);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(8);
    auto* title = heading(tr("Save to"), frame);
    column->addWidget(title);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    _fileField = ui::pageField(QStringLiteral("fileField"), tr("Save to"), frame);
    _fileField->setPlaceholderText(tr("No file chosen"));
    _fileField->setAccessibleDescription(tr("The full path of the new file"));
    title->setBuddy(_fileField);
    row->addWidget(_fileField, 1);
    _chooseButton = ui::textButton(tr("Choose…"), ui::ButtonKind::Outlined, frame);
    _chooseButton->setObjectName(QStringLiteral("chooseButton"));
    _chooseButton->setAccessibleName(tr("Choose the file"));
    connect(_chooseButton, &QPushButton::clicked, this, [this] { _chooseFile(); });
    row->addWidget(_chooseButton);
    column->addLayout(row);
    _fileError = ui::fieldErrorLine(QStringLiteral("fileFieldError"), frame);
    column->addWidget(_fileError);
    column->addWidget(
        ui::cardExplanation(tr("Only you can read the new file. Keep it somewhere safe, and delete "
                               "it once you no longer need it."),
                            frame));
    // Only typing clears the error this way. A path set by the code does not fire textEdited, so
    // _chooseFile clears the error itself.
    connect(_fileField, &QLineEdit::textEdited, this,
            [this] { _showFieldError(_fileField, _fileError, QString()); });
    connect(_fileField, &QLineEdit::returnPressed, this, [this] { _export(); });
    return frame;
}

QWidget* ExportScreen::_buildActions(QWidget* parent)
{
    // One row: how the run goes or how the last one ended, then Cancel and Export.
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("actionsRow"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(4, 0, 0, 0);
    row->setSpacing(12);

    auto* status = new QVBoxLayout;
    status->setSpacing(6);
    // Groups the spinner, the text and the bar so that they come and go together. Whether this box
    // is hidden also tells _setRunning if a run had really begun.
    _progressBox = new QWidget(box);
    _progressBox->setObjectName(QStringLiteral("progressBox"));
    auto* progress = new QVBoxLayout(_progressBox);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    _spinner = new BusySpinner(18, primary, _progressBox);
    _spinner->setObjectName(QStringLiteral("writingSpinner"));
    _spinner->setAccessibleName(tr("Working"));
    _spinner->hide();
    line->addWidget(_spinner, 0, Qt::AlignVCenter);
    _progressText = ui::makeLabel(QString(), ui::theme::font(bodySize, QFont::Medium), textPrimary,
                                  _progressBox);
    _progressText->setObjectName(QStringLiteral("progressText"));
    _progressText->setWordWrap(true);
    line->addWidget(_progressText, 1);
    progress->addLayout(line);
    _progressBar = new QProgressBar(_progressBox);
    _progressBar->setObjectName(QStringLiteral("progressBar"));
    _progressBar->setTextVisible(false);
    _progressBar->setFixedHeight(8);
    _progressBar->setAccessibleName(tr("Reading your vault"));
    progress->addWidget(_progressBar);
    _progressBox->hide();
    status->addWidget(_progressBox);
    _result = ui::makeLabel(QString(), ui::theme::font(bodySize, QFont::Medium), successGreen, box);
    _result->setObjectName(QStringLiteral("exportResult"));
    _result->setWordWrap(true);
    // Stays hidden until _showResult has an outcome to tell, and _export hides it again when the
    // next run starts.
    _result->hide();
    status->addWidget(_result);
    row->addLayout(status, 1);

    _cancelButton = ui::textButton(tr("Cancel"), ui::ButtonKind::Outlined, box);
    _cancelButton->setObjectName(QStringLiteral("cancelButton"));
    _cancelButton->setAccessibleName(tr("Cancel the export"));
    // Appears only while _setRunning has the form locked. The confirmations come before that and
    // bring their own Cancel.
    _cancelButton->hide();
    connect(_cancelButton, &QPushButton::clicked, this, [this] { _cancel(); });
    row->addWidget(_cancelButton, 0, Qt::AlignTop);
    _exportButton = ui::textButton(tr("Export"), ui::ButtonKind::Primary, box);
    _exportButton->setObjectName(QStringLiteral("exportButton"));
    _exportButton->setMinimumWidth(140);
    connect(_exportButton, &QPushButton::clicked, this, [this] { _export(); });
    row->addWidget(_exportButton, 0, Qt::AlignTop);
    return box;
}

// ---- The form --------------------------------------------------------------------------

ExportScreen::Format ExportScreen::format() const
{
    // Tests for CSV, so with neither button checked the answer is the encrypted format.
    return _csvChoice->isChecked() ? Format::csv : Format::kdbx;
}

void ExportScreen::_formatChanged()
{
    const bool database = format() == Format::kdbx;
    _passwordCard->setVisible(database);
    // A path that names the other kind of file follows the choice.
    const QString path = _fileField->text();
    const QString from = database ? QStringLiteral(".csv") : QStringLiteral(".kdbx");
    const QString to = database ? QStringLiteral(".kdbx") : QStringLiteral(".csv");
    // Only the other format's own ending is swapped, in any letter case: with the database chosen,
    // "vault.CSV" loses four characters and becomes "vault.kdbx". A name such as "vault.txt" is
    // left as typed.
    if (path.endsWith(from, Qt::CaseInsensitive))
        _fileField->setText(path.left(path.size() - from.size()) + to);
    // Errors from an earlier check may concern a card that has just been hidden or shown again, so
    // the new choice starts without them.
    _showFieldError(_passwordField, _passwordError, QString());
    _showFieldError(_repeatField, _repeatError, QString());
}

void ExportScreen::_passwordEdited()
{
    const QString password = _passwordField->text();
    if (password.isEmpty()) {
        _meter->showStrength(std::nullopt);
        _passwordField->setAccessibleDescription(QString());
        // No real level equals -1, so the first character typed after this counts as a change of
        // verdict and is announced.
        _announcedLevel = -1;
        return;
    }
    const passwords::PasswordStrength strength = passwords::passwordStrength(password);
    // The meter has to be updated first, because summary() on the next line reads its labels.
    _meter->showStrength(strength);
    _passwordField->setAccessibleDescription(_meter->summary());
    // Said when the verdict changes, not at every key: the field's description has it too.
    if (strength.level != _announcedLevel && _passwordField->hasFocus())
        ui::announce(this,
                     tr("Password strength: %1").arg(passwords::strengthWord(strength.level)));
    // Stored even when nothing was announced, so a level reached while the field lacked focus is
    // not read out later as news.
    _announcedLevel = strength.level;
}

void ExportScreen::_setPasswordHidden(int index, bool hidden)
{
    // The index is 0 for the password and 1 for its repetition. The flag, the echo mode and the
    // button are changed together here, so the click handler can trust the flag.
    _passwordHidden[index] = hidden;
    QLineEdit* edit = index == 0 ? _passwordField : _repeatField;
    edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    ui::showRevealAction(_revealButtons[index], hidden,
                         index == 0 ? tr("Show password") : tr("Show repeated password"),
                         index == 0 ? tr("Hide password") : tr("Hide repeated password"));
}

void ExportScreen::_chooseFile()
{
    QPointer<ExportScreen> self(this);
    // A path already in the field is where the dialog opens, with "~" resolved; otherwise a
    // default name in the home folder is offered, with the ending of the chosen format.
    const QString typed = _chosenPath();
    const bool database = format() == Format::kdbx;
    const QString start = !typed.isEmpty()
                              ? typed
                              : QDir::home().filePath(database ? QStringLiteral("vault.kdbx")
                                                               : QStringLiteral("vault.csv"));
    const QString filter = database ? tr("KeePass database (*.kdbx)") : tr("CSV file (*.csv)");
    // Replacing a file is asked about once, when the export starts. The dialog runs its own
    // loop: the page may have been closed (a lock when away) by the time it answers.
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Export to"), start, filter,
                                                        nullptr, QFileDialog::DontConfirmOverwrite);
    if (!ui::stillOpen(self) || chosen.isEmpty()) return;
    // Reached only with the page still open and a file picked; a dismissed dialog returns an empty
    // string and leaves the field as it was.
    _fileField->setText(QDir::toNativeSeparators(chosen));
    _showFieldError(_fileField, _fileError, QString());
    _chooseButton->setFocus(Qt::OtherFocusReason);
}

QString ExportScreen::_chosenPath() const
{
    // With a home of /home/a, "~/out.csv" drops the "~" and becomes /home/a/out.csv. A form such
    // as "~other/out.csv" is not expanded, and _checkForm then refuses it as a relative path.
    QString path = _fileField->text().trimmed();
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    return path;
}

void ExportScreen::_showFieldError(QLineEdit* field, QLabel* error, const QString& text)
{
    // The text decides everything: an empty one hides the line and takes the error style off the
    // field, any other shows both.
    error->setText(text);
    error->setVisible(!text.isEmpty());
    ui::theme::setStyleProperty(field, "error", !text.isEmpty());
}

void ExportScreen::_clearFieldErrors()
{
    _showFieldError(_passwordField, _passwordError, QString());
    _showFieldError(_repeatField, _repeatError, QString());
    _showFieldError(_fileField, _fileError, QString());
}

bool ExportScreen::_checkForm()
{
    // Earlier errors go first, so a field that has since been corrected does not keep its old
    // message.
    _clearFieldErrors();
    QList<QPair<QLineEdit*, QString>> problems;
    // Collects problems instead of stopping at the first, so that a password error and a path
    // error show at the same time.
    const auto refuse = [&](QLineEdit* field, QLabel* error, const QString& text) {
        _showFieldError(field, error, text);
        problems.append({field, text});
    };
    if (format() == Format::kdbx) {
        // The comparison is made only once there is a password. Two empty fields therefore count
        // as a missing password, not as a match.
        if (_passwordField->text().isEmpty())
            refuse(_passwordField, _passwordError, tr("Enter a password for the database."));
        else if (_repeatField->text() != _passwordField->text())
            refuse(_repeatField, _repeatError, tr("The passwords do not match"));
    }
    const QString path = _chosenPath();
    if (path.isEmpty()) {
        refuse(_fileField, _fileError, tr("Choose where to save the file."));
    } else if (QFileInfo(path).isRelative()) {
        // A relative path would depend on the program's working directory, which the user cannot
        // see here.
        refuse(_fileField, _fileError, tr("Enter the full path of the file, or use Choose…"));
    } else if (const QFileInfo info(path); info.isDir()) {
        // The tests run from the general to the particular, and only the first that applies is
        // reported. The file itself need not exist, but its folder must, as nothing here creates
        // one.
        refuse(_fileField, _fileError, tr("This is a folder. Add a name for the file."));
    } else if (!info.absoluteDir().exists()) {
        refuse(_fileField, _fileError,
               tr("The folder %1 does not exist.")
                   .arg(QDir::toNativeSeparators(info.absoluteDir().path())));
    }
    if (problems.isEmpty()) return true;
    // Problems were added in the order of the form, so the first is the topmost field. Only its
    // message is announced, although every message is visible.
    problems.first().first->setFocus(Qt::OtherFocusReason);
    ui::announce(this, problems.first().second);
    return false;
}

// ---- The run ---------------------------------------------------------------------------

QCoro::Task<> ExportScreen::_export()
{
    // _running comes first so that a second Return or click neither starts another run nor clears
    // the errors. It is needed because the controls stay enabled while _run is still asking for
    // confirmation.
    if (_running || !_checkForm()) co_return;
    QPointer<ExportScreen> self(this);
    _running = true;
    _result->hide();
    // The path and the password are read once and passed by value, so the run works with what was
    // checked even if a field changes later. For CSV the password is passed as well but not used.
    QCoro::Task<> run =
        _run(format(), QFileInfo(_chosenPath()).absoluteFilePath(), _passwordField->text());
    co_await run;
    if (!ui::stillOpen(self)) co_return;
    // The clean-up sits here because _run has many early returns. With _control reset, a late
    // _cancel does nothing.
    _running = false;
    _control.reset();
    _setRunning(false);
}

QCoro::Task<> ExportScreen::_run(Format format, QString path, QString password)
{
    QPointer<ExportScreen> self(this);
    // Used only in messages. The checks and the save take the path with Qt's own separators.
    const QString shownPath = QDir::toNativeSeparators(path);

    if (format == Format::csv) {
        ui::ConfirmOptions warning;
        warning.title = tr("Export without encryption?");
        warning.text = tr("A CSV file is not encrypted. Anyone who can read it sees every "
                          "password in your vault. Keep it somewhere safe and delete it once "
                          "you no longer need it.");
        warning.confirmText = tr("Export unencrypted");
        warning.cancelText = tr("Cancel");
        warning.destructive = true;
        warning.titleIcon = icons::icon(QStringLiteral("warning"), warningAmber, 24);
        QCoro::Task<std::optional<bool>> asking = ui::confirm(this, warning);
        const std::optional<bool> go = co_await asking;
        if (!ui::stillOpen(self)) co_return;
        // A dialog that ends without an answer counts as a refusal. The form is not locked yet at
        // this point, so there is nothing to undo except the focus.
        if (!go.value_or(false)) {
            _exportButton->setFocus(Qt::OtherFocusReason);
            co_return;
        }
    }
    // Asked after the CSV warning, so an export of that kind onto an existing file needs two
    // separate confirmations. A refusal puts the focus on the file field, where another name can
    // be typed.
    if (QFileInfo::exists(path)) {
        ui::ConfirmOptions replace;
        replace.title = tr("Replace the file?");
        replace.text = tr("%1 exists already. Exporting replaces what it holds.").arg(shownPath);
        replace.confirmText = tr("Replace");
        replace.cancelText = tr("Cancel");
        replace.destructive = true;
        QCoro::Task<std::optional<bool>> asking = ui::confirm(this, replace);
        const std::optional<bool> go = co_await asking;
        if (!ui::stillOpen(self)) co_return;
        if (!go.value_or(false)) {
            _fileField->setFocus(Qt::OtherFocusReason);
            co_return;
        }
    }

    // The local copy keeps the object within reach after an await without going through the page,
    // which may be gone by then.
    auto control = std::make_shared<transfer::RunControl>();
    _control = control;
    // Captures the guarded pointer, so a report that arrives after the page has closed is dropped.
    // Capturing control here would make it own itself and never be freed.
    control->progress = [self](int done, int total) {
        if (ui::stillOpen(self)) self->_showProgress(done, total);
    };
    // Comes before the first wait of the actual work, so that Cancel is on offer from then on.
    _setRunning(true);
    _showProgress(0, 0);
    QCoro::Task<platform::SessionToken> reading = platform::readSessionToken();
    const platform::SessionToken token = co_await reading;
    if (!ui::stillOpen(self)) co_return;
    // Tested before the token, so a run the user has stopped is reported as cancelled even if
    // reading the token failed too.
    if (control->cancelRequested) {
        _showResult(tr("Export cancelled. No file was written."), false);
        co_return;
    }
    if (!token.found()) {
        _showResult(token.problem(), true);
        co_return;
    }

    QCoro::Task<transfer::FetchedVault> fetching = transfer::fetchVault(token.value, control);
    transfer::FetchedVault fetched = co_await fetching;
    if (!ui::stillOpen(self)) co_return;
    // Both conditions are needed: the fetch may have finished just before the user pressed Cancel,
    // and then only the flag tells.
    if (control->cancelRequested || fetched.end == transfer::RunEnd::cancelled) {
        _showResult(tr("Export cancelled. No file was written."), false);
        co_return;
    }
    if (fetched.end != transfer::RunEnd::finished) {
        // Another sentence follows %1, so the text put there has to bring its own full stop, as
        // the fallback does.
        _showResult(tr("The vault could not be read: %1 No file was written.")
                        .arg(fetched.problem.isEmpty() ? tr("the service did not answer.")
                                                       : fetched.problem),
                    true);
        co_return;
    }

    // Counted now because the records are moved into the worker below, and the list is not to be
    // relied on after that.
    int credentials = 0;
    for (const transfer::VaultRecord& record : fetched.records)
        credentials += int(record.credentials.size());
    const int records = int(fetched.records.size());

    // The key derivation takes a second or two: a worker makes the bytes.
    _showWriting();
    // The worker owns all it uses: copies of the format, password and options, and the records
    // themselves. It touches neither the page nor its widgets, so closing the page cannot pull
    // anything from under it.
    QFuture<QByteArray> writing = QtConcurrent::run(
        [format, password, options = databaseOptions(), vault = std::move(fetched.records)] {
            return format == Format::kdbx ? transfer::writeKdbx(vault, password, options)
                                          : transfer::writeKeePassCsv(vault);
        });
    const QByteArray bytes = co_await writing;
    if (!ui::stillOpen(self)) co_return;
    // The last point where a cancel counts. Nothing awaits between here and the save, and bytes
    // already made are simply dropped.
    if (control->cancelRequested) {
        _showResult(tr("Export cancelled. No file was written."), false);
        co_return;
    }
    // The file appears only whole: written aside and renamed into place.
    if (bytes.isEmpty() || !transfer::savePrivateFile(path, bytes)) {
        // Empty bytes mean that the writer failed. They skip the save altogether, so an existing
        // file is not replaced by an empty one.
        _showResult(tr("%1 could not be written. Check that the folder is writable and has "
                       "room. No file was written.")
                        .arg(shownPath),
                    true);
        co_return;
    }

    // Only a finished export clears the passwords; after a failure or a cancel they stay for
    // another try. Clearing also resets the strength meter through textChanged.
    _passwordField->clear();
    _repeatField->clear();
    _setPasswordHidden(0, true);
    _setPasswordHidden(1, true);
    // The three texts go into a single arg call, which fills all places in one pass. A file name
    // that itself contains "%1" is therefore shown as it is.
    _showResult(tr("Exported %1 and %2 to %3")
                    .arg(countOf(records, tr("%1 record"), tr("%1 records")),
                         countOf(credentials, tr("%1 credential"), tr("%1 credentials")),
                         shownPath),
                false);
}

void ExportScreen::_setRunning(bool running)
{
    // The list has to hold every control that could alter or restart the export. Cancel is left
    // out, as it must keep working while the rest is disabled.
    for (QWidget* control : std::initializer_list<QWidget*>{
             _kdbxChoice, _csvChoice, _passwordField, _repeatField, _revealButtons[0],
             _revealButtons[1], _fileField, _chooseButton, _exportButton})
        control->setEnabled(!running);
    // Has to be read before the next line changes it. _export also calls this after a refused
    // confirmation, when the box was never shown; the focus that _run has just set is then left
    // alone.
    const bool wasShown = !_progressBox->isHidden();
    _progressBox->setVisible(running);
    _cancelButton->setVisible(running);
    // _cancel disables the button, so without this the next run would start with a Cancel that
    // cannot be pressed.
    _cancelButton->setEnabled(true);
    // The focus is moved because the widget holding it has just been disabled or hidden. Export
    // can take it at the end since the loop above has enabled it again.
    if (running)
        _cancelButton->setFocus(Qt::OtherFocusReason);
    else if (wasShown)
        _exportButton->setFocus(Qt::OtherFocusReason);
}

void ExportScreen::_showProgress(int done, int total)
{
    _spinner->hide();
    _progressBar->show();
    // A range of 0 to 0 makes QProgressBar show a moving busy state, which is what the first call
    // with an unknown total wants. With 3 of 12 done the range is 0 to 12 and the value 3.
    _progressBar->setRange(0, std::max(total, 0));
    // Keeps the value inside the range should more be reported done than the total.
    _progressBar->setValue(std::min(done, total));
    const QString text = total > 0 ? tr("Reading your vault… %1 of %2").arg(done).arg(total)
                                   : tr("Reading your vault…");
    _progressText->setText(text);
    _progressBar->setAccessibleDescription(text);
}

void ExportScreen::_showWriting()
{
    // Making the bytes reports no progress, so a spinner takes the place of the bar. _showProgress
    // swaps them back for the next run.
    _progressBar->hide();
    _spinner->show();
    // Reading the choice from the form is reliable here, since the format buttons are disabled
    // during the run.
    _progressText->setText(format() == Format::kdbx ? tr("Encrypting and writing the file…")
                                                    : tr("Writing the file…"));
    ui::announce(this, _progressText->text());
}

void ExportScreen::_cancel()
{
    // Nothing is stopped at once: the flag is a request, which _run looks at after each of its
    // later steps and then reports the outcome. While the worker is writing, it finishes first and
    // its bytes are thrown away.
    if (!_control) return;
    _control->cancelRequested = true;
    _cancelButton->setEnabled(false);
    _progressText->setText(tr("Cancelling…"));
}

void ExportScreen::_showResult(const QString& text, bool failure)
{
    QPalette palette = _result->palette();
    // A cancelled run passes failure as false and so appears in the success colour; red is kept
    // for exports that went wrong.
    palette.setColor(QPalette::WindowText, failure ? errorRed : successGreen);
    _result->setPalette(palette);
    _result->setText(text);
    _result->show();
    // The label changes without taking the focus, so a screen reader user hears of the outcome
    // only through this call.
    ui::announce(this, text);
}
