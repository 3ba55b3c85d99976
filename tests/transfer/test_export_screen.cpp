// The export page as a user meets it: the form and its checks, the strength meter, the
// questions before a file is replaced or written unencrypted, the vault read through the
// scripted service with its exact requests, the database opened by keepassxc-cli, the CSV
// read back, failures and cancels that leave nothing on disk, and the keyboard and
// screen-reader way through it.

#include "core/contact_entry.h"
#include "platform/session_token.h"
#include "screens/export_screen.h"
#include "test_world.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QXmlStreamReader>

#include <memory>

using namespace Qt::StringLiterals;
using testsupport::ScriptedReply;
using testsupport::TestWorld;

namespace {

// Drives the export page inside a window whose scripted server supplies the vault, then compares
// the written file with what was served. One list of records feeds both sides: builders turn it
// into JSON replies and into expected entry lines, while two readers turn the exported XML and CSV
// into lines of the same form. A test calls open() first, because that creates the server, then
// scripts replies, fills the form, starts the export and waits for the page to stop running before
// it reads the result. The key derivation cost is lowered once for the whole run and is shared
// through static options, whereas the folder, window and page are new for each case.
const QString token = u"tok-EXPORT-31"_s;
// Reaches the meter's top level, and is also searched for in the interface and the diagnostic
// lines, so it must be a text that could not turn up there by chance.
const QString goodPassword = u"Xk9#vLp2@Rz!m4Q"_s;

// A credential as the service lists it; passwords and pins travel as base64.
QByteArray credential(const QByteArray& id, const QString& name, const QString& email,
                      const QString& phone, const QString& password, const QString& pin = {})
{
    // The JSON is put together without escaping, so the id, name, e-mail and phone must hold no
    // quotes or backslashes. Passwords and pins may, since base64 hides such characters.
    QByteArray item = "{\"id\":\"" + id + "\",\"name\":\"" + name.toUtf8() + "\"";
    // An empty e-mail, phone or pin leaves its key out altogether, while the password key stays
    // with an empty value. The "Desk" credential relies on this: its password is empty and its pin
    // is set.
    if (!email.isEmpty()) item += ",\"email\":\"" + email.toUtf8() + "\"";
    if (!phone.isEmpty()) item += ",\"phone_number\":\"" + phone.toUtf8() + "\"";
    item += ",\"password\":\"" + password.toUtf8().toBase64() + "\"";
    if (!pin.isEmpty()) item += ",\"pc_pin\":\"" + pin.toUtf8().toBase64() + "\"";
    return item + ",\"created_date\":\"2025-03-04T05:06:07Z\"}";
}

// One vault record, holding what the list reply needs and what the expected entries need. The type
// and the category say the same thing in two forms and have to agree, or the page and the
// expectation would work from different kinds.
struct Record
{
    // Digits as text: listReply() writes them unquoted, as a JSON number, and servedEntries()
    // compares them with the text of the vault_id form field.
    QByteArray id;
    ContactType type;
    // The word the service uses for the kind, sent as it stands.
    QByteArray category;
    QString value;
    // Finished JSON objects from credential(), used both as the served reply and, parsed again, as
    // the source of the expected entries.
    QList<QByteArray> credentials;
};

// The vault of the main case: a website with two credentials, an e-mail address with one,
// a PC pin with one, and a phone number with none.
const QString shopPassword = u"pä§s, \"x\" <&>"_s;
const QString mailPassword = u"hunter2"_s;
// Tests take slices by position: mid(1, 1) is the e-mail address with its one credential, and
// mid(3) is the phone number without any. Reordering the records would change what those tests
// check. The passwords used here must stay defined above, since constants of one file are
// initialised in order.
const QList<Record> sampleVault{
    {"11",
     ContactType::website,
     "website",
     u"shop.example.com"_s,
     {credential("101", u"Shop"_s, u"jane@example.com"_s, {}, shopPassword),
      credential("102", u"Shop, second"_s, {}, u"+447700900123"_s, u"second-pw"_s)}},
    {"12",
     ContactType::email,
     "email",
     u"ann@mail.io"_s,
     {credential("103", u"Mail"_s, u"ann@mail.io"_s, {}, mailPassword)}},
    {"13",
     ContactType::pcPin,
     "pc_pin",
     u"4455"_s,
     {credential("104", u"Desk"_s, {}, {}, {}, u"8642"_s)}},
    {"14", ContactType::phone, "phone", u"9876543210"_s, {}},
};

// Ids go out as numbers and titles are not escaped, so a record's value must not hold quotes or
// backslashes. An empty list gives a valid reply with an empty array.
QByteArray listReply(const QList<Record>& records)
{
    QByteArray items;
    for (const Record& r : records) {
        if (!items.isEmpty()) items += ',';
        items += "{\"id\":" + r.id + ",\"category\":\"" + r.category + "\",\"title\":\"" +
                 r.value.toUtf8() + "\"}";
    }
    return "{\"success\":\"1\",\"data\":[" + items + "]}";
}

// With no items this is {"data":[]}, the reply for a record that has no credentials.
QByteArray credentialReply(const QList<QByteArray>& items)
{
    return "{\"data\":[" + items.join(',') + "]}";
}

// One entry of an exported file, as "group | title | user name | password | URL".
QString entryLine(const QString& group, const QString& title, const QString& user,
                  const QString& password, const QString& url)
{
    // Joining the fields makes an entry one string, which can be sorted and compared, and a failed
    // comparison prints it readably. The expected entries and both file readers must keep to this
    // field order.
    return QStringList{group, title, user, password, url}.join(u" | "_s);
}

// What the export of `record` holds, given the credentials the service listed for it.
QStringList expectedEntries(const Record& record, const QList<QByteArray>& items)
{
    const QString group = u"Vault/"_s + contactTypeLabel(record.type);
    const QString url =
        record.type == ContactType::website ? u"https://"_s + record.value : QString();
    QStringList lines;
    // A record without credentials still gives one entry, made from the record itself. A PC pin's
    // value goes in as the password, a website's becomes title and URL, and any other value serves
    // as both title and user name: the phone number 9876543210 has that text in both places and no
    // password.
    if (items.isEmpty()) {
        if (record.type == ContactType::pcPin)
            lines << entryLine(group, contactTypeLabel(record.type), {}, record.value, url);
        else if (record.type == ContactType::website)
            lines << entryLine(group, record.value, {}, {}, url);
        else
            lines << entryLine(group, record.value, record.value, {}, url);
        return lines;
    }
    for (const QByteArray& item : items) {
        const QJsonObject c = QJsonDocument::fromJson(item).object();
        const QString email = c.value("email"_L1).toString();
        QString password =
            QString::fromUtf8(QByteArray::fromBase64(c.value("password"_L1).toString().toLatin1()));
        // The pin stands in for a missing password only on PC pin records. For "Desk" the password
        // decodes to nothing, so 8642 is expected, and the record's own value, 4455, is not used.
        if (record.type == ContactType::pcPin && password.isEmpty())
            password = QString::fromUtf8(
                QByteArray::fromBase64(c.value("pc_pin"_L1).toString().toLatin1()));
        // The e-mail address is preferred as the user name and the phone number is the fallback,
        // so "Shop, second", which has no e-mail, is expected under +447700900123.
        lines << entryLine(group, c.value("name"_L1).toString(),
                           email.isEmpty() ? c.value("phone_number"_L1).toString() : email,
                           password, url);
    }
    return lines;
}

// The fields of a CSV text, row by row, with quoted fields that hold commas, quotes and
// line breaks.
QList<QStringList> readCsv(const QString& text)
{
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    // While this is set, commas and line breaks belong to the cell; outside quotes they end a cell
    // or a row.
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Two quotes in a row inside a quoted cell stand for one, and the second is skipped.
            // This has to be tested before the closing quote: the cell "a ""b"", c" would
            // otherwise end after the a, but read this way it gives a "b", c.
            if (c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
                cell += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << cell;
            cell.clear();
        } else if (c == u'\n' || c == u'\r') {
            // A carriage return followed by a line feed is one line end; taken separately they
            // would add a row with a single empty cell.
            if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
            row << cell;
            cell.clear();
            rows << row;
            row.clear();
        } else {
            cell += c;
        }
    }
    // Keeps a last row that has no line break after it. A text ending in a comma still gets its
    // final empty cell, because the row already holds something.
    if (!cell.isEmpty() || !row.isEmpty()) rows << (row << cell);
    return rows;
}

