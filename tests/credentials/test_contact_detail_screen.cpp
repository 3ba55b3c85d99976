// The record detail screen as a user meets it: the record, its credentials from the
// scripted vault service, reveal, delete, edit, add and refresh.

#include "credentials_world.h"
#include "screens/contact_detail_screen.h"
#include "screens/credential_form_dialog.h"
#include "screens/widgets/credential_card.h"
#include "ui/labels.h"
#include "ui/secret_clipboard.h"
#include "ui/snack_bar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <memory>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using credtest::World;
using testsupport::ScriptedReply;

namespace {

// Builds the record that most tests open. Its id 17 comes back as the vault_id field of the
// requests, and its value is the same 15-character address for each type, a PC pin included, so
// masks and copied text can be checked against one known string. The update time is the real
// current time, not the world's clock, so a test that checks the shown date has to keep the entry
// and read the time from it.
ContactEntry entry(ContactType type = ContactType::email, bool valid = true)
{
    return ContactEntry(u"17"_s, type, u"ann@example.com"_s, valid, ContactEntry::Json::object(),
                        QDateTime::currentDateTime());
}

// Writes one credential as the service sends it, with the password in base64. A null id leaves the
// key out altogether, which is how a credential unknown to the service is made; an omitted
// password becomes an empty string under a key that is still present. The texts are pasted in
// without JSON escaping, so they must hold no quotes or backslashes. Values with special
// characters go through nlohmann::json instead, as in valuesShowAsStored().
QByteArray item(const char* id, const char* name, const char* password = "")
{
    QByteArray json = "{";
    if (id) json += "\"id\":\"" + QByteArray(id) + "\",";
    json += "\"name\":\"" + QByteArray(name) + "\",\"password\":\"" +
            QByteArray(password).toBase64() + "\"}";
    return json;
}

// Wraps the items in the "data" key, the first of the keys a list answer is read from. An empty
// list gives {"data":[]}, which is still valid JSON.
QByteArray listOf(const QList<QByteArray>& items)
{
    return "{\"data\":[" + items.join(',') + "]}";
}

// A button of a credential card, found by its name there.
QToolButton* part(CredentialCard* card, const QString& name)
{
    return card->findChild<QToolButton*>(name);
}

QString labelText(QWidget* root, const QString& name)
{
    auto* label = root->findChild<QLabel*>(name);
    // qobject_cast passes a null pointer through as null, so a label that was not found falls to
    // the last line.
    if (auto* data = qobject_cast<ui::DataLabel*>(label)) return data->value();
    return label ? label->text() : u"<none>"_s;
}

} // namespace

// The fixture and its tests. Each test scripts answers on the world's server, opens the screen,
// acts through mouse or keyboard, and then compares three things: the cards, the snack bar and the
// recorded requests. Request counts run from the start of the test and include the list request
// made on opening, so the first delete, edit or refresh is normally number 2. The helpers return a
// bool or a pointer instead of using QVERIFY, because QVERIFY only returns from the function it
// stands in and the test itself would run on.
class ContactDetailScreenTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<World> world;
    // The screen opened last. It is a plain pointer that this class never deletes; it is only good
    // while the world and its stack hold the page.
    ContactDetailScreen* screen = nullptr;

    // Pushes the screen over a plain page once the list answer is scripted.
    ContactDetailScreen* open(const ContactEntry& shown = entry())
    {
        // The page underneath gives the stack something to go back to when the detail screen is
        // closed or popped.
        auto* below = new QWidget();
        if (!world->show(below)) return nullptr;
        screen = new ContactDetailScreen(shown);
        world->stack->push(screen);
        return screen;
    }
    // The usual start of a test: script the list answer, open the screen, wait until the first
    // fetch has ended. The answer has to be scripted first because opening the screen is what
    // sends the request. False means that the page could not be shown or that the progress mark
    // was still up after 3 seconds; an error answer also ends the loading, so true doesn't mean
    // that credentials arrived.
    bool openWithList(const QByteArray& body)
    {
        world->server.on("/api/credential/list/", ScriptedReply::json(200, body));
        if (!open()) return false;
        const bool loaded = QTest::qWaitFor([this] { return !loading(); }, 3000);
        World::settle(50); // lets the new cards take their places
        return loaded;
    }
    // The names on the cards, top to bottom.
    QStringList names() const
    {
        // Asks each card for its own name label, so a list whose order or content is wrong on the
        // page is noticed even when the number of cards is right.
        QStringList found;
        for (CredentialCard* shown : screen->cards())
            found.append(labelText(shown, u"credentialName"_s));
        return found;
    }
    // Until the first list has come, its progress mark stands in the credential area.
    bool loading() const
    {
        // isHidden() looks at the widget's own hidden flag, where isVisible() would also be false
        // whenever a parent isn't on screen. The mark has to exist even when hidden, as the result
        // of findChild is used without a check.
        return !screen->findChild<QWidget*>(u"credentialsLoading"_s)->isHidden();
    }
    // The pull gesture's progress mark is up while a refresh runs.
    bool refreshing() const
    {
        // Distinct from loading(): this mark belongs to refreshes made while cards are already
        // there. Tests wait for the expected request before they wait for this to turn false, as
        // it is also false before a refresh has started.
        return !screen->findChild<QWidget*>(u"pullRefreshMark"_s)->isHidden();
    }
    // QList::value() gives null for an index past the end instead of asserting, so a test can
    // report a missing card with QVERIFY.
    CredentialCard* card(int i) const { return screen->cards().value(i); }
    // Sends the key to the screen itself, whichever child has the focus.
    void refresh() { QTest::keyClick(screen, Qt::Key_F5); }
    // Scrolls the control into view first, as a user would, then clicks it.
    void click(QWidget* control)
    {
        // QTest sends the click to the middle of the widget even if it is scrolled out of sight,
        // so the scrolling has to be done here. The short settle lets the new position take effect
        // before the press.
        screen->findChild<QScrollArea*>(u"detailScroll"_s)->ensureWidgetVisible(control);
        World::settle(20);
        QTest::mouseClick(control, Qt::LeftButton);
    }

