// The mapping of source entries to vault records and credentials, and the check of what
// the vault already holds.

#include "transfer/import_plan.h"
#include "transfer_fixture.h"

#include <QTest>
#include <QTimeZone>

using namespace transfer;
using transfertest::entry;

namespace {

// Parses ISO text and pins the result to UTC. setTimeZone keeps the clock reading and changes just
// the zone, so text without a zone is read as UTC and not as the machine's local time, while text
// with another offset would end up at a different instant.
QDateTime utc(const char* text)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    t.setTimeZone(QTimeZone::utc());
    return t;
}

} // namespace

// Qt Test runs a slot named with the suffix _data first to fill a table, then calls the slot of
// the same name once per row. The class has no fields: a slot builds its own entries, passes them
// to planImport, and in the last test hands the plan on to findDuplicates, so the tests can run
// alone or in any order.
class TestImportPlan : public QObject
{
    Q_OBJECT

private slots:
    // The rows set out which part of an entry decides its record. A usable web address wins over
    // the user name, then an e-mail or phone user name gives the record, and a PC pin needs both a
    // mark and digits. The email and phone columns describe the credential inside the record, not
    // the record itself.
    void mapsOneEntry_data()
    {
        QTest::addColumn<SourceEntry>("source");
        QTest::addColumn<int>("kind"); // ContactType, or -1: no record fits
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("password");

        // The kinds travel as int because the column also has to hold -1, which is no ContactType.
        const int website = int(ContactType::website);
        const int email = int(ContactType::email);
        const int phone = int(ContactType::phone);
        const int pin = int(ContactType::pcPin);
        QTest::newRow("web address with e-mail user")
            << entry("Shop", "jane@example.com", "pw", "https://www.Shop.example.com/login?x=1")
            << website << "shop.example.com"
            << "jane@example.com"
            << ""
            << "pw";
        QTest::newRow("web address without scheme")
            << entry("Forum", "jdoe", "pw", "forum.example.org/path") << website
            << "forum.example.org"
            << "jdoe"
            << ""
            << "pw";
        // The address still decides the record, and the user name goes to the credential's phone
        // with its spaces removed.
        QTest::newRow("web address with phone user")
            << entry("Bank", "+44 7700 900123", "pw", "http://bank.example.co.uk") << website
            << "bank.example.co.uk"
            << ""
            << "+447700900123"
            << "pw";
        // An address with the androidapp scheme gives no website, so the entry falls back to its
        // e-mail user name instead of being unplaced.
        QTest::newRow("unusable address, e-mail user")
            << entry("App", "jane@example.com", "pw", "androidapp://com.example") << email
            << "jane@example.com"
            << "jane@example.com"
            << ""
            << "pw";
        // Capitals in an e-mail address are kept, unlike those in a host name.
        QTest::newRow("e-mail user")
            << entry("Mail", "Jane.Doe@Example.com", "pw") << email << "Jane.Doe@Example.com"
            << "Jane.Doe@Example.com"
            << ""
            << "pw";
        // The two phone forms differ: the record's value puts one space between country code and
        // number, while the credential's phone has no space at all.
        QTest::newRow("phone with known code written apart")
            << entry("SIM", "+91 98765 43210", "pw") << phone << "+91 9876543210"
            << ""
            << "+919876543210"
            << "pw";
        // The text has no space to show where the code ends, yet the value is split after 971, and
        // the groups 50, 123 and 45678 join to 5012345678.
        QTest::newRow("phone with known code run together")
            << entry("SIM", "+971-50-123-45678", "pw") << phone << "+971 5012345678"
            << ""
            << "+9715012345678"
            << "pw";
        QTest::newRow("phone with unknown code written apart")
            << entry("SIM", "+999 1234567890", "pw") << phone << "+999 1234567890"
            << ""
            << "+9991234567890"
            << "pw";
        // Without a plus sign there is no code to split off, so value and phone are the same ten
        // digits.
        QTest::newRow("phone without code")
            << entry("SIM", "(555) 123-4567", "pw") << phone << "5551234567"
            << ""
            << "5551234567"
            << "pw";
        // For a row with kind -1 the test returns before it reads the last four columns, so they
        // stay empty.
        QTest::newRow("too few digits for a phone") << entry("Locker", "12345", "pw") << -1 << ""
                                                    << ""
                                                    << ""
                                                    << "";
        // The pin comes from the password and serves twice, as the record's value and as the
        // credential's password.
        QTest::newRow("PIN by title") << entry("Office PC PIN", "", "4711") << pin << "4711"
                                      << ""
                                      << ""
                                      << "4711";
        // The password is all digits here, so the group name alone decides: "PINs" does not count
        // as the word PIN.
        SourceEntry byGroup = entry("Laptop", "", "123456");
        byGroup.groupPath = {QStringLiteral("Root"), QStringLiteral("PINs")};
        QTest::newRow("PIN by group: not a word") << byGroup << -1 << ""
                                                  << ""
                                                  << ""
                                                  << "";
        // The row above already holds its own copy of the entry, so changing the group here does
        // not alter it. "PC pin" has the word standing alone, and its case does not matter.
        byGroup.groupPath = {QStringLiteral("Root"), QStringLiteral("PC pin")};
        QTest::newRow("PIN by group") << byGroup << pin << "123456"
                                      << ""
                                      << ""
                                      << "123456";
        // The password is empty, so the pin is taken from the field named PIN and also becomes the
        // credential's password.
        SourceEntry byField = entry("Laptop", "", "");
        byField.fields = {{QStringLiteral("PIN"), QStringLiteral("2468")}};
        QTest::newRow("PIN in a field") << byField << pin << "2468"
                                        << ""
                                        << ""
                                        << "2468";
        // This row and the next take away one condition each: first the mark is there but the
        // password has letters, then the password is digits but nothing marks it.
        QTest::newRow("marked PIN that has letters") << entry("PIN", "", "12ab") << -1 << ""
                                                     << ""
                                                     << ""
                                                     << "";
        QTest::newRow("digits not marked as PIN") << entry("Spinner", "", "4711") << -1 << ""
                                                  << ""
                                                  << ""
                                                  << "";
        QTest::newRow("nothing usable") << entry("Wifi", "guest", "pw") << -1 << ""
                                        << ""
                                        << ""
                                        << "";
    }
    void mapsOneEntry()
    {
        QFETCH(SourceEntry, source);
        QFETCH(int, kind);
        QFETCH(QString, value);
        QFETCH(QString, email);
        QFETCH(QString, phone);
        QFETCH(QString, password);
        const ImportPlan plan = planImport({source});
        // An entry that fits no record must be reported by its index in the input, here 0, and not
        // dropped silently.
        if (kind < 0) {
            QVERIFY(plan.records.isEmpty());
            QCOMPARE(plan.unplaced, QList<int>{0});
            return;
        }
        QVERIFY(plan.unplaced.isEmpty());
        // A failed QCOMPARE returns from the slot, so this size check has to come before at(0),
        // which must not be called on an empty list.
        QCOMPARE(plan.records.size(), 1);
        const PlannedRecord& r = plan.records.at(0);
        QCOMPARE(int(r.type), kind);
        // A PC pin record's value is the pin: compared without printing it.
        QVERIFY2(r.value == value, "the record's value differs");
        QCOMPARE(r.credentials.size(), 1);
        const PlannedCredential& pc = r.credentials.at(0);
        QCOMPARE(pc.sourceIndex, 0);
        QCOMPARE(pc.credential.name, source.title);
        QCOMPARE(pc.credential.email, email);
        QCOMPARE(pc.credential.phone, phone);
        QVERIFY2(pc.credential.password == password, "the password differs");
        QCOMPARE(pc.credential.createdDate, source.created);
        // The rows set no expiry, so the plan must flag the default change date and leave the
        // reminder unset. sharesRecordsAndKeepsExpiry covers the opposite case.
        QVERIFY(pc.usesDefaultChangeDate);
        QVERIFY(!pc.credential.nextReminderDate.has_value());
    }

