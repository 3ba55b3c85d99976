// Imports against the reference vault service itself: a second import of the same file adds
// nothing, an import cut part-way is completed by the next one without duplicates, and a
// vault exported and imported into an empty account comes back the same.

#include "core/service_url.h"
#include "core/vault_service.h"
#include "journey_world.h"
#include "transfer/export_writer.h"
#include "transfer/import_reader.h"
#include "transfer/vault_transfer.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace transfer;

namespace {

// One passcode serves both ends: startAccount gives it to the service when it creates the account,
// then signs in with it.
const QString passcode = u"482913"_s;

SourceEntry entry(const QString& group, const QString& title, const QString& user,
                  const QString& password, const QString& url = {})
{
    SourceEntry e;
    e.groupPath = {group};
    e.title = title;
    e.userName = user;
    e.password = password;
    e.url = url;
    return e;
}

// A vault shaped like a person's: several logins per site, mailboxes, phones, PINs, some
// with expiry dates, and text that is not plain ASCII.
QList<SourceEntry> sampleEntries()
{
    // Fifteen entries: twelve under Web and three single ones. `i % 5` folds the twelve onto five
    // sites, so sites 0 and 1 get three logins each and the others two. The tests' counts of 8
    // records and 15 credentials depend on these numbers.
    QList<SourceEntry> list;
    for (int i = 0; i < 12; ++i) {
        SourceEntry e =
            entry(u"Web"_s, u"Site %1 ✓"_s.arg(i), u"user%1@example.com"_s.arg(i),
                  u"pässword-%1"_s.arg(i), u"https://site%1.example.com/login"_s.arg(i % 5));
        // Holds for i = 0, 3, 6 and 9, giving the 15th of January, April, July and October 2027.
        if (i % 3 == 0) e.expires = QDateTime(QDate(2027, 1 + i % 12, 15), QTime(0, 0), Qt::UTC);
        list << e;
    }
    list << entry(u"Mail"_s, u"Mailbox"_s, u"jane@example.com"_s, u"m41l"_s);
    list << entry(u"Phones"_s, u"SIM"_s, u"+91 98765 43210"_s, u"sim-pw"_s);
    list << entry(u"PC pin"_s, u"Office"_s, {}, u"80417"_s);
    return list;
}

// Each credential once: record kind and value, then name, contact, password and date.
QStringList contents(const QList<VaultRecord>& records)
{
    // A credential stored twice gives two equal lines, so duplicates show up in the size. Of the
    // reminder only the day is kept, and creation dates are left out, so neither a time of day nor
    // a creation time can make two vaults differ here.
    QStringList lines;
    for (const VaultRecord& r : records) {
        const QString record = QString::number(int(r.type)) + u'|' + r.value;
        // Such a record gets a line without the trailing separators, which keeps it distinct from
        // a record holding one blank credential.
        if (r.credentials.isEmpty()) lines << record;
        for (const CredentialRecord& c : r.credentials)
            lines << record + u'|' + c.name + u'|' + c.email + u'|' + c.phone + u'|' + c.password +
                         u'|' +
                         (c.nextReminderDate ? c.nextReminderDate->date().toString(Qt::ISODate)
                                             : QString());
    }
    // Sorting makes the comparison independent of the order in which the service returns records.
    lines.sort();
    return lines;
}

} // namespace

class TestImportService : public QObject
{
    Q_OBJECT

    struct Account
    {
        // Declared before the service so that it is destroyed after it: the directory must outlive
        // the service that was started on its path.
        QTemporaryDir dir;
        journey::VaultService service;
        QString token;
    };

    // A fresh service with one account, signed in.
    std::unique_ptr<Account> startAccount(const QString& key)
    {
        auto account = std::make_unique<Account>();
        QString why;
        if (!account->service.start(account->dir.path(), key, u"jane@example.com"_s, u"Jane"_s,
                                    passcode, &why)) {
            qWarning("%s", qPrintable(why));
            return nullptr;
        }
        // Requests carry a token but no address, so they go to whichever service was set last.
        // Starting a second account redirects them all; finish reading the first vault before
        // that.
        vault::setCurrentServiceUrl(account->service.baseUrl());
        const vault::Reply reply =
            QCoro::waitFor(vault::send(vault::validateOtpCode(key, u"import-test"_s, passcode)));
        const vault::Verdict verdict = vault::judgeSignIn(reply);
        if (verdict.outcome != vault::Outcome::Success) return nullptr;
        account->token = verdict.token;
        return account;
    }

    static std::shared_ptr<RunControl> control()
    {
        // Each run needs a control of its own, because a cancelRequested set during one run would
        // still be set for the next.
        auto c = std::make_shared<RunControl>();
        c->longestWait = std::chrono::milliseconds(200);
        return c;
    }

