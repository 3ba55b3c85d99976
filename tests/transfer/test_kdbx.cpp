// KeePass databases: read from files that keepassxc-cli makes (KDBX 4 and 3.1, every kind
// of key file), refused when the key is wrong or the file damaged or hostile, and written
// so that keepassxc-cli opens them with the same fields.

#include "transfer/export_writer.h"
#include "transfer/import_reader.h"
#include "transfer/kdbx_format.h"
#include "transfer/transfer_crypto.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace transfer;

namespace {

// The non-ASCII character makes the tests depend on the password being encoded as UTF-8 on both
// sides.
const QString password = QStringLiteral("correct horse ✓");

QDateTime utc(const char* text)
{
    // setTimeZone keeps the clock reading and replaces only the zone, so the text must already be
    // in UTC; one with another offset would end up as a different instant.
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    t.setTimeZone(QTimeZone::utc());
    return t;
}

// The two entries every fixture holds. The first has a history whose protected password
// comes before the second entry's in the inner stream, so a reader that loses its place in
// the stream gets the second password wrong.
QList<SourceEntry> fixtureEntries()
{
    SourceEntry mail;
    mail.groupPath = {QStringLiteral("Root")};
    mail.title = QStringLiteral("Mail");
    mail.userName = QStringLiteral("jane@example.com");
    mail.password = QStringLiteral("s3cret, \"quoted\"");
    mail.url = QStringLiteral("https://www.example.com/login");
    mail.notes = QStringLiteral("first line\nsecond line");
    mail.created = utc("2024-03-01T10:00:00Z");
    mail.expires = utc("2027-01-02T03:04:05Z");
    mail.fields = {{QStringLiteral("Extra"), QStringLiteral("x")}};
    // What the reader has to report for this entry: the Extra string, the notes, the otp string
    // and the history in fixtureXml each account for one value.
    mail.leftOut = {LeftOut::customFields, LeftOut::notes, LeftOut::oneTimePassword,
                    LeftOut::history};

    SourceEntry phone;
    phone.groupPath = {QStringLiteral("Root"), QStringLiteral("Work")};
    phone.title = QStringLiteral("Phone login");
    phone.userName = QStringLiteral("+44 7700 900123");
    phone.password = QStringLiteral("pä§s wörd");
    // No expiry is expected, although the XML gives this entry an ExpiryTime, because its Expires
    // flag is False.
    phone.created = utc("2023-05-06T07:08:09Z");
    return {mail, phone};
}

QString timesXml(const char* created, const char* expiry, bool expires)
{
    // All values go into one arg() call, which fills the placeholders in a single pass, so %1 can
    // serve four elements.
    return QStringLiteral("<Times><LastModificationTime>%1</LastModificationTime>"
                          "<CreationTime>%1</CreationTime><LastAccessTime>%1</LastAccessTime>"
                          "<ExpiryTime>%2</ExpiryTime><Expires>%3</Expires>"
                          "<UsageCount>0</UsageCount><LocationChanged>%1</LocationChanged></Times>")
        .arg(QLatin1String(created), QLatin1String(expiry),
             expires ? QStringLiteral("True") : QStringLiteral("False"));
}

QString stringXml(const QString& key, const QString& value, bool protect = false)
{
    // Escaping is needed for values such as the quoted password. The single arg() call also means
    // that a percent sign inside a value is never taken for a placeholder.
    return QStringLiteral("<String><Key>%1</Key><Value%3>%2</Value></String>")
        .arg(key.toHtmlEscaped(), value.toHtmlEscaped(),
             protect ? QStringLiteral(" ProtectInMemory=\"True\"") : QString());
}

// A KeePass XML document for keepassxc-cli import. Custom data on an entry makes
// KeePassXC save it as KDBX 4; without it, KDBX 3.1.
QByteArray fixtureXml(bool kdbx4)
{
    // fixtureEntries describes what must be read from this document; change the two together.
    // Entry order matters as well, since compareEntries goes by position: Mail in the root group
    // first, then Phone login in Work.
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<KeePassFile><Meta>"
        "<Generator>test</Generator><MemoryProtection><ProtectPassword>True</ProtectPassword>"
        "</MemoryProtection><RecycleBinEnabled>False</RecycleBinEnabled></Meta><Root><Group>"
        "<UUID>AAAAAAAAAAAAAAAAAAAAAQ==</UUID><Name>Root</Name>");
    xml += timesXml("2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", false);
    xml += QStringLiteral("<Entry><UUID>AAAAAAAAAAAAAAAAAAAAAg==</UUID><IconID>0</IconID>");
    xml += timesXml("2024-03-01T10:00:00Z", "2027-01-02T03:04:05Z", true);
    if (kdbx4)
        xml += QStringLiteral("<CustomData><Item><Key>k</Key><Value>v</Value></Item></CustomData>");
    xml += stringXml(QStringLiteral("Title"), QStringLiteral("Mail"));
    xml += stringXml(QStringLiteral("UserName"), QStringLiteral("jane@example.com"));
    xml += stringXml(QStringLiteral("Password"), QStringLiteral("s3cret, \"quoted\""), true);
    xml += stringXml(QStringLiteral("URL"), QStringLiteral("https://www.example.com/login"));
    xml += stringXml(QStringLiteral("Notes"), QStringLiteral("first line\nsecond line"));
    xml += stringXml(QStringLiteral("Extra"), QStringLiteral("x"));
    xml += stringXml(QStringLiteral("otp"), QStringLiteral("otpauth://totp/x?secret=JBSWY3DP"));
    // The old version repeats the UUID of the entry that contains it. It must not come out as an
    // entry of its own, only as LeftOut::history.
    xml += QStringLiteral("<History><Entry><UUID>AAAAAAAAAAAAAAAAAAAAAg==</UUID>");
    xml += timesXml("2024-03-01T10:00:00Z", "2024-03-01T10:00:00Z", false);
    xml += stringXml(QStringLiteral("Title"), QStringLiteral("Mail"));
    xml += stringXml(QStringLiteral("Password"), QStringLiteral("older password"), true);
    xml += QStringLiteral("</Entry></History></Entry>");
    xml += QStringLiteral("<Group><UUID>AAAAAAAAAAAAAAAAAAAAAw==</UUID><Name>Work</Name>");
    xml += timesXml("2024-01-01T00:00:00Z", "2024-01-01T00:00:00Z", false);
    xml += QStringLiteral("<Entry><UUID>AAAAAAAAAAAAAAAAAAAABA==</UUID><IconID>0</IconID>");
    xml += timesXml("2023-05-06T07:08:09Z", "2023-05-06T07:08:09Z", false);
    xml += stringXml(QStringLiteral("Title"), QStringLiteral("Phone login"));
    xml += stringXml(QStringLiteral("UserName"), QStringLiteral("+44 7700 900123"));
    xml += stringXml(QStringLiteral("Password"), QStringLiteral("pä§s wörd"), true);
    xml += QStringLiteral("</Entry></Group></Group><DeletedObjects/></Root></KeePassFile>\n");
    return xml.toUtf8();
}