    // Here the user's choice is laid over the suggestion. A chosen kind that the entry cannot fill
    // makes it unplaced; it does not fall back to the suggestion.
    void followsTheChoices_data()
    {
        QTest::addColumn<SourceEntry>("source");
        QTest::addColumn<bool>("included");
        QTest::addColumn<int>("chosen"); // ContactType, or -1: the suggestion
        QTest::addColumn<int>("kind");   // ContactType, or -1: unplaced, -2: left out
        QTest::addColumn<QString>("value");

        const int website = int(ContactType::website);
        const int email = int(ContactType::email);
        const int phone = int(ContactType::phone);
        const int pin = int(ContactType::pcPin);
        const SourceEntry site =
            entry("Shop", "jane@example.com", "pw", "https://www.shop.example.com/");
        QTest::newRow("suggestion kept") << site << true << -1 << website << "shop.example.com";
        // Leaving an entry out on purpose is not a failure, so it must not show up in unplaced
        // either; hence -2 beside -1.
        QTest::newRow("excluded") << site << false << -1 << -2 << "";
        // This entry has both an address and an e-mail user name, so the choice really decides:
        // the suggestion would be the website.
        QTest::newRow("site filed under its e-mail")
            << site << true << email << email << "jane@example.com";
        QTest::newRow("site as phone: no phone") << site << true << phone << -1 << "";
        QTest::newRow("site as PC pin: password has letters") << site << true << pin << -1 << "";
        // The user name fits a phone and the password fits a pin, so one entry can show the
        // suggestion, an override and a choice that cannot be met.
        const SourceEntry digits = entry("Locker", "+44 7700 900123", "2580");
        // Choosing the kind replaces the mark that a suggested PC pin needs, but the password must
        // still be digits, as the row before shows.
        QTest::newRow("unmarked digits chosen as PC pin") << digits << true << pin << pin << "2580";
        QTest::newRow("phone suggestion") << digits << true << -1 << phone << "+44 7700900123";
        QTest::newRow("no web address for a website") << digits << true << website << -1 << "";
    }
    void followsTheChoices()
    {
        QFETCH(SourceEntry, source);
        QFETCH(bool, included);
        QFETCH(int, chosen);
        QFETCH(int, kind);
        QFETCH(QString, value);
        EntryChoice choice;
        choice.included = included;
        // With -1 the choice's kind is left as constructed, which stands for keeping the
        // suggestion.
        if (chosen >= 0) choice.kind = ContactType(chosen);
        const ImportPlan plan = planImport({source}, {choice});
        if (kind == -2) {
            QVERIFY(plan.records.isEmpty());
            QVERIFY(plan.unplaced.isEmpty());
            return;
        }
        if (kind == -1) {
            QVERIFY(plan.records.isEmpty());
            QCOMPARE(plan.unplaced, QList<int>{0});
            return;
        }
        QCOMPARE(plan.records.size(), 1);
        QCOMPARE(int(plan.records.at(0).type), kind);
        QVERIFY2(plan.records.at(0).value == value, "the record's value differs");
        const CredentialRecord& c = plan.records.at(0).credentials.at(0).credential;
        // A PC pin's credential carries the pin as its password, so it is compared with the value
        // column; other kinds keep the source's password.
        QVERIFY2(c.password == (kind == int(ContactType::pcPin) ? value : source.password),
                 "the password differs");
    }

