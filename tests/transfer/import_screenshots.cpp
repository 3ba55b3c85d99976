// Pictures of the import page at the smallest window size: a locked database with a wrong
// password, the columns of a CSV file of no known layout, the preview (one entry filed
// under another kind, a group left out), the progress, and the report.
// Run under a display (e.g. Xvfb): import_screenshots <dir>.

#include "screens/import_screen.h"
#include "screens/widgets/import_preview_model.h"
#include "screenshot.h"
#include "test_world.h"
#include "transfer_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace Qt::StringLiterals;
using testsupport::ScriptedReply;

namespace {

// Drives one import page against a scripted service and saves a picture at each stage, in a single
// run where every stage starts from the state the one before it left. Two input files are written
// first: a database with three kinds of records, and a small text table. The table is opened
// first, then the page goes back and opens the database with a wrong and then the right password,
// so the order of the blocks in main() cannot be changed freely. Stages are reached by waiting for
// the page's state, and a wait that times out ends the program with 1.
QByteArray database(const QString& password)
{
    QList<transfer::VaultRecord> records;
    for (int i = 0; i < 8; ++i)
        records.append({ContactType::website,
                        u"shop%1.example.com"_s.arg(i),
                        {transfertest::login(u"Shop %1 <b>bold</b> 🛒"_s.arg(i),
                                             u"ann@example.com"_s, u"pw"_s)},
                        {}});
    records.append({ContactType::email,
                    u"ann@example.com"_s,
                    {transfertest::login(u"Mailbox"_s, u"ann@example.com"_s, u"pw"_s)},
                    {}});
    records.append({ContactType::pcPin,
                    u"80417"_s,
                    {transfertest::login(u"Office PC"_s, {}, u"80417"_s)},
                    {}});
    return transfertest::cheapDatabase(records, password);
}

// Selecting the old text first lets the typed keys replace it: the path field still holds the CSV
// path when the database's path is typed, and the password field still holds the wrong password.
void type(QWidget* page, const QString& name, const QString& text)
{
    auto* field = page->findChild<QLineEdit*>(name);
    field->setFocus(Qt::TabFocusReason);
    field->selectAll();
    QTest::keyClicks(field, text);
}

// Keeps the event loop running while it waits, up to 20 seconds, so that the page can go on
// working; false means the step was not reached in time.
bool waitForStep(ImportScreen* page, ImportScreen::Step step)
{
    return QTest::qWaitFor([&] { return page->step() == step; }, 20000);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp"_s;
    const testsupport::ScreenshotFolder shots{dir, u"import-"_s};
    QTemporaryDir files;
    const QString kdbx = files.filePath(u"vault.kdbx"_s);
    {
        // The inner block closes the file, and so flushes it, before the page is asked to read it.
        QFile f(kdbx);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(database(u"right"_s));
    }
    const QString csv = files.filePath(u"accounts.csv"_s);
    {
        QFile f(csv);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        // The second row has no site and no remark, so the columns page also meets empty cells.
        f.write("Site;Login;Secret;Remark\n"
                "https://shop.example.com;ann@example.com;s3cret!;first\n"
                ";+44 7700 900123;2580;\n");
    }

    testsupport::TestWorld w({.token = u"tok-shots"_s});
    w.server.on("/api/vault/list/", ScriptedReply::json(200, R"({"success":"1","data":[]})"));
    ScriptedReply slowRecord = ScriptedReply::json(200, R"({"success":"1","data":{"id":"10"}})");
    // The late answer holds the import up at each new record, long enough for the progress to be
    // caught in a picture.
    slowRecord.delayMs = 400;
    w.server.on("/api/vault/add/", slowRecord);
    w.server.on("/api/credential/add/",
                ScriptedReply::json(200, R"({"success":"1","credential_id":"3"})"));

    // The CSV file's columns.
    auto* page = new ImportScreen();
    if (!w.show(page)) return 1;
    w.stack->move(0, 0);
    shots.save(u"choose"_s);
    type(page, u"importFileField"_s, csv);
    QTest::mouseClick(page->findChild<QPushButton*>(u"openButton"_s), Qt::LeftButton);
    if (!waitForStep(page, ImportScreen::Step::columns)) return 1;
    auto* secret = page->findChild<QComboBox*>(u"columnChoice2"_s);
    // The number in the name counts columns from zero: 2 is "Secret" and 0, below, is "Site".
    // findText() gives -1 for an unknown text, which would leave the box with nothing chosen.
    secret->setCurrentIndex(secret->findText(u"Password"_s));
    auto* site = page->findChild<QComboBox*>(u"columnChoice0"_s);
    site->setCurrentIndex(site->findText(u"Web address"_s));
    QTest::qWait(100);
    shots.save(u"columns"_s);

    // A locked database, first with a wrong password.
    QTest::mouseClick(page->findChild<QPushButton*>(u"columnsBack"_s), Qt::LeftButton);
    type(page, u"importFileField"_s, kdbx);
    QTest::mouseClick(page->findChild<QPushButton*>(u"openButton"_s), Qt::LeftButton);
    auto* password = page->findChild<QLineEdit*>(u"databasePasswordField"_s);
    if (!QTest::qWaitFor([&] { return password->isVisible(); }, 20000)) return 1;
    type(page, u"databasePasswordField"_s, u"wrong"_s);
    QTest::mouseClick(page->findChild<QPushButton*>(u"openButton"_s), Qt::LeftButton);
    auto* unlockError = page->findChild<QLabel*>(u"unlockError"_s);
    if (!QTest::qWaitFor([&] { return unlockError->isVisible(); }, 20000)) return 1;
    QTest::qWait(100);
    shots.save(u"wrong-password"_s);

    // The preview: the mailbox's group left out, one shop filed under its e-mail address.
    type(page, u"databasePasswordField"_s, u"right"_s);
    QTest::mouseClick(page->findChild<QPushButton*>(u"openButton"_s), Qt::LeftButton);
    if (!waitForStep(page, ImportScreen::Step::preview)) return 1;
    QTest::qWait(200);
    ImportPreviewModel* model = page->previewModel();
    auto* tree = page->findChild<QTreeView*>(u"previewTree"_s);
    for (int g = 0; g < model->rowCount(); ++g) {
        const QModelIndex group = model->index(g, 0);
        if (group.data().toString().contains(u"Email ("_s))
            model->setData(group, Qt::Unchecked, Qt::CheckStateRole);
        if (group.data().toString().contains(u"Website ("_s)) {
            tree->setCurrentIndex(model->index(1, 0, group));
            auto* kind = page->findChild<QComboBox*>(u"kindChoice"_s);
            kind->setCurrentIndex(kind->findText(u"Email"_s));
            // Setting the index from code does not emit activated(), which Qt keeps for a choice
            // made by the user, so it is emitted by hand.
            emit kind->activated(kind->currentIndex());
        }
    }
    QTest::qWait(100);
    shots.save(u"preview"_s);

    QTest::mouseClick(page->findChild<QPushButton*>(u"startImportButton"_s), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return w.requestsTo("/api/vault/add/").size() >= 4; }, 20000))
        return 1;
    // 150 ms is shorter than the 400 ms the fourth record's answer takes, so the picture shows an
    // import that is still going on.
    QTest::qWait(150);
    shots.save(u"progress"_s);
    if (!waitForStep(page, ImportScreen::Step::report)) return 1;
    QTest::qWait(100);
    shots.save(u"report"_s);
    return 0;
}
