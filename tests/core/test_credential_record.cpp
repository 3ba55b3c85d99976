// The credential record: mapping of list items, decoding of passwords, reading and
// showing dates.

#include "core/credential_record.h"

#include <QDateTime>
#include <QObject>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using vault::Json;

namespace {

// The moment passed to the mapper as the current time. Rows without a usable creation date expect
// it back as 10/01/2026, so changing it means changing those rows too.
const QDateTime fixedNow(QDate(2026, 1, 10), QTime(9, 30), Qt::LocalTime);
// Stands for an optional without a value, so that a missing id or date can be told from an empty
// string in the string columns.
const QString absent = u"<absent>"_s;

QString shown(const std::optional<QDateTime>& value)
{
    return value ? credentials::_formatDate(*value) : absent;
}

} // namespace

// The data rows hold JSON or date text next to the expected display text. The test functions pass
// them to the credentials functions with a fixed time and a fixed fallback vault id, so that the
// mapping results do not depend on the day of the run.
class CredentialRecordTest : public QObject
{
    Q_OBJECT

private slots:
    void mapping_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("vaultId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("created");
        QTest::addColumn<QString>("next");

        QTest::newRow("all keys")
            << uR"({"id":7,"vault_id":"9","name":"Ann","phone_number":"+4912345678",
            "email":"a@b.io","password":"aGVsbG8=","created_date":"2024-02-03",
            "expiration_date":"2025-03-05"})"_s
            << u"7"_s << u"9"_s << u"Ann"_s << u"+4912345678"_s << u"a@b.io"_s << u"hello"_s
            << u"03/02/2024"_s << u"05/03/2025"_s;
        // This and the following rows leave out most keys and so show the defaults: the vault id
        // is the "V" passed in, text fields are empty, the creation date is the passed time and
        // the reminder date is absent.
        QTest::newRow("id before credential_id")
            << uR"({"id":"a1","credential_id":"c2"})"_s << u"a1"_s << u"V"_s << QString()
            << QString() << QString() << QString() << u"10/01/2026"_s << absent;
        QTest::newRow("credential_id alone")
            << uR"({"credential_id":42})"_s << u"42"_s << u"V"_s << QString() << QString()
            << QString() << QString() << u"10/01/2026"_s << absent;
        // A JSON null counts as a missing key, so the next key is tried.
        QTest::newRow("null id falls to credential_id")
            << uR"({"id":null,"credential_id":"c2"})"_s << u"c2"_s << u"V"_s << QString()
            << QString() << QString() << QString() << u"10/01/2026"_s << absent;
        QTest::newRow("neither id")
            << uR"({"name":"x"})"_s << absent << u"V"_s << u"x"_s << QString() << QString()
            << QString() << u"10/01/2026"_s << absent;
        // Numbers are turned into text: 12 becomes "12" and 5 becomes "5".
        QTest::newRow("numeric vault and name")
            << uR"({"vault_id":12,"name":5,"phone":"123"})"_s << absent << u"12"_s << u"5"_s
            << u"123"_s << QString() << QString() << u"10/01/2026"_s << absent;
        QTest::newRow("phone_number before phone")
            << uR"({"phone_number":"111","phone":"222"})"_s << absent << u"V"_s << QString()
            << u"111"_s << QString() << QString() << u"10/01/2026"_s << absent;
        // The key is chosen by presence before its text is parsed. "soon" is present, so
        // createdDate is not looked at, and the failed parse gives the passed time instead of
        // 01/01/2024.
        QTest::newRow("invalid created_date wins over valid createdDate")
            << uR"({"created_date":"soon","createdDate":"2024-01-01"})"_s << absent << u"V"_s
            << QString() << QString() << QString() << QString() << u"10/01/2026"_s << absent;
        QTest::newRow("createdDate when created_date is null")
            << uR"({"created_date":null,"createdDate":"2024-01-01T08:00:00"})"_s << absent << u"V"_s
            << QString() << QString() << QString() << QString() << u"01/01/2024"_s << absent;
        // The same rule holds for the reminder date, but a failed parse leaves it absent, as there
        // is no default to put in its place.
        QTest::newRow("invalid expiration_date does not fall back")
            << uR"({"expiration_date":"never","nextReminderDate":"2025-01-01"})"_s << absent
            << u"V"_s << QString() << QString() << QString() << QString() << u"10/01/2026"_s
            << absent;
        QTest::newRow("nextReminderDate")
            << uR"({"nextReminderDate":"2025-07-08"})"_s << absent << u"V"_s << QString()
            << QString() << QString() << QString() << u"10/01/2026"_s << u"08/07/2025"_s;
        // 01:00 at +05:30 is 19:30 UTC on the day before, so the date shown is 4 March. The result
        // stays in UTC and does not depend on the time zone of the machine.
        QTest::newRow("offset east of UTC early in the day")
            << uR"({"expiration_date":"2025-03-05T01:00:00+05:30"})"_s << absent << u"V"_s
            << QString() << QString() << QString() << QString() << u"10/01/2026"_s
            << u"04/03/2025"_s;
        QTest::newRow("password not base64 kept")
            << uR"({"password":"plain pass"})"_s << absent << u"V"_s << QString() << QString()
            << QString() << u"plain pass"_s << u"10/01/2026"_s << absent;
    }
    void mapping()
    {
        QFETCH(QString, item);
        const Json json = Json::parse(item.toStdString());
        // "V" is the vault id used when the item carries none. The rows that expect V in the
        // vaultId column rely on it.
        const CredentialRecord r = credentials::_mapApiCredential(json, u"V"_s, fixedNow);
        QFETCH(QString, id);
        QCOMPARE(r.id.value_or(absent), id);
        QTEST(r.vaultId, "vaultId");
        QTEST(r.name, "name");
        QTEST(r.phone, "phone");
        QTEST(r.email, "email");
        QTEST(r.password, "password");
        QVERIFY(r.createdDate.isValid());
        QTEST(credentials::_formatDate(r.createdDate), "created");
        QTEST(shown(r.nextReminderDate), "next");
        // Every mapped record must have a nonzero local key, including those whose item has no id.
        QVERIFY(r.localKey != 0);
    }

    void mappingGivesEachRecordItsOwnKey()
    {
        const Json item = Json::parse(R"({"name":"same"})");
        // Both calls map the same item, so the key cannot be derived from the content. Two records
        // that look alike and have no id can still be told apart by it.
        QVERIFY(credentials::_mapApiCredential(item, u"V"_s, fixedNow).localKey !=
                credentials::_mapApiCredential(item, u"V"_s, fixedNow).localKey);
    }

    void pcPinDecoded()
    {
        const Json item = Json::parse(R"({"pc_pin":"MTIzNA=="})");
        QCOMPARE(credentials::_mapApiCredential(item, u"V"_s, fixedNow).pcPin, u"1234"_s);
    }

    void decodeBase64_data()
    {
        // This column holds JSON source, which is why the strings carry their own quotes inside
        // the raw literal. It lets null and a bare number be rows as well.
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ascii") << uR"("aGVsbG8=")"_s << u"hello"_s;
        QTest::newRow("utf-8") << uR"("cMOkc3N3w7ZyZA==")"_s << u"pässwörd"_s;
        // The four characters decode to the bytes 3F 3F 3E, with - in the place of + from the
        // standard alphabet. The escaped question mark is an ordinary one and keeps the literal
        // from being read as a trigraph.
        QTest::newRow("url-safe") << uR"("Pz8-")"_s << u"?\?>"_s;
        QTest::newRow("standard +") << uR"("Pz8+")"_s << u"?\?>"_s;
        // The bytes are 20 78 20 20. Blanks at either end belong to the password and must not be
        // trimmed.
        QTest::newRow("inner blank kept") << uR"("IHggIA==")"_s << u" x  "_s;
        QTest::newRow("not base64") << uR"("not base64!")"_s << u"not base64!"_s;
        QTest::newRow("length not a multiple of four") << uR"("abc")"_s << u"abc"_s;
        // This is valid base64 for the bytes FF FE, which cannot be UTF-8, so the original text is
        // kept.
        QTest::newRow("not utf-8") << uR"("//4=")"_s << u"//4="_s;
        QTest::newRow("empty") << uR"("")"_s << QString();
        QTest::newRow("null") << u"null"_s << QString();
        // The number becomes the text "1234", which is also valid base64, for D7 6D F8. D7 needs a
        // continuation byte and 6D is none, so the decoded form is dropped and the digits stay.
        QTest::newRow("number decodes to non-utf-8") << u"1234"_s << u"1234"_s;
    }
    void decodeBase64()
    {
        QFETCH(QString, json);
        const Json value = Json::parse(json.toStdString());
        // A JSON null is passed on as a null pointer, so that row takes the same path as a missing
        // key.
        QTEST(credentials::_decodeBase64(value.is_null() ? nullptr : &value), "expected");
    }

    void decodeAbsent() { QCOMPARE(credentials::_decodeBase64(nullptr), QString()); }

    void tryParseDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Tells whether the result is in UTC: true for text with Z or an offset, false for text
        // without a zone. Rows that fail to parse carry a value that is not checked.
        QTest::addColumn<bool>("utc");
        QTest::newRow("date") << u"2025-03-05"_s << u"05/03/2025"_s << false;
        QTest::newRow("date and time T") << u"2025-03-05T10:20:30"_s << u"05/03/2025"_s << false;
        QTest::newRow("blank separator") << u"2025-03-05 23:59"_s << u"05/03/2025"_s << false;
        QTest::newRow("fraction and Z")
            << u"2025-03-05T10:20:30.123456Z"_s << u"05/03/2025"_s << true;
        QTest::newRow("offset east") << u"2025-03-05T01:00:00+05:30"_s << u"04/03/2025"_s << true;
        // 23:30 at -02:00 is 01:30 UTC on the next day, so a western offset can move the date
        // forward.
        QTest::newRow("offset west late")
            << u"2025-03-05T23:30:00-02:00"_s << u"06/03/2025"_s << true;
        // 03:00 minus four hours is 23:00 UTC on 4 March. This row and the next give the same
        // offset in its shorter spellings.
        QTest::newRow("offset without colon")
            << u"2025-03-05T03:00:00+0400"_s << u"04/03/2025"_s << true;
        QTest::newRow("offset hours only")
            << u"2025-03-05T03:00:00+04"_s << u"04/03/2025"_s << true;
        // The year is printed without leading zeros, while day and month keep two digits.
        QTest::newRow("small year not filled") << u"0999-01-02"_s << u"02/01/999"_s << false;
        // Values out of range make the parse fail. They do not roll over into the next month or
        // day.
        QTest::newRow("month 13") << u"2025-13-01"_s << absent << false;
        QTest::newRow("30 February") << u"2025-02-30"_s << absent << false;
        QTest::newRow("hour 25") << u"2025-03-05T25:00:00"_s << absent << false;
        QTest::newRow("day first") << u"05/03/2025"_s << absent << false;
        QTest::newRow("word") << u"yesterday"_s << absent << false;
        QTest::newRow("empty") << QString() << absent << false;
        // The whole text has to match, so a valid date at the start is not enough.
        QTest::newRow("trailing text") << u"2025-03-05x"_s << absent << false;
    }
    void tryParseDate()
    {
        QFETCH(QString, text);
        QFETCH(bool, utc);
        const std::optional<QDateTime> parsed = credentials::_tryParseDate(text);
        QTEST(shown(parsed), "expected");
        if (parsed) QCOMPARE(parsed->timeSpec() == Qt::UTC, utc);
    }

    void tryParseDateOfJson()
    {
        QVERIFY(!credentials::_tryParseDate(nullptr));
        const Json number = 20250305;
        // Only JSON strings are parsed. The number is refused although its digits would read as a
        // date.
        QVERIFY(!credentials::_tryParseDate(&number));
        const Json text = "2025-03-05T12:00:00Z";
        QCOMPARE(*credentials::_tryParseDate(&text),
                 QDateTime(QDate(2025, 3, 5), QTime(12, 0), Qt::UTC));
    }

    void formatDateUsesOwnFields()
    {
        // A value late in the UTC day shows a conversion to local time: at any zone from +01:00
        // eastwards it would print 06/03/2025.
        const QDateTime utc(QDate(2025, 3, 5), QTime(23, 0), Qt::UTC);
        QCOMPARE(credentials::_formatDate(utc), u"05/03/2025"_s);
        QCOMPARE(credentials::_formatDate(QDate(2025, 12, 31)), u"31/12/2025"_s);
    }

    void passwordMarks_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("marks");
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("ascii") << u"secret1"_s << 7;
        QTest::newRow("accented") << u"pässwörd"_s << 8;
        // QString counts UTF-16 units. The emoji takes a surrogate pair, so with the letter a
        // there are three marks for two visible characters.
        QTest::newRow("outside the BMP counts two units") << u"a😀"_s << 3;
    }
    void passwordMarks()
    {
        QFETCH(QString, password);
        QFETCH(int, marks);
        const QString shownMarks = credentials::passwordMarks(password);
        QCOMPARE(shownMarks.size(), marks);
        // Size and count being equal means that the text consists of bullets alone and no
        // character of the password shows through.
        QCOMPARE(shownMarks.count(QChar(0x2022)), marks);
    }
};

QTEST_GUILESS_MAIN(CredentialRecordTest)
#include "test_credential_record.moc"