// The entries of a KeePass XML document, outside any entry's history.
QStringList xmlEntries(const QByteArray& xml)
{
    QStringList lines;
    QXmlStreamReader reader(xml);
    // The names of the groups that are open at this point, outermost first; joined with slashes
    // they give an entry's group, such as Vault/Website.
    QStringList groups;
    // Counts open History elements. KeePass keeps older versions of an entry as entries inside it,
    // and everything read while this is above zero is passed over, so that an old version is not
    // taken for a current one.
    int history = 0;
    bool inEntry = false;
    QHash<QString, QString> fields;
    QString key;
    QString lastElement;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            // A place is pushed before the name is known, so that each closing Group removes
            // exactly one, named or not.
            if (name == "Group"_L1) groups << QString();
            if (name == "History"_L1) ++history;
            if (name == "Entry"_L1 && history == 0) {
                inEntry = true;
                // Without this, a field missing from this entry would show the value of the entry
                // before it.
                fields.clear();
            }
            // The name goes to the innermost open group. The test for an entry keeps a Name
            // element inside one from renaming its group.
            if (name == "Name"_L1 && !inEntry && !groups.isEmpty())
                groups.last() = reader.readElementText();
            // A field is stored as a Key followed by its Value, so the key is remembered until the
            // value arrives.
            if (inEntry && history == 0 && name == "Key"_L1) key = reader.readElementText();
            if (inEntry && history == 0 && name == "Value"_L1)
                fields.insert(key, reader.readElementText());
        } else if (reader.isEndElement()) {
            const auto name = reader.name();
            if (name == "Group"_L1) groups.removeLast();
            if (name == "History"_L1) --history;
            // The entry's own end comes after its History has closed, when the count is back at
            // zero; the ends of old versions arrive while it is still above zero and add no line.
            if (name == "Entry"_L1 && history == 0 && inEntry) {
                inEntry = false;
                // A field that the document leaves out comes back as an empty string, the same as
                // one that is present but empty.
                lines << entryLine(groups.join(u'/'), fields.value(u"Title"_s),
                                   fields.value(u"UserName"_s), fields.value(u"Password"_s),
                                   fields.value(u"URL"_s));
            }
        }
    }
    return lines;
}

// Gives the first field with that name. A missing field gives a text that is no record id, so a
// failed comparison shows that it was absent and not merely empty.
QString formValue(const testsupport::RecordedRequest& request, const QString& name)
{
    for (const auto& [key, value] : testsupport::formFields(request))
        if (key == name) return value;
    return u"<none>"_s;
}

} // namespace

