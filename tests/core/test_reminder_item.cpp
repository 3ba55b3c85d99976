// The reminder item made from one element of the expiring-credentials answer.

#include "core/reminder_item.h"

#include <QObject>
#include <QString>
#include <QTest>

#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using vault::Json;

namespace {

QString text(const Json& item, const char* key)
{
    return reminders::itemText(item, key);
}

std::vector<std::string> keysOf(const Json& item)
{
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

} // namespace

class TestReminderItem : public QObject
{
    Q_OBJECT

private slots:
    void sevenKeysInOrder()
    {
        const Json element = Json::parse(R"({"vault_title":"Mail","days_remaining":5,
            "expiration_date":"2026-02-01","name":"Work mail","credential_id":17,"extra":true})");
        const Json item = reminders::reminderItem(element);
        const std::vector<std::string> expected{"credential_id",  "title",  "description", "date",
                                                "days_remaining", "status", "vault_title"};
        QCOMPARE(keysOf(item), expected);
        QCOMPARE(text(item, "credential_id"), u"17"_s);
        QCOMPARE(text(item, "title"), u"Work mail"_s);
        QCOMPARE(text(item, "description"), u"Expires on 2026-02-01 \u2022 5 day(s) left"_s);
        QCOMPARE(text(item, "date"), u"2026-02-01"_s);
        QVERIFY(item.at("days_remaining").is_number_integer());
        QCOMPARE(item.at("days_remaining").get<qint64>(), 5);
        QCOMPARE(text(item, "status"), u"Important"_s);
        QCOMPARE(text(item, "vault_title"), u"Mail"_s);
    }

    void daysAndStatus_data()
    {
        QTest::addColumn<QByteArray>("days"); // JSON text of "days_remaining"; empty: absent
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<QString>("status");

        QTest::newRow("3") << "3"_ba << qint64(3) << u"Urgent"_s;
        QTest::newRow("0") << "0"_ba << qint64(0) << u"Urgent"_s;
        QTest::newRow("-2") << "-2"_ba << qint64(-2) << u"Urgent"_s;
        QTest::newRow("4") << "4"_ba << qint64(4) << u"Important"_s;
        QTest::newRow("10") << "10"_ba << qint64(10) << u"Important"_s;
        QTest::newRow("11") << "11"_ba << qint64(11) << u"Normal"_s;
        QTest::newRow("text 5") << "\"5\""_ba << qint64(5) << u"Important"_s;
        QTest::newRow("text 12") << "\"12\""_ba << qint64(12) << u"Normal"_s;
        QTest::newRow("text -1") << "\"-1\""_ba << qint64(-1) << u"Urgent"_s;
        QTest::newRow("missing") << ""_ba << qint64(999) << u"Normal"_s;
        QTest::newRow("null") << "null"_ba << qint64(999) << u"Normal"_s;
        QTest::newRow("7.5") << "7.5"_ba << qint64(999) << u"Normal"_s;
        QTest::newRow("7.0") << "7.0"_ba << qint64(999) << u"Normal"_s;
        QTest::newRow("exponent") << "1e1"_ba << qint64(999) << u"Normal"_s;
        QTest::newRow("text 7.5") << "\"7.5\""_ba << qint64(999) << u"Normal"_s;
        QTest::newRow("text word") << "\"soon\""_ba << qint64(999) << u"Normal"_s;
        QTest::newRow("empty text") << "\"\""_ba << qint64(999) << u"Normal"_s;
        QTest::newRow("boolean") << "true"_ba << qint64(999) << u"Normal"_s;
        QTest::newRow("huge text") << "\"99999999999999999999\""_ba << qint64(999) << u"Normal"_s;
    }

    void daysAndStatus()
    {
        QFETCH(QByteArray, days);
        QFETCH(qint64, expected);
        QFETCH(QString, status);
        const QByteArray body =
            days.isEmpty()
                ? R"({"name":"A","expiration_date":"2026-03-04"})"_ba
                : R"({"name":"A","expiration_date":"2026-03-04","days_remaining":)"_ba + days + "}";
        const Json item = reminders::reminderItem(Json::parse(body.toStdString()));
        QCOMPARE(item.at("days_remaining").get<qint64>(), expected);
        QCOMPARE(text(item, "status"), status);
        QCOMPARE(text(item, "description"), u"Expires on 2026-03-04 \u2022 "_s +
                                                QString::number(expected) + u" day(s) left"_s);
    }

    void absentFields_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("credentialId");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("vaultTitle");

        QTest::newRow("empty object")
            << "{}"_ba << QString() << u"Unnamed Credential"_s << QString()
            << u"Expiry date unknown \u2022 999 day(s) left"_s << QString();
        QTest::newRow("nulls") << R"({"credential_id":null,"name":null,"expiration_date":null,
            "days_remaining":2,"vault_title":null})"_ba
                               << QString() << u"Unnamed Credential"_s << QString()
                               << u"Expiry date unknown \u2022 2 day(s) left"_s << QString();
        QTest::newRow("numbers as text")
            << R"({"credential_id":42,"name":7,"days_remaining":"8",
            "expiration_date":"2026-01-20","vault_title":3})"_ba
            << u"42"_s << u"7"_s << u"2026-01-20"_s
            << u"Expires on 2026-01-20 \u2022 8 day(s) left"_s << u"3"_s;
        QTest::newRow("text id kept")
            << R"({"credential_id":"c-9","name":"","days_remaining":1})"_ba << u"c-9"_s << QString()
            << QString() << u"Expiry date unknown \u2022 1 day(s) left"_s << QString();
    }

    void absentFields()
    {
        QFETCH(QByteArray, element);
        const Json item = reminders::reminderItem(Json::parse(element.toStdString()));
        QCOMPARE(item.size(), std::size_t(7));
        QFETCH(QString, credentialId);
        QFETCH(QString, title);
        QFETCH(QString, date);
        QFETCH(QString, description);
        QFETCH(QString, vaultTitle);
        QCOMPARE(text(item, "credential_id"), credentialId);
        QCOMPARE(text(item, "title"), title);
        QCOMPARE(text(item, "date"), date);
        QCOMPARE(text(item, "description"), description);
        QCOMPARE(text(item, "vault_title"), vaultTitle);
    }
};

QTEST_GUILESS_MAIN(TestReminderItem)
#include "test_reminder_item.moc"
