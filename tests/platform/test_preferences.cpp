// The preferences stores: the settings-file store with a stand-in secret store,
// and the in-memory store that other areas' tests use.

#include "log_capture.h"

#include "base/diagnostics.h"
#include "memory_preferences.h"
#include "memory_secret_store.h"
#include "platform/session_token.h"
#include "platform/settings_notices.h"
#include "platform/settings_preferences.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <functional>

#include <memory>

using namespace platform;
using namespace Qt::StringLiterals;

namespace {

const QString tokenKey = settings::token.name();
// Distinctive enough that finding it in a file or a log can only mean that the token got there.
const QString secretToken = QStringLiteral("f3a9c0de-token-value-77");

// A memory store that lets a test look in before a write and holds removals back a while.
class ObservedSecretStore : public MemorySecretStore
{
public:
    // Called before the memory store takes the value, so a test can see the state on disk at that
    // moment.
    std::function<void()> beforeWrite;
    QByteArray markOnDisk;
    // Zero answers without the extra sleep; a positive delay holds back the answer, not the
    // removal itself.
    std::chrono::milliseconds removeDelay{0};

    // The strings are taken by value so that they live in the coroutine's frame; references could
    // outlast the caller's arguments while it is suspended.
    QCoro::Task<SecretResult> write(QString key, QString value) override
    {
        if (beforeWrite) beforeWrite();
        co_return co_await MemorySecretStore::write(std::move(key), std::move(value));
    }
    QCoro::Task<SecretResult> remove(QString key) override
    {
        if (removeDelay.count() > 0) {
            // The removal is handed to the store at once; its answer comes later.
            SecretResult done = co_await MemorySecretStore::remove(std::move(key));
            // The entry is already gone while the caller still waits. A write can slip into this
            // gap, which is what writeDuringARemovalKeepsTheMark() needs.
            co_await QCoro::sleepFor(removeDelay);
            co_return done;
        }
        co_return co_await MemorySecretStore::remove(std::move(key));
    }
};

} // namespace

// Drives the stores through their coroutines, with QCoro::waitFor() running the event loop until
// each one answers. What a store reports is then held against what the file and the secret store
// really contain.
class TestPreferences : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_files = 0;

    // Names a file without creating it. The counter goes up first, so the calls give prefs1.ini,
    // prefs2.ini and so on, and no row meets the file of another.
    QString freshIni() { return m_dir.filePath(QStringLiteral("prefs%1.ini").arg(++m_files)); }

    // The store mark beside the settings file `ini`, holding `text`.
    static bool setMark(const QString& ini, const QByteArray& text)
    {
        // The place of the mark comes from the store itself, so these tests need not know the
        // file's name.
        QFile file(SettingsPreferences::storeMarkPath(ini));
        // A short write counts as a failure. The file is closed on return, so a store built
        // afterwards sees the whole text.
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }

    // A settings file holding `text`.
    QString iniWith(const QByteArray& text)
    {
        const QString path = freshIni();
        QFile file(path);
        // An empty text is fine: write() returns 0, which equals its size, and an empty file is
        // left behind. A failure gives an empty path.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
        return path;
    }

    // Builds a new, empty store for a tag from storeKinds(); a tag other than "settings" gives the
    // one in memory.
    std::unique_ptr<PreferencesStore> makeStore(const QString& kind)
    {
        if (kind == QLatin1String("settings")) {
            return std::make_unique<SettingsPreferences>(freshIni(),
                                                         std::make_shared<MemorySecretStore>());
        }
        return std::make_unique<MemoryPreferences>();
    }

    static QByteArray fileText(const QString& path)
    {
        // A file that is absent reads the same as one that is empty; tokenLivesInTheSecretStore()
        // rules that out before it looks for what must not be there.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }

    // Supplies the rows for tests that run against both stores. It is not a slot, so QtTest does
    // not take it for a test.
    void storeKinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("settings file") << QStringLiteral("settings");
        QTest::newRow("memory") << QStringLiteral("memory");
    }

