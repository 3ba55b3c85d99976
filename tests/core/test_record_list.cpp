// The record list read from the list reply: the fast reader takes the usual replies and
// gives exactly what the general path (judge, then mapping) gives; every other reply goes
// the general way, with that path's texts. A large vault's reply stays well within its
// CPU budget.

#include "core/vault_list.h"
#include "cpu_time.h"
#include "reference_list.h"

#include <QTest>

#include <malloc.h>

using namespace Qt::StringLiterals;
using vault::Outcome;
using vault::RecordList;

namespace {

// Reads one reply through the fast reader, the general path and the function that chooses between
// them, flattens each result to text with describe and requires the texts to match. Rows state
// whether the fast reader should accept the reply and how many records come out, so agreement on a
// wrong result fails as well. Other slots pin the failure messages, the sharing of equal texts,
// and the CPU time and heap of a large list. Every read gets this same fixed time, so results of
// separate calls can be compared.
const QDateTime now(QDate(2026, 1, 2), QTime(3, 4, 5));

// Turns a list into text: the outcome and message first, then one line per record. Two lists count
// as equal only as far as this text shows, so a new field of ContactEntry must be added here or
// the paths could differ in it unnoticed.
QString describe(const RecordList& list)
{
    QStringList lines{QString::number(int(list.verdict.outcome)) + u' ' + list.verdict.message};
    for (const ContactEntry& e : list.entries)
        lines.append(e.id + u'|' + QString::number(int(e.type)) + u'|' + e.value + u'|' +
                     (e.isValid ? u"valid"_s : u"invalid"_s) + u'|' +
                     QString::fromStdString(e.extraDetails.dump()) + u'|' +
                     e.updatedAt.toString(Qt::ISODateWithMs));
    return lines.join(u'\n');
}

// Gives depth arrays inside one another, so nested(2) is [[]]. Callers add the levels of whatever
// they wrap around it.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Bytes of the heap in use now (small blocks and mapped large ones).
double heapInUseMb()
{
    // The 2 in mallinfo2 matters: its fields are size_t, where the older mallinfo has int fields
    // that wrap on large heaps. It is a glibc call, so this test is tied to that library.
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1 << 20);
}

} // namespace

