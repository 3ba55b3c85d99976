// The import page as a person meets it: a locked database opened with its password (a
// wrong one said so, the file kept), the preview where an entry's record kind is changed
// and a group left out, the exact requests that follow, the report; a CSV file of no known
// layout through its columns; a PIN that shows nowhere.

#include "screens/import_screen.h"
#include "screens/widgets/import_preview_model.h"
#include "test_world.h"
#include "transfer_fixture.h"

#include <QComboBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace Qt::StringLiterals;
using testsupport::ScriptedReply;

namespace {

const QString password = u"correct horse"_s;
// Serves as both the title and the password of the PC record, so a search for this one string
// covers both places where it could leak.
const QString pin = u"80417"_s;

// A small database: a site with two logins, a mailbox, and a PC pin.
QByteArray database()
{
    // Three records holding four logins. The preview counts logins, which is why the tests below
    // expect four entries.
    const QList<transfer::VaultRecord> records{
        {ContactType::website,
         u"shop.example.com"_s,
         {transfertest::login(u"Shop"_s, u"jane@example.com"_s, u"pw1"_s),
          transfertest::login(u"Shop 2"_s, u"john@example.com"_s, u"pw2"_s)},
         {}},
        {ContactType::email,
         u"jane@example.com"_s,
         {transfertest::login(u"Mail"_s, u"jane@example.com"_s, u"pw3"_s)},
         {}},
        {ContactType::pcPin, pin, {transfertest::login(u"Office PC"_s, {}, pin)}, {}},
    };
    return transfertest::cheapDatabase(records, password);
}

// With no record in the vault, there is nothing for the import to match, and each chosen record
// has to be added.
QByteArray emptyList()
{
    return R"({"success":"1","data":[]})";
}

} // namespace