    QList<VaultRecord> vaultOf(const Account& account)
    {
        const FetchedVault v = QCoro::waitFor(fetchVault(account.token, control()));
        // A failed fetch only warns here. The callers compare sizes or contents afterwards, and
        // that is where the test fails.
        if (v.end != RunEnd::finished) qWarning("fetch failed: %s", qPrintable(v.problem));
        return v.records;
    }

private slots:
    void secondImportAddsNothing()
    {
        auto account = startAccount(u"acct-again"_s);
        QVERIFY(account);
        // Both runs share this one plan, so what the second run skips must come from what it finds
        // in the account.
        const ImportPlan plan = planImport(sampleEntries());
        const ImportOutcome first = QCoro::waitFor(runImport(account->token, plan, control()));
        QCOMPARE(first.end, RunEnd::finished);
        QVERIFY(first.refused.isEmpty());
        QCOMPARE(first.recordsAdded, 8); // five sites, a mailbox, a phone, a PIN
        QCOMPARE(first.credentialsAdded, 15);
        const QStringList before = contents(vaultOf(*account));
        QCOMPARE(before.size(), 15);

        const ImportOutcome second = QCoro::waitFor(runImport(account->token, plan, control()));
        QCOMPARE(second.end, RunEnd::finished);
        QCOMPARE(second.recordsAdded, 0);
        QCOMPARE(second.credentialsAdded, 0);
        // Everything the first run added has to be counted as present, not merely passed over.
        QCOMPARE(second.recordsPresent, 8);
        QCOMPARE(second.credentialsPresent, 15);
        QCOMPARE(contents(vaultOf(*account)), before);
    }

    void cutImportIsCompletedByTheNext_data()
    {
        QTest::addColumn<int>("cutAfter");
        // The plan holds 8 records and 15 credentials: 3 stops short of the eighth record, 14 goes
        // beyond it.
        QTest::newRow("among the records") << 3;
        QTest::newRow("among the credentials") << 14;
    }
    void cutImportIsCompletedByTheNext()
    {
        QFETCH(int, cutAfter);
        auto account = startAccount(u"acct-cut-%1"_s.arg(cutAfter));
        QVERIFY(account);
        const ImportPlan plan = planImport(sampleEntries());
        auto cut = control();
        // The callback lives inside the control it cancels, so it captures `cut` by reference; a
        // copied shared_ptr would keep the control alive forever. Using >= still cancels if the
        // count steps over cutAfter.
        cut->progress = [&](int done, int) {
            if (done >= cutAfter) cut->cancelRequested = true;
        };
        const ImportOutcome first = QCoro::waitFor(runImport(account->token, plan, cut));
        QCOMPARE(first.end, RunEnd::cancelled);
        // Proves that the cut left work over; otherwise the second run would have nothing to
        // complete.
        QVERIFY(!first.notSent.isEmpty());

        const ImportOutcome second = QCoro::waitFor(runImport(account->token, plan, control()));
        QCOMPARE(second.end, RunEnd::finished);
        QCOMPARE(first.credentialsAdded + second.credentialsAdded, 15);
        QCOMPARE(first.recordsAdded + second.recordsAdded, 8);
        const QStringList all = contents(vaultOf(*account));
        QCOMPARE(all.size(), 15);
        // Fifteen lines could still hide one duplicate and one missing credential; fifteen
        // distinct lines cannot.
        QCOMPARE(QSet<QString>(all.cbegin(), all.cend()).size(), 15);
    }

    void exportThenImportGivesTheSameVault()
    {
        auto source = startAccount(u"acct-source"_s);
        QVERIFY(source);
        QCOMPARE(
            QCoro::waitFor(runImport(source->token, planImport(sampleEntries()), control())).end,
            RunEnd::finished);
        // A record without credentials travels too.
        const vault::Verdict bare = vault::judgeSaveRecord(
            QCoro::waitFor(vault::send(vault::addRecord(
                source->token, {u"email"_s, u"spare@example.com"_s, std::nullopt}))),
            std::nullopt);
        QCOMPARE(bare.outcome, vault::Outcome::Success);
        const QList<VaultRecord> original = vaultOf(*source);
        // The eight imported records and the bare one.
        QCOMPARE(original.size(), 9);

        // 1 MiB and a single pass keep the key derivation short.
        KdbxWriteOptions small;
        small.memoryKiB = 1024;
        small.iterations = 1;
        const QByteArray file = writeKdbx(original, u"round trip"_s, small);
        const ReadResult read = readImport(file, DatabaseKey{u"round trip"_s, std::nullopt});
        QVERIFY2(read.ok(), qPrintable(read.problem));

        // Requests go to the target service from here on, which is why `original` was fetched
        // earlier.
        auto target = startAccount(u"acct-target"_s);
        QVERIFY(target);
        const ImportOutcome o =
            QCoro::waitFor(runImport(target->token, planImport(read.entries), control()));
        QCOMPARE(o.end, RunEnd::finished);
        QVERIFY(o.refused.isEmpty());
        QCOMPARE(contents(vaultOf(*target)), contents(original));
    }
};

QTEST_MAIN(TestImportService)
#include "test_import_service.moc"
