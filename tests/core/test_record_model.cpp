// The record model: the words of each kind, the list-item mapping and the JSON form.

#include "core/contact_entry.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Json = ContactEntry::Json;

class TestRecordModel : public QObject
{
    Q_OBJECT

private:
    const QDateTime now{QDate(2024, 5, 6), QTime(7, 8, 9, 123)};

    std::variant<ContactEntry, QString> map(const QString& item) const { return map(item, now); }
    static std::variant<ContactEntry, QString> map(const QString& item, const QDateTime& at)
    {
        return ContactEntry::fromListItem(Json::parse(item.toStdString()), at);
    }

private slots:

    void kindWords_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("saving");
        QTest::addColumn<QString>("text");
        QTest::newRow("email") << 0 << "Email"
                               << "email"
                               << "email"
                               << "ContactType.email";
        QTest::newRow("phone") << 1 << "Phone"
                               << "phone"
                               << "phone_number"
                               << "ContactType.phone";
        QTest::newRow("website") << 2 << "Website"
                                 << "website"
                                 << "website"
                                 << "ContactType.website";
        QTest::newRow("pcPin") << 3 << "PC Pin"
                               << "pc_pin"
                               << "pc_pin"
                               << "ContactType.pcPin";
    }
    void kindWords()
    {
        QFETCH(int, kind);
        QFETCH(QString, label);
        QFETCH(QString, listing);
        QFETCH(QString, saving);
        QFETCH(QString, text);
        const ContactType type = allContactTypes[size_t(kind)];
        QCOMPARE(int(type), kind);
        QCOMPARE(contactTypeLabel(type), label);
        QCOMPARE(contactTypeListingWord(type), listing);
        QCOMPARE(contactTypeSavingWord(type), saving);
        QCOMPARE(contactTypeText(type), text);
        QVERIFY(!contactTypeIcon(type).isEmpty());
    }

    void mapping_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("extra");
        const QString noExtra = uR"({"entity_id":null,"created_at":null})"_s;
        QTest::newRow("phone with code")
            << R"({"id":7,"category":"phone","title":"9876543210","phone_pincode":"+91"})" << 1
            << "+91 9876543210"
            << "7" << noExtra;
        QTest::newRow("phone_number, no code")
            << R"({"id":7,"category":"phone_number","title":"9876543210"})" << 1 << "9876543210"
            << "7" << noExtra;
        QTest::newRow("phone, null code")
            << R"({"id":7,"category":"phone","title":"9876543210","phone_pincode":null})" << 1
            << "9876543210"
            << "7" << noExtra;
        QTest::newRow("email ignores a code")
            << R"({"id":"a1","category":"email","title":"a@b.io","phone_pincode":"+1"})" << 0
            << "a@b.io"
            << "a1" << noExtra;
        QTest::newRow("no category") << R"({"id":1,"title":"x"})" << 1 << "x"
                                     << "1" << noExtra;
        QTest::newRow("null category") << R"({"id":1,"category":null,"title":"x"})" << 1 << "x"
                                       << "1" << noExtra;
        QTest::newRow("Email, capital E")
            << R"({"id":1,"category":"Email","title":"x"})" << 1 << "x"
            << "1" << noExtra;
        QTest::newRow("PHONE") << R"({"id":1,"category":"PHONE","title":"x"})" << 1 << "x"
                               << "1" << noExtra;
        QTest::newRow("sms") << R"({"id":1,"category":"sms","title":"x"})" << 1 << "x"
                             << "1" << noExtra;
        QTest::newRow("website") << R"({"id":1,"category":"website","title":"myshop.net"})" << 2
                                 << "myshop.net"
                                 << "1" << noExtra;
        QTest::newRow("pc_pin") << R"({"id":1,"category":"pc_pin","title":"12"})" << 3 << "12"
                                << "1" << noExtra;
        QTest::newRow("pcPin") << R"({"id":1,"category":"pcPin","title":"12"})" << 3 << "12"
                               << "1" << noExtra;
        QTest::newRow("pincode") << R"({"id":1,"category":"pincode","title":"12"})" << 3 << "12"
                                 << "1" << noExtra;
        QTest::newRow("pincode with a code")
            << R"({"id":1,"category":"pincode","title":"12","phone_pincode":"+44"})" << 3 << "12"
            << "1" << noExtra;
        QTest::newRow("no title") << R"({"id":42,"category":"email"})" << 0 << ""
                                  << "42" << noExtra;
        QTest::newRow("null title") << R"({"id":42,"category":"email","title":null})" << 0 << ""
                                    << "42" << noExtra;
        QTest::newRow("extra kept in order, nothing else")
            << R"({"created_at":"2024-01-02T03:04:05Z","id":5,"category":"email","title":"a@b.io","entity_id":9,"other":1})"
            << 0 << "a@b.io"
            << "5" << uR"({"entity_id":9,"created_at":"2024-01-02T03:04:05Z"})"_s;
    }
    void mapping()
    {
        QFETCH(QString, item);
        QFETCH(int, kind);
        QFETCH(QString, value);
        QFETCH(QString, id);
        QFETCH(QString, extra);
        const auto mapped = map(item);
        if (const auto* why = std::get_if<QString>(&mapped)) QFAIL(qPrintable(*why));
        const auto& entry = std::get<ContactEntry>(mapped);
        QCOMPARE(int(entry.type), kind);
        QCOMPARE(entry.value, value);
        QCOMPARE(entry.id, id);
        QVERIFY(entry.isValid);
        QVERIFY(!entry.countryCode.has_value());
        QCOMPARE(QString::fromStdString(entry.extraDetails.dump()), extra);
        QCOMPARE(entry.updatedAt, now);
    }

    void mappingFails_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("numeric category") << R"({"id":1,"category":5,"title":"x"})";
        QTest::newRow("object title") << R"({"id":1,"category":"email","title":{}})";
        QTest::newRow("numeric title") << R"({"id":1,"category":"phone","title":9876543210})";
        QTest::newRow("array") << R"(["email","x"])";
        QTest::newRow("text") << R"("email")";
    }
    void mappingFails()
    {
        QFETCH(QString, item);
        const auto mapped = map(item);
        QVERIFY(std::holds_alternative<QString>(mapped));
        QVERIFY(!std::get<QString>(mapped).isEmpty());
    }

    void sameItemLaterDiffersOnlyInUpdatedAt()
    {
        const QString item = uR"({"id":3,"category":"website","title":"x.io","entity_id":"e"})"_s;
        const ContactEntry first = std::get<ContactEntry>(map(item));
        const ContactEntry second = std::get<ContactEntry>(map(item, now.addSecs(90)));
        QCOMPARE(first.updatedAt.secsTo(second.updatedAt), 90);
        Json a = first.toJson(), b = second.toJson();
        QVERIFY(a != b);
        a.erase("updatedAt");
        b.erase("updatedAt");
        QCOMPARE(a.dump(), b.dump());
    }

    void toJson_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pc pin, invalid")
            << 3 << false
            << R"({"id":"9","type":"pcPin","value":"v","countryCode":null,"isValid":false,"extraDetails":{"entity_id":"e","created_at":null},"updatedAt":"2024-05-06T07:08:09.123"})";
        QTest::newRow("phone, valid")
            << 1 << true
            << R"({"id":"9","type":"phone","value":"v","countryCode":null,"isValid":true,"extraDetails":{"entity_id":"e","created_at":null},"updatedAt":"2024-05-06T07:08:09.123"})";
    }
    void toJson()
    {
        QFETCH(int, kind);
        QFETCH(bool, valid);
        QFETCH(QString, expected);
        const ContactEntry entry(u"9"_s, allContactTypes[size_t(kind)], u"v"_s, valid,
                                 Json{{"entity_id", "e"}, {"created_at", nullptr}}, now);
        QCOMPARE(QString::fromStdString(entry.toJson().dump()), expected);
    }
};

QTEST_GUILESS_MAIN(TestRecordModel)
#include "test_record_model.moc"