// Holds what the helpers and the test slots share. Qt Test runs init() before and cleanup() after
// each data row, so no row sees another's window or files. The helpers that reach the server or
// the page may be used only once open() has succeeded.
class TestExportScreen : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestWorld> world;
    // Where exports are written; it is deleted with everything in it when the object goes. Tests
    // also list it to prove that a failed or cancelled run left no file, not even a partial one.
    std::unique_ptr<QTemporaryDir> folder;
    // Not deleted here: the stack it is pushed on takes care of it. A test in which the page goes
    // away has to set this to null.
    ExportScreen* page = nullptr;
    // The full path of keepassxc-cli, looked up once in initTestCase().
    QString cli;

    QString path(const QString& name) const { return folder->filePath(name); }

    // Finds a child by object name and type; left at QWidget it takes a widget of any class. Null
    // when there is no page or nothing matches.
    template <class T = QWidget> T* find(const QString& name) const
    {
        return page ? page->findChild<T*>(name) : nullptr;
    }
    // A hidden or missing label reads as empty, so comparing with an empty string checks that the
    // user sees no message, even if the label still holds an old text.
    QString label(const QString& name) const
    {
        const auto* shown = find<QLabel>(name);
        return shown && shown->isVisible() ? shown->text() : QString();
    }
    QString result() const { return label(u"exportResult"_s); }
    // The message's colour is the sign of failure, so this tells an error from a cancel, whose
    // message is not red. The label must exist, but it need not be visible.
    bool resultIsFailure() const
    {
        const auto* shown = find<QLabel>(u"exportResult"_s);
        return shown->palette().color(QPalette::WindowText) == ui::theme::errorRed;
    }

    // The page over a plain one, as the settings page pushes it.
    bool open(const std::optional<QString>& sessionToken = token)
    {
        // A new world brings a new server with no replies and no recorded requests, which is why
        // replies are scripted after open() and not before.
        world = std::make_unique<TestWorld>(TestWorld::Setup{.token = sessionToken});
        if (!world->show(new QWidget())) return false;
        page = new ExportScreen();
        world->stack->push(page);
        TestWorld::settle(50);
        // Confirms that the page really is on top before a test begins to type into it.
        return world->stack->topRoute() == page;
    }

    // Serves the vault: the list first, then each record's credentials in the order the
    // requests arrive (a few are in flight at once). Returns nothing; see servedEntries().
    void serve(const QList<Record>& records)
    {
        world->server.enqueue(ScriptedReply::json(200, listReply(records)));
        for (const Record& r : records)
            world->server.enqueue(ScriptedReply::json(200, credentialReply(r.credentials)));
    }

    // What the export must hold: each credential reply went to the record whose id its
    // request named.
    QStringList servedEntries(const QList<Record>& records) const
    {
        QStringList lines;
        const auto& requests = world->server.requests();
        // Request 0 is the list. Request k took the k-th credential reply, the one queued for
        // records[k - 1], whichever record it asked about. There must not be more credential
        // requests than records.
        for (size_t k = 1; k < requests.size(); ++k) {
            const QString id = formValue(requests[k], u"vault_id"_s);
            const Record* asked = nullptr;
            for (const Record& r : records)
                if (QString::fromLatin1(r.id) == id) asked = &r;
            // The unknown id is returned as the only line, so the caller's comparison fails and
            // prints it.
            if (!asked) return {u"<request for unknown record %1>"_s.arg(id)};
            // The entries combine the record that was asked for with the credentials that were
            // actually handed out. If the first credential request names vault_id 12, it receives
            // the two shop credentials meant for record 11, and they are expected in the e-mail
            // group without a URL.
            lines << expectedEntries(*asked, records.at(qsizetype(k) - 1).credentials);
        }
        // The arrival order of the requests may vary, so both sides of a comparison are sorted.
        lines.sort();
        return lines;
    }

    // Replaces a field's text through key events, as a user would. A failed check inside leaves
    // this helper but not the test that called it.
    void type(const QString& fieldName, const QString& text)
    {
        auto* field = find<QLineEdit>(fieldName);
        QVERIFY(field);
        field->setFocus(Qt::TabFocusReason);
        field->selectAll();
        // Deleting is a step of its own so that an empty text clears the field too; typing nothing
        // over a selection would leave the old text there.
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    // For the database format only: choosing CSV hides the card with the password fields. The
    // focus ends in the file field.
    void fillDatabaseForm(const QString& password, const QString& repeat, const QString& file)
    {
        type(u"passwordField"_s, password);
        type(u"repeatField"_s, repeat);
        type(u"fileField"_s, file);
    }
    void chooseCsv()
    {
        auto* csv = find<QRadioButton>(u"csvChoice"_s);
        // On the round mark, as a user aims: the button is as wide as its card.
        QTest::mouseClick(csv, Qt::LeftButton, {}, QPoint(8, csv->height() / 2));
        QVERIFY(csv->isChecked());
    }
    // Returns when the click has been handled, not when the export is done. What follows has to be
    // waited for, be it a question or the end of the run.
    void pressExport() { QTest::mouseClick(find<QPushButton>(u"exportButton"_s), Qt::LeftButton); }
    // Also true before a run has begun, so it says something about an export only after one was
    // started.
    bool finished() const { return !page->running(); }

    // Returns the program's output, or nothing if it did not start, took more than a minute,
    // crashed or reported an error. A refused password therefore gives an empty result, which
    // databaseExport() uses to check that a wrong one does not open the file.
    QByteArray runCli(const QStringList& args, const QString& password)
    {
        QProcess p;
        p.start(cli, args);
        if (!p.waitForStarted(10000)) return {};
        // The password goes through standard input, with the line end that completes the answer.
        // Closing the channel afterwards keeps the program from waiting for more.
        p.write((password + u'\n').toUtf8());
        p.closeWriteChannel();
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0)
            return {};
        return p.readAllStandardOutput();
    }

    // Method and path in the order of arrival, without headers or body, so that the whole sequence
    // fits in one comparison.
    QStringList requestLines() const
    {
        QStringList lines;
        for (const auto& r : world->server.requests())
            lines << QString::fromLatin1(r.method + ' ' + r.path);
        return lines;
    }

    // Nothing the user typed as a password, and no password from the vault, in the
    // diagnostic lines.
    void noSecretsInDiagnostics(const QStringList& secrets)
    {
        // The secrets passed in must not be empty, since every text contains the empty string. The
        // session token is looked for in every case, whatever the caller lists.
        const QString all = world->lines.join(u'\n');
        for (const QString& secret : secrets)
            QVERIFY2(!all.contains(secret), qPrintable(secret));
        QVERIFY(!all.contains(token));
    }