private slots:
    // Qt Test calls this before each test function and before each row of a data-driven one, so
    // scripted answers, requests, clock and snack bar start anew each time.
    void init() { world = std::make_unique<World>(); }
    void cleanup()
    {
        // Runs after each test, including failed ones. The pointer is cleared along with the world
        // so that the next test cannot reach a screen from the previous one.
        world.reset();
        screen = nullptr;
    }

    // One row for each kind of record. The last row also has valid set to false, which is what
    // turns the status text from the secured wording to "Unverified".
    void showsTheRecord_data()
    {
        QTest::addColumn<ContactType>("type");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("status");
        QTest::newRow("email") << ContactType::email << true << u"Email"_s
                               << u"2FA AUTHENTICATION SECURED"_s;
        QTest::newRow("phone") << ContactType::phone << true << u"Phone Number"_s
                               << u"2FA AUTHENTICATION SECURED"_s;
        QTest::newRow("website") << ContactType::website << true << u"Website"_s
                                 << u"2FA AUTHENTICATION SECURED"_s;
        QTest::newRow("pc pin unverified")
            << ContactType::pcPin << false << u"PC Pin"_s << u"Unverified"_s;
    }
    void showsTheRecord()
    {
        QFETCH(ContactType, type);
        QFETCH(bool, valid);
        world->server.on("/api/credential/list/", ScriptedReply::json(200, "{}"));
        // Kept in a variable because the date check below needs the very same updatedAt; a second
        // call of entry() would take a new time, and around midnight another date.
        const ContactEntry shown = entry(type, valid);
        QVERIFY(open(shown));
        QCOMPARE(labelText(screen, u"pageTitle"_s), u"View Details"_s);
        // A PC pin shows marks, with the button that reveals it; the other kinds their value.
        const bool pin = type == ContactType::pcPin;
        // The mask has one bullet for each character: the value from entry() is 15 characters
        // long, so a pin shows 15 bullets.
        QCOMPARE(labelText(screen, u"recordValue"_s),
                 pin ? QString(15, QChar(0x2022)) : u"ann@example.com"_s);
        // The reveal button must be absent for the other kinds, not merely hidden: findChild would
        // find a hidden one and the comparison would fail.
        QCOMPARE(screen->findChild<QToolButton*>(u"revealPinButton"_s) != nullptr, pin);
        QTEST(labelText(screen, u"statusText"_s), "status");
        QTEST(labelText(screen, u"typeValue"_s), "kind");
        QCOMPARE(labelText(screen, u"entryidValue"_s), u"17"_s);
        QCOMPARE(labelText(screen, u"lastupdatedValue"_s),
                 credentials::_formatDate(shown.updatedAt));
        QTRY_VERIFY(!loading());
        QCOMPARE(testsupport::unnamed(screen), QStringList());
    }

    // Checks the request made on opening and the progress mark during it. The 400 ms delay leaves
    // a stretch of time in which the request has arrived but the answer has not, and the checks of
    // the loading state fall into it.
    void fetchSendsTheVaultIdAndShowsProgress()
    {
        ScriptedReply slow = ScriptedReply::json(200, listOf({item("1", "Ann")}));
        slow.delayMs = 400;
        world->server.on("/api/credential/list/", slow);
        QVERIFY(open());
        QVERIFY(world->server.waitForRequests(1));
        QVERIFY(loading());
        QVERIFY(screen->findChild<QWidget*>(u"credentialsLoading"_s)->isVisible());
        // While the answer is outstanding the page must not claim that there are no credentials;
        // the empty notice is for a finished fetch.
        QVERIFY(!screen->findChild<QWidget*>(u"emptyCredentials"_s)->isVisible());
        const auto request = world->server.requests().front();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/credential/list/"));
        // The "t" is credtest::token, which the world is signed in with; the header puts the word
        // "Token" and a space before it.
        QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Token t"));
        // Compares the whole list of form fields, so an additional field would fail the test as
        // much as a wrong id.
        QCOMPARE(testsupport::formFields(request),
                 (QList<QPair<QString, QString>>{{u"vault_id"_s, u"17"_s}}));
        QTRY_COMPARE(screen->cards().size(), 1);
        QVERIFY(!screen->findChild<QWidget*>(u"credentialsLoading"_s)->isVisible());
    }

    // The rows fix the order in which the keys are tried. A null "data" is passed over, and with
    // both "credentials" and "results" present the first wins, so C is shown and R is not.
    // "results" counts when it stands alone, and an object with none of the three keys is an empty
    // list, not an error.
    void listAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("data") << listOf({item("1", "A"), item("2", "B")})
                              << QStringList{u"A"_s, u"B"_s};
        QTest::newRow("data null, credentials array")
            << QByteArray(R"({"data":null,"credentials":[{"name":"C"}],"results":[{"name":"R"}]})")
            << QStringList{u"C"_s};
        QTest::newRow("results") << QByteArray(R"({"results":[{"name":"R"}]})")
                                 << QStringList{u"R"_s};
        QTest::newRow("none of the keys") << QByteArray(R"({"success":"0"})") << QStringList();
    }
    void listAnswers()
    {
        QFETCH(QByteArray, body);
        QVERIFY(openWithList(body));
        QTEST(names(), "shown");
        // The empty notice must be visible exactly when there are no cards, so the rows with
        // credentials check its absence too.
        const bool empty = names().isEmpty();
        QCOMPARE(screen->findChild<QWidget*>(u"emptyCredentials"_s)->isVisible(), empty);
        if (empty)
            QCOMPARE(
                labelText(screen, u"emptyText"_s),
                u"No credentials added yet. Tap \"Add Credential\" to attach user information."_s);
        QCOMPARE(world->snackText(), QString());
    }

    // Answers that must count as failures. The first three come with status 200 but have an
    // unusable body: "data" as an object, text that isn't JSON, an array element that isn't an
    // object. An object under "data" is thus an error, whereas null there is passed over, as
    // listAnswers_data() shows.
    void failedFetchKeepsTheList_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("data an object")
            << 200 << QByteArray(R"({"data":{"id":1}})") << u"Network error: "_s;
        QTest::newRow("not JSON") << 200 << QByteArray("oops") << u"Network error: "_s;
        QTest::newRow("element not an object")
            << 200 << QByteArray(R"({"data":[1]})") << u"Network error: "_s;
        QTest::newRow("server status") << 500 << QByteArray("{}") << u"Server Error: 500"_s;
    }
    void failedFetchKeepsTheList()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // A good list comes first so that there is something to lose; the failing answer is
        // scripted only afterwards and meets the refresh.
        QVERIFY(openWithList(listOf({item("1", "Kept")})));
        world->server.on("/api/credential/list/", ScriptedReply::json(status, body));
        refresh();
        // Waiting for the second request first keeps the next line from passing before the refresh
        // has gone out.
        QVERIFY(world->server.waitForRequests(2));
        QTRY_VERIFY(!refreshing());
        // Only the beginning is compared, because the network rows give just the prefix and the
        // rest of the message is left open.
        QVERIFY2(world->snackText().startsWith(message), qPrintable(world->snackText()));
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        QCOMPARE(names(), QStringList{u"Kept"_s});
        QCOMPARE(screen->cards().size(), 1);
    }

    // Without a stored token the screen must stop before the network: an error in the snack bar,
    // no request recorded, and the empty notice in place of the progress mark. The token is
    // removed before opening because the fetch starts with the page.
    void noTokenSendsNothing()
    {
        world->prefs->remove(settings::token.name());
        QVERIFY(openWithList("{}"));
        World::settle();
        QCOMPARE(world->snackText(), u"Authentication token not found!"_s);
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        QVERIFY(world->server.requests().empty());
        QVERIFY(screen->findChild<QWidget*>(u"emptyCredentials"_s)->isVisible());
    }

    // Two credentials, one with its fields filled and one with nearly none, show both the formats
    // and the fallbacks. Dates are drawn day first: 2024-02-03 becomes 03/02/2024. Reveal is tried
    // by mouse, hiding again by keyboard.
    void cardShowsTheCredential()
    {
        QVERIFY(openWithList(
            R"({"data":[{"id":1,"name":"Ann","phone_number":"+4912345678","email":"a@b.io",
                 "password":"cMLxe8B9a3CyEM==","created_date":"2024-02-03T10:00:00",
                 "expiration_date":"2025-03-05"},
                {"id":2,"name":"Bob","created_date":"not a date"}]})"));
        CredentialCard* first = card(0);
        QVERIFY(first);
        QCOMPARE(labelText(first, u"credentialName"_s), u"Ann"_s);
        QCOMPARE(labelText(first, u"phoneText"_s), u"Phone: +4912345678"_s);
        QCOMPARE(labelText(first, u"emailText"_s), u"Email: a@b.io"_s);
        // The mask counts characters of the decoded text, not bytes: "pässwörd" is 8 characters
        // though it takes 10 bytes in UTF-8, and so 8 bullets are expected.
        QCOMPARE(labelText(first, u"passwordText"_s), QString(8, QChar(0x2022)));
        QCOMPARE(labelText(first, u"createdText"_s), u"Date Created: 03/02/2024"_s);
        QCOMPARE(labelText(first, u"nextChangeText"_s), u"Next Password Change Due: 05/03/2025"_s);
        CredentialCard* second = card(1);
        QCOMPARE(labelText(second, u"phoneText"_s), u"Phone: "_s);
        // A credential without a password shows an empty line, with no bullets that would suggest
        // there is one.
        QCOMPARE(labelText(second, u"passwordText"_s), QString());
        // A creation date that can't be read falls back to today by the world's clock, 10 January
        // 2026. The missing expiration date has no such fallback and reads "Not set".
        QCOMPARE(labelText(second, u"createdText"_s), u"Date Created: 10/01/2026"_s);
        QCOMPARE(labelText(second, u"nextChangeText"_s), u"Next Password Change Due: Not set"_s);

        QToolButton* reveal = part(first, u"revealButton"_s);
        QCOMPARE(reveal->accessibleName(), u"Show password"_s);
        QTest::mouseClick(reveal, Qt::LeftButton);
        QCOMPARE(labelText(first, u"passwordText"_s), u"pässwörd"_s);
        QCOMPARE(reveal->accessibleName(), u"Hide password"_s);
        // The flag is held for each card separately: revealing the first leaves the second hidden.
        QVERIFY(!screen->isPasswordHidden(0));
        QVERIFY(screen->isPasswordHidden(1));
        QTest::keyClick(reveal, Qt::Key_Space);
        QCOMPARE(labelText(first, u"passwordText"_s), QString(8, QChar(0x2022)));
        QCOMPARE(testsupport::unnamed(screen), QStringList());
    }

    // Tab reaches each card's values (to copy them without a mouse) and then its buttons.
    void tabReachesEveryCardValueAndButton()
    {
        QVERIFY(openWithList(listOf(
            {R"({"id":"1","name":"A","phone_number":"+4912","email":"a@b.io","password":"cHc="})",
             item("2", "B")})));
        QWidget* add = screen->findChild<QPushButton*>(u"addCredentialButton"_s);
        // Starts from the button ahead of the cards, so the first Tab must land on the first
        // card's name.
        add->setFocus();
        QList<QWidget*> reached;
        // Sixteen steps cover both cards exactly: ten stops on the full card and six on the sparse
        // one. Each Tab goes to whatever holds the focus at that moment, so a stop that traps the
        // focus would show up as a repeated entry.
        for (int i = 0; i < 16; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.append(QApplication::focusWidget());
        }
        const auto value = [this](int i, const QString& name) -> QWidget* {
            return card(i)->findChild<ui::DataLabel*>(name);
        };
        // The second card has no phone, e-mail or password: nothing to select or copy there.
        // In reading order: the name and the buttons at the end of its row, each value below
        // with its copy button, the password line with its reveal and copy buttons.
        QCOMPARE(reached,
                 (QList<QWidget*>{value(0, u"credentialName"_s), part(card(0), u"editButton"_s),
                                  part(card(0), u"deleteButton"_s), value(0, u"phoneText"_s),
                                  part(card(0), u"copyPhoneButton"_s), value(0, u"emailText"_s),
                                  part(card(0), u"copyEmailButton"_s), value(0, u"passwordText"_s),
                                  part(card(0), u"revealButton"_s),
                                  part(card(0), u"copyPasswordButton"_s),
                                  value(1, u"credentialName"_s), part(card(1), u"editButton"_s),
                                  part(card(1), u"deleteButton"_s), value(1, u"phoneText"_s),
                                  value(1, u"emailText"_s), part(card(1), u"revealButton"_s)}));
        // Selected and copied from the keyboard alone.
        QWidget* name = value(1, u"credentialName"_s);
        // The clipboard is emptied after the focus is set, so the "B" found at the end can only
        // come from the two key presses that follow.
        name->setFocus(Qt::TabFocusReason);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(name, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"B"_s);
    }

    // A PC pin is masked until revealed: the page, its tooltips and the accessibility tree
    // hold no digit of it; "Show PIN" (by keyboard) shows it, Ctrl+C on it copies it as a
    // secret, and "Hide PIN" masks it again.
    void pinMaskedUntilRevealed()
    {
        world->server.on("/api/credential/list/", ScriptedReply::json(200, "{}"));
        const QString digits = u"90210"_s;
        // Built by hand instead of with entry(), because the test searches the whole page for the
        // digits and needs a value that appears nowhere else on it.
        QVERIFY(open(ContactEntry(u"17"_s, ContactType::pcPin, digits, true,
                                  ContactEntry::Json::object(), QDateTime::currentDateTime())));
        QTRY_VERIFY(!loading());
        auto* value = screen->findChild<ui::DataLabel*>(u"recordValue"_s);
        auto* reveal = screen->findChild<QToolButton*>(u"revealPinButton"_s);
        QVERIFY(value && reveal);
        QVERIFY(screen->isPinHidden());
        QCOMPARE(value->text(), QString(5, QChar(0x2022)));
        // Searches from the stack, not only the label, so a digit left in any other widget of the
        // page is found as well.
        QCOMPARE(testsupport::placesShowing(world->stack.get(), digits), QStringList());
        QCOMPARE(reveal->accessibleName(), u"Show PIN"_s);
        QCOMPARE(reveal->toolTip(), u"Show PIN"_s);

        value->setFocus(Qt::TabFocusReason);
        QTest::keyClick(value, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), reveal);
        QTest::keyClick(reveal, Qt::Key_Space);
        QVERIFY(!screen->isPinHidden());
        QCOMPARE(value->text(), digits);
        // Once revealed, the accessible name must follow the text; a screen reader would otherwise
        // still be given the mask.
        QCOMPARE(value->accessibleName(), digits);
        QCOMPARE(reveal->accessibleName(), u"Hide PIN"_s);

        // Old text on the clipboard shows that the copy replaces it. After the delay the clipboard
        // must be empty, not back to this text.
        QGuiApplication::clipboard()->setText(u"left from before"_s);
        value->setFocus(Qt::TabFocusReason);
        QTest::keyClick(value, Qt::Key_C, Qt::ControlModifier);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->text(), digits);
        // The MIME type by which clipboard managers such as KDE's recognise a secret and can leave
        // it out of their history.
        QCOMPARE(data->data(u"x-kde-passwordManagerHint"_s), QByteArray("secret"));
        // Moves the world's clock instead of waiting, so the 30 seconds take no real time.
        world->clock->advance(std::chrono::seconds(30));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());

        QTest::mouseClick(reveal, Qt::LeftButton);
        QVERIFY(screen->isPinHidden());
        // The same search as before the reveal: hiding must remove the digits again from each
        // place that the reveal put them in.
        QCOMPARE(testsupport::placesShowing(world->stack.get(), digits), QStringList());
        QVERIFY(!world->logMentions(digits));
    }

    // Each copy button, reached by Tab from the value before it and pressed with Space:
    // the value lands on the clipboard (a password and a PC pin as secrets, a password
    // without being shown), the snack bar says what and when, and the clipboard is empty
    // again once the delay has passed.
    void copyButtons_data()
    {
        QTest::addColumn<ContactType>("type");
        QTest::addColumn<QString>("before"); // what has focus before the Tab
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("copied");
        QTest::addColumn<bool>("secret");
        QTest::addColumn<QString>("notice");
        QTest::newRow("record value")
            << ContactType::email << u"recordValue"_s << u"copyValueButton"_s << u"Copy value"_s
            << u"ann@example.com"_s << false << u"Email"_s;
        QTest::newRow("pc pin value")
            << ContactType::pcPin << u"revealPinButton"_s << u"copyValueButton"_s << u"Copy value"_s
            << u"ann@example.com"_s << true << u"PC Pin"_s;
        QTest::newRow("phone") << ContactType::email << u"phoneText"_s << u"copyPhoneButton"_s
                               << u"Copy phone"_s << u"+4912345678"_s << false << u"Phone"_s;
        QTest::newRow("e-mail") << ContactType::email << u"emailText"_s << u"copyEmailButton"_s
                                << u"Copy e-mail"_s << u"a@b.io"_s << false << u"E-mail"_s;
        QTest::newRow("password") << ContactType::email << u"revealButton"_s
                                  << u"copyPasswordButton"_s << u"Copy password"_s
                                  << u"p\u00e4ssw\u00f6rd"_s << true << u"Password"_s;
    }
    void copyButtons()
    {
        QFETCH(ContactType, type);
        QFETCH(QString, before);
        QFETCH(QString, button);
        QFETCH(QString, copied);
        QFETCH(bool, secret);
        QFETCH(QString, notice);
        world->server.on("/api/credential/list/",
                         ScriptedReply::json(200, R"({"data":[{"id":1,"name":"Ann",
                             "phone_number":"+4912345678","email":"a@b.io",
                             "password":"cMLxe8B9a3CyEM=="}]})"));
        QVERIFY(open(entry(type)));
        QTRY_VERIFY(!loading());
        World::settle(50);
        // Text already there makes sure that the comparison below sees the result of this copy and
        // not of an earlier row.
        QGuiApplication::clipboard()->setText(u"left from before"_s);

        auto* start = screen->findChild<QWidget*>(before);
        auto* copy = screen->findChild<QToolButton*>(button);
        QVERIFY(start && copy);
        // Focus goes to the neighbour and Tab does the rest, which proves that the button can be
        // reached by keyboard and sits directly after what it copies.
        start->setFocus(Qt::TabFocusReason);
        QTest::keyClick(start, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), copy);
        QTEST(copy->accessibleName(), "name");
        QCOMPARE(copy->toolTip(), copy->accessibleName());
        QTest::keyClick(copy, Qt::Key_Space);

        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->text(), copied);
        // QMimeData::data() returns an empty array for a format that isn't there, so the rows that
        // aren't secret check that the mark is missing.
        QCOMPARE(data->data(u"x-kde-passwordManagerHint"_s),
                 secret ? QByteArray("secret") : QByteArray());
        QCOMPARE(world->snackText(), notice + u" copied \u00b7 clears in 30 s"_s);
        // Copied, not shown: the password stays hidden.
        QCOMPARE(labelText(card(0), u"passwordText"_s), QString(8, QChar(0x2022)));
        QVERIFY(screen->isPasswordHidden(0));
        QVERIFY(world->server.requests().size() == 1); // the list alone: a copy asks nothing

        // Both sides of the limit: at 29 seconds the text must still be there, one second later it
        // must be gone.
        world->clock->advance(std::chrono::seconds(29));
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);
        world->clock->advance(std::chrono::seconds(1));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        // Applies to each row, not only to secrets: no copied value may turn up in the log.
        QVERIFY(!world->logMentions(copied));
        QCOMPARE(testsupport::unnamed(screen), QStringList());
    }

    // Which answers count as a deletion. With a 2xx status the credential goes, whether the body
    // is empty, an empty object or not JSON at all; the one exception here is an object whose
    // "success" is "0". Its own message "no" isn't shown, the fixed failure text is. A 404 keeps
    // the card and reports the status.
    void deleteOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("removed");
        QTest::newRow("204 empty") << 204 << QByteArray() << u"Credential deleted"_s << true;
        QTest::newRow("200 empty object")
            << 200 << QByteArray("{}") << u"Credential deleted"_s << true;
        QTest::newRow("200 success text 1")
            << 200 << QByteArray(R"({"success":"1"})") << u"Credential deleted"_s << true;
        QTest::newRow("200 not an object")
            << 200 << QByteArray("done") << u"Credential deleted"_s << true;
        QTest::newRow("200 success text 0")
            << 200 << QByteArray(R"({"success":"0","message":"no"})")
            << u"Failed to delete credential"_s << false;
        QTest::newRow("404") << 404 << QByteArray("{}") << u"Server Error: 404"_s << false;
    }
    void deleteOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, removed);
        world->server.on("/api/credential/delete/a", ScriptedReply::json(status, body));
        QVERIFY(openWithList(listOf({item("a", "A"), item("b", "B")})));
        click(part(card(0), u"deleteButton"_s));
        QVERIFY(world->server.waitForRequests(2));
        const auto request = world->server.requests().back();
        QCOMPARE(request.method, QByteArray("GET"));
        // The credential's id is the last part of the path, and the call is a GET.
        QCOMPARE(request.path, QByteArray("/api/credential/delete/a"));
        QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Token t"));
        // Waits for the snack bar, which appears on success and failure alike; waiting for a card
        // to vanish would not work for the rows that keep it.
        QTRY_VERIFY(!world->snackText().isEmpty());
        QTEST(world->snackText(), "message");
        QCOMPARE(world->snackColour(), removed ? ui::theme::successGreen : ui::theme::errorRed);
        QCOMPARE(names(), removed ? QStringList{u"B"_s} : (QStringList{u"A"_s, u"B"_s}));
        QCOMPARE(screen->cards().size(), removed ? 1 : 2);
    }

    // A credential without an id can't be named to the service, so the card is removed at once: no
    // request besides the list, and no message.
    void deleteWithoutIdIsLocal()
    {
        QVERIFY(openWithList(listOf({item(nullptr, "Local"), item("b", "B")})));
        click(part(card(0), u"deleteButton"_s));
        World::settle();
        QCOMPARE(names(), QStringList{u"B"_s});
        QCOMPARE(world->server.requests().size(), size_t(1)); // the list only
        QCOMPARE(world->snackText(), QString());
    }

    // Reveal state must belong to the credential and not to its position. B is revealed at index
    // 1, then A at index 0 is deleted. B moves to index 0 and must stay open, while C takes over
    // index 1 and must stay hidden; a flag left at index 1 would uncover C's password.
    void revealFlagsMoveWithTheirCards()
    {
        world->server.on("/api/credential/delete/a", ScriptedReply::json(204, ""));
        QVERIFY(openWithList(
            listOf({item("a", "A", "pa"), item("b", "B", "pb"), item("c", "C", "pc")})));
        click(part(card(1), u"revealButton"_s));
        click(part(card(0), u"deleteButton"_s));
        QTRY_COMPARE(names(), (QStringList{u"B"_s, u"C"_s}));
        QVERIFY(!screen->isPasswordHidden(0));
        QVERIFY(screen->isPasswordHidden(1));
        QCOMPARE(labelText(card(0), u"passwordText"_s), u"pb"_s);
        QCOMPARE(labelText(card(1), u"passwordText"_s), u"••"_s);
    }

    // A refresh that moves the credentials never shows another credential's password.
    void revealFollowsItsCredentialAcrossARefresh_data()
    {
        QTest::addColumn<QByteArray>("refreshed");
        QTest::addColumn<QString>("revealed"); // the one shown after the refresh, or none
        QTest::newRow("one inserted before")
            << listOf({item("n", "New", "pn"), item("a", "A", "pa"), item("b", "B", "pb")})
            << u"B"_s;
        QTest::newRow("reordered")
            << listOf({item("b", "B", "pb"), item("a", "A", "pa")}) << u"B"_s;
        QTest::newRow("gone") << listOf({item("n", "New", "pn"), item("a", "A", "pa")})
                              << QString();
    }
    void revealFollowsItsCredentialAcrossARefresh()
    {
        QFETCH(QByteArray, refreshed);
        QFETCH(QString, revealed);
        QVERIFY(openWithList(listOf({item("a", "A", "pa"), item("b", "B", "pb")})));
        click(part(card(1), u"revealButton"_s));
        QVERIFY(!screen->isPasswordHidden(1));
        world->server.on("/api/credential/list/", ScriptedReply::json(200, refreshed));
        refresh();
        QVERIFY(world->server.waitForRequests(2));
        QTRY_VERIFY(!refreshing());
        World::settle(50);
        // The expectation is worked out from the name on each card, not from its index. An empty
        // "revealed" matches no name, so in that row each card must be hidden.
        const QStringList now = names();
        for (int i = 0; i < now.size(); ++i) {
            const bool shown = now.at(i) == revealed;
            QCOMPARE(screen->isPasswordHidden(i), !shown);
            // Relies on the test data: B's password is "pb", a "p" and the name in lower case, and
            // all the passwords have two characters, hence two bullets.
            QCOMPARE(labelText(card(i), u"passwordText"_s),
                     shown ? u"p"_s + now.at(i).toLower() : u"\u2022\u2022"_s);
        }
    }

    // Stored values show as they are: as plain text, cut with an ellipsis when long (whole
    // in the tooltip, the accessible name and a copy), a revealed password wrapped.
    void valuesShowAsStored_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("markup") << u"a<b>c</b>d"_s;
        QTest::newRow("entity") << u"&lt;x&gt; &amp;"_s;
        QTest::newRow("emoji") << u"\U0001F600 key \U0001F511"_s;
        QTest::newRow("long") << u"k"_s.repeated(40) + u"-"_s + u"w"_s.repeated(300);
        QTest::newRow("long, breaks after marks") << u"Kx9!"_s.repeated(40);
    }
    void valuesShowAsStored()
    {
        QFETCH(QString, value);
        // Built with the JSON library since item() doesn't escape. The same value goes into each
        // field, so one expected text serves for all the labels.
        const nlohmann::json element = {{"id", "a"},
                                        {"name", value.toStdString()},
                                        {"phone_number", value.toStdString()},
                                        {"email", value.toStdString()},
                                        {"password", value.toUtf8().toBase64().toStdString()}};
        world->server.on("/api/credential/list/",
                         ScriptedReply::json(200, QByteArray::fromStdString(
                                                      nlohmann::json{{"data", {element}}}.dump())));
        // A website record shows its value openly, so recordValue can be checked like the card's
        // labels; a PC pin would be masked.
        ContactEntry shown(u"17"_s, ContactType::website, value, true, ContactEntry::Json::object(),
                           QDateTime::currentDateTime());
        QVERIFY(open(shown));
        QTRY_VERIFY(!loading());
        World::settle(50);
        click(part(card(0), u"revealButton"_s));
        World::settle(50);
        // Separates the rows: the short values have well under 100 characters, the long ones 160
        // or more.
        const bool longValue = value.size() > 100;
        for (const char* name :
             {"recordValue", "credentialName", "phoneText", "emailText", "passwordText"}) {
            auto* label = screen->findChild<ui::DataLabel*>(QString::fromLatin1(name));
            QVERIFY2(label, name);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            // endsWith and not equality, because the phone and e-mail labels put their "Phone: "
            // or "Email: " before the value.
            QVERIFY2(label->value().endsWith(value), name);
            QCOMPARE(label->accessibleName(), label->value());
            QCOMPARE(label->toolTip(), label->value());
            QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
            QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByKeyboard);
            // Nothing runs past the card's edge.
            QVERIFY2(label->geometry().right() <= label->parentWidget()->width(), name);
            // The password is the one label that wraps: a long one must be taller than two lines
            // and a short one must not. The others stay on one line and must be elided exactly
            // when the value is long.
            if (QByteArray(name) == "passwordText")
                QCOMPARE(label->height() > 2 * label->fontMetrics().height(), longValue);
            else
                QCOMPARE(label->elided(), longValue);
        }
        // The wrapped password has the height of all its lines, clear of the line below it.
        auto* shownPassword = screen->findChild<ui::DataLabel*>(u"passwordText"_s);
        auto* created = screen->findChild<QLabel*>(u"createdText"_s);
        // heightForWidth() tells what the wrapped text needs at the width it really got; with
        // less, the last lines would be cut off.
        const int needed = shownPassword->heightForWidth(shownPassword->width());
        QVERIFY2(
            shownPassword->height() >= needed &&
                shownPassword->geometry().bottom() < created->geometry().top(),
            qPrintable(QStringLiteral("height %1 of %2").arg(shownPassword->height()).arg(needed)));
        // Select and copy by mouse and keyboard: the value itself, never the ellipsis.
        auto* record = screen->findChild<ui::DataLabel*>(u"recordValue"_s);
        QGuiApplication::clipboard()->clear();
        // The click also has to give the label the focus, otherwise the key presses that follow
        // would not be meant for it.
        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY(record->hasFocus());
        QTest::keyClick(record, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(record, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), value);
        auto* password = screen->findChild<ui::DataLabel*>(u"passwordText"_s);
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(password, Qt::LeftButton);
        QTest::keyClick(password, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(password, Qt::Key_C, Qt::ControlModifier);
        // Compares with the stored value although the drawn text is wrapped: the marks put in for
        // breaking must not get into the copy.
        QCOMPARE(QGuiApplication::clipboard()->text(), value);
        // Copied as the copy button does: marked secret, cleared again later.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(u"x-kde-passwordManagerHint"_s),
                 QByteArray("secret"));
        QVERIFY(ui::SecretClipboard::instance().clearingArmed());
        // The drawn text carries break marks: a press in the selection starts a new one
        // instead of dragging those marks out.
        QVERIFY(password->hasSelectedText());
        // The selection made by Ctrl+A still covers the text, so a point just inside the left edge
        // lies within it.
        const QPoint inside(password->contentsRect().left() + 3, password->height() / 2);
        QTest::mousePress(password, Qt::LeftButton, {}, inside);
        QVERIFY(!password->hasSelectedText());
        QTest::mouseRelease(password, Qt::LeftButton, {}, inside);

        // A part selected by dragging the mouse over the name, then copied.
        auto* name = screen->findChild<ui::DataLabel*>(u"credentialName"_s);
        const int y = name->height() / 2;
        // The end of the drag is one pixel past the first four drawn characters. The selection
        // should therefore be a short piece from the start of the value; the check asks only that
        // it is a true prefix, neither empty nor the whole, so font differences don't matter.
        const int x = name->contentsRect().left() +
                      name->fontMetrics().horizontalAdvance(name->text().left(4)) + 1;
        QTest::mousePress(name, Qt::LeftButton, {}, QPoint(name->contentsRect().left(), y));
        QTest::mouseMove(name, QPoint(x, y));
        QTest::mouseRelease(name, Qt::LeftButton, {}, QPoint(x, y));
        const QString part = name->selectedText();
        QVERIFY2(!part.isEmpty() && part.size() < value.size() && value.startsWith(part),
                 qPrintable(part));
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(name, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), part);
    }

    // A is being deleted while the list changes under it. In the reordered row A has moved from
    // index 0 to index 2, so removing by the old index would take C. In the second row A is
    // already gone and nothing more may be removed, and in the last the list is left empty.
    void deleteFollowsItsCredentialAcrossARefresh_data()
    {
        QTest::addColumn<QByteArray>("refreshed");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("reordered") << listOf({item("c", "C"), item("b", "B"), item("a", "A")})
                                   << QStringList{u"C"_s, u"B"_s};
        QTest::newRow("gone already")
            << listOf({item("c", "C"), item("b", "B")}) << QStringList{u"C"_s, u"B"_s};
        QTest::newRow("shorter list") << listOf({item("a", "A")}) << QStringList();
    }
    void deleteFollowsItsCredentialAcrossARefresh()
    {
        QFETCH(QByteArray, refreshed);
        ScriptedReply slowDelete = ScriptedReply::json(204, "");
        // The delay holds the delete answer back long enough for the refresh to be sent and
        // finished first; without it the two would not overlap.
        slowDelete.delayMs = 500;
        world->server.on("/api/credential/delete/a", slowDelete);
        QVERIFY(openWithList(listOf({item("a", "A"), item("b", "B"), item("c", "C")})));
        click(part(card(0), u"deleteButton"_s));
        QVERIFY(world->server.waitForRequests(2));
        // Scripted after the delete request has arrived, so the first list stays as it was and
        // only the refresh sees the new one.
        world->server.on("/api/credential/list/", ScriptedReply::json(200, refreshed));
        refresh();
        QVERIFY(world->server.waitForRequests(3));
        QTRY_VERIFY(!refreshing());
        // The deletion is reported as a success in each row, even where the refreshed list no
        // longer held the credential.
        QTRY_COMPARE(world->snackText(), u"Credential deleted"_s);
        QTEST(names(), "left");
    }

    // Runs the dialog on the middle card of three, so a replacement put at the front or the end
    // would show in the order of names. The card is revealed first to see whether that state
    // outlives the edit.
    void editReplacesInPlaceAndCancelChangesNothing()
    {
        world->server.on("/api/credential/edit/b", ScriptedReply::json(200, R"({"success":1})"));
        QVERIFY(openWithList(listOf({item("a", "A"), item("b", "B", "pw"), item("c", "C")})));
        click(part(card(1), u"revealButton"_s));

        click(part(card(1), u"editButton"_s));
        QTRY_VERIFY(world->top<CredentialFormDialog>());
        // First round: opened and cancelled, after which the names must be unchanged.
        QTest::mouseClick(
            world->top<CredentialFormDialog>()->findChild<QPushButton*>(u"cancelButton"_s),
            Qt::LeftButton);
        QTRY_VERIFY(!world->top<CredentialFormDialog>());
        QCOMPARE(names(), (QStringList{u"A"_s, u"B"_s, u"C"_s}));

        click(part(card(1), u"editButton"_s));
        QTRY_VERIFY(world->top<CredentialFormDialog>());
        auto* dialog = world->top<CredentialFormDialog>();
        // The field holds the decoded password, so an edit that leaves it alone starts from the
        // real value.
        QCOMPARE(dialog->findChild<QLineEdit*>(u"passwordField"_s)->text(), u"pw"_s);
        auto* name = dialog->findChild<QLineEdit*>(u"nameField"_s);
        // The old name is selected so that the typing replaces it; otherwise the new letters would
        // be added to "B".
        name->selectAll();
        QTest::keyClicks(name, u"Bea"_s);
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"confirmButton"_s), Qt::LeftButton);
        QTRY_COMPARE(names(), (QStringList{u"A"_s, u"Bea"_s, u"C"_s}));
        QVERIFY(!screen->isPasswordHidden(1));
        QCOMPARE(labelText(card(1), u"credentialName"_s), u"Bea"_s);
        // One list and one edit: the card is updated from what was entered, not by fetching the
        // list again.
        QCOMPARE(world->server.requests().size(), size_t(2)); // no second list request
        QCOMPARE(world->snackText(), u"Credential updated"_s);

        // The edited credential keeps its id: a second edit goes to the same one.
        click(part(card(1), u"editButton"_s));
        QTRY_VERIFY(world->top<CredentialFormDialog>());
        QTest::mouseClick(
            world->top<CredentialFormDialog>()->findChild<QPushButton*>(u"confirmButton"_s),
            Qt::LeftButton);
        // Counted by path: if the replaced credential had lost its id, the request would not go to
        // /edit/b a second time.
        QTRY_COMPARE(world->requestsTo("/api/credential/edit/b").size(), 2);
    }

    // The service confirms the new credential but sends no id back. The card then lives only on
    // this page: it is shown, but an edit is refused and a delete needs no request.
    void addedCardWithoutIdIsLocalOnly()
    {
        world->server.on("/api/credential/add/", ScriptedReply::json(201, R"({"success":1})"));
        QVERIFY(openWithList("{}"));
        QTest::mouseClick(screen->findChild<QPushButton*>(u"addCredentialButton"_s),
                          Qt::LeftButton);
        QTRY_VERIFY(world->top<CredentialFormDialog>());
        auto* dialog = world->top<CredentialFormDialog>();
        QTest::keyClicks(dialog->findChild<QLineEdit*>(u"nameField"_s), u"New"_s);
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"confirmButton"_s), Qt::LeftButton);
        QTRY_COMPARE(names(), QStringList{u"New"_s});
        QVERIFY(screen->isPasswordHidden(0));
        // The first field of the add request is the id of the opened record, the 17 from entry().
        QCOMPARE(testsupport::formFields(world->server.requests().back()).front().second, u"17"_s);

        // Editing it cannot name it to the service.
        click(part(card(0), u"editButton"_s));
        QTRY_VERIFY(world->top<CredentialFormDialog>());
        // The dialog used for adding has closed, so the pointer must be taken again before it is
        // used.
        dialog = world->top<CredentialFormDialog>();
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"confirmButton"_s), Qt::LeftButton);
        QTRY_COMPARE(world->snackText(), u"Credential id missing, cannot edit"_s);
        // The refused edit must leave the same dialog open, so that what was typed isn't lost;
        // cancel then closes it.
        QCOMPARE(world->top<CredentialFormDialog>(), dialog);
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"cancelButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!world->top<CredentialFormDialog>());

        // Deleting it is local.
        const size_t sent = world->server.requests().size();
        click(part(card(0), u"deleteButton"_s));
        QTRY_COMPARE(screen->cards().size(), 0);
        QCOMPARE(world->server.requests().size(), sent);
    }

    // Refresh by key and by menu entry, and the rule that a running refresh isn't joined by
    // another. The second answer has one card more than the first, which tells the old list from
    // the new one.
    void refreshWaysAndOneAtATime()
    {
        QVERIFY(openWithList(listOf({item("a", "A")})));
        ScriptedReply slow = ScriptedReply::json(200, listOf({item("a", "A"), item("b", "B")}));
        // Keeps the refresh running while the checks and the two extra attempts are made.
        slow.delayMs = 400;
        world->server.on("/api/credential/list/", slow);

        // The context menu offers it.
        QCOMPARE(screen->actions().size(), 1);
        QAction* action = screen->actions().front();
        QCOMPARE(action->text(), u"Refresh"_s);
        QCOMPARE(screen->contextMenuPolicy(), Qt::ActionsContextMenu);

        refresh();
        QVERIFY(world->server.waitForRequests(2));
        QVERIFY(refreshing());
        QVERIFY(screen->findChild<QWidget*>(u"pullRefreshMark"_s)->isVisible());
        // The cards stay while it runs; a second refresh of the same kind waits its turn.
        QCOMPARE(screen->cards().size(), 1);
        // Both ways are tried during the running refresh. Neither may send anything, either at
        // once or after it ends, which is why the count is taken only after a further 200 ms: the
        // first list and one refresh make 2.
        action->trigger();
        refresh();
        QTRY_VERIFY(!refreshing());
        QCOMPARE(screen->cards().size(), 2);
        World::settle(200);
        QCOMPARE(world->requestsTo("/api/credential/list/").size(), 2);
        QVERIFY(!screen->findChild<QWidget*>(u"pullRefreshMark"_s)->isVisible());

        // The menu entry refreshes too.
        action->trigger();
        QVERIFY(world->server.waitForRequests(3));
        QTRY_VERIFY(!refreshing());
    }

    void pullGestures_data()
    {
        QTest::addColumn<bool>("wheel");
        QTest::newRow("wheel up at the top") << true;
        QTest::newRow("drag down at the top") << false;
    }
    void pullGestures()
    {
        QFETCH(bool, wheel);
        QVERIFY(openWithList(listOf({item("a", "A")})));
        // The events go to the scroll area's viewport, as that is the widget which receives wheel
        // and mouse input over the content.
        QWidget* viewport = screen->findChild<QScrollArea*>(u"detailScroll"_s)->viewport();
        const QPoint at(20, 20);
        if (wheel) {
            for (int i = 0; i < 2; ++i) {
                // An angle delta of 120 is one notch of an ordinary wheel, positive for turning it
                // up. Two notches are sent, with no pixel delta, as from a plain mouse.
                QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120),
                                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(viewport, &event);
            }
        } else {
            QTest::mousePress(viewport, Qt::LeftButton, {}, at);
            // Built by hand to carry what Qt reports during a drag: no button changed by the move
            // itself, the left one held down. The pointer goes from y 20 to y 140.
            QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(0, 120)),
                             QPointF(viewport->mapToGlobal(at + QPoint(0, 120))), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, at + QPoint(0, 120));
        }
        // The list from opening is the first request; the second one proves that the gesture
        // started a refresh.
        QVERIFY(world->server.waitForRequests(2));
        QTRY_VERIFY(!refreshing());
    }

    void backClosesThePage()
    {
        QVERIFY(openWithList("{}"));
        QTest::mouseClick(screen->findChild<QToolButton*>(u"backButton"_s), Qt::LeftButton);
        // Tried repeatedly, as the page may leave the stack some time after the click.
        QTRY_VERIFY(!world->stack->contains(screen));
    }

    // Pictures for a person to look at; only when CREDS_SCREENSHOT_DIR names a folder.
    void screenshots()
    {
        // The folder must exist already: saving a picture doesn't create it, and the failed save
        // would fail the test.
        const QString dir = qEnvironmentVariable("CREDS_SCREENSHOT_DIR");
        if (dir.isEmpty()) QSKIP("CREDS_SCREENSHOT_DIR not set");
        QVERIFY(openWithList(
            R"({"data":[{"id":1,"name":"Ann Lee","phone_number":"+4915112345678",
                 "email":"ann.lee@example.com","password":"U3EjlSEcGhIvEZI=",
                 "created_date":"2024-02-03","expiration_date":"2026-03-05"},
                {"id":2,"name":"Work account","email":"ann@work.example","password":"aHVudGVyMg==",
                 "created_date":"2025-11-20T10:00:00Z"},
                {"id":3,"name":"Router admin","phone":"+4930123456","password":"YWRtaW4xMjM0"}]})"));
        // The copy buttons, then the snack bar after copying a hidden password.
        World::settle(100);
        QVERIFY(world->stack->grab().save(dir + u"/copy-detail.png"_s));
        click(part(card(0), u"copyPasswordButton"_s));
        World::settle(100);
        QVERIFY(world->stack->grab().save(dir + u"/copy-snack.png"_s));
        // Dismissed so that the notice doesn't cover the pictures that follow.
        ui::currentSnackBar(world->stack.get())->dismiss();
        click(part(card(0), u"revealButton"_s));
        // click() may have scrolled to reach the button, so the page is put back to the top for
        // this picture.
        screen->findChild<QScrollArea*>(u"detailScroll"_s)->verticalScrollBar()->setValue(0);
        World::settle(100);
        QVERIFY(world->stack->grab().save(dir + u"/creds-detail.png"_s));
        // The scroll bar limits the value to its maximum, so a number this large simply means the
        // bottom.
        screen->findChild<QScrollArea*>(u"detailScroll"_s)->verticalScrollBar()->setValue(10000);
        World::settle(100);
        QVERIFY(world->stack->grab().save(dir + u"/creds-detail-cards.png"_s));
        QTest::mouseClick(screen->findChild<QPushButton*>(u"addCredentialButton"_s),
                          Qt::LeftButton);
        QTRY_VERIFY(world->top<CredentialFormDialog>());
        auto* dialog = world->top<CredentialFormDialog>();
        // Confirmed with nothing filled in, and the picture is taken of the dialog as it stands
        // after that.
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"confirmButton"_s), Qt::LeftButton);
        World::settle(100);
        QVERIFY(world->stack->grab().save(dir + u"/creds-dialog-add.png"_s));
        QTest::mouseClick(dialog->findChild<QPushButton*>(u"cancelButton"_s), Qt::LeftButton);
        QTRY_VERIFY(!world->top<CredentialFormDialog>());
        click(part(card(0), u"editButton"_s));
        QTRY_VERIFY(world->top<CredentialFormDialog>());
        World::settle(100);
        QVERIFY(world->stack->grab().save(dir + u"/creds-dialog-edit.png"_s));
    }

    // The page is popped while its list request is still unanswered; the late answer must then
    // produce no message.
    void answerAfterLeavingChangesNothing()
    {
        ScriptedReply slow = ScriptedReply::json(200, listOf({item("a", "A")}));
        slow.delayMs = 300;
        world->server.on("/api/credential/list/", ScriptedReply::json(500, "{}"));
        world->server.on("/api/credential/list/", slow);
        QVERIFY(open());
        // The request has to have arrived before the page is popped, or there would be no answer
        // on its way to test.
        QVERIFY(world->server.waitForRequests(1));
        world->stack->pop();
        // Longer than the 300 ms delay, so the answer falls within this wait and not after the end
        // of the test.
        World::settle(500);
        QCOMPARE(world->snackText(), QString());
    }
};

// Provides main(), which creates the application object and runs the private slots; a slot ending
// in _data supplies the rows for the one of the same name. Because the class with Q_OBJECT is
// declared in a .cpp file, its moc code has to be included below.
QTEST_MAIN(ContactDetailScreenTest)
#include "test_contact_detail_screen.moc"