class TestRecordList : public QObject
{
    Q_OBJECT

private slots:
    void bothPathsAgree_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("quick"); // the fast reader takes it
        // Counts what the general path yields, so it can be above 0 in a row where quick is false:
        // the fast reader declines some replies that are still valid.
        QTest::addColumn<int>("records");
        const QByteArray json = "application/json";
        // Wraps items in a successful reply. This adds two levels of nesting, the outer object and
        // the data array, and each item object is the third.
        const auto list = [](const QByteArray& items) {
            return R"({"success":"1","data":[)" + items + "]}";
        };
        QTest::newRow("as the service sends it")
            << 200 << json << testsupport::referenceVaultList(40) << true << 40;
        // The charset decides here, not the media type: UTF-8 is recognised in capitals and under
        // text/plain.
        QTest::newRow("utf-8 named") << 200 << QByteArray("text/plain; charset=UTF-8")
                                     << testsupport::referenceVaultList(3) << true << 3;
        QTest::newRow("empty list") << 200 << json << list("") << true << 0;
        // A missing, null, empty or differently spelled category drops no record: all nine items
        // come back, and describe checks that both paths give each the same type.
        QTest::newRow("every kind word")
            << 200 << json
            << list(R"({"id":1,"category":"email","title":"a"},{"id":2,"category":"website",)"
                    R"("title":"b"},{"id":3,"category":"pc_pin","title":"c"},{"id":4,)"
                    R"("category":"pcPin","title":"d"},{"id":5,"category":"pincode","title":"e"},)"
                    R"({"id":6,"category":"Email","title":"f"},{"id":7,"title":"g"},{"id":8,)"
                    R"("category":null,"title":null},{"id":9,"category":"","title":""})")
            << true << 9;
        // Text, number, boolean, null and empty codes all stay on the fast path, even on a record
        // that is not a phone. An array as the code, further down, does not.
        QTest::newRow("dialling codes of each kind")
            << 200 << json
            << list(R"({"id":1,"category":"phone","title":"98","phone_pincode":"+91"},)"
                    R"({"id":2,"category":"phone","title":"98","phone_pincode":91},)"
                    R"({"id":3,"category":"phone","title":"98","phone_pincode":true},)"
                    R"({"id":4,"category":"phone","title":"98","phone_pincode":null},)"
                    R"({"id":5,"category":"email","title":"a@b.io","phone_pincode":"+1"},)"
                    R"({"id":6,"category":"sms","title":"98","phone_pincode":""})")
            << true << 6;
        // The two long numbers are the limits of 64-bit integers: 2^64 - 1 unsigned and -2^63
        // signed. One more than the upper limit appears below, where the fast reader declines.
        QTest::newRow("ids of each kind")
            << 200 << json
            << list(R"({"id":"a/1","title":"x"},{"id":-7,"title":"x"},{"id":null,"title":"x"},)"
                    R"({"title":"x"},{"id":18446744073709551615,"title":"x"},)"
                    R"({"id":-9223372036854775808,"title":"x"},{"id":false,"title":"x"},)"
                    R"({"id":-0,"title":"x"})")
            << true << 8;
        QTest::newRow("extra fields of each kind")
            << 200 << json
            << list(R"({"id":1,"title":"x","entity_id":7,"created_at":true},)"
                    R"({"id":2,"title":"x","created_at":"2025-01-01T00:00:00Z","entity_id":"e"},)"
                    R"({"id":3,"title":"x","entity_id":null})")
            << true << 3;
        // If the first value counted, success would be "0" and data null, and the reply would be a
        // refusal. By the last values it holds one record with id 2, title "second" and category
        // "website".
        QTest::newRow("a key given twice counts by its last value")
            << 200 << json
            << QByteArray(R"({"success":"0","data":null,"success":"1","data":[{"id":1,)"
                          R"("title":"first","title":"second","id":2,"category":"email",)"
                          R"("category":"website"}]})")
            << true << 1;
        QTest::newRow("escapes, NUL, emoji, other scripts")
            << 200 << json
            << list(R"({"id":"\u0031","category":"\u0065mail","tit\u006ce":"caf\u00e9 \/ \"q\"",)"
                    R"("entity_id":"\ud83d\ude00"},{"id":2,"title":"a\u0000b \u00df \u0130 )"
                    "\xf0\x9f\x94\x91 \xd0\x96\"}")
            << true << 2;
        QTest::newRow("other members of every kind are read past")
            << 200 << json
            << QByteArray(R"({"message":{"a":[1,2.5,{"b":null}]},"status":[true,false],)"
                          R"("success":"1","data":[{"id":1,"title":"x","note":[1e5,-0.0]}]})")
            << true << 1;
        // Outer object, data array and item make three levels, and 61 more reach 64, the deepest
        // the fast reader takes. The next row adds one.
        QTest::newRow("nested 64 deep")
            << 200 << json << list(R"({"id":1,"title":"x","deep":)" + nested(61) + "}") << true
            << 1;

        // The general path words these.
        QTest::newRow("nested 65 deep")
            << 200 << json << list(R"({"id":1,"title":"x","deep":)" + nested(62) + "}") << false
            << 0;
        // One title of the wrong type fails the whole list; the bad record is not skipped to save
        // the others.
        QTest::newRow("numeric title")
            << 200 << json << list(R"({"id":1,"category":"phone","title":5})") << false << 0;
        QTest::newRow("object category")
            << 200 << json << list(R"({"id":1,"category":{},"title":"x"})") << false << 0;
        QTest::newRow("item not an object") << 200 << json << list(R"("x")") << false << 0;
        // The general path accepts this id and gives one record; the fast reader only hands the
        // reply over.
        QTest::newRow("fractional id")
            << 200 << json << list(R"({"id":1.5,"title":"x"})") << false << 1;
        QTest::newRow("integer beyond 64 bits")
            << 200 << json << list(R"({"id":18446744073709551616,"title":"x"})") << false << 1;
        QTest::newRow("object entity id")
            << 200 << json << list(R"({"id":1,"title":"x","entity_id":{"a":1}})") << false << 1;
        QTest::newRow("array code")
            << 200 << json << list(R"({"id":1,"category":"phone","title":"x","phone_pincode":[1]})")
            << false << 1;
        QTest::newRow("success as a number")
            << 200 << json << QByteArray(R"({"success":1,"data":[]})") << false << 0;
        QTest::newRow("null data")
            << 200 << json << QByteArray(R"({"success":"1","data":null})") << false << 0;
        QTest::newRow("data an object")
            << 200 << json << QByteArray(R"({"success":"1","data":{}})") << false << 0;
        QTest::newRow("refusal with message")
            << 200 << json << QByteArray(R"({"success":"0","message":"Vault locked"})") << false
            << 0;
        // The body is a good empty list, so the status alone must turn the fast reader away.
        QTest::newRow("server error") << 500 << json << list("") << false << 0;
        QTest::newRow("not JSON") << 200 << json << QByteArray("<html>") << false << 0;
        QTest::newRow("empty body") << 200 << json << QByteArray() << false << 0;
        QTest::newRow("trailing bytes") << 200 << json << list("") + " x" << false << 0;
        QTest::newRow("byte order mark") << 200 << json << "\xef\xbb\xbf" + list("") << false << 0;
        // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte.
        QTest::newRow("invalid utf-8")
            << 200 << json << list("{\"id\":1,\"title\":\"\xc3\x28\"}") << false << 0;
        QTest::newRow("lone surrogate escape")
            << 200 << json << list(R"({"id":1,"title":"\ud800"})") << false << 0;
        // In this ordinary literal \t becomes a real tab byte, which JSON allows inside a string
        // only as an escape.
        QTest::newRow("control character")
            << 200 << json << list("{\"id\":1,\"title\":\"a\tb\"}") << false << 0;
        // A member that no record needs is still read whole: the fast reader must not skip
        // past a fault that the general parser refuses.
        QTest::newRow("malformed literal in an unread member")
            << 200 << json << list(R"({"id":1,"title":"x","note":tru})") << false << 0;
        QTest::newRow("leading zero in an unread member")
            << 200 << json << QByteArray(R"({"message":01,"success":"1","data":[]})") << false << 0;
        QTest::newRow("bad escape deep in an unread member")
            << 200 << json << list(R"({"id":1,"title":"x","note":[{"a":["\q"]}]})") << false << 0;
        QTest::newRow("lone surrogate in an unread key")
            << 200 << json << list(R"({"id":1,"title":"x","\udc00":1})") << false << 0;
        QTest::newRow("missing member after a comma")
            << 200 << json << list(R"({"id":1,"title":"x",})") << false << 0;
        // The last data counts, so the record already read from the first one must be discarded,
        // giving 0 records.
        QTest::newRow("second data not a list")
            << 200 << json << QByteArray(R"({"success":"1","data":[{"id":1}],"data":7})") << false
            << 0;
        // With no charset named, byte 0xE9 is read as Latin-1 é and the record is kept, though the
        // same byte would be invalid as UTF-8 here.
        QTest::newRow("latin-1 by default")
            << 200 << QByteArray("text/plain") << list("{\"id\":1,\"title\":\"caf\xe9\"}") << false
            << 1;
        // Read as UTF-16LE, the two bytes 7B 7D are the single character U+7D7B, not an empty
        // object.
        QTest::newRow("utf-16") << 200 << QByteArray("application/json; charset=utf-16le")
                                << QByteArray(R"({})") << false << 0;
    }
    void bothPathsAgree()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, quick);
        QFETCH(int, records);
        vault::Reply reply = vault::unparsedReply(status, contentType, body);
        const auto fast = vault::readRecordListQuickly(reply, now);
        // An empty optional means that the fast reader declined. Checking this first catches a
        // reader that declines too often, which the comparisons below would not notice, as the
        // general path would still give the right answer.
        QCOMPARE(fast.has_value(), quick);
        // Each read gets a newly built Reply, so no result can depend on what an earlier read did
        // to its reply.
        const RecordList general =
            vault::readRecordListGenerally(vault::unparsedReply(status, contentType, body), now);
        const RecordList chosen =
            vault::readRecordList(vault::unparsedReply(status, contentType, body), now);
        // Runs for every row: whichever path was chosen, the caller must see what the general path
        // gives.
        QCOMPARE(describe(chosen), describe(general));
        if (fast) QCOMPARE(describe(*fast), describe(general));
        // Replies parsed as they arrived give the same.
        QCOMPARE(describe(vault::readRecordList(vault::makeReply(status, contentType, body), now)),
                 describe(general));
        // Equal texts could also come from paths that all lose the same record; the count rules
        // that out.
        QCOMPARE(int(general.entries.size()), records);
        // describe leaves the payload out, so it is checked here: the verdict must not carry the
        // parsed JSON along with the entries.
        QVERIFY(general.verdict.payload.is_null());
    }

    // What the screens show for a reply that is not a list of records.
    void failuresKeepTheirTexts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("server error") << 503 << QByteArray("{}") << u"Server error: 503"_s;
        QTest::newRow("refused") << 200 << QByteArray(R"({"success":"0"})")
                                 << u"Failed to fetch vault items"_s;
        QTest::newRow("numeric title")
            << 200 << QByteArray(R"({"success":"1","data":[{"category":"phone","title":5}]})")
            << u"Network error: a vault item's \"title\" is not text"_s;
        // Here nested(64) sits directly in the outer object, which makes 65 levels, one over the
        // limit.
        QTest::newRow("too deep") << 200 << R"({"success":"1","data":)" + nested(64) + "}"
                                  << u"Network error: the reply is nested deeper than 64 levels"_s;
    }
    void failuresKeepTheirTexts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        const RecordList list =
            vault::readRecordList(vault::unparsedReply(status, "application/json", body), now);
        // Only success is ruled out, because the rows fail for different reasons; the message
        // tells them apart.
        QVERIFY(list.verdict.outcome != Outcome::Success);
        QCOMPARE(list.verdict.message, message);
        // A failed read must not leave behind records gathered before the fault.
        QVERIFY(list.entries.empty());
    }

    void aFailedExchangeIsANetworkError()
    {
        // No HTTP status or body is involved: the transport's own text becomes the message, behind
        // the "Network error: " prefix.
        const RecordList list = vault::readRecordList(vault::failedReply(u"refused"_s), now);
        QCOMPARE(list.verdict.outcome, Outcome::Failure);
        QCOMPARE(list.verdict.message, u"Network error: refused"_s);
    }

    // Equal creation times are held once, not once per record.
    void equalTextsAreShared()
    {
        vault::Reply reply =
            vault::unparsedReply(200, "application/json", testsupport::referenceVaultList(3));
        const auto list = vault::readRecordListQuickly(reply, now);
        // A failed QVERIFY returns from the slot, so the lines below never index an empty optional
        // or a short list.
        QVERIFY(list && list->entries.size() == 3);
        QCOMPARE(list->entries[0].extraDetails.at("created_at").get<std::string>(),
                 std::string("2025-03-01T10:15:00Z"));
        // Equal values would not prove sharing, so the details are asked whether they hold the
        // same text. The opposite check on the entity ids fails if that question is answered yes
        // for everything.
        QVERIFY(list->entries[0].extraDetails.sharesCreatedAt(list->entries[2].extraDetails));
        QVERIFY(!list->entries[0].extraDetails.sharesEntityId(list->entries[1].extraDetails));
    }

    // A generous bound that a regression to a slow parser would break, not a slow or busy
    // machine: this thread's CPU time, ten times the budget. Memory is no matter of timing:
    // twice the budget catches a per-record map or per-record copies of constant texts.
    void hundredThousandRecordsWithinBudget()
    {
        // Built before the first heap reading, so the reply's own bytes don't count as memory
        // added by the list.
        const QByteArray body = testsupport::referenceVaultList(100000);
        const double before = heapInUseMb();
        const double start = testsupport::threadCpuMs();
        // The temporary Reply is destroyed at the end of this statement, while list lives on
        // through the second heap reading; the difference is therefore about what the records
        // hold, not what reading them needed.
        const RecordList list =
            vault::readRecordList(vault::unparsedReply(200, "application/json", body), now);
        const double spent = testsupport::threadCpuMs() - start;
        const double addedMb = heapInUseMb() - before;
        QCOMPARE(list.entries.size(), std::size_t(100000));
        // The last record's value carries its own number, so a list of the right size with lost or
        // shifted records still fails.
        QCOMPARE(list.entries.back().value, u"user100000@example.org"_s);
        qInfo("100000 records read in %.0f ms of CPU; they hold %.1f MiB", spent, addedMb);
#ifdef TARVIK_SANITIZED_BUILD
        constexpr double slack = 4; // red zones around every allocation
#else
        constexpr double slack = 1;
#endif
        // 100 MiB over 100000 records allows about 1 KiB each; the sanitized build gets 400 MiB,
        // since its padding counts as heap in use.
        QVERIFY2(addedMb < 100 * slack, qPrintable(QString::number(addedMb)));
        // 2500 ms over 100000 records is 25 microseconds each, before cpuSlack stretches the
        // limit.
        QVERIFY2(spent < 2500 * testsupport::cpuSlack, qPrintable(QString::number(spent)));
    }
};

// Expands to main(), as in the other test, so each must be linked into a program of its own.
QTEST_GUILESS_MAIN(TestRecordList)
#include "test_record_list.moc"