// xml2, xml1, binary32 and hex64 wrap the same 32-byte key in different forms; `other` is a file
// with no key structure, and `none` means that no file is used.
enum class KeyKind { none, xml2, xml1, binary32, hex64, other };

// The content is the same on every call, so a test can write the file for keepassxc-cli and later
// hand equal bytes to readImport. Callers check for `none` themselves, since an empty result would
// otherwise look like an empty key file.
QByteArray keyFileContent(KeyKind kind)
{
    const QByteArray key =
        QByteArray::fromHex("0123456789abcdef00112233445566778899aabbccddeeff0f1e2d3c4b5a6978");
    switch (kind) {
    case KeyKind::none:
        return {};
    case KeyKind::xml2: {
        QByteArray hex = key.toHex().toUpper();
        QByteArray grouped;
        // The 64 hex digits become eight groups of eight with seven spaces between them; the
        // condition drops the space after the last group.
        for (int i = 0; i < hex.size(); i += 8)
            grouped += hex.mid(i, 8) + (i + 8 < hex.size() ? " " : "");
        // A version 2.0 key file carries the first four bytes of the key's SHA-256 as eight hex
        // digits, which lets a reader notice a mistyped key.
        const QByteArray hash = crypto::sha256(key).left(4).toHex().toUpper();
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KeyFile>\n<Meta>\n"
               "<Version>2.0</Version>\n</Meta>\n<Key>\n<Data Hash=\"" +
               hash + "\">\n" + grouped + "\n</Data>\n</Key>\n</KeyFile>\n";
    }
    case KeyKind::xml1:
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KeyFile><Meta><Version>1.00</Version>"
               "</Meta><Key><Data>" +
               key.toBase64() + "</Data></Key></KeyFile>\n";
    // KeePass tells the next two forms by size: exactly 32 bytes are the key itself, and 64 hex
    // digits are decoded to it.
    case KeyKind::binary32:
        return key;
    case KeyKind::hex64:
        return key.toHex();
    case KeyKind::other:
        // 34 characters five times make 170 bytes, which is neither 32 nor 64, so the file counts
        // as a key only through the hash of its whole content.
        return QByteArray("any file at all can be a key file\n").repeated(5);
    }
    return {};
}

} // namespace

