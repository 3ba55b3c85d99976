// The program's command line as a person meets it in a terminal: --help and --version
// answer without a display, every option is documented, and what the program does not
// understand is refused with a message and exit status 2 before any window opens.

#include <QProcess>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Starts the built program as a child process for each table row and compares its exit status and
// the text on one of its two output streams with what the row expects. answers_data() fills the
// table, runProgram() turns a row's arguments and display choice into a Run, and answers() checks
// that Run with hasLineStartingWith(). The program's path and its version come from environment
// variables, which initTestCase() requires before the first row runs. Rows share no state, so they
// can be added or reordered freely.
struct Run
{
    // Stays -1 when the program did not start, ran too long or crashed; rows expect 0 or 2, so
    // such a run cannot pass by accident.
    int exitCode = -1;
    QString out;
    QString err;
};

enum class Display { None, Offscreen };

Run runProgram(const QStringList& args, Display display)
{
    // The child gets the test's own environment, changed only in the three variables that decide
    // the display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    // Without a display, xcb cannot start: an answer then proves no window system was needed.
    environment.insert(u"QT_QPA_PLATFORM"_s, display == Display::None ? u"xcb"_s : u"offscreen"_s);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("TARVIK_2FA_BINARY"), args);
    if (!process.waitForStarted(5000) || !process.waitForFinished(20000)) {
        process.kill();
        // Waits for the killed child to be gone, since destroying a QProcess that still runs
        // prints a warning and blocks.
        process.waitForFinished();
        return {};
    }
    // QProcess::exitCode() has a meaning only after a normal exit, so a crash is turned into -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Matches a prefix after trimming, so an indented "  -v, --version  Shows it" satisfies "-v,
// --version" whatever description follows.
bool hasLineStartingWith(const QString& text, const QString& start)
{
    const QStringList lines = text.split(u'\n');
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.trimmed().startsWith(start); });
}

} // namespace

// Lets Display be the type of a data column. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Display)

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // A failure here stops the whole class, so a missing variable is reported once and not as a
    // failure of each row.
    void initTestCase()
    {
        QVERIFY(!qEnvironmentVariable("TARVIK_2FA_BINARY").isEmpty());
        QVERIFY(!qEnvironmentVariable("TARVIK_VERSION").isEmpty());
    }

    void answers_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Display>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("onStdout");
        QTest::addColumn<QStringList>("lines"); // each must start a line of the output

        // With TARVIK_VERSION set to 1.2.3, a line must start with "TARVIK_2FA 1.2.3".
        const QStringList version{u"TARVIK_2FA "_s + qEnvironmentVariable("TARVIK_VERSION")};
        QTest::newRow("--version")
            << QStringList{u"--version"_s} << Display::None << 0 << true << version;
        QTest::newRow("-v") << QStringList{u"-v"_s} << Display::None << 0 << true << version;
        const QStringList help{u"Usage: "_s,
                               u"Tarvik 2FA: a desktop vault"_s,
                               u"-h, --help"_s,
                               u"--help-all"_s,
                               u"-v, --version"_s,
                               u"--service-url <url>"_s,
                               u"--account-key <key>"_s,
                               u"--email <address>"_s};
        QTest::newRow("--help") << QStringList{u"--help"_s} << Display::None << 0 << true << help;
        QTest::newRow("-h") << QStringList{u"-h"_s} << Display::None << 0 << true << help;
        QTest::newRow("--help among set-up options")
            << QStringList{u"--account-key"_s, u"k"_s, u"--help"_s} << Display::None << 0 << true
            << help;
        // Only QApplication knows its own options, so this one needs a display.
        QTest::newRow("--help-all")
            << QStringList{u"--help-all"_s} << Display::Offscreen << 0 << true
            << QStringList{u"--service-url <url>"_s, u"--platform"_s};
        // Qt's own options are Qt's: QApplication takes them before the rest is read.
        QTest::newRow("Qt option, then --version")
            << QStringList{u"-platform"_s, u"offscreen"_s, u"--version"_s} << Display::None << 0
            << true << version;

        const QString tryHelp = u"Try 'TARVIK_2FA --help' for the options."_s;
        QTest::newRow("unknown option")
            << QStringList{u"--bogus"_s} << Display::None << 2 << false
            << QStringList{u"TARVIK_2FA: Unknown option 'bogus'."_s, tryHelp};
        // The URL belongs to the known option before it, so the complaint must be about x and not
        // about an unexpected argument.
        QTest::newRow("unknown option after known ones")
            << QStringList{u"--service-url"_s, u"http://127.0.0.1:9"_s, u"-x"_s} << Display::None
            << 2 << false << QStringList{u"TARVIK_2FA: Unknown option 'x'."_s, tryHelp};
        QTest::newRow("missing value")
            << QStringList{u"--email"_s} << Display::None << 2 << false
            << QStringList{u"TARVIK_2FA: Missing value after '--email'."_s, tryHelp};
        QTest::newRow("not an option")
            << QStringList{u"vault"_s} << Display::None << 2 << false
            << QStringList{u"TARVIK_2FA: Unexpected argument 'vault'."_s, tryHelp};
        // "fusion" must go with -style; left behind, it would be an unexpected argument.
        QTest::newRow("unknown option beside a Qt option")
            << QStringList{u"-style"_s, u"fusion"_s, u"--bogus"_s} << Display::None << 2 << false
            << QStringList{u"TARVIK_2FA: Unknown option 'bogus'."_s, tryHelp};
    }
    void answers()
    {
        QFETCH(QStringList, args);
        QFETCH(Display, display);
        QFETCH(int, exitCode);
        QFETCH(bool, onStdout);
        QFETCH(QStringList, lines);

        const Run run = runProgram(args, display);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
        const QString& shown = onStdout ? run.out : run.err;
        for (const QString& line : lines)
            QVERIFY2(hasLineStartingWith(shown, line), qPrintable(line + u"\n--\n"_s + shown));
        // A refusal must leave standard output empty, so a script reading it never takes an error
        // for an answer.
        if (exitCode != 0) QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