private slots:
    // When this fails, QtTest runs none of the tests, which would have no folder to work in.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // --- the contract both stores keep ---

    void textRoundTrip_data() { storeKinds(); }
    void textRoundTrip()
    {
        QFETCH(QString, kind);
        auto store = makeStore(kind);
        const QString key = settings::email.name();
        // Commas and quotes must survive: the reminder keys hold JSON arrays.
        const QString value = QStringLiteral(R"([{"scheduled_time":"07:05"},{"x":"a, b"}])");

        QVERIFY(!QCoro::waitFor(store->text(key)).present());
        QVERIFY(QCoro::waitFor(store->setText(key, value)));
        const Read<QString> read = QCoro::waitFor(store->text(key));
        QVERIFY2(!read.failed(), qPrintable(read.error));
        QCOMPARE(read.value.value_or(QString()), value);

        QVERIFY(QCoro::waitFor(store->remove(key)));
        const Read<QString> gone = QCoro::waitFor(store->text(key));
        // A read can end in a value, in nothing or in a failure; a removed key must give the
        // second, so both checks are needed.
        QVERIFY(!gone.present());
        QVERIFY(!gone.failed());
    }

    void booleanRoundTrip_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("value");
        QTest::newRow("settings true") << QStringLiteral("settings") << true;
        QTest::newRow("settings false") << QStringLiteral("settings") << false;
        QTest::newRow("memory true") << QStringLiteral("memory") << true;
        QTest::newRow("memory false") << QStringLiteral("memory") << false;
    }
    void booleanRoundTrip()
    {
        QFETCH(QString, kind);
        QFETCH(bool, value);
        auto store = makeStore(kind);
        const QString key = settings::protectionEnabled.name();
        QVERIFY(QCoro::waitFor(store->setBoolean(key, value)));
        const Read<bool> read = QCoro::waitFor(store->boolean(key));
        QVERIFY2(!read.failed(), qPrintable(read.error));
        // The comparison is with a filled optional, which matters in the false rows: an absent
        // value does not equal a stored false.
        QCOMPARE(read.value, std::optional<bool>(value));
        // Read as text, a boolean is its word.
        QCOMPARE(QCoro::waitFor(store->text(key)).value,
                 std::optional<QString>(value ? QStringLiteral("true") : QStringLiteral("false")));
    }

    void textThatIsNotBooleanIsAnError_data() { storeKinds(); }
    void textThatIsNotBooleanIsAnError()
    {
        QFETCH(QString, kind);
        auto store = makeStore(kind);
        const QString key = settings::protectionEnabled.name();
        // Storing the text succeeds although the key is meant for a boolean; the mismatch comes
        // out only on reading it as one.
        QVERIFY(QCoro::waitFor(store->setText(key, QStringLiteral("maybe"))));
        const Read<bool> read = QCoro::waitFor(store->boolean(key));
        QVERIFY(read.failed());
        QVERIFY(!read.present());
        // The message has to name the key, so that its reader knows which setting to mend.
        QVERIFY2(read.error.contains(key), qPrintable(read.error));
    }

    // --- the settings file ---

    void valuesAsWrittenInTheFile_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("asText"); // empty: reading as text fails
        QTest::addColumn<int>("asBoolean");  // 1 true, 0 false, -1 an error
        QTest::newRow("true") << QByteArray("k=true") << "true" << 1;
        QTest::newRow("false") << QByteArray("k=false") << "false" << 0;
        // Capitals do not matter for the boolean, while the text keeps them as typed.
        QTest::newRow("capitalised") << QByteArray("k=True") << "True" << 1;
        QTest::newRow("maybe") << QByteArray("k=maybe") << "maybe" << -1;
        // Only the words count as booleans; a 1 remains a text.
        QTest::newRow("one") << QByteArray("k=1") << "1" << -1;
        // The literal gives an empty but non-null QString, so the text must be read and be empty.
        // A failing read would need a null one, which is what the test looks for.
        QTest::newRow("empty") << QByteArray("k=") << "" << -1;
        QTest::newRow("quoted") << QByteArray("k=\"a, b\"") << "a, b" << -1;
        // Typed by hand, a value is read exactly as typed, commas and quotes included.
        QTest::newRow("bare list") << QByteArray("k=a, b") << "a, b" << -1;
        QTest::newRow("reminder list as documented")
            << QByteArray(R"(k=[{"scheduled_time":"07:30"},{"scheduled_time":"21:00"}])")
            << R"([{"scheduled_time":"07:30"},{"scheduled_time":"21:00"}])" << -1;
        QTest::newRow("one reminder") << QByteArray(R"(k=[{"scheduled_time":"07:30"}])")
                                      << R"([{"scheduled_time":"07:30"}])" << -1;
        QTest::newRow("blanks around and inside")
            << QByteArray(R"(k =  [{"scheduled_time": "07:30"}, {"scheduled_time": "21:00"}]  )")
            << R"([{"scheduled_time": "07:30"}, {"scheduled_time": "21:00"}])" << -1;
        // Outside quotes a semicolon ends the value, and the blank before it is dropped too.
        QTest::newRow("comment after the value")
            << QByteArray(R"(k=[{"scheduled_time":"07:30"}] ; morning pills)")
            << R"([{"scheduled_time":"07:30"}])" << -1;
        // The quotes stand in the middle of the value and still shield the semicolon, so the text
        // runs on to the closing bracket.
        QTest::newRow("semicolon inside quotes")
            << QByteArray(R"(k=[{"note":"a;b","scheduled_time":"07:30"}])")
            << R"([{"note":"a;b","scheduled_time":"07:30"}])" << -1;
        // After a comma, "@" starts the reader's own notation of a typed value; the line
        // still counts as typed.
        QTest::newRow("reader's notation in a list")
            << QByteArray("k=https://vault.example,,@Invalid()")
            << "https://vault.example,,@Invalid()" << -1;
        QTest::newRow("reader's byte notation in a list")
            << QByteArray("k=a, @ByteArray(b)") << "a, @ByteArray(b)" << -1;
        // In the reader's own notation a doubled sign stands for a single one; taken as typed,
        // both stay.
        QTest::newRow("doubled at sign in a list") << QByteArray("k=a,@@b") << "a,@@b" << -1;
        QTest::newRow("lone at sign in a list") << QByteArray("k=a,@") << "a,@" << -1;
        // The later line replaces the earlier one; the two lists are not joined.
        QTest::newRow("the last line of a key wins")
            << QByteArray("k=[1]\nk=[2,3]") << "[2,3]" << -1;
        // A plain k belongs to [General]; the k under [Other] is a different key and must not win,
        // though it comes last.
        QTest::newRow("the same key in another section")
            << QByteArray("k=[1,2]\n[Other]\nk=[3,4]") << "[1,2]" << -1;
        // The form the store itself writes is read as before.
        QTest::newRow("quoted with escapes")
            << QByteArray(
                   "k=\"[{\\\"scheduled_time\\\":\\\"07:30\\\"},{\\\"a\\\":\\\"b\\\\\\\\c\\\"}]\"")
            << "[{\"scheduled_time\":\"07:30\"},{\"a\":\"b\\\\c\"}]" << -1;
    }
    void valuesAsWrittenInTheFile()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, asText);
        QFETCH(int, asBoolean);
        const QString path = freshIni();
        {
            // The inner scope closes the file, so its content is complete before the store opens
            // it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // QSettings keeps keys without a group in the [General] section, which is why the test
            // can ask for plain "k".
            file.write("[General]\n" + line + "\n");
        }
        SettingsPreferences store(path, std::make_shared<MemorySecretStore>());
        const QString key = QStringLiteral("k");

        const Read<QString> text = QCoro::waitFor(store.text(key));
        if (asText.isNull()) {
            QVERIFY(text.failed());
        } else {
            QVERIFY2(!text.failed(), qPrintable(text.error));
            QCOMPARE(text.value.value_or(QStringLiteral("<none>")), asText);
        }

        const Read<bool> flag = QCoro::waitFor(store.boolean(key));
        if (asBoolean < 0) {
            QVERIFY(flag.failed());
            QVERIFY(!flag.present());
        } else {
            QVERIFY2(!flag.failed(), qPrintable(flag.error));
            QCOMPARE(flag.value, std::optional<bool>(asBoolean == 1));
        }
    }

    // The file is read on first use: a file that cannot be read fails the very first read.
    void unreadableFileFailsTheFirstRead_data()
    {
        QTest::addColumn<bool>("asBoolean");
        QTest::newRow("text first") << false;
        QTest::newRow("boolean first") << true;
    }
    void unreadableFileFailsTheFirstRead()
    {
        QFETCH(bool, asBoolean);
        const QString path = freshIni();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A stray quoted line with escapes and no section, as a damaged file may hold.
            file.write("me\\\":\\\"[\\\"scheduled_time\\\":\\\"07:30\\\"}]\"\n");
        }
        SettingsPreferences store(path, std::make_shared<MemorySecretStore>());
        const QString key = QStringLiteral("api_data");
        // Each row has a store of its own and makes one read, so whichever kind it is, it is the
        // one that first meets the damaged file.
        const bool failed = asBoolean ? QCoro::waitFor(store.boolean(key)).failed()
                                      : QCoro::waitFor(store.text(key)).failed();
        QVERIFY(failed);
    }

    void booleansAreWrittenAsWords()
    {
        const QString path = freshIni();
        SettingsPreferences store(path, std::make_shared<MemorySecretStore>());
        QVERIFY(QCoro::waitFor(store.setBoolean(QStringLiteral("isProtectionEnabled"), true)));
        QVERIFY(QCoro::waitFor(store.setBoolean(QStringLiteral("other"), false)));
        // Looks at the file's bytes, because a round trip through the store would also succeed
        // with another notation, such as 1 and 0.
        const QByteArray text = fileText(path);
        QVERIFY2(text.contains("isProtectionEnabled=true"), text.constData());
        QVERIFY2(text.contains("other=false"), text.constData());
    }

    // The file holds the account key: only its owner may read it, whether it is new, was
    // left readable by an older version, or is rewritten after a removal.
    void fileIsTheOwnersAlone_data()
    {
        QTest::addColumn<int>("existingMode"); // -1: no file yet
        QTest::addColumn<bool>("remove");
        QTest::newRow("new file") << -1 << false;
        QTest::newRow("readable by all") << 0644 << false;
        QTest::newRow("writable by the group") << 0660 << false;
        QTest::newRow("after a removal") << 0644 << true;
    }
    void fileIsTheOwnersAlone()
    {
        QFETCH(int, existingMode);
        QFETCH(bool, remove);
        const QString path = freshIni();
        // Under this mask a new file would normally get 0666 without 022, that is 0644, so an
        // outcome of 0600 has to come from the store. The mask holds for the whole process and is
        // put back below.
        const mode_t before = ::umask(022);
        if (existingMode >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nemail=old@example.com\n");
            file.close();
            // chmod() is not subject to the mask, which would otherwise take the group's write bit
            // from 0660.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)) == 0);
        }
        SettingsPreferences store(path, std::make_shared<MemorySecretStore>());
        // The removed key is the one written into the file above, so the removal has something to
        // take out and the file changes.
        const bool written = remove
                                 ? QCoro::waitFor(store.remove(QStringLiteral("email")))
                                 : QCoro::waitFor(store.setText(settings::accountKey.name(),
                                                                QStringLiteral("ACCOUNT-KEY-1")));
        QVERIFY(written);
        // A second save checks that the mode holds when the store rewrites its own file.
        QVERIFY(QCoro::waitFor(store.setText(QStringLiteral("email"), QStringLiteral("a@b.c"))));
        ::umask(before);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask leaves out the file type and keeps the permission bits; 0600 is reading and
        // writing for the owner alone.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    void valuesSurviveANewStore()
    {
        const QString path = freshIni();
        {
            // The first store is gone before the second is built, so the values can have come only
            // through the file.
            SettingsPreferences first(path, std::make_shared<MemorySecretStore>());
            QVERIFY(
                QCoro::waitFor(first.setText(QStringLiteral("email"), QStringLiteral("a@b.c"))));
            QVERIFY(QCoro::waitFor(first.setBoolean(QStringLiteral("isProtectionEnabled"), true)));
        }
        SettingsPreferences second(path, std::make_shared<MemorySecretStore>());
        QCOMPARE(QCoro::waitFor(second.text(QStringLiteral("email"))).value,
                 std::optional<QString>(QStringLiteral("a@b.c")));
        QCOMPARE(QCoro::waitFor(second.boolean(QStringLiteral("isProtectionEnabled"))).value,
                 std::optional<bool>(true));
    }

    void writeToUnwritableFileFails()
    {
        // A regular file where the settings folder should be: nothing can be created there.
        const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
        {
            QFile file(blocker);
            // Opening for writing is enough to create the file; it stays empty.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        SettingsPreferences store(blocker + QStringLiteral("/prefs.ini"),
                                  std::make_shared<MemorySecretStore>());
        // An ordinary setting that cannot be saved is reported as a failure, while a token in the
        // same position is kept in memory.
        QVERIFY(!QCoro::waitFor(store.setText(QStringLiteral("email"), QStringLiteral("a@b.c"))));
        QVERIFY(!QCoro::waitFor(store.setBoolean(QStringLiteral("isProtectionEnabled"), true)));
    }

    void tokenLivesInTheSecretStore()
    {
        const QString path = freshIni();
        auto secrets = std::make_shared<MemorySecretStore>();
        SettingsPreferences store(path, secrets);
        QVERIFY(QCoro::waitFor(store.setText(QStringLiteral("email"), QStringLiteral("a@b.c"))));

        QVERIFY(QCoro::waitFor(store.setText(tokenKey, secretToken)));
        QCOMPARE(secrets->entries.value(tokenKey), secretToken);
        QCOMPARE(QCoro::waitFor(store.text(tokenKey)).value, std::optional<QString>(secretToken));
        const QByteArray onDisk = fileText(path);
        // The e-mail was saved first, so an empty text would mean that the searches below had
        // looked at nothing.
        QVERIFY(!onDisk.isEmpty());
        QVERIFY(!onDisk.contains(secretToken.toUtf8()));
        // Not even the key's name may appear in the file.
        QVERIFY(!onDisk.contains("token"));

        QVERIFY(QCoro::waitFor(store.remove(tokenKey)));
        QVERIFY(secrets->entries.isEmpty());
        const Read<QString> gone = QCoro::waitFor(store.text(tokenKey));
        QVERIFY(!gone.present());
        QVERIFY(!gone.failed());
        // Removing again, with nothing stored, is still success.
        QVERIFY(QCoro::waitFor(store.remove(tokenKey)));
        // Memory alone would have satisfied the reads as well; this confirms that the secret store
        // was in use throughout.
        QVERIFY(!store.tokenInMemoryOnly());
    }

    // The token is this process's own: once the store has confirmed a write or a removal,
    // reading it again needs no round trip; before that, and in another process, the store
    // is asked.
    void tokenKnownOnceThisProcessStoredIt()
    {
        auto secrets = std::make_shared<MemorySecretStore>();
        // Put in behind the store's interface, so it does not add to the calls counted below.
        secrets->entries.insert(tokenKey, QStringLiteral("from an earlier run"));
        // The settings as that run left them: it had stored a token.
        const QString path = freshIni();
        // With neither a mark nor an account key the store would not be asked, and the first step
        // would find nothing.
        QVERIFY(setMark(path, "1\n"));
        SettingsPreferences store(path, secrets);
        const struct
        {
            const char* step;
            std::function<void()> act;
            std::optional<QString> read;
            // The running total after the step and its read. It goes 1, 2, 3: the first read asks,
            // then the removal and the write ask once each, and the reads that follow them add
            // nothing.
            int calls;
        } steps[] = {
            {"first read asks", [] {}, QStringLiteral("from an earlier run"), 1},
            {"read after removing", [&] { QVERIFY(QCoro::waitFor(store.remove(tokenKey))); },
             std::nullopt, 2},
            {"read after writing",
             [&] { QVERIFY(QCoro::waitFor(store.setText(tokenKey, secretToken))); }, secretToken,
             3},
        };
        for (const auto& step : steps) {
            step.act();
            QCOMPARE(QCoro::waitFor(store.text(tokenKey)).value, step.read);
            QVERIFY2(secrets->calls == step.calls, step.step);
        }
        // A new object has not stored anything itself, so it asks, which brings the total to 4.
        SettingsPreferences another(path, secrets);
        QCOMPARE(QCoro::waitFor(another.text(tokenKey)).value, std::optional(secretToken));
        QCOMPARE(secrets->calls, 4);
    }

    // The settings say whether the secret store may hold a token of ours; while they say
    // no, removing and reading the token leave the store alone (a start then wakes no
    // keyring). Settings from before the mark count as yes once someone could sign in.
    void storeAskedOnlyWhenItMayHoldOurToken_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("mark"); // null: no mark file
        QTest::addColumn<int>("calls");       // of the store, to remove the token
        const QByteArray account("[General]\naccount_key=acct-1\n");
        QTest::newRow("nothing stored") << QByteArray() << QByteArray() << 0;
        // An account key shows that someone could have signed in before there was a mark, so a
        // token may be waiting; the e-mail in the next row is not enough for that.
        QTest::newRow("account key from before the mark") << account << QByteArray() << 1;
        QTest::newRow("e-mail only from before the mark")
            << QByteArray("[General]\nemail=a@b.c\n") << QByteArray() << 0;
        QTest::newRow("mark set") << QByteArray() << QByteArray("1\n") << 1;
        QTest::newRow("mark clear") << account << QByteArray("0\n") << 0;
        QTest::newRow("mark clear, no newline") << account << QByteArray("0") << 0;
        // What is not a clear no counts as yes. A needless question costs little, while a wrong no
        // would leave a token behind.
        QTest::newRow("mark garbled") << QByteArray() << QByteArray("perhaps") << 1;
        // This QByteArray is empty but not null, so a mark file with nothing in it is made; a null
        // one makes no file.
        QTest::newRow("mark empty") << QByteArray() << QByteArray("") << 1;
    }
    void storeAskedOnlyWhenItMayHoldOurToken()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, mark);
        QFETCH(int, calls);
        auto secrets = std::make_shared<MemorySecretStore>();
        // The store holds a token in every row, also where the settings say no, so its presence
        // afterwards shows whether the store was really asked.
        secrets->entries.insert(tokenKey, QStringLiteral("left by a crash"));
        const QString path = iniWith(settings);
        if (!mark.isNull()) QVERIFY(setMark(path, mark));
        {
            SettingsPreferences store(path, secrets);
            QVERIFY(QCoro::waitFor(store.remove(tokenKey)));
            // Adds no call of its own: after a removal the answer is known, and where the settings
            // say no the store is left alone, though it still holds the entry.
            QVERIFY(!QCoro::waitFor(store.text(tokenKey)).present());
            QCOMPARE(secrets->calls, calls);
            QCOMPARE(secrets->entries.isEmpty(), calls > 0);
        }
        // After a removal the store held, the mark is clear: the next start asks nothing.
        SettingsPreferences next(path, secrets);
        QVERIFY(QCoro::waitFor(next.remove(tokenKey)));
        // The total has not moved, so the second start asked nothing.
        QCOMPARE(secrets->calls, calls);
        // Once asked, or found without a mark or an account key, the mark says no.
        if (calls > 0 || mark.isNull())
            QCOMPARE(fileText(SettingsPreferences::storeMarkPath(path)), "0\n");
        // The settings file itself is left as it was.
        QCOMPARE(fileText(path), settings);
    }

    // The mark reaches the disk before the token reaches the store, so that a crash between
    // the two leaves a start that removes it.
    void markSetBeforeTheTokenIsStored()
    {
        const QString path = freshIni();
        auto secrets = std::make_shared<ObservedSecretStore>();
        // The capture is by reference because the callback is kept inside the object that secrets
        // points to; a copied shared_ptr there would keep that object alive for good.
        secrets->beforeWrite = [&] {
            secrets->markOnDisk = fileText(SettingsPreferences::storeMarkPath(path));
        };
        SettingsPreferences store(path, secrets);
        QVERIFY(QCoro::waitFor(store.setText(tokenKey, secretToken)));
        // This was read while the write was still to come; looking at the file afterwards would
        // not prove the order.
        QCOMPARE(secrets->markOnDisk, "1\n");
        QCOMPARE(secrets->entries.value(tokenKey), secretToken);
        // A later process on the same settings removes it.
        SettingsPreferences next(path, secrets);
        QVERIFY(QCoro::waitFor(next.remove(tokenKey)));
        QVERIFY(secrets->entries.isEmpty());
    }

    // A sign-in that stores a token while a removal is still under way keeps the mark set:
    // the token it stored must still be removed by the next start.
    void writeDuringARemovalKeepsTheMark()
    {
        const QString path = freshIni();
        QVERIFY(setMark(path, "1\n"));
        auto secrets = std::make_shared<ObservedSecretStore>();
        // Leaves time for the whole write below to run while the removal is still waiting for its
        // answer.
        secrets->removeDelay = std::chrono::milliseconds(50);
        SettingsPreferences store(path, secrets);
        // The task starts at once and runs until it has to wait. It is not awaited here, which is
        // what lets the write overlap it.
        auto removing = store.remove(tokenKey);
        QVERIFY(QCoro::waitFor(store.setText(tokenKey, secretToken)));
        // The answer to the older removal must not reset the mark to 0, since the store holds a
        // newer token by then.
        QVERIFY(QCoro::waitFor(std::move(removing)));
        QCOMPARE(fileText(SettingsPreferences::storeMarkPath(path)), "1\n");
        // The store saw the removal first, then the token.
        QCOMPARE(secrets->entries.value(tokenKey), secretToken);
        SettingsPreferences next(path, secrets);
        // The new store asks because the mark still says yes, and so finds the token.
        QCOMPARE(QCoro::waitFor(next.text(tokenKey)).value, std::optional(secretToken));
    }

    void tokenIsNeverABoolean()
    {
        auto secrets = std::make_shared<MemorySecretStore>();
        SettingsPreferences store(freshIni(), secrets);
        QVERIFY(!QCoro::waitFor(store.setBoolean(tokenKey, true)));
        QVERIFY(QCoro::waitFor(store.boolean(tokenKey)).failed());
        // Both calls were turned down before they reached the secret store.
        QCOMPARE(secrets->calls, 0);
    }

    // Runs two stores in this process; the fallback is announced once for both.
    void unavailableSecretStoreKeepsTokenInMemory()
    {
        LogCapture log("tarvik");
        const QString path = freshIni();
        auto secrets = std::make_shared<MemorySecretStore>();
        secrets->available = false;
        SettingsPreferences store(path, secrets);

        // Success is reported although the secret store refused: the token is held, if only for as
        // long as this object lives.
        QVERIFY(QCoro::waitFor(store.setText(tokenKey, secretToken)));
        QVERIFY(store.tokenInMemoryOnly());
        QCOMPARE(QCoro::waitFor(store.text(tokenKey)).value, std::optional<QString>(secretToken));
        // Once fallen back, the store is not asked again.
        QCOMPARE(secrets->calls, 1);
        // The announcement is made once per process, so the count is 1 only if no earlier test has
        // fallen back. The slots run in the order they are declared, and moving this one can break
        // it.
        QCOMPARE(log.count(QStringLiteral("Secret store unavailable")), 1);
        QVERIFY(!log.lines().join('\n').contains(secretToken));
        QVERIFY(!fileText(path).contains(secretToken.toUtf8()));

        QVERIFY(QCoro::waitFor(store.remove(tokenKey)));
        QVERIFY(!QCoro::waitFor(store.text(tokenKey)).present());
        // Still the one call from the first write: the removal and the reads were answered from
        // memory.
        QCOMPARE(secrets->calls, 1);

        // A second store in the same process (whose settings say the store may hold a token,
        // so that it asks) falls back silently.
        const QString anotherIni = freshIni();
        QVERIFY(setMark(anotherIni, "1\n"));
        SettingsPreferences another(anotherIni, secrets);
        QVERIFY(!QCoro::waitFor(another.text(tokenKey)).present());
        QVERIFY(another.tokenInMemoryOnly());
        QCOMPARE(log.count(QStringLiteral("Secret store unavailable")), 1);
    }

    // Without a mark on disk no token goes to the store: it stays in this process's memory.
    // (After the test above, which expects the process's one announcement of a fallback.)
    void unwritableSettingsKeepTheTokenInMemory()
    {
        LogCapture log("tarvik");
        const QString blocker = m_dir.filePath(QStringLiteral("blocks-a-folder"));
        {
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        auto secrets = std::make_shared<MemorySecretStore>();
        // The mark lies beside the settings file, so where the folder cannot exist there can be no
        // mark either.
        SettingsPreferences store(blocker + QStringLiteral("/prefs.ini"), secrets);
        QVERIFY(QCoro::waitFor(store.setText(tokenKey, secretToken)));
        QVERIFY(store.tokenInMemoryOnly());
        QVERIFY(secrets->entries.isEmpty());
        QCOMPARE(QCoro::waitFor(store.text(tokenKey)).value, std::optional(secretToken));
        QVERIFY(!log.lines().join('\n').contains(secretToken));
    }

    // --- the settings table and the typed forms ---

    // The stored names are fixed: files and secret stores of earlier runs hold them.
    void tableKeepsTheStoredNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("fallback");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QVariant>("expectedFallback");
        // A QVariant that holds a null text, not an empty QVariant: it has to equal the one made
        // from fallback().
        const QVariant noText(QString{});
        using namespace settings;
        // One generic helper serves text, boolean and number keys. It streams in what the table
        // says, and the expected values follow at each call.
        auto row = [](const char* what, const auto& key) -> QTestData& {
            return QTest::newRow(what) << key.name() << QVariant(key.fallback());
        };
        // The expected names are spelled out here and not taken from the table, so that a changed
        // name fails the test instead of going unnoticed.
        row("token", token) << "token" << noText;
        row("email", email) << "email" << noText;
        row("account key", accountKey) << "account_key" << noText;
        row("service URL", serviceUrl) << "service_url" << noText;
        row("protection", protectionEnabled) << "isProtectionEnabled" << QVariant(true);
        row("medicine", medicineReminders) << "api_data" << noText;
        row("water", waterReminders) << "waterapi_data" << noText;
        row("exercise", exerciseReminders) << "exerciseapi_data" << noText;
        row("walk", walkReminders) << "walkapi_data" << noText;
        row("request deadline", requestTimeoutMs) << "request_timeout_ms" << QVariant(30000);
        row("clipboard delay", clipboardClearSeconds) << "clipboard_clear_seconds" << QVariant(30);
        row("idle lock", idleLockMinutes) << "idle_lock_minutes" << QVariant(10);
    }
    void tableKeepsTheStoredNames()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, fallback);
        // QTEST compares with the named column of the current row, so the expected values need no
        // fetching.
        QTEST(name, "stored");
        QTEST(fallback, "expectedFallback");
    }

    void typedFormsUseTheStoredNames()
    {
        const QString path = freshIni();
        auto secrets = std::make_shared<MemorySecretStore>();
        SettingsPreferences store(path, secrets);
        // The typed calls must end where the calls by name do: ordinary settings in the file, the
        // token in the secret store.
        QVERIFY(QCoro::waitFor(store.write(settings::protectionEnabled, false)));
        QVERIFY(QCoro::waitFor(store.write(settings::accountKey, QStringLiteral("acct-1"))));
        QVERIFY(QCoro::waitFor(store.write(settings::token, secretToken)));
        const QByteArray onDisk = fileText(path);
        QVERIFY2(onDisk.contains("isProtectionEnabled=false"), onDisk.constData());
        QVERIFY2(onDisk.contains("account_key=acct-1"), onDisk.constData());
        QCOMPARE(secrets->entries.value(QStringLiteral("token")), secretToken);

        QCOMPARE(QCoro::waitFor(store.read(settings::protectionEnabled)).value,
                 std::optional<bool>(false));
        // Written by its typed key and read by its plain name, the value must be the same entry.
        QCOMPARE(QCoro::waitFor(store.text(QStringLiteral("account_key"))).value,
                 std::optional<QString>(QStringLiteral("acct-1")));
        QVERIFY(QCoro::waitFor(store.clear(settings::protectionEnabled)));
        const Read<bool> cleared = QCoro::waitFor(store.read(settings::protectionEnabled));
        QVERIFY(!cleared.present() && !cleared.failed());
        // With nothing stored, the table's fallback applies, here true. A stored false must stay
        // false, as the next line checks, and not be mistaken for a missing value.
        QCOMPARE(settings::protectionEnabled.valueOr(cleared.value), true);
        QCOMPARE(settings::protectionEnabled.valueOr(false), false);
        QVERIFY(QCoro::waitFor(store.clear(settings::token)));
        QVERIFY(secrets->entries.isEmpty());
    }

    // A number is read through the table: parsed and limited once, the same for every
    // reader; what cannot be used reads as nothing stored and is said in the log.
    void numbersReadAsTheTableSays_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored"); // null: nothing stored
        QTest::addColumn<int>("inForce");
        QTest::addColumn<bool>("refused");
        const QString seconds = settings::clipboardClearSeconds.name();
        const QString minutes = settings::idleLockMinutes.name();
        QTest::newRow("nothing stored") << seconds << QString() << 30 << false;
        QTest::newRow("a number") << seconds << u"45"_s << 45 << false;
        QTest::newRow("blanks around") << seconds << u" 12 "_s << 12 << false;
        QTest::newRow("the minimum") << seconds << u"1"_s << 1 << false;
        QTest::newRow("the maximum") << seconds << u"3600"_s << 3600 << false;
        QTest::newRow("above the maximum: the maximum") << seconds << u"3601"_s << 3600 << false;
        // More than a 32-bit int can hold (2147483647), so it must be recognised as a large number
        // before it is cut to 3600.
        QTest::newRow("far above") << seconds << u"9999999999"_s << 3600 << false;
        // Too low is not treated like too high: 3601 becomes 3600, but 0 is refused and the
        // default of 30 applies.
        QTest::newRow("below the minimum") << seconds << u"0"_s << 30 << true;
        QTest::newRow("negative") << seconds << u"-4"_s << 30 << true;
        QTest::newRow("fraction") << seconds << u"2.5"_s << 30 << true;
        QTest::newRow("words") << seconds << u"soon"_s << 30 << true;
        QTest::newRow("empty") << seconds << u""_s << 30 << true;
        // At about 10 to the power of 20 this exceeds 64 bits as well. It is refused like a word
        // and not cut to the maximum.
        QTest::newRow("beyond any number") << seconds << u"99999999999999999999"_s << 30 << true;
        // For the minutes 0 lies within the range, so it is a normal value, is not logged and does
        // not turn into the default of 10.
        QTest::newRow("zero where it means never") << minutes << u"0"_s << 0 << false;
        // A typo must not switch the lock off.
        QTest::newRow("negative minutes keep the default") << minutes << u"-1"_s << 10 << true;
    }
    void numbersReadAsTheTableSays()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(int, inForce);
        QFETCH(bool, refused);
        // The rows use just these two keys, so whatever is not the idle lock's is read by the
        // clipboard entry.
        const settings::Key<int>& number = key == settings::idleLockMinutes.name()
                                               ? settings::idleLockMinutes
                                               : settings::clipboardClearSeconds;
        MemoryPreferences store;
        // The text goes in unchecked, as a hand-edited file could hold it. A null one leaves the
        // key absent, while the "empty" row stores an empty text, which is refused.
        if (!stored.isNull()) store.put(key, stored);
        QStringList lines;
        diag::setSink([&lines](const QString& line) { lines.append(line); });
        const Read<int> read = QCoro::waitFor(store.read(number));
        // The sink refers to the local list, so it is taken off before the first check; a failing
        // check returns at once, and later log lines would go to a list that is gone.
        diag::setSink({});
        QVERIFY(!read.failed());
        // A refused number reads as absent, not as a failure, and valueOr() then supplies the
        // default.
        QCOMPARE(read.present(), !stored.isNull() && !refused);
        QCOMPARE(number.valueOr(read.value), inForce);
        // Only a refused value is logged as ignored; one that is cut to the maximum is not.
        QCOMPARE(lines.filter(u"Setting %1 ignored"_s.arg(key)).size(), refused ? 1 : 0);
    }

    // What a person types is taken only within the range: nothing is cut silently.
    void typedNumbersMustBeInRange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("taken"); // -1: refused
        QTest::newRow("inside") << u"45"_s << 45;
        QTest::newRow("blanks around") << u" 20 "_s << 20;
        QTest::newRow("the maximum") << u"3600"_s << 3600;
        // The same number found in a store counts as 3600; typed, it is turned down.
        QTest::newRow("above the maximum") << u"3601"_s << -1;
        QTest::newRow("below the minimum") << u"0"_s << -1;
        QTest::newRow("words") << u"abc"_s << -1;
    }
    void typedNumbersMustBeInRange()
    {
        QFETCH(QString, typed);
        QFETCH(int, taken);
        // An empty optional becomes -1, which cannot be a taken value because the range begins at
        // 1.
        QCOMPARE(settings::clipboardClearSeconds.fromTyped(typed).value_or(-1), taken);
    }

    // Whoever writes a setting, the store announces it, so that what acts on it (reminder
    // timers, the idle lock) follows without the writer having to remember; a write that
    // failed is not announced.
    void writesAreAnnounced_data() { storeKinds(); }
    void writesAreAnnounced()
    {
        QFETCH(QString, kind);
        auto store = makeStore(kind);
        // The notices object is shared by all stores, so the spy would also hear writes made
        // elsewhere; while it listens, only this test's store is at work.
        QSignalSpy changed(&settingsNotices(), &SettingsNotices::changed);
        QVERIFY(QCoro::waitFor(store->write(settings::walkReminders, u"[]"_s)));
        QVERIFY(QCoro::waitFor(store->write(settings::protectionEnabled, false)));
        QVERIFY(QCoro::waitFor(store->write(settings::idleLockMinutes, 5)));
        QVERIFY(QCoro::waitFor(store->clear(settings::walkReminders)));
        // One name for each of the four calls, in their order. The walk reminders come twice,
        // since clearing a setting is announced as well.
        const QStringList expected{
            settings::walkReminders.name(), settings::protectionEnabled.name(),
            settings::idleLockMinutes.name(), settings::walkReminders.name()};
        QStringList announced;
        for (const QList<QVariant>& signal : changed)
            announced.append(signal.at(0).toString());
        // Comparing the whole list also rules out doubled or additional signals.
        QCOMPARE(announced, expected);
        // A number is stored as its decimal digits.
        QCOMPARE(QCoro::waitFor(store->text(settings::idleLockMinutes.name())).value,
                 std::optional<QString>(u"5"_s));

        // The test has a switch to fail writes only for the store in memory, so the rows for the
        // settings file end here.
        if (auto* memory = dynamic_cast<MemoryPreferences*>(store.get())) {
            changed.clear();
            memory->failWrites(settings::idleLockMinutes.name());
            QVERIFY(!QCoro::waitFor(store->write(settings::idleLockMinutes, 7)));
            QCOMPARE(changed.size(), 0);
        }
    }

    // --- reading the session token ---

    void sessionTokenTellsItsCasesApart_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("readError");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");
        using Status = SessionToken::Status;
        const QString notFound = QStringLiteral("Authentication token not found!");
        QTest::newRow("stored") << std::optional(secretToken) << QString() << int(Status::Found)
                                << secretToken << QString();
        QTest::newRow("none") << std::optional<QString>() << QString() << int(Status::Missing)
                              << QString() << notFound;
        // A token that is present but empty counts as none, with the same status and message as a
        // missing entry.
        QTest::newRow("empty") << std::optional(QString()) << QString() << int(Status::Missing)
                               << QString() << notFound;
        // The token exists but cannot be read. This must not look like a missing one, so it has
        // its own status and passes on the store's error.
        QTest::newRow("store failed")
            << std::optional(secretToken) << QStringLiteral("keyring locked")
            << int(Status::StoreFailed) << QString()
            << QStringLiteral("The secret store could not be read: keyring locked");
    }
    void sessionTokenTellsItsCasesApart()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, readError);
        auto store = std::make_shared<MemoryPreferences>();
        if (stored) store->put(tokenKey, *stored);
        if (!readError.isEmpty()) store->failReads(tokenKey, readError);
        // readSessionToken() takes no argument and finds the store in the registry. The registry
        // is emptied again before the first check, so a failing row leaves nothing to later tests.
        services().provide<PreferencesStore>(store);
        const SessionToken token = QCoro::waitFor(readSessionToken());
        services().clear();
        QTEST(int(token.status), "status");
        // The shorthand must agree with the status in each row, not just where a token was found.
        QCOMPARE(token.found(), token.status == SessionToken::Status::Found);
        QTEST(token.value, "value");
        QCOMPARE(token.error, readError);
        QTEST(token.problem(), "problem");
    }

    // --- the in-memory store's test controls ---

    void memoryReadsCanBeMadeToFail()
    {
        MemoryPreferences store;
        store.put(QStringLiteral("api_data"), QStringLiteral("[]"));
        store.failReads(QStringLiteral("api_data"), QStringLiteral("disk on fire"));
        const Read<QString> read = QCoro::waitFor(store.text(QStringLiteral("api_data")));
        QVERIFY(read.failed());
        QCOMPARE(read.error, QStringLiteral("disk on fire"));
        // The failure belongs to the key, so it strikes whichever type is asked for.
        QVERIFY(QCoro::waitFor(store.boolean(QStringLiteral("api_data"))).failed());
        // Other keys are unaffected; clearing restores the key.
        QVERIFY(!QCoro::waitFor(store.text(QStringLiteral("email"))).failed());
        store.failReads(QStringLiteral("api_data"), QString());
        QCOMPARE(QCoro::waitFor(store.text(QStringLiteral("api_data"))).value,
                 std::optional<QString>(QStringLiteral("[]")));
    }

    void memoryWritesCanBeMadeToFail()
    {
        MemoryPreferences store;
        store.put(tokenKey, QStringLiteral("old"));
        store.failWrites(tokenKey);
        QVERIFY(!QCoro::waitFor(store.setText(tokenKey, QStringLiteral("new"))));
        QVERIFY(!QCoro::waitFor(store.remove(tokenKey)));
        // Looks at the stored value directly: neither the refused write nor the refused removal
        // may have touched it.
        QCOMPARE(store.stored(tokenKey), QVariant(QStringLiteral("old")));
        store.failWrites(tokenKey, false);
        QVERIFY(QCoro::waitFor(store.remove(tokenKey)));
        QVERIFY(!store.contains(tokenKey));
    }

    void memoryOperationsCanBeDelayed()
    {
        MemoryPreferences store;
        store.setDelay(std::chrono::milliseconds(80));
        QElapsedTimer clock;
        clock.start();
        auto task = store.setText(QStringLiteral("email"), QStringLiteral("a@b.c"));
        // The task is held by the delay: it is not finished and the store is unchanged, so the
        // write takes effect after the wait and not before it.
        QVERIFY(!task.isReady());
        QVERIFY(!store.contains(QStringLiteral("email")));
        QVERIFY(QCoro::waitFor(std::move(task)));
        // Coarse Qt timers may be off by 5 per cent, which is 4 of the 80 ms, so a limit of
        // exactly 80 could fail by chance.
        QVERIFY(clock.elapsed() >= 75);
        QVERIFY(store.contains(QStringLiteral("email")));
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "test_preferences.moc"