// initTestCase makes three databases once, and the tests on wrong keys and damage reuse their
// bytes. Tests that alter a database work on a copy, so the order in which they run does not
// matter.
class TestKdbx : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Found by initTestCase; cli() cannot start anything before that.
    QString _cli;

    QString path(const QString& name) const { return _dir.filePath(name); }

    // Runs keepassxc-cli with `input` on its standard input; its standard output.
    QByteArray cli(const QStringList& args, const QByteArray& input)
    {
        QProcess p;
        p.start(_cli, args);
        // A program that does not start gives an empty result, the same as one that prints
        // nothing; callers judge by the output or by the file they expected.
        if (!p.waitForStarted(10000)) return {};
        p.write(input);
        // Ends the input, so a prompt beyond the supplied lines meets end of file instead of
        // waiting for more.
        p.closeWriteChannel();
        p.waitForFinished(60000);
        // Never the error text itself: it could echo the database's secrets.
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            qWarning("keepassxc-cli %s failed with %d", qPrintable(args.value(0)), p.exitCode());
        return p.readAllStandardOutput();
    }

    // A database made by keepassxc-cli from the fixture XML.
    QByteArray makeDatabase(const QString& name, bool kdbx4, bool withPassword, KeyKind key)
    {
        // The XML, key and database files share `name` as their stem, so every call needs a
        // different one.
        const QString xmlPath = path(name + QStringLiteral(".xml"));
        QFile xml(xmlPath);
        if (!xml.open(QIODevice::WriteOnly)) return {};
        xml.write(fixtureXml(kdbx4));
        // Closing flushes the content to disk before another process reads it.
        xml.close();
        QStringList args{QStringLiteral("import"), QStringLiteral("-q")};
        QByteArray input;
        if (withPassword) {
            args << QStringLiteral("-p");
            // Setting a new password asks for it and then for its repetition, hence two lines.
            // Opening an existing database takes one, as `pw` in writesWhatKeePassXCOpens.
            input = (password + u'\n' + password + u'\n').toUtf8();
        }
        if (key != KeyKind::none) {
            const QString keyPath = path(name + QStringLiteral(".key"));
            QFile k(keyPath);
            if (!k.open(QIODevice::WriteOnly)) return {};
            k.write(keyFileContent(key));
            k.close();
            args << QStringLiteral("--set-key-file") << keyPath;
        }
        const QString dbPath = path(name + QStringLiteral(".kdbx"));
        args << xmlPath << dbPath;
        cli(args, input);
        // The output of the import is ignored: if it failed there is no database to open, and the
        // caller receives an empty array.
        QFile db(dbPath);
        return db.open(QIODevice::ReadOnly) ? db.readAll() : QByteArray();
    }

    static void compareEntries(const QList<SourceEntry>& got, const QList<SourceEntry>& want)
    {
        // The check macros return from this helper only, so the calling test runs on after a
        // mismatch, already marked as failed. Returning here on unequal sizes keeps the loop from
        // indexing past the end of `want`.
        QCOMPARE(got.size(), want.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            const SourceEntry& g = got.at(i);
            const SourceEntry& w = want.at(i);
            QCOMPARE(g.groupPath, w.groupPath);
            QCOMPARE(g.title, w.title);
            QCOMPARE(g.userName, w.userName);
            // QCOMPARE would print both values on a mismatch; this form keeps the passwords out of
            // the test log.
            QVERIFY2(g.password == w.password, "the password differs");
            QCOMPARE(g.url, w.url);
            QCOMPARE(g.notes, w.notes);
            QCOMPARE(g.created, w.created);
            // Must come before the next line: it returns when only one side has an expiry, so
            // `*g.expires` is read only when both are set.
            QCOMPARE(g.expires.has_value(), w.expires.has_value());
            if (w.expires) QCOMPARE(*g.expires, *w.expires);
            QCOMPARE(g.fields, w.fields);
            QCOMPARE(g.leftOut, w.leftOut);
        }
    }

    QByteArray _v4;  // KDBX 4, password only
    QByteArray _v3;  // KDBX 3.1, password only
    QByteArray _v4k; // KDBX 4, password and key file

