// The record list's search: exactly the values that QString::contains finds case-insensitively
// (folding included: K and the Kelvin sign, s and the long s, µ and μ), the query not trimmed,
// an empty query showing all; a longer query narrowing the last result; the index kept in
// step with insertions and removals; and a keystroke over 100,000 records well within budget.

#include "core/record_search.h"
#include "cpu_time.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

ContactEntry record(const QString& value)
{
    return ContactEntry(u"1"_s, ContactType::website, value, true, ExtraDetails(), QDateTime());
}

std::vector<ContactEntry> records(const QStringList& values)
{
    std::vector<ContactEntry> entries;
    for (const QString& value : values)
        entries.push_back(record(value));
    return entries;
}

std::vector<int> expected(const QStringList& values, const QString& query)
{
    std::vector<int> found;
    for (int i = 0; i < values.size(); ++i)
        if (values[i].contains(query, Qt::CaseInsensitive)) found.push_back(i);
    return found;
}

// Characters whose case-insensitive comparison is easy to get wrong, surrogates included.
const QStringList pieces = {u"a"_s,
                            u"A"_s,
                            u"s"_s,
                            u"S"_s,
                            u"k"_s,
                            u"K"_s,
                            u"1"_s,
                            u" "_s,
                            u"+"_s,
                            u"."_s,
                            u"@"_s,
                            u"\u017f"_s /* long s */,
                            u"\u212a"_s /* Kelvin */,
                            u"\u00b5"_s /* micro */,
                            u"\u03bc"_s,
                            u"\u039c"_s,
                            u"\u00df"_s,
                            u"\u1e9e"_s,
                            u"\u0130"_s,
                            u"\u0131"_s,
                            u"i"_s,
                            u"I"_s,
                            u"\u03a3"_s,
                            u"\u03c3"_s,
                            u"\u03c2"_s,
                            u"\u00c9"_s,
                            u"\u00e9"_s,
                            u"\u00ff"_s,
                            u"\u0178"_s,
                            u"\u01c5"_s,
                            u"\u01c4"_s,
                            u"\u01c6"_s,
                            u"\u0416"_s,
                            u"\u0436"_s,
                            u"\U0001F511"_s /* key */,
                            u"\U00010400"_s /* Deseret */,
                            u"\U00010428"_s,
                            QString(QChar(0xd801)),
                            QString(QChar(0xdc00)),
                            u"\u0000"_s};

QString randomText(QRandomGenerator& random, int maxLength)
{
    QString text;
    const int length = int(random.bounded(maxLength + 1));
    for (int i = 0; i < length; ++i)
        text += pieces[int(random.bounded(pieces.size()))];
    return text;
}

} // namespace