// init gives each test, and each data row, a new world and page, so requests and page state do not
// carry over. Most steps go through real key presses and clicks, with widgets looked up by object
// name.
class TestImportScreen : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestWorld> world;
    // Shared by all tests in the run, unlike the world and the page. A file written by one test is
    // still there for the next, so the name missing.kdbx must stay unused.
    QTemporaryDir dir;
    ImportScreen* page = nullptr;

    // Searches the page's whole widget tree. The result is null without a page or a match, and
    // many callers use it unchecked, so renaming a widget in the page crashes a test instead of
    // failing it.
    template <class T = QWidget> T* find(const QString& name) const
    {
        return page ? page->findChild<T*>(name) : nullptr;
    }
    // Replaces a file of the same name. The QFile closes on return, so the bytes are on disk
    // before the caller uses the path.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        return path;
    }
    // Selecting everything first makes the keys replace the old text, which matters when a second
    // password follows a wrong one. A failed QVERIFY here returns from this helper alone; the
    // calling test is marked as failed but runs on.
    void type(const QString& field, const QString& text)
    {
        auto* edit = find<QLineEdit>(field);
        QVERIFY(edit);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    void click(const QString& button)
    {
        auto* b = find<QPushButton>(button);
        // The message names the button, as the line number would be the same for every caller.
        QVERIFY2(b && b->isVisible() && b->isEnabled(), qPrintable(button));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Must run before the import starts. Each added record gets the same id, 10, so the tests tell
    // records apart by the titles in the requests, not by id.
    void serveEmptyVault()
    {
        world->server.on("/api/vault/list/", ScriptedReply::json(200, emptyList()));
        world->server.on("/api/vault/add/",
                         ScriptedReply::json(200, R"({"success":"1","data":{"id":"10"}})"));
        world->server.on("/api/credential/add/",
                         ScriptedReply::json(200, R"({"success":"1","credential_id":"3"})"));
    }

private slots:
    // The world has to exist before the page is built and shown in it.
    void init()
    {
        world = std::make_unique<testsupport::TestWorld>(
            testsupport::TestWorld::Setup{.token = u"tok"_s});
        page = new ImportScreen();
        QVERIFY(world->show(page, QSize(1200, 800)));
    }
    void cleanup()
    {
        world.reset();
        // Makes find answer null until the next init, instead of searching the page of a finished
        // test.
        page = nullptr;
    }

    void opensALockedDatabaseAndImportsWhatWasChosen()
    {
        const QString path = write(u"vault.kdbx"_s, database());
        type(u"importFileField"_s, path);
        // Return in the path field opens the file, the same as the open button used in the other
        // tests.
        QTest::keyClick(find<QLineEdit>(u"importFileField"_s), Qt::Key_Return);
        // Locked: the password is asked for, with the focus in its field.
        QVERIFY(QTest::qWaitFor(
            [&] { return find<QLineEdit>(u"databasePasswordField"_s)->isVisible(); }));
        QCOMPARE(QApplication::focusWidget(), find<QLineEdit>(u"databasePasswordField"_s));

        // The keys go to whatever has the focus, which the check above has just shown to be the
        // password field.
        QTest::keyClicks(QApplication::focusWidget(), u"wrong"_s);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        auto* unlockError = find<QLabel>(u"unlockError"_s);
        // On a timeout the message shows the file error and both path fields, which tells a
        // refused file from a password check that did not finish.
        QVERIFY2(QTest::qWaitFor([&] { return unlockError->isVisible(); }, 10000),
                 qPrintable(find<QLabel>(u"fileError"_s)->text() + u" | "_s +
                            find<QLineEdit>(u"importFileField"_s)->text() + u" | "_s +
                            find<QLineEdit>(u"keyFileField"_s)->text()));
        QCOMPARE(unlockError->text(), u"The password or key file does not open this database"_s);
        // The path survives the failed attempt and the page stays on its first step, so a retry
        // takes nothing but the password.
        QCOMPARE(find<QLineEdit>(u"importFileField"_s)->text(), path);
        QCOMPARE(page->step(), ImportScreen::Step::source);

        type(u"databasePasswordField"_s, password);
        click(u"openButton"_s);
        QVERIFY(
            QTest::qWaitFor([&] { return page->step() == ImportScreen::Step::preview; }, 10000));
        ImportPreviewModel* model = page->previewModel();
        QCOMPARE(model->entries().size(), 4);
        QCOMPARE(model->unplacedCount(), 0);
        // The PIN is a record's title as well as a password, so the preview has to mask it in both
        // roles. A failure lists the places where it shows.
        QVERIFY2(testsupport::placesShowing(page, pin).isEmpty(),
                 qPrintable(testsupport::placesShowing(page, pin).join(u", ")));

        // "Shop 2" goes under its e-mail address instead; the group "E-mail" stays out.
        auto* tree = find<QTreeView>(u"previewTree"_s);
        // Plain indexes, found by text and used again after the kind is changed. That works
        // because the changed entry keeps its row under its old group.
        QModelIndex shop2;
        QModelIndex mailGroup;
        for (int g = 0; g < model->rowCount(); ++g) {
            const QModelIndex group = model->index(g, 0);
            if (group.data().toString().contains(u"Email ("_s)) mailGroup = group;
            for (int r = 0; r < model->rowCount(group); ++r)
                if (model->index(r, 0, group).data().toString() == u"Shop 2"_s)
                    shop2 = model->index(r, 0, group);
        }
        QVERIFY(shop2.isValid() && mailGroup.isValid());
        tree->setCurrentIndex(shop2);
        auto* kind = find<QComboBox>(u"kindChoice"_s);
        kind->setFocus();
        kind->setCurrentIndex(kind->findText(u"Email"_s));
        // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the
        // user, so the signal is sent by hand.
        emit kind->activated(kind->currentIndex());
        // The record name follows the kind: as a website the login belonged to shop.example.com,
        // as an e-mail record it belongs to its own user name.
        QCOMPARE(model->index(shop2.row(), ImportPreviewModel::RecordColumn, shop2.parent())
                     .data()
                     .toString(),
                 u"john@example.com"_s);
        tree->setFocus();
        tree->setCurrentIndex(mailGroup);
        // Space toggles the check box of the current row. Unchecking the group takes out its one
        // login, leaving 3 of 4. Had Shop 2 moved into this group, 2 would be left.
        QTest::keyClick(tree, Qt::Key_Space);
        QCOMPARE(mailGroup.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QCOMPARE(model->includedCount(), 3);
        auto* start = find<QPushButton>(u"startImportButton"_s);
        QCOMPARE(start->text(), u"Import 3 entries"_s);

        serveEmptyVault();
        click(u"startImportButton"_s);
        QVERIFY(QTest::qWaitFor([&] { return page->step() == ImportScreen::Step::report; }, 10000));
        QStringList trail;
        QStringList titles;
        // Collects each request as "METHOD path", so the counts below also catch a call made with
        // the wrong method.
        for (const auto& r : world->server.requests()) {
            trail << QString::fromLatin1(r.method + ' ' + r.path);
            if (r.path == "/api/vault/add/")
                titles << QJsonDocument::fromJson(r.body).object().value(u"title"_s).toString();
        }
        // The vault is listed once for the whole import. Then come three records with one login
        // each: the shop, the mailbox made from Shop 2, and the PC.
        QCOMPARE(trail.count(u"GET /api/vault/list/"_s), 1);
        QCOMPARE(trail.count(u"POST /api/vault/add/"_s), 3);
        QCOMPARE(trail.count(u"POST /api/credential/add/"_s), 3);
        // Sorted because the order of sending is not part of this test; the digits of the PIN come
        // before the letters.
        titles.sort();
        QCOMPARE(titles, (QStringList{pin, u"john@example.com"_s, u"shop.example.com"_s}));
        QCOMPARE(page->outcome().credentialsAdded, 3);
        QCOMPARE(find<QLabel>(u"reportTitle"_s)->text(), u"Import finished"_s);
        QVERIFY(find<QLabel>(u"reportSummary"_s)
                    ->text()
                    .contains(u"Added 3 records and 3 credentials."_s));
        QVERIFY(find<QPlainTextEdit>(u"reportDetails"_s)
                    ->toPlainText()
                    .contains(u"Left out by you: 1 entry"_s));
        // Everything chosen was sent, so there is nothing to try again; compare the cancelled
        // import below.
        QVERIFY(!find<QPushButton>(u"importAgainButton"_s)->isVisible());
        // Checked again on the report page and in the log, since by now the PIN has been sent to
        // the server as a title.
        QVERIFY(testsupport::placesShowing(page, pin).isEmpty());
        QVERIFY(!world->logMentions(pin));
        QVERIFY(!world->logMentions(u"pw1"_s));
    }

    void namesWhatIsWrongWithAFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("cut database") << database().left(400);
        // The length is given because the bytes end in three zeros, at which a plain C string
        // would stop: eight bytes of signature and three zeros make 11.
        QTest::newRow("not a vault file") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11);
    }
    void namesWhatIsWrongWithAFile()
    {
        QFETCH(QByteArray, content);
        const QString path = write(u"bad.bin"_s, content);
        type(u"importFileField"_s, path);
        click(u"openButton"_s);
        auto* error = find<QLabel>(u"fileError"_s);
        auto* unlock = find<QLineEdit>(u"databasePasswordField"_s);
        // Either outcome may come first: a file that is no database fails at once, while the cut
        // one may still ask for its password.
        QVERIFY(QTest::qWaitFor([&] { return error->isVisible() || unlock->isVisible(); }, 10000));
        if (unlock->isVisible()) {
            // The header is whole: the cut shows once it is opened.
            type(u"databasePasswordField"_s, password);
            click(u"openButton"_s);
            QVERIFY(QTest::qWaitFor([&] { return error->isVisible(); }, 10000));
        }
        QVERIFY(!error->text().isEmpty());
        QCOMPARE(page->step(), ImportScreen::Step::source);
        // A file that fails to open must not cause any traffic to the server.
        QCOMPARE(world->requestCount(), 0);

        type(u"importFileField"_s, dir.filePath(u"missing.kdbx"_s));
        click(u"openButton"_s);
        // Compared without waiting, so a missing file has to be reported within the click itself,
        // and the new text must replace the earlier error.
        QCOMPARE(error->text(), u"There is no file at this path"_s);
    }

    void mapsTheColumnsOfAnyCsv()
    {
        // Separated by semicolons this time. The second line has no address and no remark, just a
        // phone number and a short password, and must still become an entry.
        const QString path =
            write(u"other.csv"_s, "Site;Login;Secret;Remark\n"
                                  "https://shop.example.com;jane@example.com;s3cret!;hello\n"
                                  ";+44 7700 900123;2580;\n");
        type(u"importFileField"_s, path);
        click(u"openButton"_s);
        QVERIFY2(
            QTest::qWaitFor([&] { return page->step() == ImportScreen::Step::columns; }, 10000),
            qPrintable(find<QLabel>(u"fileError"_s)->text()));
        // Nothing here is known by its header but the login: the person says the rest.
        auto* site = find<QComboBox>(u"columnChoice0"_s);
        auto* secret = find<QComboBox>(u"columnChoice2"_s);
        QVERIFY(site && secret);
        // The choices are numbered from 0, so this is the Login column, filled in from its
        // heading.
        QCOMPARE(find<QComboBox>(u"columnChoice1"_s)->currentText(), u"User name"_s);
        // Until a column is marked as a password its sample is shown in clear, which helps the
        // person recognise it. Choosing Password must hide it at once, here and everywhere else on
        // the page.
        QVERIFY(find<QLabel>(u"columnSample2"_s)->text().contains(u"s3cret!"_s));
        // Setting the index is enough here: the page reacts to the change itself, unlike
        // kindChoice, where activated has to be sent.
        secret->setCurrentIndex(secret->findText(u"Password"_s));
        QVERIFY(!find<QLabel>(u"columnSample2"_s)->text().contains(u"s3cret!"_s));
        QVERIFY(testsupport::placesShowing(page, u"s3cret!"_s).isEmpty());
        site->setCurrentIndex(site->findText(u"Web address"_s));
        click(u"columnsContinue"_s);
        QVERIFY(
            QTest::qWaitFor([&] { return page->step() == ImportScreen::Step::preview; }, 10000));
        ImportPreviewModel* model = page->previewModel();
        QCOMPARE(model->entries().size(), 2);
        QCOMPARE(model->entries().at(0).url, u"https://shop.example.com"_s);
        QCOMPARE(model->entries().at(1).password, u"2580"_s);
        // Both lines find a record, even the one without a web address.
        QCOMPARE(model->unplacedCount(), 0);
    }

    void cancelLeavesTheRestForLater()
    {
        const QString path = write(u"vault.kdbx"_s, database());
        type(u"importFileField"_s, path);
        click(u"openButton"_s);
        QVERIFY(QTest::qWaitFor(
            [&] { return find<QLineEdit>(u"databasePasswordField"_s)->isVisible(); }, 10000));
        type(u"databasePasswordField"_s, password);
        click(u"openButton"_s);
        QVERIFY(
            QTest::qWaitFor([&] { return page->step() == ImportScreen::Step::preview; }, 10000));
        serveEmptyVault();
        ScriptedReply slow = ScriptedReply::json(200, R"({"success":"1","data":{"id":"10"}})");
        // The delay keeps the first request open, which leaves time to cancel while the import is
        // still in progress.
        slow.delayMs = 300;
        world->server.on("/api/vault/add/", slow);
        click(u"startImportButton"_s);
        // Waits until the server has the request, so that the cancel falls in the middle of the
        // import and not before it.
        QVERIFY(QTest::qWaitFor([&] { return world->requestsTo("/api/vault/add/").size() > 0; }));
        QCOMPARE(page->step(), ImportScreen::Step::progress);
        // The focus must already be on the cancel button, because the Space below goes to the
        // focused widget and presses it.
        QCOMPARE(QApplication::focusWidget(), find<QPushButton>(u"cancelImportButton"_s));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(QTest::qWaitFor([&] { return page->step() == ImportScreen::Step::report; }, 10000));
        QCOMPARE(find<QLabel>(u"reportTitle"_s)->text(), u"Import cancelled"_s);
        // A record was on its way when the import was cancelled, but no login may follow it.
        QCOMPARE(world->requestsTo("/api/credential/add/").size(), 0);
        // Counts logins, not records: all four are listed as not sent, including those whose
        // record had already been requested.
        QCOMPARE(page->outcome().notSent.size(), 4);
        QVERIFY(find<QPushButton>(u"importAgainButton"_s)->isVisible());
    }
};

// The page is made of widgets, so this needs the QApplication that QTEST_MAIN sets up.
QTEST_MAIN(TestImportScreen)
#include "test_import_screen.moc"
