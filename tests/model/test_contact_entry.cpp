// The vault record model: kind words, the list-item mapping and the JSON form.

#include "platform/manual_clock.h"
#include "screens/contact_entry.h"

#include <QTest>

using namespace Qt::StringLiterals;
using Json = ContactEntry::Json;

// Lets the enum travel through QVariant, which the test tables need for addColumn and QFETCH.
Q_DECLARE_METATYPE(ContactType)

class TestContactEntry : public QObject
{
    Q_OBJECT

private:
    // Shared with the service registry, so advancing it here moves the time that the model reads.
    std::shared_ptr<platform::ManualClock> clock;

    // For items that must be accepted. fromListItem returns either an entry or a QString with the
    // reason for refusing; a reason ends the whole test program with that text, so refusals are
    // tested without this helper.
    static ContactEntry map(const char* item)
    {
        auto mapped = ContactEntry::fromListItem(Json::parse(item));
        if (auto* error = std::get_if<QString>(&mapped)) qFatal("%s", qPrintable(*error));
        return std::get<ContactEntry>(std::move(mapped));
    }

private slots:
    // Runs before each test function and each table row, so every one starts with a new clock at
    // the same fixed instant, and an exact updatedAt can be expected.
    void init()
    {
        clock = std::make_shared<platform::ManualClock>(
            QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123)));
        platform::services().provide<platform::Clock>(clock);
    }
    // Runs after a failed test as well, so no clock is left registered for the next one.
    void cleanup() { platform::services().clear(); }

    // Phone is the kind whose two category words differ: it is listed as "phone" but saved as
    // "phone_number". A mix-up of the listing and saving functions shows only in that row.
    void kindWords_data()
    {
        QTest::addColumn<ContactType>("type");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("saving");
        QTest::addColumn<QString>("text");
        QTest::newRow("email") << ContactType::email << "Email"
                               << "email"
                               << "email"
                               << "ContactType.email";
        QTest::newRow("phone") << ContactType::phone << "Phone"
                               << "phone"
                               << "phone_number"
                               << "ContactType.phone";
        QTest::newRow("website") << ContactType::website << "Website"
                                 << "website"
                                 << "website"
                                 << "ContactType.website";
        QTest::newRow("pcPin") << ContactType::pcPin << "PC Pin"
                               << "pc_pin"
                               << "pc_pin"
                               << "ContactType.pcPin";
    }
    void kindWords()
    {
        QFETCH(ContactType, type);
        QFETCH(QString, label);
        QFETCH(QString, listing);
        QFETCH(QString, saving);
        QFETCH(QString, text);
        QCOMPARE(contactTypeLabel(type), label);
        QCOMPARE(contactTypeListingWord(type), listing);
        QCOMPARE(contactTypeSavingWord(type), saving);
        QCOMPARE(contactTypeText(type), text);
        // Both category words of a kind lead back to it.
        QCOMPARE(contactTypeFromWord(listing), type);
        QCOMPARE(contactTypeFromWord(saving), type);
    }

    // The rows cover three rules: a phone's code is put before the number with a space, a category
    // that is not recognised counts as a phone, and a missing title gives an empty value.
    void mapsListItems_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<ContactType>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("id");
        // "+91" and "9876543210" become "+91 9876543210", and the numeric id 7 becomes the text
        // "7".
        QTest::newRow("phone with code")
            << R"({"id":7,"category":"phone","title":"9876543210","phone_pincode":"+91"})"
            << ContactType::phone << "+91 9876543210"
            << "7";
        QTest::newRow("phone without code")
            << R"({"id":7,"category":"phone_number","title":"9876543210"})" << ContactType::phone
            << "9876543210"
            << "7";
        // A null code is treated like a missing one: no prefix and no stray space.
        QTest::newRow("phone with null code")
            << R"({"id":7,"category":"phone","title":"9876543210","phone_pincode":null})"
            << ContactType::phone << "9876543210"
            << "7";
        // Only phones take the prefix, so the "+1" is dropped here. An id that is already text is
        // kept as it is.
        QTest::newRow("email ignores a code")
            << R"({"id":"a1","category":"email","title":"a@b.io","phone_pincode":"+1"})"
            << ContactType::email << "a@b.io"
            << "a1";
        QTest::newRow("no category") << R"({"id":1,"title":"x"})" << ContactType::phone << "x"
                                     << "1";
        // Category words are matched by case: "Email" is not "email", so the item falls back to a
        // phone.
        QTest::newRow("capital Email")
            << R"({"id":1,"category":"Email","title":"x"})" << ContactType::phone << "x"
            << "1";
        QTest::newRow("PHONE") << R"({"id":1,"category":"PHONE","title":"x"})" << ContactType::phone
                               << "x"
                               << "1";
        QTest::newRow("sms") << R"({"id":1,"category":"sms","title":"x"})" << ContactType::phone
                             << "x"
                             << "1";
        // Besides "pc_pin", the words "pincode" and "pcPin" also lead to a PC pin instead of the
        // phone fallback.
        QTest::newRow("pincode") << R"({"id":1,"category":"pincode","title":"1234"})"
                                 << ContactType::pcPin << "1234"
                                 << "1";
        QTest::newRow("pcPin") << R"({"id":1,"category":"pcPin","title":"1234"})"
                               << ContactType::pcPin << "1234"
                               << "1";
        QTest::newRow("website") << R"({"id":1,"category":"website","title":"myshop.net"})"
                                 << ContactType::website << "myshop.net"
                                 << "1";
        QTest::newRow("no title") << R"({"id":42,"category":"email"})" << ContactType::email << ""
                                  << "42";
    }
    void mapsListItems()
    {
        QFETCH(QString, item);
        QFETCH(ContactType, type);
        QFETCH(QString, value);
        QFETCH(QString, id);
        const ContactEntry entry = map(item.toUtf8().constData());
        QCOMPARE(entry.type, type);
        QCOMPARE(entry.value, value);
        QCOMPARE(entry.id, id);
        QVERIFY(entry.isValid);
        // The country code stays unset even for the row with "+91", because the code has already
        // become part of the value.
        QVERIFY(!entry.countryCode);
    }

    // Of the keys that the entry has no field for, just these two are carried along; "other" is
    // dropped. The dumps are compared as text, so the order of the keys counts too.
    void keepsEntityIdAndCreatedAtOnly()
    {
        const ContactEntry entry = map(
            R"({"id":1,"category":"email","title":"a@b.io","entity_id":"e-9","created_at":"2024-01-02T03:04:05Z","other":1})");
        QCOMPARE(entry.extraDetails.dump(),
                 std::string(R"({"entity_id":"e-9","created_at":"2024-01-02T03:04:05Z"})"));
        // Keys missing from the item are still written, as null, so extraDetails has the same
        // shape for every listed record.
        const ContactEntry bare = map(R"({"id":1,"category":"email","title":"a@b.io"})");
        QCOMPARE(bare.extraDetails.dump(), std::string(R"({"entity_id":null,"created_at":null})"));
    }

    // A field of the wrong JSON type is refused, while a missing one is accepted by mapsListItems.
    // The title 9876543210 passes as a string but not as a number.
    void refusesItemsThatAreNotRecords_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("number category") << R"({"id":1,"category":5,"title":"x"})";
        QTest::newRow("object title") << R"({"id":1,"category":"email","title":{}})";
        QTest::newRow("numeric title") << R"({"id":1,"category":"phone","title":9876543210})";
        QTest::newRow("not an object") << R"(["email","x"])";
    }
    void refusesItemsThatAreNotRecords()
    {
        QFETCH(QString, item);
        const auto mapped = ContactEntry::fromListItem(Json::parse(item.toStdString()));
        // Tests only that a reason came back, not how it is worded.
        QVERIFY(std::holds_alternative<QString>(mapped));
    }

    void sameItemAtTwoTimesDiffersOnlyInUpdatedAt()
    {
        const char* item = R"({"id":3,"category":"website","title":"x.io","entity_id":"e"})";
        const ContactEntry first = map(item);
        // The clock stands still unless moved, so without this step both entries would carry the
        // same updatedAt.
        clock->advance(std::chrono::seconds(90));
        const ContactEntry second = map(item);
        QVERIFY(first.updatedAt != second.updatedAt);
        Json a = first.toJson(), b = second.toJson();
        // Once the one field that may differ is gone, the two texts must match to the last
        // character.
        a.erase("updatedAt");
        b.erase("updatedAt");
        QCOMPARE(a.dump(), b.dump());
    }

    // Builds the entry directly, so isValid can be false and extraDetails can hold a single key.
    // The type is written as "pcPin", not as the category word "pc_pin", and the unset country
    // code as null. The time is the one from init, with milliseconds and no zone.
    void toJsonKeepsItsKeyOrder()
    {
        const ContactEntry entry(u"9"_s, ContactType::pcPin, u"1234"_s, false,
                                 Json{{"entity_id", "e"}});
        QCOMPARE(entry.toJson().dump(),
                 std::string(R"({"id":"9","type":"pcPin","value":"1234","countryCode":null,)"
                             R"("isValid":false,"extraDetails":{"entity_id":"e"},)"
                             R"("updatedAt":"2024-05-06T07:08:09.123"})"));
    }
};

// The model needs no window, so the tests run on a QCoreApplication without a display.
QTEST_GUILESS_MAIN(TestContactEntry)
#include "test_contact_entry.moc"