class TestRecordSearch : public QObject
{
    Q_OBJECT

private slots:
    void findsAsTheListScreenSearches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<int>>("found");
        QTest::newRow("empty: all") << QString() << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("capitals") << u"SHOP"_s << QList<int>{1};
        QTest::newRow("not trimmed") << u" 98"_s << QList<int>{0};
        QTest::newRow("blank") << u" "_s << QList<int>{0, 4, 5};
        QTest::newRow("kind label is no value") << u"Phone"_s << QList<int>{};
        QTest::newRow("Kelvin sign is k") << u"\u212aey"_s << QList<int>{3};
        QTest::newRow("long s is s") << u"\u017fHOP"_s << QList<int>{1};
        QTest::newRow("micro is mu") << u"\u039c"_s << QList<int>{5};
        QTest::newRow("emoji") << u"\U0001F511"_s << QList<int>{4};
        QTest::newRow("not across two values") << u"netkey"_s << QList<int>{};
    }
    void findsAsTheListScreenSearches()
    {
        QFETCH(QString, query);
        QFETCH(QList<int>, found);
        const QStringList values = {u"+91 9876543210"_s, u"myshop.net"_s,   QString(),
                                    u"KEY-42"_s,         u"a \U0001F511"_s, u"5 \u00b5g"_s};
        const RecordSearch search(records(values));
        const std::vector<int> result = search.find(query);
        QCOMPARE(QList<int>(result.begin(), result.end()), found);
        QCOMPARE(result, expected(values, query));
    }

    // Many values and queries made of the awkward characters: always exactly what
    // QString::contains finds, searched whole or within the last result.
    void matchesQStringContains()
    {
        QRandomGenerator random(17);
        QStringList values;
        for (int i = 0; i < 1500; ++i)
            values.append(randomText(random, 12));
        const RecordSearch search(records(values));
        for (int round = 0; round < 400; ++round) {
            QString query;
            if (round % 2) {
                query = randomText(random, 3);
            } else { // a piece of a value, its case changed here and there
                const QString& value = values[int(random.bounded(values.size()))];
                const int from = int(random.bounded(value.size() + 1));
                query = value.mid(from, int(random.bounded(5)));
                for (QChar& c : query)
                    if (random.bounded(2)) c = c.isUpper() ? c.toLower() : c.toUpper();
            }
            const std::vector<int> whole = search.find(query);
            QCOMPARE(whole, expected(values, query));
            const QString longer = query + randomText(random, 2);
            if (!query.isEmpty() && query.back().isSurrogate()) continue;
            QCOMPARE(search.find(longer, &whole), expected(values, longer));
        }
    }

    // What the search relies on: a character of the basic plane folds to one of the basic
    // plane that is no surrogate, and one beyond it folds to one beyond it.
    void foldingStaysInItsPlane()
    {
        for (char32_t c = 0; c < 0x110000; ++c) {
            if (c >= 0xd800 && c < 0xe000) continue;
            const char32_t folded = QChar::toCaseFolded(c);
            if (c < 0x10000)
                QVERIFY2(folded < 0xd800 || (folded >= 0xe000 && folded < 0x10000),
                         qPrintable(QString::number(uint(c), 16)));
            else
                QVERIFY2(folded >= 0x10000, qPrintable(QString::number(uint(c), 16)));
        }
    }

    void followsInsertionsAndRemovals()
    {
        QRandomGenerator random(5);
        QStringList values = {u"alpha"_s, u"\u00b5eta"_s, u"gamma"_s};
        RecordSearch search(records(values));
        for (int step = 0; step < 300; ++step) {
            if (values.isEmpty() || random.bounded(2)) {
                const int at = int(random.bounded(values.size() + 1));
                const QString value = randomText(random, 6);
                values.insert(at, value);
                search.insert(std::size_t(at), value);
            } else {
                const int at = int(random.bounded(values.size()));
                values.removeAt(at);
                search.erase(std::size_t(at));
            }
            QCOMPARE(search.size(), std::size_t(values.size()));
            const QString query = randomText(random, 2);
            QCOMPARE(search.find(query), expected(values, query));
        }
    }

    // A generous bound that a per-keystroke comparison of every value would break, not a
    // slow or busy machine: this thread's CPU time, ten times the 5 ms budget, as median of
    // the keystrokes that type a query and take it back again.
    void hundredThousandValuesPerKeystroke()
    {
        QStringList values;
        for (int i = 1; i <= 100000; ++i)
            values.append(i % 4 == 1 ? u"+44 user%1@example.org"_s.arg(i, 6, 10, QChar(u'0'))
                                     : u"user%1@example.org"_s.arg(i, 6, 10, QChar(u'0')));
        const RecordSearch search(records(values));
        const QString typed = u"USER09999"_s;
        std::vector<double> costs;
        std::vector<int> last = search.find(QString());
        for (int length = 1; length <= typed.size(); ++length) {
            const double start = testsupport::threadCpuMs();
            last = search.find(typed.left(length), &last);
            costs.push_back(testsupport::threadCpuMs() - start);
        }
        for (int length = typed.size() - 1; length >= 0; --length) {
            const double start = testsupport::threadCpuMs();
            last = search.find(typed.left(length));
            costs.push_back(testsupport::threadCpuMs() - start);
        }
        QCOMPARE(last.size(), std::size_t(100000));
        QCOMPARE(search.find(typed).size(), std::size_t(10)); // 099990 to 099999
        std::sort(costs.begin(), costs.end());
        const double median = costs[costs.size() / 2];
        qInfo("100000 values: median keystroke %.2f ms of CPU, worst %.2f ms", median,
              costs.back());
        QVERIFY2(median < 50 * testsupport::cpuSlack, qPrintable(QString::number(median)));
    }
};

QTEST_GUILESS_MAIN(TestRecordSearch)
#include "test_record_search.moc"
