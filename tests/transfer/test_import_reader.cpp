// Reading the text formats: CSV as RFC 4180 has it, text in UTF-8 or UTF-16, KeePass XML,
// Bitwarden's JSON and CSV exports, CSV of no known layout and its column mapping; and the
// refusal of hostile files.

#include "transfer/csv_table.h"
#include "transfer/import_reader.h"
#include "transfer/text_decoding.h"
#include "transfer/transfer_crypto.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace transfer;

namespace {

// Sets the zone without moving the clock reading, so a text with no zone mark still comes out as
// UTC instead of the machine's local time.
QDateTime utc(const char* text)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    t.setTimeZone(QTimeZone::utc());
    return t;
}

// The names utf8, utf8-bom and utf16le are matched in turn; any other name falls through to
// big-endian UTF-16, so a misspelt row would silently test that encoding.
QByteArray encoded(const QString& text, const QString& how)
{
    if (how == QLatin1String("utf8")) return text.toUtf8();
    // toUtf8 writes no byte order mark, so its three bytes are put in front by hand.
    if (how == QLatin1String("utf8-bom")) return "\xEF\xBB\xBF" + text.toUtf8();
    // Without the WriteBom flag the encoder emits bare UTF-16, and nothing at the start of the
    // bytes would tell little-endian from big-endian.
    QStringEncoder enc(how == QLatin1String("utf16le") ? QStringConverter::Utf16LE
                                                       : QStringConverter::Utf16BE,
                       QStringConverter::Flag::WriteBom);
    // encode() returns a lazy proxy that refers to the encoder; turning it into a QByteArray here
    // does the work while enc is still alive.
    return enc.encode(text);
}

// Three items: a login that uses nearly everything the format offers, a secure note that is
// expected to be skipped, and a login with no address and a phone number as user name. The first
// password holds a comma and quotes, the characters that need care in the CSV twin below.
const char bitwardenJson[] = R"({
  "encrypted": false,
  "folders": [{"id": "f1", "name": "Social"}],
  "items": [
    {"id": "1", "folderId": "f1", "type": 1, "name": "Forum", "notes": "a note",
     "favorite": false, "creationDate": "2023-04-05T06:07:08.000Z",
     "fields": [{"name": "PIN", "value": "1234", "type": 1}],
     "login": {"uris": [{"match": null, "uri": "https://forum.example.org/"},
                        {"match": null, "uri": "https://m.example.org/"}],
               "username": "jane@example.com", "password": "pw,\"1\"", "totp": "JBSWY3DP"},
     "passwordHistory": [{"lastUsedDate": "2022-01-01T00:00:00.000Z", "password": "old"}]},
    {"id": "2", "folderId": null, "type": 2, "name": "A secure note", "notes": "text",
     "secureNote": {"type": 0}},
    {"id": "3", "folderId": null, "type": 1, "name": "Phone", "notes": null,
     "login": {"uris": [], "username": "+91 9876543210", "password": "x"}}
  ]
})";

// The same three items as the JSON, so one test can check both. Both addresses share one quoted
// cell with a comma between them, the custom fields share one cell with a line break between them,
// and the password's quotes are doubled. This layout has no column for a creation date or for old
// passwords.
const char bitwardenCsv[] =
    "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,"
    "login_totp\r\n"
    "Social,1,login,Forum,\"a note, with a comma\",\"PIN: 1234\nColour: blue\",0,"
    "\"https://forum.example.org/,https://m.example.org/\",jane@example.com,\"pw,\"\"1\"\"\","
    "JBSWY3DP\r\n"
    ",,note,A secure note,text,,0,,,,\r\n"
    ",,login,Phone,,,0,,+91 9876543210,x,\r\n";

// The part of the first item that must come out the same from both exports. Notes, custom fields
// and left-out parts are not set here; readsBitwarden checks them one by one.
SourceEntry forum()
{
    SourceEntry e;
    e.groupPath = {QStringLiteral("Social")};
    e.title = QStringLiteral("Forum");
    e.userName = QStringLiteral("jane@example.com");
    e.password = QStringLiteral("pw,\"1\"");
    e.url = QStringLiteral("https://forum.example.org/");
    return e;
}

} // namespace