private slots:
    // Runs once, before the other slots; if a check here fails, Qt Test runs none of them.
    void initTestCase()
    {
        cli = QStandardPaths::findExecutable(u"keepassxc-cli"_s);
        QVERIFY2(!cli.isEmpty(), "keepassxc-cli is missing; scripts/deps.sh installs it");
        // The real key derivation takes seconds; the page's format is the same with less.
        transfer::KdbxWriteOptions cheap = ExportScreen::databaseOptions();
        // Compared before the options are changed, so the memory cost that users get stays under
        // test although nearly all the tests run with less.
        QCOMPARE(cheap.memoryKiB, quint64(64 * 1024)); // what a user gets
        cheap.memoryKiB = 1024;
        cheap.iterations = 2;
        // These options are static and stay in force for every test after this one, not just for
        // one page.
        ExportScreen::setDatabaseOptions(cheap);
    }
    void init() { folder = std::make_unique<QTemporaryDir>(); }
    // The page pointer is dropped first because the page goes with the world. The folder goes
    // last, when the page that could have written into it no longer exists.
    void cleanup()
    {
        page = nullptr;
        world.reset();
        folder.reset();
    }

    void databaseExport()
    {
        QVERIFY(open());
        serve(sampleVault);
        QCOMPARE(QApplication::focusWidget(), find(u"kdbxChoice"_s));
        QVERIFY(find<QRadioButton>(u"kdbxChoice"_s)->isChecked());
        const QString file = path(u"vault.kdbx"_s);
        fillDatabaseForm(goodPassword, goodPassword, file);
        // The fields hold the password at this point, so this checks that masking also covers
        // tooltips, names and the values a screen reader gets.
        QCOMPARE(testsupport::placesShowing(page, goodPassword), QStringList());
        // Return in the file field has to start the export just as the button does.
        QTest::keyClick(find(u"fileField"_s), Qt::Key_Return);
        // The page counts as running as soon as the key has been handled; otherwise the wait below
        // could end before anything had happened.
        QVERIFY(page->running());
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 20000);

        // The list, then each record's credentials, all with the session's token.
        const auto& requests = world->server.requests();
        QCOMPARE(requestLines(),
                 (QStringList{u"GET /api/vault/list/"_s, u"POST /api/credential/list/"_s,
                              u"POST /api/credential/list/"_s, u"POST /api/credential/list/"_s,
                              u"POST /api/credential/list/"_s}));
        QStringList asked;
        for (const auto& r : requests) {
            QCOMPARE(r.header("Authorization"),
                     std::optional<QByteArray>("Token " + token.toUtf8()));
            if (r.method == "POST") asked << formValue(r, u"vault_id"_s);
        }
        // The credential requests may arrive in any order; what matters is that each record was
        // asked for once.
        asked.sort();
        QCOMPARE(asked, (QStringList{u"11"_s, u"12"_s, u"13"_s, u"14"_s}));

        // The credentials add up as 2 + 1 + 1 + 0 = 4. The phone number has none but still counts
        // as a record.
        QCOMPARE(result(), u"Exported 4 records and 4 credentials to %1"_s.arg(file));
        QVERIFY(!resultIsFailure());
        // Readable and writable by the owner and nobody else. Qt reports the owner's rights and
        // those of the current user separately, and here they are the same person, so both pairs
        // are expected.
        QCOMPARE(QFile::permissions(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser);
        // The passwords are gone from the form once the file is written.
        QCOMPARE(find<QLineEdit>(u"passwordField"_s)->text(), QString());
        QCOMPARE(find<QLineEdit>(u"repeatField"_s)->text(), QString());
        QVERIFY(find<QWidget>(u"exportButton"_s)->isEnabled());

        // keepassxc-cli opens the file with the password and finds every entry.
        const QByteArray xml =
            runCli({u"export"_s, u"-q"_s, u"-f"_s, u"xml"_s, file}, goodPassword);
        QVERIFY2(!xml.isEmpty(), "keepassxc-cli did not open the export");
        QStringList entries = xmlEntries(xml);
        entries.sort();
        // Passes only if no entry is missing, added or changed, because whole lists are compared
        // and not single finds.
        QCOMPARE(entries, servedEntries(sampleVault));
        QVERIFY(entries.contains(entryLine(u"Vault/Website"_s, u"Shop"_s, u"jane@example.com"_s,
                                           shopPassword, u"https://shop.example.com"_s)));
        // The counterpart of the successful opening above: with another password the program must
        // fail, which shows that the password given in the form really guards the file.
        QVERIFY(runCli({u"ls"_s, u"-q"_s, file}, u"not the password"_s).isEmpty());
        noSecretsInDiagnostics({goodPassword, shopPassword, mailPassword, u"8642"_s});
    }

    // Everything that can be seen before anything is sent, shown at its field.
    void formChecks_data()
    {
        QTest::addColumn<bool>("csv");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("repeat");
        QTest::addColumn<QString>("file"); // "@" stands for the test's folder
        QTest::addColumn<QString>("passwordError");
        QTest::addColumn<QString>("repeatError");
        QTest::addColumn<QString>("fileError");
        // The object name of the field that must have the focus after the refused export.
        QTest::addColumn<QString>("focus");
        // Both problems are shown at once, and the focus goes to the upper of the two fields.
        QTest::newRow("nothing filled in") << false << ""
                                           << ""
                                           << ""
                                           << "Enter a password for the database."
                                           << ""
                                           << "Choose where to save the file."
                                           << "passwordField";
        QTest::newRow("no password") << false << ""
                                     << ""
                                     << "@/v.kdbx"
                                     << "Enter a password for the database."
                                     << ""
                                     << ""
                                     << "passwordField";
        QTest::newRow("passwords differ")
            << false << goodPassword << goodPassword + u"x"_s << "@/v.kdbx"
            << ""
            << "The passwords do not match"
            << ""
            << "repeatField";
        // A repeat left empty counts as one that differs; it has no message of its own.
        QTest::newRow("repeat missing") << false << goodPassword << ""
                                        << "@/v.kdbx"
                                        << ""
                                        << "The passwords do not match"
                                        << ""
                                        << "repeatField";
        QTest::newRow("no file") << false << goodPassword << goodPassword << ""
                                 << ""
                                 << ""
                                 << "Choose where to save the file."
                                 << "fileField";
        QTest::newRow("folder missing")
            << false << goodPassword << goodPassword << "@/missing/v.kdbx"
            << ""
            << ""
            << "The folder @/missing does not exist."
            << "fileField";
        // Here the path is the test's folder itself, which exists but cannot be the file.
        QTest::newRow("a folder, not a file") << false << goodPassword << goodPassword << "@"
                                              << ""
                                              << ""
                                              << "This is a folder. Add a name for the file."
                                              << "fileField";
        QTest::newRow("relative path") << false << goodPassword << goodPassword << "v.kdbx"
                                       << ""
                                       << ""
                                       << "Enter the full path of the file, or use Choose…"
                                       << "fileField";
        // An unencrypted file needs no password, so the empty password columns must not lead to an
        // error.
        QTest::newRow("csv, no file") << true << ""
                                      << ""
                                      << ""
                                      << ""
                                      << ""
                                      << "Choose where to save the file."
                                      << "fileField";
        QTest::newRow("csv, folder missing") << true << ""
                                             << ""
                                             << "@/none/v.csv"
                                             << ""
                                             << ""
                                             << "The folder @/none does not exist."
                                             << "fileField";
    }
    void formChecks()
    {
        QFETCH(bool, csv);
        QFETCH(QString, password);
        QFETCH(QString, repeat);
        QFETCH(QString, file);
        QFETCH(QString, passwordError);
        QFETCH(QString, repeatError);
        QFETCH(QString, fileError);
        QFETCH(QString, focus);
        QVERIFY(open());
        // Answers are ready although none should be needed: a run that slipped past the checks
        // would get its list and show up in the request count.
        world->server.on("/api/vault/list/", ScriptedReply::json(200, listReply(sampleVault)));
        const QString dir = QDir::toNativeSeparators(folder->path());
        if (csv) chooseCsv();
        // Only the database form has password fields to fill. In both forms the placeholder is
        // replaced by the real folder, written the way the platform shows paths, because the
        // messages repeat it.
        if (!csv) fillDatabaseForm(password, repeat, file.replace(u'@', dir));
        if (csv) type(u"fileField"_s, file.replace(u'@', dir));
        pressExport();
        TestWorld::settle();
        QCOMPARE(label(u"passwordFieldError"_s), passwordError);
        QCOMPARE(label(u"repeatFieldError"_s), repeatError);
        QCOMPARE(label(u"fileFieldError"_s), fileError.replace(u'@', dir));
        // The property marks the field as faulty and must agree with the message: set when there
        // is one, clear when there is not. Putting the folder into the expected text cannot make
        // an empty text non-empty.
        QCOMPARE(find(u"fileField"_s)->property("error").toBool(), !fileError.isEmpty());
        QCOMPARE(QApplication::focusWidget(), find(focus));
        // Holds for the CSV rows too: the form is checked before the question about an unencrypted
        // file is asked.
        QVERIFY(!world->dialog());
        QVERIFY(!page->running());
        QCOMPARE(world->requestCount(), 0);
        QCOMPARE(QDir(folder->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
        // Typing in the field takes its error away.
        auto* field = find<QLineEdit>(focus);
        QTest::keyClicks(field, u"a"_s);
        // Relies on each message label being named after its field, as in repeatField and
        // repeatFieldError.
        QCOMPARE(label(focus + u"Error"_s), QString());
        QCOMPARE(field->property("error").toBool(), false);
    }

    // The meter under the password: a bar, a word and an estimate, for a screen reader too.
    void strengthMeter_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("steps");
        // Seven letters rank below the six of the next row, so these two rows show that the meter
        // does not go by length alone.
        QTest::newRow("common") << u"letmein"_s << u"Very weak"_s << 1;
        QTest::newRow("short") << u"tjqzmw"_s << u"Weak"_s << 2;
        QTest::newRow("eight") << u"x7#Qm!2v"_s << u"Fair"_s << 3;
        QTest::newRow("twelve") << u"Xk9#vLp2@Rz!"_s << u"Good"_s << 4;
        QTest::newRow("fifteen") << goodPassword << u"Strong"_s << 5;
    }
    void strengthMeter()
    {
        QFETCH(QString, password);
        QFETCH(QString, word);
        QFETCH(int, steps);
        QVERIFY(open());
        QVERIFY(label(u"strengthWord"_s).isEmpty());
        type(u"passwordField"_s, password);
        QCOMPARE(label(u"strengthWord"_s), word);
        const QString estimate = label(u"strengthEstimate"_s);
        // The exponent is left open, so the estimate itself may change as long as it keeps this
        // form.
        QVERIFY2(QRegularExpression(u"^about 2\\^\\d+ guesses$"_s).match(estimate).hasMatch(),
                 qPrintable(estimate));
        auto* bar = find(u"strengthBar"_s);
        QCOMPARE(bar->accessibleName(), u"Password strength: %1"_s.arg(word));
        QCOMPARE(bar->accessibleDescription(), estimate);
        QCOMPARE(find(u"passwordField"_s)->accessibleDescription(),
                 u"Strength: %1, %2"_s.arg(word, estimate));
        // The bar fills one step per level, in the level's colour.
        const QImage drawn = bar->grab().toImage();
        int filled = 0;
        for (int step = 0; step < 5; ++step) {
            // Takes one pixel from each of five steps that have gaps of 4 pixels between them. The
            // distance from one step to the next is (width + 4) / 5, and the sample lies 10 pixels
            // into the step at half height: in a bar 296 pixels wide, at x = 10, 70, 130, 190 and
            // 250.
            const QColor c =
                drawn.pixelColor(step * (drawn.width() + 4) / 5 + 10, drawn.height() / 2);
            // A step that is not reached has the outline colour; any other colour counts as
            // filled, so the exact colour of the level is not checked.
            if (c.rgb() != ui::theme::outline.rgb()) ++filled;
        }
        QCOMPARE(filled, steps);
        // The level was said as it changed, and the password nowhere.
        QStringList said;
        // An announcer keeps the text it said as its accessible name, which lets a test read it
        // afterwards. The search starts at the window because announcers need not be inside the
        // page.
        for (QWidget* a : world->stack->window()->findChildren<QWidget*>(u"uiAnnouncer"_s))
            said << a->accessibleName();
        QVERIFY2(said.contains(u"Password strength: %1"_s.arg(word)), qPrintable(said.join(u';')));
        // Searches the whole stack and not just the page, so that a password repeated outside the
        // page would be found as well.
        QCOMPARE(testsupport::placesShowing(world->stack.get(), password), QStringList());
        // Cleared, the meter goes back to its hint.
        type(u"passwordField"_s, QString());
        QCOMPARE(label(u"strengthWord"_s), QString());
        QCOMPARE(bar->accessibleName(), u"Password strength"_s);
    }

    // A very weak password is the user's choice: the meter says so, the export goes on.
    void veryWeakPasswordIsAllowed()
    {
        QVERIFY(open());
        // The phone number alone: one record without credentials, which also brings out the
        // singular and the plural in the message below.
        serve(sampleVault.mid(3));
        const QString file = path(u"weak.kdbx"_s);
        fillDatabaseForm(u"letmein"_s, u"letmein"_s, file);
        QCOMPARE(label(u"strengthWord"_s), u"Very weak"_s);
        pressExport();
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 20000);
        QCOMPARE(result(), u"Exported 1 record and 0 credentials to %1"_s.arg(file));
        // The program's path to an entry leaves out the root group: Vault/Phone in the XML is
        // /Phone here. The entry's title and its user name are both the number.
        const QByteArray shown = runCli(
            {u"show"_s, u"-q"_s, u"-s"_s, u"-a"_s, u"UserName"_s, file, u"/Phone/9876543210"_s},
            u"letmein"_s);
        QCOMPARE(shown.trimmed(), QByteArray("9876543210"));
    }

    // A file that is there already is replaced only when the user says so; the new one is
    // the owner's alone even when the old one was not.
    void existingFile_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("cancel") << false;
        QTest::newRow("replace") << true;
    }
    void existingFile()
    {
        QFETCH(bool, replace);
        QVERIFY(open());
        // Scripted for both rows; on cancel the replies must stay unused, which the request count
        // checks.
        serve(sampleVault.mid(3));
        const QString file = path(u"old.kdbx"_s);
        QFile old(file);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content");
        old.close();
        // Others may read the old file, so the later check of the permissions would fail if the
        // new file took over the old one's.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
        fillDatabaseForm(goodPassword, goodPassword, file);
        pressExport();
        QTRY_VERIFY(world->dialog());
        QVERIFY(world->dialogTexts().contains(u"Replace the file?"_s));
        QVERIFY(world->dialogTexts().join(u' ').contains(file));
        // The question comes before the vault is read, so a user who says no has sent nothing.
        QCOMPARE(world->requestCount(), 0);
        QTest::mouseClick(world->dialogButton(replace ? u"confirmButton"_s : u"cancelButton"_s),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 20000);
        // Opened again by its path, so it reads whatever file now stands there, the old one or its
        // replacement.
        QVERIFY(old.open(QIODevice::ReadOnly));
        const QByteArray now = old.readAll();
        if (!replace) {
            QCOMPARE(now, QByteArray("old content"));
            QCOMPARE(world->requestCount(), 0);
            // Declining the question leaves no message at all, unlike cancelling a run that has
            // started, and the form stays filled in.
            QCOMPARE(result(), QString());
            QCOMPARE(find<QLineEdit>(u"passwordField"_s)->text(), goodPassword);
            return;
        }
        // Looks at the first eight bytes only, enough to tell the new file from the old content;
        // databaseExport() covers opening such a file.
        QVERIFY(now.startsWith(QByteArray::fromHex("03d9a29a67fb4bb5")));
        QCOMPARE(QFile::permissions(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(result(), u"Exported 1 record and 0 credentials to %1"_s.arg(file));
    }

    // CSV asks first: the file is not encrypted. Cancel writes nothing and asks the service
    // nothing; confirming writes the owner's own file with every entry.
    void csvExport_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel") << false;
        QTest::newRow("export unencrypted") << true;
    }
    void csvExport()
    {
        QFETCH(bool, confirm);
        QVERIFY(open());
        serve(sampleVault);
        chooseCsv();
        // There is nothing to encrypt with a password, so its card must be gone and only the path
        // is filled in.
        QVERIFY(!find(u"passwordCard"_s)->isVisible());
        const QString file = path(u"vault.csv"_s);
        type(u"fileField"_s, file);
        pressExport();
        QTRY_VERIFY(world->dialog());
        const QString asked = world->dialogTexts().join(u'\n');
        QVERIFY2(asked.contains(u"not encrypted"_s) && asked.contains(u"every password"_s),
                 qPrintable(asked));
        QCOMPARE(world->dialogButton(u"confirmButton"_s)->text(), u"Export unencrypted"_s);
        QCOMPARE(world->dialogButton(u"cancelButton"_s)->text(), u"Cancel"_s);
        QCOMPARE(world->requestCount(), 0);
        QTest::mouseClick(world->dialogButton(confirm ? u"confirmButton"_s : u"cancelButton"_s),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 20000);
        if (!confirm) {
            QVERIFY(!QFileInfo::exists(file));
            QCOMPARE(world->requestCount(), 0);
            QCOMPARE(QApplication::focusWidget(), find(u"exportButton"_s));
            return;
        }
        // One request for the list and one for each of the four records.
        QCOMPARE(world->requestCount(), 5);
        QCOMPARE(result(), u"Exported 4 records and 4 credentials to %1"_s.arg(file));
        QCOMPARE(QFile::permissions(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadUser | QFileDevice::WriteUser);
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QList<QStringList> rows = readCsv(QString::fromUtf8(written.readAll()));
        QVERIFY(!rows.isEmpty());
        // Only the first five columns are fixed, so more may follow them without failing the test.
        QCOMPARE(rows.first().mid(0, 5),
                 (QStringList{u"Group"_s, u"Title"_s, u"Username"_s, u"Password"_s, u"URL"_s}));
        QStringList entries;
        // value() gives an empty string for a cell that a short row lacks, so such a row fails in
        // the comparison instead of stopping the program.
        for (const QStringList& row : rows.mid(1))
            entries << entryLine(row.value(0), row.value(1), row.value(2), row.value(3),
                                 row.value(4));
        entries.sort();
        QCOMPARE(entries, servedEntries(sampleVault));
        noSecretsInDiagnostics({shopPassword, mailPassword, u"8642"_s});
    }

    // A run that cannot read the whole vault says why and writes nothing.
    void failures_data()
    {
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("listStatus"); // 0: the connection is closed
        // Follows the same convention as the list's status: 0 closes the connection.
        QTest::addColumn<int>("credentialStatus");
        QTest::addColumn<QString>("shown"); // part of the message
        QTest::newRow("no session token") << false << 200 << 200 << platform::tokenMissingText;
        QTest::newRow("list cut off") << true << 0 << 200 << "could not be read";
        QTest::newRow("list refused") << true << 500 << 200 << "could not be read";
        QTest::newRow("credentials cut off") << true << 200 << 0 << "could not be read";
        QTest::newRow("session ended") << true << 200 << 401 << "Sign in again";
    }
    void failures()
    {
        QFETCH(bool, withToken);
        QFETCH(int, listStatus);
        QFETCH(int, credentialStatus);
        QFETCH(QString, shown);
        QVERIFY(open(withToken ? std::optional(token) : std::nullopt));
        // Turns a row's status into a reply, with 0 as a connection cut off before any answer.
        const auto reply = [](int status, const QByteArray& body) {
            return status == 0 ? ScriptedReply::close() : ScriptedReply::json(status, body);
        };
        world->server.on("/api/vault/list/", reply(listStatus, listReply(sampleVault)));
        // Every record would get these same credentials. That does not matter here, because no
        // file is compared.
        world->server.on("/api/credential/list/",
                         reply(credentialStatus, credentialReply(sampleVault[0].credentials)));
        const QString file = path(u"failed.kdbx"_s);
        fillDatabaseForm(goodPassword, goodPassword, file);
        pressExport();
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 20000);
        QVERIFY2(result().contains(shown), qPrintable(result()));
        QVERIFY(resultIsFailure());
        // Without a session token another message is shown, one that is not required to end with
        // this sentence.
        if (withToken) QVERIFY(result().endsWith(u"No file was written."_s));
        QVERIFY(!withToken || world->requestCount() > 0);
        // Lists the whole folder and not just the chosen name, so a temporary file left behind
        // would be noticed too.
        QCOMPARE(QDir(folder->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
        // The form is there to try again, password and all.
        QCOMPARE(find<QLineEdit>(u"passwordField"_s)->text(), goodPassword);
        QVERIFY(find(u"exportButton"_s)->isEnabled());
        QVERIFY(!find(u"progressBox"_s)->isVisible());
        noSecretsInDiagnostics({goodPassword});
    }

    // The database is made by a worker while the page goes on (the real key derivation
    // takes a second or two); a cancel meanwhile puts nothing on disk.
    void writingIsAwayFromTheMainThread_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("finish") << false;
        QTest::newRow("cancel while writing") << true;
    }
    void writingIsAwayFromTheMainThread()
    {
        QFETCH(bool, cancel);
        const transfer::KdbxWriteOptions cheap = ExportScreen::databaseOptions();
        // The default options bring back the full cost of the key derivation, so the writing lasts
        // long enough to be observed and cancelled.
        ExportScreen::setDatabaseOptions(transfer::KdbxWriteOptions{});
        // The other tests depend on the cheap options. The guard puts them back even when a failed
        // check leaves this function early.
        const auto restore = qScopeGuard([&] { ExportScreen::setDatabaseOptions(cheap); });
        QVERIFY(open());
        // One record with one credential, so reading is soon over and nearly all the time goes
        // into writing.
        serve(sampleVault.mid(1, 1));
        const QString file = path(u"slow.kdbx"_s);
        fillDatabaseForm(goodPassword, goodPassword, file);
        pressExport();
        auto* spinner = find(u"writingSpinner"_s);
        QTRY_VERIFY_WITH_TIMEOUT(spinner->isVisible(), 5000);
        QCOMPARE(label(u"progressText"_s), u"Encrypting and writing the file…"_s);
        // The event loop runs meanwhile: timers fire, the page answers.
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(20);
        // Three ticks of 20 ms can come only while the event loop is running. Were the file made
        // on this thread, the ticks would wait until it was done, and the next check would find
        // the page no longer running.
        QTRY_VERIFY(ticks >= 3);
        QVERIFY(page->running());
        if (cancel) QTest::mouseClick(find<QPushButton>(u"cancelButton"_s), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 30000);
        QVERIFY(!spinner->isVisible());
        if (cancel) {
            QCOMPARE(result(), u"Export cancelled. No file was written."_s);
            QCOMPARE(QDir(folder->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                     QStringList());
            return;
        }
        QCOMPARE(result(), u"Exported 1 record and 1 credential to %1"_s.arg(file));
        const QByteArray shown =
            runCli({u"show"_s, u"-q"_s, u"-s"_s, u"-a"_s, u"Password"_s, file, u"/Email/Mail"_s},
                   goodPassword);
        QCOMPARE(QString::fromUtf8(shown.trimmed()), mailPassword);
    }

    // A file that cannot be written is said so, and nothing is left behind.
    void writeFails()
    {
        QVERIFY(open());
        serve(sampleVault.mid(1, 1));
        // The folder is there, but nobody (not even root) can make a file in it.
        const QString file = u"/proc/export-test.kdbx"_s;
        fillDatabaseForm(goodPassword, goodPassword, file);
        pressExport();
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 20000);
        // The list and one credential request: the path passes the form's checks because its
        // folder exists, and the failure comes only when the file is written.
        QCOMPARE(world->requestCount(), 2);
        QCOMPARE(result(), u"%1 could not be written. Check that the folder is writable and has "
                           "room. No file was written."_s.arg(file));
        QVERIFY(resultIsFailure());
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(find<QLineEdit>(u"passwordField"_s)->text(), goodPassword);
    }

    // Cancel, or leaving the page, while the vault is read: the requests in flight finish,
    // no more are sent, and nothing is written.
    void cancelDuringFetch_data()
    {
        QTest::addColumn<bool>("leave");
        QTest::newRow("cancel") << false;
        QTest::newRow("back") << true;
    }
    void cancelDuringFetch()
    {
        QFETCH(bool, leave);
        QVERIFY(open());
        QList<Record> many;
        // Twelve records are more than the page asks about at once, so some must still be waiting
        // when the export is cancelled. Their ids run from 200 to 211.
        for (int i = 0; i < 12; ++i)
            many.append({QByteArray::number(200 + i),
                         ContactType::email,
                         "email",
                         u"user%1@example.com"_s.arg(i),
                         {}});
        world->server.on("/api/vault/list/", ScriptedReply::json(200, listReply(many)));
        ScriptedReply slow = ScriptedReply::json(200, credentialReply({}));
        // Holds each credential reply back, so that the reading is still under way when the button
        // is pressed.
        slow.delayMs = 400;
        world->server.on("/api/credential/list/", slow);
        const QString file = path(u"cancelled.kdbx"_s);
        fillDatabaseForm(goodPassword, goodPassword, file);
        pressExport();
        // The progress says how far the reading is.
        QTRY_COMPARE(find<QProgressBar>(u"progressBar"_s)->maximum(), 13);
        QVERIFY(find(u"progressBox"_s)->isVisible());
        QVERIFY(label(u"progressText"_s).startsWith(u"Reading your vault… "_s));
        QVERIFY(!find(u"exportButton"_s)->isEnabled());
        QVERIFY(!find(u"passwordField"_s)->isEnabled());
        // The export button that started the run is disabled now, so the focus has to move to a
        // control that still works.
        QCOMPARE(QApplication::focusWidget(), find(u"cancelButton"_s));
        QVERIFY(world->server.waitForRequests(5));
        // Becomes null when the page is deleted, so the test can wait for that without touching a
        // dead object.
        QPointer<ExportScreen> shown(page);
        if (leave) {
            QTest::mouseClick(find<QToolButton>(u"backButton"_s), Qt::LeftButton);
            QTRY_VERIFY(!shown);
            // The page no longer exists, and the helpers must not look into it from here on.
            page = nullptr;
        } else {
            QTest::mouseClick(find<QPushButton>(u"cancelButton"_s), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(finished(), 5000);
            QCOMPARE(result(), u"Export cancelled. No file was written."_s);
            QVERIFY(!resultIsFailure());
            QCOMPARE(QApplication::focusWidget(), find(u"exportButton"_s));
        }
        // Three times the delay of a reply, so requests sent in spite of the cancel would have
        // time to arrive and be counted.
        TestWorld::settle(1200);
        // A complete reading takes 1 + 12 = 13 requests; fewer shows that the records still
        // waiting were not asked for.
        QVERIFY2(world->requestCount() < 1 + 12,
                 qPrintable(QString::number(world->requestCount())));
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(QDir(folder->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }

    // "Choose…" opens a save dialog at vault.kdbx (or vault.csv) in the home folder; what
    // it gives goes into the field.
    void chooseOpensTheSaveDialog_data()
    {
        QTest::addColumn<bool>("csv");
        QTest::newRow("database") << false;
        QTest::newRow("csv") << true;
    }
    void chooseOpensTheSaveDialog()
    {
        QFETCH(bool, csv);
        QVERIFY(open());
        if (csv) chooseCsv();
        const QByteArray home = qgetenv("HOME");
        // On Unix Qt takes the home folder from this variable, so the dialog starts in the test's
        // folder and not in the real home.
        qputenv("HOME", QFile::encodeName(folder->path()));
        const QString picked = path(u"picked.file"_s);
        QString offered;
        // The dialog runs its own event loop inside the click below, so its answer has to be
        // scheduled beforehand; the timer fires while the dialog is open.
        QTimer::singleShot(300, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            // Read before the name is changed, so it is what the page itself suggested.
            offered = dialog->selectedFiles().value(0);
            // The name of the line edit in Qt's own file dialog; the dialog of a desktop platform
            // would not have it.
            auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
            if (name) name->setText(QFileInfo(picked).fileName());
            // accept() is protected in QFileDialog, so it is invoked by name through the
            // meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        QTest::mouseClick(find<QPushButton>(u"chooseButton"_s), Qt::LeftButton);
        // The environment belongs to the whole process, so the old value is put back before the
        // checks that could end the test.
        qputenv("HOME", home);
        QCOMPARE(offered, path(csv ? u"vault.csv"_s : u"vault.kdbx"_s));
        QCOMPARE(find<QLineEdit>(u"fileField"_s)->text(), picked);
    }

    // A path that names the other kind of file follows the choice of format.
    void formatFollowsThePath()
    {
        QVERIFY(open());
        // Nothing is exported here, so the path is never written to; only its ending may change
        // with the format.
        type(u"fileField"_s, u"/tmp/mine.kdbx"_s);
        chooseCsv();
        QCOMPARE(find<QLineEdit>(u"fileField"_s)->text(), u"/tmp/mine.csv"_s);
        auto* database = find<QRadioButton>(u"kdbxChoice"_s);
        QTest::mouseClick(database, Qt::LeftButton, {}, QPoint(8, database->height() / 2));
        QCOMPARE(find<QLineEdit>(u"fileField"_s)->text(), u"/tmp/mine.kdbx"_s);
        QVERIFY(find(u"passwordCard"_s)->isVisible());
    }

    void keyboardAndScreenReader()
    {
        QVERIFY(open());
        QCOMPARE(world->stack->window()->windowTitle().section(u" – "_s, 0, 0), u"Export"_s);
        QVERIFY2(testsupport::unnamed(page).isEmpty(),
                 qPrintable(testsupport::unnamed(page).join(u";"_s)));
        // Tab goes down the page in reading order and comes round to the way back.
        QStringList reached;
        find(u"backButton"_s)->setFocus(Qt::TabFocusReason);
        // Ten names for nine stops: the tenth shows that Tab comes round to the start. The two
        // format buttons count as one stop, since Tab enters a group of radio buttons once and the
        // arrow keys move inside it.
        for (int i = 0; i < 10; ++i) {
            QWidget* focus = QApplication::focusWidget();
            reached << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        QCOMPARE(reached, (QStringList{u"backButton"_s, u"kdbxChoice"_s, u"passwordField"_s,
                                       u"revealPassword"_s, u"repeatField"_s, u"revealRepeat"_s,
                                       u"fileField"_s, u"chooseButton"_s, u"exportButton"_s,
                                       u"backButton"_s}));
        // The arrow keys choose the format.
        find(u"kdbxChoice"_s)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QVERIFY(find<QRadioButton>(u"csvChoice"_s)->isChecked());
        QVERIFY(!find(u"passwordCard"_s)->isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        QVERIFY(find<QRadioButton>(u"kdbxChoice"_s)->isChecked());

        // The password fields are masked; the reveal buttons say what they do.
        auto* password = find<QLineEdit>(u"passwordField"_s);
        auto* reveal = find<QToolButton>(u"revealPassword"_s);
        type(u"passwordField"_s, goodPassword);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(reveal->accessibleName(), u"Show password"_s);
        reveal->setFocus(Qt::TabFocusReason);
        QTest::keyClick(reveal, Qt::Key_Space);
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(reveal->accessibleName(), u"Hide password"_s);
        // Each reveal button acts on its own field, so the repeated password stays masked.
        QCOMPARE(find<QLineEdit>(u"repeatField"_s)->echoMode(), QLineEdit::Password);
        QCOMPARE(find(u"revealRepeat"_s)->accessibleName(), u"Show repeated password"_s);
        // The password must be masked again before the search at the end, which would otherwise
        // find it in this field.
        QTest::keyClick(reveal, Qt::Key_Space);
        QCOMPARE(password->echoMode(), QLineEdit::Password);

        // A field error is said as it is shown.
        type(u"repeatField"_s, u"other"_s);
        pressExport();
        QStringList said;
        for (QWidget* a : world->stack->window()->findChildren<QWidget*>(u"uiAnnouncer"_s))
            said << a->accessibleName();
        QVERIFY2(said.contains(u"The passwords do not match"_s), qPrintable(said.join(u';')));
        // The field still holds the password at this point, and the error message has been
        // announced; neither may give it away.
        QCOMPARE(testsupport::placesShowing(world->stack.get(), goodPassword), QStringList());
    }

    // The finished message is said, not only shown.
    void finishedMessageIsAnnounced()
    {
        QVERIFY(open());
        serve(sampleVault.mid(1, 1));
        const QString file = path(u"said.kdbx"_s);
        fillDatabaseForm(goodPassword, goodPassword, file);
        pressExport();
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 20000);
        const QString message = u"Exported 1 record and 1 credential to %1"_s.arg(file);
        QCOMPARE(result(), message);
        QStringList said;
        // Announcers keep their last text as their accessible name, so the message can be looked
        // up after the run.
        for (QWidget* a : world->stack->window()->findChildren<QWidget*>(u"uiAnnouncer"_s))
            said << a->accessibleName();
        QVERIFY2(said.contains(message), qPrintable(said.join(u';')));
        // The button is disabled while the export runs, so the focus has to be given back to it at
        // the end for a keyboard user to go on from there.
        QCOMPARE(QApplication::focusWidget(), find(u"exportButton"_s));
    }
};

QTEST_MAIN(TestExportScreen)
#include "test_export_screen.moc"