    // An export writes a record without credentials as an entry that only names it; it comes
    // back as the record alone, and anything more makes it a credential again.
    void bareRecordsStayBare_data()
    {
        QTest::addColumn<SourceEntry>("source");
        QTest::addColumn<int>("credentials");
        // The title equals the record's own value and there is no password, so the entry adds
        // nothing beyond the record. The site row does the same with its host name.
        QTest::newRow("mailbox") << entry("spare@example.com", "spare@example.com", "") << 0;
        QTest::newRow("site") << entry("shop.example.com", "", "", "https://shop.example.com") << 0;
        // A pin entry always has its digits in the password, so a password cannot tell bare from
        // full here. The title does: "PC Pin" gives no credential, while "Office PC" in the same
        // group gives one.
        SourceEntry pin = entry("PC Pin", "", "4711");
        pin.groupPath = {QStringLiteral("PC Pin")};
        QTest::newRow("PC pin") << pin << 0;
        QTest::newRow("with a password")
            << entry("spare@example.com", "spare@example.com", "pw") << 1;
        QTest::newRow("another title") << entry("Spare box", "spare@example.com", "") << 1;
        SourceEntry namedPin = entry("Office PC", "", "4711");
        namedPin.groupPath = {QStringLiteral("PC Pin")};
        QTest::newRow("PC pin with a name") << namedPin << 1;
    }
    // The record must exist in every row; just the number of credentials under it changes.
    void bareRecordsStayBare()
    {
        QFETCH(SourceEntry, source);
        QFETCH(int, credentials);
        const ImportPlan plan = planImport({source});
        QCOMPARE(plan.records.size(), 1);
        QCOMPARE(plan.records.at(0).credentials.size(), credentials);
    }