class TestImportReader : public QObject
{
    Q_OBJECT

private slots:
    // An empty problem means the text must parse. Rows that name a problem carry an empty Rows{}
    // as a filler, which parsesCsv does not compare.
    void parsesCsv_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QString>("problem");
        using Rows = QList<QStringList>;
        QTest::newRow("plain, CRLF") << "a,b\r\nc,d\r\n" << Rows{{"a", "b"}, {"c", "d"}} << "";
        QTest::newRow("LF, no final break") << "a,b\nc,d" << Rows{{"a", "b"}, {"c", "d"}} << "";
        // One record spread over two lines of text: the comma and the CRLF inside quotes belong to
        // their fields, and each doubled quote becomes a single one.
        QTest::newRow("quoted comma, quote, break")
            << "\"x,y\",\"say \"\"hi\"\"\",\"two\r\nlines\"\n"
            << Rows{{"x,y", "say \"hi\"", "two\r\nlines"}} << "";
        // A lone comma separates two empty fields, and a line holding just a pair of quotes is a
        // record with one empty field. That sets it apart from a blank line, which the next row
        // expects to vanish.
        QTest::newRow("empty fields") << ",\n\"\"\n" << Rows{{"", ""}, {""}} << "";
        QTest::newRow("blank lines skipped") << "a\n\n\nb\n" << Rows{{"a"}, {"b"}} << "";
        QTest::newRow("unclosed quote")
            << "a,\"b\nc" << Rows{} << "Line 2: a quoted field is not closed";
        QTest::newRow("quote inside a field")
            << "a,b\"c\n"
            << Rows{} << "Line 1: a quote inside an unquoted field";
        QTest::newRow("text after a quote") << "\"a\"b\n"
                                            << Rows{} << "Line 1: text after a closing quote";
        // 300 commas make 301 empty fields in one record.
        QTest::newRow("too many columns")
            << QString(300, u',') << Rows{} << "Line 1: too many columns";
    }
    void parsesCsv()
    {
        QFETCH(QString, text);
        QFETCH(QList<QStringList>, rows);
        QFETCH(QString, problem);
        const CsvParse parsed = parseCsv(text);
        QCOMPARE(parsed.problem, problem);
        // Exactly one of the two is present: a table, or a problem that says why there is none.
        QCOMPARE(parsed.table.has_value(), problem.isEmpty());
        if (parsed.table) QCOMPARE(parsed.table->rows, rows);
    }

    void decodesText_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("UTF-8") << "utf8";
        QTest::newRow("UTF-8 with BOM") << "utf8-bom";
        QTest::newRow("UTF-16 LE with BOM") << "utf16le";
        QTest::newRow("UTF-16 BE with BOM") << "utf16be";
    }
    void decodesText()
    {
        QFETCH(QString, how);
        // The accented letters take two bytes in UTF-8, and the emoji takes four there and a
        // surrogate pair in UTF-16. Since the whole text is compared, a byte order mark left at
        // its start would fail too.
        const QString text = QStringLiteral("Grüße, 😀 \"x\"\r\n");
        QCOMPARE(decodeText(encoded(text, how)), std::optional(text));
        // A KeePassXC CSV in the same encoding reads the same.
        const QString csv = QStringLiteral(
            "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
            "\"Last Modified\",\"Created\"\n\"Root\",\"Mäil\",\"a@b.de\",\"p😀\",\"\",\"\",\"\","
            "\"0\",\"2024-01-01T00:00:00Z\",\"2024-01-01T00:00:00Z\"");
        const ReadResult r = readImport(encoded(csv, how), {});
        QCOMPARE(r.format, SourceFormat::keepassCsv);
        QCOMPARE(r.entries.size(), 1);
        QCOMPARE(r.entries.at(0).title, QStringLiteral("Mäil"));
        QVERIFY(r.entries.at(0).password == QStringLiteral("p😀"));
        QCOMPARE(r.entries.at(0).created, utc("2024-01-01T00:00:00Z"));
    }
    void refusesBrokenText()
    {
        // C3 opens a two-byte sequence that the end of the data cuts short. The result is no text
        // at all, not text with a replacement character.
        QCOMPARE(decodeText("ab\xC3"), std::nullopt);
        // The literal is split because "a" is a hex digit and would otherwise be read as part of
        // the \xFE escape. After the two-byte mark a single byte remains, half a UTF-16 unit.
        QCOMPARE(decodeText("\xFF\xFE"
                            "a"),
                 std::nullopt); // odd UTF-16
        // 28 cannot follow C3, and FF occurs nowhere in UTF-8. Bytes that are no text count as an
        // unsupported format here, not as a corrupt file.
        QCOMPARE(readImport("\xC3\x28,\xFF", {}).status, ReadStatus::unsupported);
    }

    void readsBitwarden_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<SourceFormat>("format");
        QTest::newRow("JSON") << QByteArray(bitwardenJson) << SourceFormat::bitwardenJson;
        QTest::newRow("CSV") << QByteArray(bitwardenCsv) << SourceFormat::bitwardenCsv;
    }
    void readsBitwarden()
    {
        QFETCH(QByteArray, file);
        QFETCH(SourceFormat, format);
        const ReadResult r = readImport(file, {});
        QCOMPARE(r.problem, QString());
        QCOMPARE(r.format, format);
        // The secure note is counted as skipped and yields no entry, so the third item of the file
        // is entry 1 below.
        QCOMPARE(r.skipped, 1);
        QCOMPARE(r.entries.size(), 2);
        const SourceEntry& e = r.entries.at(0);
        const SourceEntry want = forum();
        QCOMPARE(e.groupPath, want.groupPath);
        QCOMPARE(e.title, want.title);
        QCOMPARE(e.userName, want.userName);
        QVERIFY(e.password == want.password);
        QCOMPARE(e.url, want.url);
        // Only presence is checked, because the two exports word the note differently.
        QVERIFY(!e.notes.isEmpty());
        // The JSON gives name and value separately; in the CSV they come from splitting the line
        // "PIN: 1234".
        QVERIFY(e.fields.contains(std::pair(QStringLiteral("PIN"), QStringLiteral("1234"))));
        // An entry has one url, which takes the first address. The second is kept as a field named
        // URI.
        QVERIFY(e.fields.contains(
            std::pair(QStringLiteral("URI"), QStringLiteral("https://m.example.org/"))));
        // Notes and custom fields are listed as left out although the entry carries them, so
        // leftOut does not mean that the reader lost the value.
        QVERIFY(e.leftOut.contains(LeftOut::notes));
        QVERIFY(e.leftOut.contains(LeftOut::oneTimePassword));
        QVERIFY(e.leftOut.contains(LeftOut::customFields));
        // The CSV carries neither old passwords nor a creation date, so these two checks apply to
        // the JSON alone.
        if (format == SourceFormat::bitwardenJson) {
            QVERIFY(e.leftOut.contains(LeftOut::history));
            QCOMPARE(e.created, utc("2023-04-05T06:07:08.000Z"));
        }
        QCOMPARE(r.entries.at(1).userName, QStringLiteral("+91 9876543210"));
        // A null folderId and an empty folder cell both mean no group, giving an empty path
        // instead of one with an empty name.
        QVERIFY(r.entries.at(1).groupPath.isEmpty());
    }

    void refusesEncryptedBitwarden()
    {
        const ReadResult r = readImport(R"({"encrypted": true, "encKeyValidation_DO_NOT_EDIT":
            "x", "data": "y"})",
                                        {});
        QCOMPARE(r.status, ReadStatus::unsupported);
        // The format is still reported, though nothing in the file can be read.
        QCOMPARE(r.format, SourceFormat::bitwardenJson);
    }

    void previewsOtherCsvAndAppliesMapping()
    {
        // The semicolon in the first heading is bait: the comma must be chosen as separator, which
        // leaves "Site;ignored" as one cell.
        QByteArray csv = "Site;ignored,Login,Secret,When\r\n";
        // The first arg fills every %1 with i and the second fills %2 with the month, so i = 7
        // gives site7, user7, "p,7" and 2024-08-01. The fixed 0 before the month allows for nine
        // rows at most.
        for (int i = 0; i < 8; ++i)
            csv += QStringLiteral("site%1.example.com,user%1@example.com,\"p,%1\",2024-0%2-01\r\n")
                       .arg(i)
                       .arg(i + 1)
                       .toUtf8();
        const ReadResult preview = readImport(csv, {});
        QCOMPARE(preview.status, ReadStatus::ok);
        QCOMPARE(preview.format, SourceFormat::otherCsv);
        // An unknown layout is no failure: the status is ok, but there are no entries until a
        // mapping is applied.
        QVERIFY(preview.entries.isEmpty());
        QCOMPARE(preview.preview.header, QStringList({"Site;ignored", "Login", "Secret", "When"}));
        // The header is kept apart from the rows, so row 4 is the line made with i = 4, and the
        // preview is cut to its limit although the file has eight lines.
        QCOMPARE(preview.preview.rows.size(), csvPreviewRows);
        QCOMPARE(preview.preview.rows.at(4).at(2), QStringLiteral("p,4"));

        // One field per column, in file order. The whole file is passed again, so all eight rows
        // become entries, not just those previewed.
        const ReadResult mapped = applyColumnMapping(
            csv, {CsvField::url, CsvField::userName, CsvField::password, CsvField::expires});
        QCOMPARE(mapped.status, ReadStatus::ok);
        QCOMPARE(mapped.entries.size(), 8);
        const SourceEntry& e = mapped.entries.at(7);
        QCOMPARE(e.url, QStringLiteral("site7.example.com"));
        QCOMPARE(e.userName, QStringLiteral("user7@example.com"));
        QVERIFY(e.password == QLatin1String("p,7"));
        QVERIFY(e.expires.has_value());
        QCOMPARE(e.expires->date(), QDate(2024, 8, 1));
        // No column was mapped to the creation date. It is a plain QDateTime, so absence shows as
        // an invalid date, where expires is an optional.
        QVERIFY(!mapped.entries.at(0).created.isValid());
    }

    void readsKeePassXml()
    {
        // The inner group has the same UUID as RecycleBinUUID, so its entry must be dropped. The
        // kept entry has an escaped ampersand, an expiry time that is switched off, tags and an
        // attachment.
        const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<KeePassFile><Meta><RecycleBinEnabled>True</RecycleBinEnabled>
<RecycleBinUUID>AAAAAAAAAAAAAAAAAAAAAg==</RecycleBinUUID></Meta>
<Root><Group><UUID>AAAAAAAAAAAAAAAAAAAAAQ==</UUID><Name>Root</Name>
<Entry><Times><CreationTime>2020-01-02T03:04:05Z</CreationTime>
<ExpiryTime>2030-01-01T00:00:00Z</ExpiryTime><Expires>False</Expires></Times>
<Tags>a;b</Tags><String><Key>Title</Key><Value>Kept &amp; shown</Value></String>
<String><Key>Password</Key><Value ProtectInMemory="True">pw</Value></String>
<Binary><Key>scan.pdf</Key><Value Ref="0"/></Binary></Entry>
<Group><UUID>AAAAAAAAAAAAAAAAAAAAAg==</UUID><Name>Recycle Bin</Name>
<Entry><String><Key>Title</Key><Value>Deleted</Value></String></Entry></Group>
</Group></Root></KeePassFile>)";
        const ReadResult r = readImport(xml, {});
        QCOMPARE(r.problem, QString());
        QCOMPARE(r.format, SourceFormat::keepassXml);
        QCOMPARE(r.entries.size(), 1);
        const SourceEntry& e = r.entries.at(0);
        QCOMPARE(e.title, QStringLiteral("Kept & shown"));
        QCOMPARE(e.groupPath, QStringList{QStringLiteral("Root")});
        QCOMPARE(e.created, utc("2020-01-02T03:04:05Z"));
        // ExpiryTime holds a date, but Expires is False, and the flag decides.
        QVERIFY(!e.expires.has_value());
        // Compared as a whole, so the order counts and nothing else may be listed. The extra
        // parentheses keep the preprocessor from splitting the macro's arguments at the comma
        // inside the braces.
        QCOMPARE(e.leftOut, (QList<LeftOut>{LeftOut::tags, LeftOut::attachments}));
    }

    void refusesHostileFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<ReadStatus>("status");
        QTest::addColumn<QString>("problem");
        // The message names the declaration itself, so the refusal does not depend on what the
        // entities would expand to. The QByteArray wrapper is needed because Qt Test stores a bare
        // literal as a QString, which does not fit the file column.
        QTest::newRow("XML entity declaration")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE KeePassFile [<!ENTITY a "
                          "\"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><KeePassFile><Root>&b;"
                          "</Root></KeePassFile>")
            << ReadStatus::refused
            << "The XML declares a document type, which a password export never does";
        QTest::newRow("XML external entity")
            << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE KeePassFile [<!ENTITY x SYSTEM "
                          "\"file:///etc/passwd\">]><KeePassFile>&x;</KeePassFile>")
            << ReadStatus::refused
            << "The XML declares a document type, which a password export never does";
        // The groups are also left unclosed. Expecting refused and not corrupt means the depth
        // limit must strike before the parser reaches the missing end; the JSON row below works
        // the same way.
        QTest::newRow("XML nested too deeply")
            << "<KeePassFile>" + QByteArray("<Group>").repeated(100) << ReadStatus::refused
            << "The XML nests too deeply";
        QTest::newRow("JSON nested too deeply")
            << "{\"items\":" + QByteArray("[").repeated(5000) << ReadStatus::refused
            << "The JSON nests too deeply";
        QTest::newRow("XML cut off") << QByteArray("<KeePassFile><Root><Group><Name>x")
                                     << ReadStatus::corrupt << "The XML is damaged at line 1";
        // The stray closing brace is the twelfth character, counting from one.
        QTest::newRow("JSON damaged") << QByteArray("{\"items\": [}") << ReadStatus::corrupt
                                      << "The JSON is damaged at character 12";
        // One byte over the limit. A run of one letter matches no format, so refused instead of
        // unsupported shows that the size is checked first.
        QTest::newRow("too large") << QByteArray(limits::maxFileBytes + 1, 'a')
                                   << ReadStatus::refused << "The file is larger than 64 MiB";
        // Plain text could pass for a CSV with a single column; it must be turned away and not
        // offered for column mapping.
        QTest::newRow("one column of text")
            << QByteArray("just some text\nnothing else\n") << ReadStatus::unsupported
            << "The file is in none of the formats that can be imported";
    }
    void refusesHostileFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(ReadStatus, status);
        QFETCH(QString, problem);
        const ReadResult r = readImport(file, {});
        QCOMPARE(r.problem, problem);
        QCOMPARE(r.status, status);
        // A file that fails must not hand over the entries read before the fault.
        QVERIFY(r.entries.isEmpty());
    }

    void readsFromDisk()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("export.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bitwardenJson);
        // Closing flushes the buffered bytes, so the reader that opens the path next sees the
        // complete file.
        file.close();
        const ReadResult r = readImportFile(path, {});
        QCOMPARE(r.format, SourceFormat::bitwardenJson);
        QCOMPARE(r.entries.size(), 2);
        const ReadResult missing = readImportFile(dir.filePath(QStringLiteral("none")), {});
        // A path that cannot be opened shares the corrupt status; the problem text tells the two
        // apart.
        QCOMPARE(missing.status, ReadStatus::corrupt);
        QCOMPARE(missing.problem, QStringLiteral("The file cannot be read"));
    }

    // A small gzip stream that unpacks to far more than allowed is cut off at the bound.
    void stopsDecompressionBombs()
    {
        const QByteArray bomb = crypto::gzip(QByteArray(8 * 1024 * 1024, '\0'));
        // Confirms that the input really is small, at least 128 times smaller than the 8 MiB it
        // unpacks to.
        QVERIFY(bomb.size() < 64 * 1024);
        crypto::InflateError error = crypto::InflateError::none;
        QCOMPARE(crypto::gunzip(bomb, 1024 * 1024, &error), std::nullopt);
        QCOMPARE(error, crypto::InflateError::tooLarge);
        // A bound equal to the unpacked size is still allowed, and a successful call sets error
        // back to none.
        const std::optional<QByteArray> whole = crypto::gunzip(bomb, 8 * 1024 * 1024, &error);
        QCOMPARE(error, crypto::InflateError::none);
        // value_or turns a failed unpacking into size 0, which fails the comparison instead of
        // throwing.
        QCOMPARE(whole.value_or(QByteArray()).size(), 8 * 1024 * 1024);
        // Half a stream under a 16 MiB bound, twice the full size, so the bound cannot be the
        // cause: a cut stream must be reported as corrupt.
        QCOMPARE(crypto::gunzip(bomb.left(bomb.size() / 2), 1 << 24, &error), std::nullopt);
        QCOMPARE(error, crypto::InflateError::corrupt);
    }
};

// Runs under QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestImportReader)
#include "test_import_reader.moc"
