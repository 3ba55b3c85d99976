// The credential form dialog as a user meets it: opened over a page, typed into, saved
// against the scripted vault service, cancelled and dismissed.

#include "credentials_world.h"
#include "screens/credential_form_dialog.h"
#include "screens/widgets/credential_date_picker.h"
#include "ui/busy_spinner.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace Qt::StringLiterals;
using credtest::World;
using testsupport::ScriptedReply;

namespace {

// What the opener received, once the dialog has closed.
struct Outcome
{
    // A null record can mean a closed dialog or one that is still open, so this flag tells the two
    // apart. Tests wait for it before they read the record.
    bool done = false;
    std::optional<CredentialRecord> record;
};

// The coroutine lives as long as the dialog is open, well past the return to open(). It therefore
// takes its arguments by value and shares ownership of the Outcome. A reference to a caller's
// local would dangle after the first suspension.
QCoro::Task<> openInto(QWidget* page, QString vaultId, std::optional<CredentialRecord> initial,
                       std::shared_ptr<Outcome> out)
{
    // The record is stored before done is set, so a test that sees done can read the record
    // straight away. It stays null when the dialog is cancelled or dismissed.
    out->record = co_await CredentialFormDialog::show(page, vaultId, initial);
    out->done = true;
}

// A complete stored record for the edit tests. Passing std::nullopt gives the same record without
// an id, which is the case an edit has to refuse. Calls with the same id give equal dates, so a
// test can call it again to get the expected values.
CredentialRecord existing(std::optional<QString> id = u"c5"_s)
{
    CredentialRecord r;
    r.id = std::move(id);
    r.vaultId = u"V9"_s;
    r.name = u"Ann"_s;
    r.phone = u"+49 1234 5678"_s;
    r.email = u"ann@example.com"_s;
    r.password = u"old pw"_s;
    // The creation time is not midnight and differs from the test clock, so an edit that reset or
    // rounded it would show up.
    r.createdDate = QDateTime(QDate(2024, 2, 3), QTime(4, 5), Qt::LocalTime);
    r.nextReminderDate = QDateTime(QDate(2025, 3, 5), QTime(0, 0), Qt::LocalTime);
    r.localKey = 99;
    return r;
}

} // namespace

// Each test opens the dialog with open(), drives it through the widget helpers, then checks what
// the server received, what the snack shows and what landed in outcome. Widgets are found by
// object name, so renaming one in the dialog breaks the lookups here. Replies must be scripted
// before save() is pressed.
class CredentialFormDialogTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<World> world;
    // This class does not delete the page. cleanup() clears the pointer once the world is gone, so
    // it can't be used between tests.
    QWidget* page = nullptr;
    // Shared with the openInto() coroutine, which may write to it after the test has moved on.
    std::shared_ptr<Outcome> outcome;

    // Opens the dialog for vault V9. With no initial record it is an add dialog, with one it is an
    // edit dialog. The returned pointer is good only while the dialog is open.
    CredentialFormDialog* open(std::optional<CredentialRecord> initial = std::nullopt)
    {
        // A fresh Outcome for each opening, so a late result from an earlier dialog can't be taken
        // for this one's.
        outcome = std::make_shared<Outcome>();
        // A QCoro task starts at once and goes on running after the returned Task is dropped, so
        // the result needs no holder here.
        openInto(page, u"V9"_s, std::move(initial), outcome);
        World::settle(50);
        return world->top<CredentialFormDialog>();
    }
    // Builds the object name from a short key: "name" looks up "nameField". The matching error
    // label is "nameError", found by errorText().
    static QLineEdit* field(QWidget* dialog, const char* name)
    {
        return dialog->findChild<QLineEdit*>(QString::fromLatin1(name) + u"Field"_s);
    }
    // A save is under way while the veil covers the form.
    static bool submitting(QWidget* dialog)
    {
        // isHidden() reports the veil's own hide flag. isVisible() would also be false if a parent
        // were not shown, and so could report an idle form during a save.
        return !dialog->findChild<QWidget*>(u"submittingVeil"_s)->isHidden();
    }
    // A missing label and a hidden one both give an empty string, so comparing with QString()
    // means that no error is on screen.
    static QString errorText(QWidget* dialog, const char* name)
    {
        auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name) + u"Error"_s);
        return label && label->isVisible() ? label->text() : QString();
    }
    static QPushButton* button(QWidget* dialog, const char* name)
    {
        return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Replaces the field's content by key presses rather than setText(), so the field's own typing
    // limits take part. With empty text it just clears the field.
    static void type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // Key events carry ASCII only; other characters arrive as typed text does.
        for (const QChar c : text) {
            // For "wörd" this sends w as a key, inserts ö at the cursor, then sends r and d as
            // keys.
            if (c.unicode() < 0x80)
                QTest::keyClick(edit, c.toLatin1());
            else
                edit->insert(QString(c));
        }
    }
    // A click on the dim background beside the dialog.
    void clickOutside()
    {
        // Relies on the point (10, 10) lying outside the dialog. childAt() gives the innermost
        // widget there, which is the one a real click would hit.
        QWidget* barrier = world->stack->childAt(QPoint(10, 10));
        QVERIFY(barrier);
        // The click position must be in the barrier's own coordinates, so the point is mapped from
        // the stack first.
        QTest::mouseClick(barrier, Qt::LeftButton, {},
                          barrier->mapFrom(world->stack.get(), QPoint(10, 10)));
    }
    // Presses the confirm button, which reads Save when adding and Update when editing. It returns
    // before any answer arrives, so callers have to wait or settle.
    void save(CredentialFormDialog* dialog)
    {
        QTest::mouseClick(button(dialog, "confirmButton"), Qt::LeftButton);
    }
    // Clicks the date field itself, not the button beside it, then lets the picker come up before
    // asking for the top entry.
    CredentialDatePicker* openPicker(CredentialFormDialog* dialog)
    {
        QTest::mouseClick(field(dialog, "reminderDate"), Qt::LeftButton);
        World::settle(50);
        return world->top<CredentialDatePicker>();
    }