private slots:
    void initTestCase()
    {
        // Qt Test calls this function before all the others and runs none of them if it fails, so
        // they can rely on the tool and the three databases.
        QVERIFY(_dir.isValid());
        _cli = QStandardPaths::findExecutable(QStringLiteral("keepassxc-cli"));
        QVERIFY2(!_cli.isEmpty(), "keepassxc-cli is missing; scripts/deps.sh installs it");
        _v4 = makeDatabase(QStringLiteral("v4"), true, true, KeyKind::none);
        _v3 = makeDatabase(QStringLiteral("v3"), false, true, KeyKind::none);
        _v4k = makeDatabase(QStringLiteral("v4k"), true, true, KeyKind::xml2);
        QVERIFY(!_v4.isEmpty() && !_v3.isEmpty() && !_v4k.isEmpty());
    }

    void readsDatabasesOfKeePassXC_data()
    {
        QTest::addColumn<bool>("kdbx4");
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<KeyKind>("key");
        // Each KeyKind occurs at least once, and both formats are read with and without a key
        // file. Two rows use a key file alone, where the password must contribute nothing to the
        // key.
        QTest::newRow("KDBX 4, password") << true << true << KeyKind::none;
        QTest::newRow("KDBX 3.1, password") << false << true << KeyKind::none;
        QTest::newRow("KDBX 4, password and XML 2.0 key file") << true << true << KeyKind::xml2;
        QTest::newRow("KDBX 4, XML 1.0 key file alone") << true << false << KeyKind::xml1;
        QTest::newRow("KDBX 3.1, password and 32-byte key file")
            << false << true << KeyKind::binary32;
        QTest::newRow("KDBX 4, hex key file alone") << true << false << KeyKind::hex64;
        QTest::newRow("KDBX 3.1, password and any other file") << false << true << KeyKind::other;
    }
    void readsDatabasesOfKeePassXC()
    {
        QFETCH(bool, kdbx4);
        QFETCH(bool, withPassword);
        QFETCH(KeyKind, key);
        // The row's name becomes the file stem, for example "KDBX_4__password". The names must
        // stay distinct within their first 40 characters, or two rows would share files.
        const QByteArray db = makeDatabase(QString::fromLatin1(QTest::currentDataTag())
                                               .left(40)
                                               .replace(u' ', u'_')
                                               .replace(u',', u'_'),
                                           kdbx4, withPassword, key);
        QVERIFY(!db.isEmpty());
        DatabaseKey k;
        // Without a password the field stays unset instead of empty: an empty password still
        // counts as a part of a KeePass key, an absent one does not.
        if (withPassword) k.password = password;
        if (key != KeyKind::none) k.keyFile = keyFileContent(key);
        const ReadResult r = readImport(db, k);
        // Checked before the status so that a failure shows the reader's own message.
        QCOMPARE(r.problem, QString());
        QCOMPARE(r.status, ReadStatus::ok);
        QCOMPARE(r.format, kdbx4 ? SourceFormat::kdbx4 : SourceFormat::kdbx3);
        compareEntries(r.entries, fixtureEntries());
    }

    void refusesTheWrongKey_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<std::optional<QString>>("typed");
        QTest::addColumn<std::optional<QByteArray>>("keyFile");
        QTest::addColumn<ReadStatus>("status");
        // The rows need values of exactly the column types, so the optionals are made here; a bare
        // QString would not match the column.
        const std::optional<QByteArray> noFile;
        const std::optional<QString> right = password;
        const std::optional<QString> wrong = QStringLiteral("wrong");
        QTest::newRow("KDBX 4, wrong password") << "v4" << wrong << noFile << ReadStatus::wrongKey;
        QTest::newRow("KDBX 3.1, wrong password")
            << "v3" << wrong << noFile << ReadStatus::wrongKey;
        // A correct password without its key file is still wrongKey. The reader cannot tell which
        // part is at fault; keyNeeded is for the case where neither was given.
        QTest::newRow("KDBX 4, key file missing")
            << "v4k" << right << noFile << ReadStatus::wrongKey;
        QTest::newRow("KDBX 4, wrong key file")
            << "v4k" << right << std::optional(keyFileContent(KeyKind::other))
            << ReadStatus::wrongKey;
        // An unneeded key file changes the combined key, so the right password does not help.
        QTest::newRow("KDBX 4, key file where none is used")
            << "v4" << right << std::optional(keyFileContent(KeyKind::xml2))
            << ReadStatus::wrongKey;
        QTest::newRow("KDBX 4, nothing given")
            << "v4" << std::optional<QString>() << noFile << ReadStatus::keyNeeded;
    }
    void refusesTheWrongKey()
    {
        QFETCH(QString, database);
        QFETCH(std::optional<QString>, typed);
        QFETCH(std::optional<QByteArray>, keyFile);
        QFETCH(ReadStatus, status);
        // Names other than "v4" and "v3" select _v4k. All the operands are members of one type, so
        // this binds to the member without a copy.
        const QByteArray& db = database == QLatin1String("v4")   ? _v4
                               : database == QLatin1String("v3") ? _v3
                                                                 : _v4k;
        const ReadResult r = readImport(db, DatabaseKey{typed, keyFile});
        QCOMPARE(r.status, status);
        QVERIFY(r.entries.isEmpty());
        // The message is the same whichever part was wrong. The keyNeeded row is checked by status
        // alone.
        if (status == ReadStatus::wrongKey)
            QCOMPARE(r.problem,
                     QStringLiteral("The password or key file does not open this database"));
    }

    void namesTheDamage_data()
    {
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("cutAt"); // negative: from the end
        // 0 in cutAt means no cut and -1 in flipAt means no change. Values of flipAt below -1
        // count from the end, so the very last byte cannot be chosen.
        QTest::addColumn<int>("flipAt");
        QTest::addColumn<QString>("problem");
        QTest::newRow("KDBX 4 cut inside the header")
            << "v4" << 40 << -1 << "The file ends inside its header";
        QTest::newRow("KDBX 3.1 cut inside the header")
            << "v3" << 40 << -1 << "The file ends inside its header";
        // A KDBX 4 file ends with an empty block of 36 bytes, a 32-byte HMAC and a 4-byte size.
        // Dropping 20 leaves 16 of them, so block 0 is whole and the damage lies in block 1.
        QTest::newRow("KDBX 4 cut inside the data")
            << "v4" << -20 << -1 << "The file is cut off in data block 1";
        QTest::newRow("KDBX 3.1 cut off") << "v3" << -5 << -1 << "The file is cut off";
        // Removing 16 bytes leaves whole cipher blocks, so the length looks right and the loss
        // appears only later; removing 5 leaves a broken block, hence the different message.
        QTest::newRow("KDBX 3.1 cut at a cipher block")
            << "v3" << -16 << -1 << "The file is cut off or damaged";
        // The master seed is part of the key computation, so a reader that tried the key first
        // would blame the password. The expected message requires the header to be checked before
        // the key.
        QTest::newRow("KDBX 4 master seed changed")
            << "v4" << 0 << 60 << "The database header is damaged";
        // The 60th byte from the end lies 24 bytes ahead of the closing 36-byte block, inside the
        // data of block 0.
        QTest::newRow("KDBX 4 data byte changed") << "v4" << 0 << -60 << "Data block 0 is damaged";
        // Byte 10 is the low byte of the major version, which is 4; flipping its top bit gives 4 +
        // 128 = 132.
        QTest::newRow("not a database version")
            << "v4" << 0 << 10 << "KeePass database version 132 is not supported";
    }
    void namesTheDamage()
    {
        QFETCH(QString, database);
        QFETCH(int, cutAt);
        QFETCH(int, flipAt);
        QFETCH(QString, problem);
        // A copy, which detaches when it is changed, so _v4 and _v3 stay intact for the other
        // rows.
        QByteArray db = database == QLatin1String("v4") ? _v4 : _v3;
        if (cutAt > 0) db.truncate(cutAt);
        if (cutAt < 0) db.chop(-cutAt);
        if (flipAt >= 0) db[flipAt] = char(db.at(flipAt) ^ 0x80);
        if (flipAt < -1) db[db.size() + flipAt] = char(db.at(db.size() + flipAt) ^ 0x01);
        // The password is the right one in every row, so wrongKey would be a wrong diagnosis.
        const ReadResult r = readImport(db, DatabaseKey{password, std::nullopt});
        QCOMPARE(r.problem, problem);
        QVERIFY(r.status == ReadStatus::corrupt || r.status == ReadStatus::unsupported);
        QVERIFY(r.entries.isEmpty());
    }

    // Key derivation settings past the bounds are refused before any work is done.
    void refusesCostlyKeyDerivation_data()
    {
        QTest::addColumn<QString>("what");
        // The letters are the parameter names used in the file. "R" selects the KDBX 3.1 branch
        // below; the other three are searched for in a KDBX 4 header.
        QTest::newRow("AES-KDF rounds") << "R";
        QTest::newRow("Argon2 memory") << "M";
        QTest::newRow("Argon2 passes") << "I";
        QTest::newRow("Argon2 lanes") << "P";
    }
    void refusesCostlyKeyDerivation()
    {
        QFETCH(QString, what);
        QByteArray db;
        if (what == QLatin1String("R")) {
            db = _v3;
            // KDBX 3.1 header: field 6 holds the rounds; every field is id, 16-bit size, data.
            qsizetype at = 12;
            while (at + 3 <= db.size() && quint8(db.at(at)) != 6)
                at += 3 + qFromLittleEndian<quint16>(db.constData() + at + 1);
            // Three bytes of id and size plus the 64-bit count make 11. This also fails when the
            // loop ran off the end without finding field 6.
            QVERIFY(at + 11 <= db.size());
            qToLittleEndian<quint64>(limits::maxAesKdfRounds + 1, db.data() + at + 3);
        } else {
            // The writer is used here with an empty vault and a low cost, so only the one setting
            // raised below is out of bounds.
            KdbxWriteOptions small;
            small.memoryKiB = 1024;
            small.iterations = 2;
            db = writeKdbx({}, password, small);
            // The variant dictionary entry: type, 32-bit key size, key, 32-bit size, value.
            const QByteArray name = what.toLatin1();
            // Matching both sizes along with the letter avoids hitting the same letter elsewhere
            // in the file. Lanes are a 32-bit value, memory and passes are 64-bit, hence 4 or 8.
            const qsizetype at =
                db.indexOf(kdbx::u32le(1) + name + kdbx::u32le(what == QLatin1String("P") ? 4 : 8));
            QVERIFY(at > 0);
            // Skips the 4-byte key size, the one-letter key and the 4-byte value size, so the
            // value starts at `at` + 9.
            const qsizetype value = at + 4 + 1 + 4;
            if (what == QLatin1String("M"))
                qToLittleEndian<quint64>((limits::maxArgon2MemoryKiB + 1) * 1024,
                                         db.data() + value);
            else if (what == QLatin1String("I"))
                qToLittleEndian<quint64>(limits::maxArgon2Iterations + 1, db.data() + value);
            else
                qToLittleEndian<quint32>(limits::maxArgon2Parallelism + 1, db.data() + value);
        }
        QElapsedTimer timer;
        timer.start();
        const ReadResult r = readImport(db, DatabaseKey{password, std::nullopt});
        QCOMPARE(r.status, ReadStatus::refused);
        QCOMPARE(r.problem,
                 QStringLiteral("The database asks for more key derivation work than is allowed"));
        // A reader that started deriving with such settings and gave up later could pass the
        // checks above; the time limit is there to catch that.
        QVERIFY(timer.elapsed() < 2000);
    }

    // What the writer makes, keepassxc-cli opens, with every field in place; and what
    // KeePassXC then saves back (keeping Argon2 and the cipher), the reader opens.
    void writesWhatKeePassXCOpens_data()
    {
        QTest::addColumn<KdbxWriteOptions::Cipher>("cipher");
        QTest::addColumn<crypto::Argon2Type>("argon2");
        // Two rows cover both ciphers and both Argon2 types, paired and not in every combination.
        QTest::newRow("AES-256, Argon2id")
            << KdbxWriteOptions::Cipher::aes256 << crypto::Argon2Type::id;
        QTest::newRow("ChaCha20, Argon2d")
            << KdbxWriteOptions::Cipher::chacha20 << crypto::Argon2Type::d;
    }
    void writesWhatKeePassXCOpens()
    {
        QFETCH(KdbxWriteOptions::Cipher, cipher);
        QFETCH(crypto::Argon2Type, argon2);
        CredentialRecord a;
        a.name = QStringLiteral("Work mail");
        a.email = QStringLiteral("jane@example.com");
        // Quotes, a comma, a line break and non-ASCII letters in one value put the escaping of
        // both the XML and the CSV export to the test.
        a.password = QStringLiteral("pä§s, \"x\"\nline");
        a.createdDate = utc("2024-02-03T04:05:06Z");
        a.nextReminderDate = utc("2027-06-07T08:09:10Z");
        CredentialRecord b;
        b.name = QStringLiteral("Shop");
        b.phone = QStringLiteral("+447700900123");
        b.password = QStringLiteral("hunter2");
        b.createdDate = utc("2023-01-01T00:00:00Z");
        // The website record has a credential with an email and a reminder and one with a phone
        // number and none. The PIN record has no credentials: its value is the secret.
        const QList<VaultRecord> records{
            {ContactType::website, QStringLiteral("example.com"), {a, b}, {}},
            {ContactType::pcPin, QStringLiteral("4711"), {}, {}},
        };
        KdbxWriteOptions options;
        options.cipher = cipher;
        options.argon2 = argon2;
        options.memoryKiB = 2048;
        options.iterations = 2;
        const QByteArray db = writeKdbx(records, password, options);
        // The cipher's number keeps the files of the two rows apart.
        const QString dbPath = path(QStringLiteral("written-%1.kdbx").arg(int(cipher)));
        QVERIFY(savePrivateFile(dbPath, db));
        // Qt reports the owner's rights and those of the current user separately, so both pairs
        // are expected. Exact equality also rules out access for group and others.
        QCOMPARE(QFile::permissions(dbPath), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);

        // keepassxc-cli's own exports, read back: every field as written.
        const QByteArray pw = (password + u'\n').toUtf8();
        SourceEntry ea;
        ea.groupPath = {QStringLiteral("Vault"), QStringLiteral("Website")};
        ea.title = a.name;
        ea.userName = a.email;
        ea.password = a.password;
        ea.url = QStringLiteral("https://example.com");
        ea.created = a.createdDate;
        ea.expires = a.nextReminderDate;
        // The copy keeps the group and the URL, which come from the shared record; everything that
        // belongs to the credential is replaced, and the expiry is cleared.
        SourceEntry eb = ea;
        eb.title = b.name;
        eb.userName = b.phone;
        eb.password = b.password;
        eb.created = b.createdDate;
        eb.expires.reset();
        // The writer turns a record without credentials into an entry titled after its kind, with
        // the value as the password and no user name.
        SourceEntry ep;
        ep.groupPath = {QStringLiteral("Vault"), QStringLiteral("PC Pin")};
        ep.title = QStringLiteral("PC Pin");
        ep.password = QStringLiteral("4711");
        // Read straight back: the same entries.
        const ReadResult direct = readImport(db, DatabaseKey{password, std::nullopt});
        QCOMPARE(direct.problem, QString());
        QCOMPARE(direct.format, SourceFormat::kdbx4);
        QCOMPARE(direct.entries.size(), 3);
        // The PIN record has no date of its own, so the expected value is taken from this first
        // reading. The comparisons with the XML and CSV exports then check that KeePassXC sees the
        // same time.
        ep.created = direct.entries.at(2).created; // the time of writing
        compareEntries(direct.entries, {ea, eb, ep});

        const QByteArray xml = cli({QStringLiteral("export"), QStringLiteral("-q"),
                                    QStringLiteral("-f"), QStringLiteral("xml"), dbPath},
                                   pw);
        // No key and no hint of the format are passed: the reader has to recognise the export from
        // its bytes, which the format check below confirms.
        ReadResult fromXml = readImport(xml, {});
        QCOMPARE(fromXml.status, ReadStatus::ok);
        QCOMPARE(fromXml.format, SourceFormat::keepassXml);
        QCOMPARE(fromXml.entries.size(), 3);
        QVERIFY(ep.created.isValid());
        compareEntries(fromXml.entries, {ea, eb, ep});

        const QByteArray csv = cli({QStringLiteral("export"), QStringLiteral("-q"),
                                    QStringLiteral("-f"), QStringLiteral("csv"), dbPath},
                                   pw);
        ReadResult fromCsv = readImport(csv, {});
        QCOMPARE(fromCsv.status, ReadStatus::ok);
        QCOMPARE(fromCsv.format, SourceFormat::keepassCsv);
        // Only for this comparison; the database still holds the date, so it is put back before
        // the last one.
        ea.expires.reset(); // the CSV has no expiry
        compareEntries(fromCsv.entries, {ea, eb, ep});

        const QByteArray shown =
            cli({QStringLiteral("show"), QStringLiteral("-q"), QStringLiteral("-s"),
                 QStringLiteral("-a"), QStringLiteral("Password"), dbPath,
                 QStringLiteral("/Website/Shop")},
                pw);
        // Trimming removes the line break that the tool prints after the value. The entry's path
        // starts below the root group, so "Vault" is not part of it.
        QVERIFY2(shown.trimmed() == "hunter2", "keepassxc-cli shows another password");

        // KeePassXC adds an entry and saves the database with its own writer.
        cli({QStringLiteral("add"), QStringLiteral("-q"), QStringLiteral("-u"),
             QStringLiteral("added@example.com"), dbPath, QStringLiteral("/Website/Added")},
            pw);
        // The tool has rewritten the file at dbPath, so it is read again from disk; `db` still
        // holds what the writer made.
        QFile saved(dbPath);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const ReadResult reread = readImport(saved.readAll(), DatabaseKey{password, {}});
        QCOMPARE(reread.problem, QString());
        QCOMPARE(reread.format, SourceFormat::kdbx4);
        QCOMPARE(reread.entries.size(), 4);
        // The new entry follows the two already in Website and so takes index 2, which moves the
        // PIN from 2 to 3. Had the add failed, the count of 4 would not hold.
        QCOMPARE(reread.entries.at(2).title, QStringLiteral("Added"));
        QCOMPARE(reread.entries.at(2).userName, QStringLiteral("added@example.com"));
        ea.expires = a.nextReminderDate;
        compareEntries(reread.entries.mid(0, 2), {ea, eb});
        QVERIFY2(reread.entries.at(3).password == QLatin1String("4711"), "the PIN differs");
    }

    // The KeePassXC CSV that the export writes reads back as the same entries.
    void csvExportRoundTrip()
    {
        // No reminder date is set, because this CSV has no column to carry it. The title and the
        // password contain the characters that force quoting: comma, quote and line break.
        CredentialRecord c;
        c.name = QStringLiteral("Bank, \"main\"");
        c.email = QStringLiteral("jane@example.com");
        c.password = QStringLiteral("multi\nline, \"pw\"");
        c.createdDate = utc("2022-02-02T02:02:02Z");
        const QByteArray csv = writeKeePassCsv({{ContactType::email, c.email, {c}, {}}});
        const ReadResult r = readImport(csv, {});
        QCOMPARE(r.status, ReadStatus::ok);
        QCOMPARE(r.format, SourceFormat::keepassCsv);
        SourceEntry e;
        // The group is named after the record's kind, and the URL stays empty because only the
        // website record in these tests gets one.
        e.groupPath = {QStringLiteral("Vault"), QStringLiteral("Email")};
        e.title = c.name;
        e.userName = c.email;
        e.password = c.password;
        e.created = c.createdDate;
        compareEntries(r.entries, {e});
    }
};

QTEST_GUILESS_MAIN(TestKdbx)
#include "test_kdbx.moc"