    void sharesRecordsAndKeepsExpiry()
    {
        SourceEntry a = entry("Shop A", "a@example.com", "1", "https://www.shop.example.com/a");
        // The expiry has to arrive as the credential's reminder date and switch off the default
        // change date.
        a.expires = utc("2027-05-06T00:00:00Z");
        a.leftOut = {LeftOut::notes};
        const SourceEntry b = entry("Shop B", "b@example.com", "2", "http://SHOP.example.com");
        const SourceEntry c = entry("Mail", "a@example.com", "3");
        const SourceEntry d = entry("Mail 2", "A@EXAMPLE.COM", "4");
        const ImportPlan plan = planImport({a, b, c, d});
        QCOMPARE(plan.records.size(), 2);
        QCOMPARE(plan.records.at(0).credentials.size(), 2);
        QCOMPARE(plan.records.at(1).type, ContactType::email);
        QCOMPARE(plan.records.at(1).credentials.size(), 2);
        const PlannedCredential& first = plan.records.at(0).credentials.at(0);
        QVERIFY(!first.usesDefaultChangeDate);
        QCOMPARE(first.credential.nextReminderDate, std::optional(*a.expires));
        QCOMPARE(first.leftOut, QList<LeftOut>{LeftOut::notes});
        // sourceIndex counts in the whole input, not within the record: d is the second credential
        // here but the fourth entry, so 3.
        QCOMPARE(plan.records.at(1).credentials.at(1).sourceIndex, 3);
    }

    // The expected flags mirror the plan's shape: one bool per planned record, and for that record
    // an inner list with one bool per credential. The plan is the same for all rows, website first
    // and phone second.
    void findsWhatIsThere_data()
    {
        QTest::addColumn<QList<VaultRecord>>("vault");
        QTest::addColumn<QList<bool>>("records");
        QTest::addColumn<QList<QList<bool>>>("credentials");
        CredentialRecord same;
        same.name = QStringLiteral("Shop A");
        same.email = QStringLiteral("A@example.com ");
        same.password = QStringLiteral("1");
        CredentialRecord otherPassword = same;
        otherPassword.password = QStringLiteral("changed");
        CredentialRecord phone;
        phone.name = QStringLiteral("SIM");
        phone.phone = QStringLiteral("+91 98765 43210");
        phone.password = QStringLiteral("5");
        using Vault = QList<VaultRecord>;
        using Flags = QList<bool>;
        using Nested = QList<QList<bool>>;
        QTest::newRow("empty vault") << Vault{} << Flags{false, false} << Nested{{false}, {false}};
        // The vault holds a full address where the plan holds shop.example.com, so the stored
        // value has to be reduced in the same way before comparing.
        QTest::newRow("same site, same credential")
            << Vault{{ContactType::website, "https://www.shop.example.com/", {same}, {}}}
            << Flags{true, false} << Nested{{true}, {false}};
        // The record is found but the credential is not, since a different password makes it a
        // different credential.
        QTest::newRow("same site, password changed")
            << Vault{{ContactType::website, "shop.example.com", {otherPassword}, {}}}
            << Flags{true, false} << Nested{{false}, {false}};
        // The kind is part of a record's identity. The matching credential does not count either,
        // because it sits under a record that did not match.
        QTest::newRow("same value, other kind")
            << Vault{{ContactType::email, "shop.example.com", {same}, {}}} << Flags{false, false}
            << Nested{{false}, {false}};
        // The spaces are placed differently in the vault, the plan's value and the entry, yet both
        // record and credential must match.
        QTest::newRow("phone written differently")
            << Vault{{ContactType::phone, "+91 98765 43210", {phone}, {}}} << Flags{false, true}
            << Nested{{false}, {true}};
    }
    void findsWhatIsThere()
    {
        QFETCH(QList<VaultRecord>, vault);
        QFETCH(QList<bool>, records);
        QFETCH(QList<QList<bool>>, credentials);
        const ImportPlan plan =
            planImport({entry("Shop A", "a@example.com", "1", "https://shop.example.com"),
                        entry("SIM", "+919876543210", "5")});
        const Duplicates d = findDuplicates(plan, vault);
        QCOMPARE(d.records, records);
        QCOMPARE(d.credentials, credentials);
    }
};

// Supplies a main without a GUI application, so the test needs no display. The moc file is
// included below because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestImportPlan)
#include "test_import_plan.moc"