private slots:
    // Qt Test runs this before each test function and again for each data row, so every row starts
    // with its own world and an empty request list.
    void init()
    {
        world = std::make_unique<World>();
        page = new QWidget();
        QVERIFY(world->show(page));
    }
    void cleanup()
    {
        world.reset();
        page = nullptr;
    }

    void addLooksLikeAnAddDialog()
    {
        CredentialFormDialog* dialog = open();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(u"dialogTitle"_s)->text(), u"Add Credential"_s);
        QCOMPARE(button(dialog, "confirmButton")->text(), u"Save"_s);
        // The width has a small allowed range instead of one exact value.
        QVERIFY(dialog->width() >= 400 && dialog->width() <= 420);
        QCOMPARE(field(dialog, "name")->placeholderText(), u"Enter name"_s);
        QCOMPARE(field(dialog, "phone")->placeholderText(), u"e.g. +19876543210"_s);
        QCOMPARE(field(dialog, "password")->placeholderText(), u"Enter password"_s);
        QCOMPARE(field(dialog, "reminderDate")->placeholderText(), u"Tap to select date"_s);
        QCOMPARE(field(dialog, "reminderDate")->text(), QString());
        QVERIFY(field(dialog, "email")->placeholderText().startsWith(u"e.g. "_s));
        QCOMPARE(testsupport::unnamed(dialog), QStringList());
    }

    void fieldsAreNamedAndReachedByTab()
    {
        CredentialFormDialog* dialog = open();
        QCOMPARE(field(dialog, "name")->accessibleName(), u"Name"_s);
        QCOMPARE(field(dialog, "reminderDate")->accessibleName(),
                 u"Next Reminder of Change Password"_s);
        QStringList reached;
        field(dialog, "name")->setFocus();
        // There are nine stops, the same number as the expected list. The Tab after the last stop
        // moves focus on, but its target is not read.
        for (int i = 0; i < 9; ++i) {
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            // Stops without an accessible name are recorded by their button text, as with Cancel
            // and Save. The cast holds only while each such stop is a button, so a new unnamed
            // stop of another kind must be given a name first.
            reached.append(focused->accessibleName().isEmpty()
                               ? static_cast<QAbstractButton*>(focused)->text()
                               : focused->accessibleName());
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        QCOMPARE(reached,
                 (QStringList{u"Name"_s, u"Phone Number"_s, u"Email Address"_s, u"Password"_s,
                              u"Show password"_s, u"Next Reminder of Change Password"_s,
                              u"Choose date"_s, u"Cancel"_s, u"Save"_s}));
    }

    void passwordToggleFlipsEchoAndName()
    {
        CredentialFormDialog* dialog = open(existing());
        QLineEdit* password = field(dialog, "password");
        auto* toggle = dialog->findChild<QToolButton*>(u"passwordToggle"_s);
        QCOMPARE(password->text(), u"old pw"_s);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(toggle->accessibleName(), u"Show password"_s);
        // Space acts on the focused button, so this step covers keyboard use and the later click
        // covers the mouse. The second press must also bring the hidden echo back.
        toggle->setFocus();
        QTest::keyClick(toggle, Qt::Key_Space);
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(toggle->accessibleName(), u"Hide password"_s);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
    }

    // Three blanks must fail just like an empty name, so the check has to look at the trimmed
    // text.
    void nameRequired_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << u"   "_s;
    }
    void nameRequired()
    {
        QFETCH(QString, name);
        CredentialFormDialog* dialog = open();
        type(field(dialog, "name"), name);
        save(dialog);
        // Gives a wrongly sent request time to reach the server. Without the wait, the empty
        // request list below would prove nothing.
        World::settle();
        QCOMPARE(errorText(dialog, "name"), u"Name is required"_s);
        QVERIFY(world->server.requests().empty());
        QCOMPARE(world->top<CredentialFormDialog>(), dialog);
        QVERIFY(!submitting(dialog));
    }

    // The rows sit on both sides of the limits: 7 fails, 8 passes, 15 passes, 16 fails. Blanks are
    // ignored, so "+49 1234 5678" counts as 10 digits. Brackets and hyphens fail even though
    // "(123) 45678" and "123-456-78" hold 8 digits each.
    void phoneCheck_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<bool>("passes");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("8 digits") << u"12345678"_s << true;
        QTest::newRow("15 digits with plus") << u"+123456789012345"_s << true;
        QTest::newRow("7 digits") << u"1234567"_s << false;
        QTest::newRow("16 digits") << u"1234567890123456"_s << false;
        QTest::newRow("plus not first") << u"1234+5678"_s << false;
        QTest::newRow("two plus signs") << u"++12345678"_s << false;
        QTest::newRow("inner blanks") << u"+49 1234 5678"_s << true;
        QTest::newRow("outer blanks") << u"  12345678  "_s << true;
        QTest::newRow("brackets") << u"(123) 45678"_s << false;
        QTest::newRow("hyphens") << u"123-456-78"_s << false;
        // These are eight Unicode digits, so a check based on QChar::isDigit() would let them
        // through. The rule is ASCII digits only.
        QTest::newRow("non-ASCII digits") << u"١٢٣٤٥٦٧٨"_s << false;
    }
    void phoneCheck()
    {
        QFETCH(QString, phone);
        QFETCH(bool, passes);
        // Calls the static check directly, because several of these values could not be typed into
        // the phone field, which drops characters such as brackets and hyphens.
        const auto error = CredentialFormDialog::_validatePhone(phone);
        QCOMPARE(!error.has_value(), passes);
        if (error) QCOMPARE(*error, u"Enter a valid 8 to 15 digit phone number"_s);
    }

    // An empty address passes because the field is optional. The rows also fix the narrower rules:
    // an ending of five letters, a plus sign before the at sign and non-ASCII letters are refused,
    // while capitals are accepted.
    void emailCheck_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("passes");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("plain") << u"ann@example.com"_s << true;
        QTest::newRow("dots hyphens underscores") << u"a.b-c_d@mail-x.co.uk"_s << true;
        QTest::newRow("outer blanks") << u"  ann@example.com "_s << true;
        QTest::newRow("five-letter end") << u"ann@example.coooo"_s << false;
        QTest::newRow("plus before at") << u"ann+x@example.com"_s << false;
        QTest::newRow("no dot after at") << u"ann@example"_s << false;
        QTest::newRow("non-ASCII letter") << u"änn@example.com"_s << false;
        QTest::newRow("capital letters") << u"Ann@Example.COM"_s << true;
    }
    void emailCheck()
    {
        QFETCH(QString, email);
        QFETCH(bool, passes);
        const auto error = CredentialFormDialog::_validateEmail(email);
        QCOMPARE(!error.has_value(), passes);
        if (error) QCOMPARE(*error, u"Enter a valid email address"_s);
    }

    // Both wrong fields must show their message after a single save, so the checks can't stop at
    // the first failure. The valid name shows none.
    void failingChecksShowUnderFieldsAndSendNothing()
    {
        CredentialFormDialog* dialog = open();
        type(field(dialog, "name"), u"Ann"_s);
        type(field(dialog, "phone"), u"1234567"_s);
        type(field(dialog, "email"), u"ann@example.coooo"_s);
        save(dialog);
        World::settle();
        QCOMPARE(errorText(dialog, "name"), QString());
        QCOMPARE(errorText(dialog, "phone"), u"Enter a valid 8 to 15 digit phone number"_s);
        QCOMPARE(errorText(dialog, "email"), u"Enter a valid email address"_s);
        QVERIFY(world->server.requests().empty());
    }

    void phoneFieldTakesDigitsAndPlusOnly()
    {
        CredentialFormDialog* dialog = open();
        QLineEdit* phone = field(dialog, "phone");
        // The letter, blank, brackets and hyphen are dropped as they are typed, leaving "+1234".
        type(phone, u"+1a 2(3)-4"_s);
        QCOMPARE(phone->text(), u"+1234"_s);
        type(phone, u"12345678901234567890"_s);
        // Of 20 typed digits the first 16 stay. The limit is 16 characters, enough for a plus and
        // 15 digits, so 16 bare digits fit in the field but still fail the check on save.
        QCOMPARE(phone->text(), u"1234567890123456"_s);
        phone->selectAll();
        phone->insert(u"99 88-77"_s); // as a paste does
        QCOMPARE(phone->text(), u"998877"_s);
    }

    // A full phone field refuses the keystroke wherever the cursor is, instead of pushing
    // the last digit out.
    void fullPhoneRefusesKeystrokes_data()
    {
        QTest::addColumn<int>("cursor");
        QTest::newRow("at the end") << 16;
        QTest::newRow("at the start") << 0;
        QTest::newRow("in the middle") << 7;
    }
    void fullPhoneRefusesKeystrokes()
    {
        QFETCH(int, cursor);
        CredentialFormDialog* dialog = open();
        QLineEdit* phone = field(dialog, "phone");
        // A plus and 15 digits make 16 characters, so the field is exactly full before the extra
        // key.
        type(phone, u"+123456789012345"_s);
        QCOMPARE(phone->text(), u"+123456789012345"_s);
        phone->setCursorPosition(cursor);
        QTest::keyClick(phone, Qt::Key_9);
        QCOMPARE(phone->text(), u"+123456789012345"_s);
        // Replacing a selected digit is still possible.
        phone->setSelection(1, 1);
        // The selection covers the 1 right after the plus. Typing 9 over it keeps the length at
        // 16, so the key is accepted and "+123..." becomes "+923...".
        QTest::keyClick(phone, Qt::Key_9);
        QCOMPARE(phone->text(), u"+923456789012345"_s);
    }

    // The outer blanks show what gets trimmed: name and email lose theirs, while the password
    // keeps both, since blanks may be part of it.
    void addSendsTheFormAndReturnsTheRecord()
    {
        world->server.on("/api/credential/add/",
                         ScriptedReply::json(201, R"({"success":1,"credential_id":77})"));
        CredentialFormDialog* dialog = open();
        type(field(dialog, "name"), u"  Ann Lee "_s);
        type(field(dialog, "phone"), u"+4912345678"_s);
        type(field(dialog, "email"), u" ann@example.com "_s);
        type(field(dialog, "password"), u" p@ss wörd "_s);
        save(dialog);
        QVERIFY(world->server.waitForRequests(1));
        QTRY_VERIFY(outcome->done);

        const auto request = world->server.requests().front();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/credential/add/"));
        QCOMPARE(request.header("Authorization"), std::optional<QByteArray>("Token t"));
        // The comparison covers order as well as content. No expiration_date entry is expected,
        // because no reminder was picked.
        const QList<QPair<QString, QString>> expected = {
            {u"vault_id"_s, u"V9"_s},
            {u"name"_s, u"Ann Lee"_s},
            {u"phone_number"_s, u"+4912345678"_s},
            {u"email"_s, u"ann@example.com"_s},
            {u"password"_s, QString::fromLatin1(u" p@ss wörd "_s.toUtf8().toBase64())},
        };
        QCOMPARE(testsupport::formFields(request), expected);

        QVERIFY(outcome->record);
        // The service answers with the number 77 and the record holds it as text.
        QCOMPARE(outcome->record->id, std::optional<QString>(u"77"_s));
        QCOMPARE(outcome->record->vaultId, u"V9"_s);
        QCOMPARE(outcome->record->name, u"Ann Lee"_s);
        QCOMPARE(outcome->record->email, u"ann@example.com"_s);
        QCOMPARE(outcome->record->password, u" p@ss wörd "_s);
        // The creation time comes from the world's clock, not the system clock, so an exact
        // comparison is possible.
        QCOMPARE(outcome->record->createdDate, world->clock->now());
        QVERIFY(!outcome->record->nextReminderDate);
        QCOMPARE(world->snackText(), u"Credential added"_s);
        QCOMPARE(world->snackColour(), ui::theme::successGreen);
        QVERIFY(!world->stack->contains(dialog));
        // The log may list the form's fields, as the next check shows, but the typed password must
        // not appear in it.
        QVERIFY(!world->logMentions(u"p@ss"_s));
        QVERIFY(world->logMentions(u"CREDENTIAL FIELDS: {vault_id: V9, name: Ann Lee"_s));
    }

    void emptyPasswordSentEmpty()
    {
        // A true "status" counts as success even without a "success" entry. The failure rows below
        // show that "success" with the JSON value true does not.
        world->server.on("/api/credential/add/", ScriptedReply::json(200, R"({"status":true})"));
        CredentialFormDialog* dialog = open();
        type(field(dialog, "name"), u"Ann"_s);
        save(dialog);
        QTRY_VERIFY(outcome->done);
        const auto fields = testsupport::formFields(world->server.requests().front());
        // Five entries mean the password is still sent, with an empty value, and the unset
        // reminder is left out.
        QCOMPARE(fields.size(), 5);
        QCOMPARE(fields.at(4), (QPair<QString, QString>(u"password"_s, QString())));
        QVERIFY(outcome->record);
        QCOMPARE(outcome->record->password, QString());
        QVERIFY(!outcome->record->id); // the answer carried no credential_id
    }

    void editSendsToItsIdAndKeepsDates()
    {
        // Here "success" is the text "1", while the add test uses the number 1. Both must be
        // accepted, and the service's own message replaces the default one in the snack.
        world->server.on("/api/credential/edit/c5",
                         ScriptedReply::json(200, R"({"success":"1","message":"Saved!"})"));
        CredentialFormDialog* dialog = open(existing());
        QCOMPARE(dialog->findChild<QLabel*>(u"dialogTitle"_s)->text(), u"Edit Credential"_s);
        QCOMPARE(button(dialog, "confirmButton")->text(), u"Update"_s);
        // The date reads day first on screen, 05/03/2025 for 5 March, but goes out as 2025-03-05.
        QCOMPARE(field(dialog, "reminderDate")->text(), u"05/03/2025"_s);
        QCOMPARE(field(dialog, "phone")->text(), u"+49 1234 5678"_s);
        save(dialog);
        QTRY_VERIFY(outcome->done);
        const auto request = world->server.requests().front();
        QCOMPARE(request.path, QByteArray("/api/credential/edit/c5"));
        const auto fields = testsupport::formFields(request);
        QCOMPARE(fields.size(), 6);
        // Inner blanks of a phone from the service are sent as they are.
        QCOMPARE(fields.at(2).second, u"+49 1234 5678"_s);
        QCOMPARE(fields.at(5), (QPair<QString, QString>(u"expiration_date"_s, u"2025-03-05"_s)));
        QVERIFY(outcome->record);
        QCOMPARE(outcome->record->id, std::optional<QString>(u"c5"_s));
        // An edit carries the creation time over from the opened record instead of taking the
        // clock's current time.
        QCOMPARE(outcome->record->createdDate, existing().createdDate);
        QCOMPARE(outcome->record->nextReminderDate, existing().nextReminderDate);
        QCOMPARE(world->snackText(), u"Saved!"_s);
        QCOMPARE(world->snackColour(), ui::theme::successGreen);
    }

    // Opening a credential to edit it never changes it: stored values past the phone's typing
    // limit, with markup, entities or emoji, open whole and are sent back unchanged.
    void storedValuesSaveUnchanged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("password");
        // The phone is 20 characters long, over the typing limit of 16, but holds 15 digits and so
        // still passes the check on save.
        QTest::newRow("phone of 20 characters")
            << u"Ann"_s << u"+49 1234 5678 901 23"_s << u"old pw"_s;
        QTest::newRow("markup and entities")
            << u"a<b>c</b>d"_s << u"+4912345678"_s << u" &lt;p&gt; <i>x</i> "_s;
        // Each emoji takes two UTF-16 units, so the password is 40 QChars long. Cutting it by
        // units could split a character in half.
        QTest::newRow("emoji") << u"\U0001F600 Ann"_s << u""_s << u"\U0001F511"_s.repeated(20);
    }
    void storedValuesSaveUnchanged()
    {
        QFETCH(QString, name);
        QFETCH(QString, phone);
        QFETCH(QString, password);
        world->server.on("/api/credential/edit/c5", ScriptedReply::json(200, R"({"success":"1"})"));
        CredentialRecord stored = existing();
        stored.name = name;
        stored.phone = phone;
        stored.password = password;
        // The values arrive through the initial record and are not typed, so the typing limits
        // must not touch them on the way in.
        CredentialFormDialog* dialog = open(stored);
        QCOMPARE(field(dialog, "name")->text(), name);
        QCOMPARE(field(dialog, "phone")->text(), phone);
        QCOMPARE(field(dialog, "password")->text(), password);
        save(dialog);
        QTRY_VERIFY(outcome->done);
        const auto fields = testsupport::formFields(world->server.requests().front());
        QCOMPARE(fields.at(1).second, name);
        QCOMPARE(fields.at(2).second, phone);
        // The password is compared in its sent form, Base64 over UTF-8, and further down as plain
        // text in the returned record.
        QCOMPARE(fields.at(4).second, QString::fromLatin1(password.toUtf8().toBase64()));
        QVERIFY(outcome->record);
        QCOMPARE(outcome->record->phone, phone);
        QCOMPARE(outcome->record->password, password);
    }

    // Passing a record makes this an edit even when its id is empty. The dialog must not fall back
    // to adding, and the form must stay usable after the refusal.
    void editWithoutIdRefusesLocally()
    {
        CredentialFormDialog* dialog = open(existing(std::nullopt));
        save(dialog);
        World::settle();
        QCOMPARE(world->snackText(), u"Credential id missing, cannot edit"_s);
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        QVERIFY(world->server.requests().empty());
        QCOMPARE(world->top<CredentialFormDialog>(), dialog);
        QVERIFY(!submitting(dialog));
        QVERIFY(field(dialog, "name")->isEnabled());
    }

    void failuresKeepTheDialogOpen_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // True means that just the start of the message is fixed, because the rest describes the
        // particular parse problem.
        QTest::addColumn<bool>("prefix");
        QTest::newRow("refused with message")
            << 200 << QByteArray(R"({"success":"0","message":"Nope"})") << u"Nope"_s << false;
        // The JSON value true in "success" is treated as a refusal even with status 201, and the
        // missing message brings up the default text.
        QTest::newRow("refused without message")
            << 201 << QByteArray(R"({"success":true})") << u"Failed to save credential"_s << false;
        QTest::newRow("server status")
            << 500 << QByteArray("{}") << u"Server Error: 500"_s << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << u"Network error: "_s
                                  << true;
        QTest::newRow("JSON but not an object")
            << 200 << QByteArray("[1]") << u"Network error: "_s << true;
    }
    void failuresKeepTheDialogOpen()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, prefix);
        world->server.on("/api/credential/add/", ScriptedReply::json(status, body));
        CredentialFormDialog* dialog = open();
        type(field(dialog, "name"), u"Ann"_s);
        save(dialog);
        // Waiting for the request first proves that the save began. Otherwise the veil check on
        // the next line could pass before anything was submitted.
        QVERIFY(world->server.waitForRequests(1));
        QTRY_VERIFY(!submitting(dialog));
        if (prefix) {
            QVERIFY2(world->snackText().startsWith(message), qPrintable(world->snackText()));
            // Something must follow the prefix, so the user gets more than a bare "Network error:
            // ".
            QVERIFY(world->snackText().size() > message.size());
        } else {
            QCOMPARE(world->snackText(), message);
        }
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        QCOMPARE(world->top<CredentialFormDialog>(), dialog);
        QCOMPARE(field(dialog, "name")->text(), u"Ann"_s);
        QVERIFY(field(dialog, "name")->isEnabled());
        QVERIFY(!outcome->done);
    }

    void noTokenSendsNothing()
    {
        world->prefs->remove(settings::token.name());
        // Lets the removal of the token take effect before the dialog is opened.
        World::settle(20);
        CredentialFormDialog* dialog = open();
        type(field(dialog, "name"), u"Ann"_s);
        save(dialog);
        World::settle();
        QCOMPARE(world->snackText(), u"Authentication token not found!"_s);
        QCOMPARE(world->snackColour(), ui::theme::errorRed);
        QVERIFY(world->server.requests().empty());
        QVERIFY(!submitting(dialog));
    }

    void cancelAndOutsideClickReturnNothing_data()
    {
        QTest::addColumn<bool>("outside");
        QTest::newRow("cancel") << false;
        QTest::newRow("outside click") << true;
    }
    void cancelAndOutsideClickReturnNothing()
    {
        QFETCH(bool, outside);
        CredentialFormDialog* dialog = open(existing());
        // The name is changed first, so a null record shows that edits are dropped and not handed
        // back on closing.
        type(field(dialog, "name"), u"Changed"_s);
        if (outside)
            clickOutside();
        else
            QTest::mouseClick(button(dialog, "cancelButton"), Qt::LeftButton);
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->record);
        QVERIFY(world->server.requests().empty());
    }

    void submittingDisablesTheForm()
    {
        ScriptedReply slow = ScriptedReply::json(201, R"({"success":1})");
        // Holds the answer back long enough to examine the form while the save is under way. The
        // checks up to the second press must fit into these 700 ms.
        slow.delayMs = 700;
        world->server.on("/api/credential/add/", slow);
        CredentialFormDialog* dialog = open();
        type(field(dialog, "name"), u"Ann"_s);
        save(dialog);
        QVERIFY(world->server.waitForRequests(1));
        QVERIFY(submitting(dialog));
        for (const char* name : {"name", "phone", "email", "password", "reminderDate"})
            QVERIFY2(!field(dialog, name)->isEnabled(), name);
        QVERIFY(!button(dialog, "cancelButton")->isEnabled());
        QPushButton* confirm = button(dialog, "confirmButton");
        QVERIFY(!confirm->isEnabled());
        // The button's text gives way to the spinner while the save runs.
        QCOMPARE(confirm->text(), QString());
        QVERIFY(confirm->findChild<BusySpinner*>()->isVisible());
        QVERIFY(dialog->findChild<QWidget*>(u"submittingVeil"_s)->isVisible());
        // The date field does not open the picker meanwhile.
        QTest::mouseClick(field(dialog, "reminderDate"), Qt::LeftButton);
        // Gives a picker time to open if the click had got through, so the check on the top entry
        // means something.
        World::settle(50);
        QCOMPARE(world->top<CredentialFormDialog>(), dialog);
        // A second press sends nothing more.
        save(dialog);
        QTRY_VERIFY(outcome->done);
        // The count is taken after the first save has finished, so a request caused by the second
        // press would be included.
        QCOMPARE(world->server.requests().size(), size_t(1));
    }

    // The Cancel button is disabled during a save, but a click outside still closes the dialog.
    // The opener then gets no record, even though the service goes on to answer with success.
    void closingWhileSavingReturnsNothing()
    {
        ScriptedReply slow = ScriptedReply::json(201, R"({"success":1,"credential_id":5})");
        slow.delayMs = 400;
        world->server.on("/api/credential/add/", slow);
        CredentialFormDialog* dialog = open();
        type(field(dialog, "name"), u"Ann"_s);
        save(dialog);
        QVERIFY(world->server.waitForRequests(1));
        clickOutside();
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->record);
        // Waits longer than the 400 ms delay, so the late answer has had time to arrive. It must
        // not bring up a snack once the dialog is closed.
        World::settle(600);
        QCOMPARE(world->snackText(), QString());
    }

    void pickerLimits_data()
    {
        QTest::addColumn<QDateTime>("stored");
        QTest::addColumn<QDate>("opensOn");
        // Qt Test calls the data function before init(), so there is no world or clock to ask
        // here. The date is written out and must match the one the world's clock starts with.
        const QDateTime now = QDateTime(QDate(2026, 1, 10), QTime(9, 30), Qt::LocalTime);
        // An invalid QDateTime stands for no stored record. The test then opens an add dialog, and
        // the picker starts on today.
        QTest::newRow("unset") << QDateTime() << now.date();
        QTest::newRow("past") << QDateTime(QDate(2025, 3, 5), QTime(0, 0)) << now.date();
        QTest::newRow("future") << QDateTime(QDate(2027, 6, 1), QTime(0, 0)) << QDate(2027, 6, 1);
        // The start date is pulled into the picker's range: 5 March 2025 opens on 10 January 2026,
        // and 1 January 2036 opens on 1 January 2035.
        QTest::newRow("beyond the last date")
            << QDateTime(QDate(2036, 1, 1), QTime(0, 0)) << QDate(2035, 1, 1);
    }
    void pickerLimits()
    {
        QFETCH(QDateTime, stored);
        std::optional<CredentialRecord> initial;
        if (stored.isValid()) {
            initial = existing();
            initial->nextReminderDate = stored;
        }
        CredentialFormDialog* dialog = open(initial);
        CredentialDatePicker* picker = openPicker(dialog);
        QVERIFY(picker);
        QCalendarWidget* calendar = picker->calendar();
        QCOMPARE(calendar->minimumDate(), QDate(2026, 1, 10));
        QCOMPARE(calendar->maximumDate(), QDate(2035, 1, 1));
        // QTEST compares with the current row's "opensOn" column, so no QFETCH is needed for it.
        QTEST(calendar->selectedDate(), "opensOn");
        QCOMPARE(testsupport::unnamed(picker), QStringList());
        // Cancelling changes nothing.
        QTest::mouseClick(picker->findChild<QPushButton*>(u"pickerCancel"_s), Qt::LeftButton);
        World::settle(50);
        QCOMPARE(world->top<CredentialFormDialog>(), dialog);
        // The range applies to the picker's start only. After cancelling, the stored 5 March 2025
        // is still shown, although the picker opened on 10 January 2026.
        const std::optional<QDateTime> kept = initial ? initial->nextReminderDate : std::nullopt;
        QCOMPARE(field(dialog, "reminderDate")->text(),
                 kept ? credentials::_formatDate(*kept) : QString());
    }

    void pickedDateIsShownAndSent()
    {
        // Moves today back before the dialog opens. With the usual clock the earliest date would
        // be 10 January 2026, and 5 March 2025 could not be picked.
        world->clock->setNow(QDateTime(QDate(2025, 2, 1), QTime(12, 0), Qt::LocalTime));
        world->server.on("/api/credential/add/", ScriptedReply::json(201, R"({"success":1})"));
        CredentialFormDialog* dialog = open();
        type(field(dialog, "name"), u"Ann"_s);
        CredentialDatePicker* picker = openPicker(dialog);
        QVERIFY(picker);
        picker->calendar()->setSelectedDate(QDate(2025, 3, 5));
        QTest::mouseClick(picker->findChild<QPushButton*>(u"pickerOk"_s), Qt::LeftButton);
        World::settle(50);
        QCOMPARE(field(dialog, "reminderDate")->text(), u"05/03/2025"_s);
        // The keyboard opens the picker too; a second pick changes the date, never removes it.
        field(dialog, "reminderDate")->setFocus();
        QTest::keyClick(field(dialog, "reminderDate"), Qt::Key_Space);
        World::settle(50);
        // This is a second picker, so the pointer is fetched again. The first one was closed by OK
        // and must not be used any more.
        picker = world->top<CredentialDatePicker>();
        QVERIFY(picker);
        // The picker opens on the date picked before, not on today, 1 February 2025.
        QCOMPARE(picker->calendar()->selectedDate(), QDate(2025, 3, 5));
        QTest::mouseClick(picker->findChild<QPushButton*>(u"pickerCancel"_s), Qt::LeftButton);
        World::settle(50);
        QCOMPARE(field(dialog, "reminderDate")->text(), u"05/03/2025"_s);
        save(dialog);
        QTRY_VERIFY(outcome->done);
        const auto fields = testsupport::formFields(world->server.requests().front());
        QCOMPARE(fields.size(), 6);
        QCOMPARE(fields.at(5), (QPair<QString, QString>(u"expiration_date"_s, u"2025-03-05"_s)));
        QVERIFY(outcome->record);
        // A picked day is stored as local midnight, since a QDateTime built from a date and a time
        // uses local time by default.
        QCOMPARE(outcome->record->nextReminderDate,
                 std::optional<QDateTime>(QDateTime(QDate(2025, 3, 5), QTime(0, 0))));
    }

    void dialogScrollsWhenTheWindowIsLow()
    {
        // The window is made low before the dialog opens, so the dialog has to fit its height to
        // 420 from the start.
        world->stack->resize(1354, 420);
        CredentialFormDialog* dialog = open();
        QVERIFY(dialog->height() <= 420);
        auto* scroll = dialog->findChild<QAbstractScrollArea*>(u"formScroll"_s);
        // A maximum above zero means the form is taller than its viewport, so the lower fields can
        // be reached by scrolling instead of being cut off.
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    }
};

// Creates the QApplication that the widgets need and runs the slots. The class with Q_OBJECT is
// defined in this .cpp file, so the moc output has to be included after it.
QTEST_MAIN(CredentialFormDialogTest)
#include "test_credential_form_dialog.moc"
