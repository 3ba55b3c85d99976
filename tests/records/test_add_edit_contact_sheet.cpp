// The add/edit sheet in its dialog as a user meets it: kinds, input limits and filters,
// the country selector, validation, the exact save requests, the replies and the
// covering layer while saving.

#include "records_world.h"
#include "screens/add_edit_contact_sheet.h"
#include "sheet_controls.h"

#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using namespace recordstest;
using testsupport::ScriptedReply;

namespace {

const QByteArray addPath = "/api/vault/add/";
// The id is a JSON number on purpose: a saved entry must carry it as the text "77".
const QByteArray okReply = R"({"success":"1","data":{"id":77}})";

// Builds a stored record to edit. The two extra details are there to show that an edit hands them
// back untouched, including the null and their order.
ContactEntry record(const QString& id, ContactType type, const QString& value)
{
    return ContactEntry(id, type, value, true,
                        ContactEntry::Json{{"entity_id", "e5"}, {"created_at", nullptr}},
                        QDateTime::currentDateTime());
}

} // namespace

// Every case runs between init() and cleanup() in a World of its own. The usual course is to
// script a reply, open the sheet, act on its controls through the helpers of sheet_controls.h,
// then look at the request that was sent and at the outcome of the dialog.
class TestAddEditContactSheet : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<World> w;
    // Filled in when the dialog closes: done becomes true in any case, while value stays empty if
    // the sheet was closed without a saved record.
    std::shared_ptr<testsupport::Outcome<QVariant>> outcome;
    // A plain pointer to the sheet of the current case, set by open() and reset in cleanup(). The
    // tests never delete it themselves.
    AddEditContactSheet* sheet = nullptr;

    // Shows an empty page first and puts the sheet over it as a dialog. Without an existing record
    // the form adds, with one it edits. The result must be checked, since the other helpers use
    // the sheet without testing it.
    bool open(std::optional<ContactEntry> existing = std::nullopt)
    {
        if (!w->show(new QWidget())) return false;
        sheet = new AddEditContactSheet(existing);
        ui::DialogOptions options;
        // Width and maximum width are set to the same value, so the dialog has exactly the width
        // that looksAndNames() expects.
        options.width = AddEditContactSheet::dialogWidth;
        options.maxWidth = AddEditContactSheet::dialogWidth;
        options.radius = 24;
        options.padding = 0;
        // Tracking starts as soon as the dialog is shown, so the result is kept no matter when the
        // sheet closes.
        outcome = testsupport::track(w->stack->showDialog(sheet, options));
        return QTest::qWaitForWindowExposed(sheet);
    }

    // Uses the enum value as an index into the segments, which works only while the order of
    // allContactTypes follows the enum values: 0 email, 1 phone, 2 website, 3 PC pin. The data
    // tables below count on the same numbers.
    void selectKind(ContactType type)
    {
        QTest::mouseClick(segmentsOf(sheet).at(int(type)), Qt::LeftButton);
    }

    // Sends real key presses, so the field's filters and length limit apply as they do for a user.
    // Setting the text directly would not go through the keyboard path.
    void type(const QString& text)
    {
        inputOf(sheet)->setFocus();
        QTest::keyClicks(inputOf(sheet), text);
    }

    // Empty while the sheet is still open, and also after it was closed without saving. Tests
    // therefore wait for outcome->done first.
    std::optional<ContactEntry> saved() const
    {
        return outcome->value ? AddEditContactSheet::savedEntry(*outcome->value) : std::nullopt;
    }

    // Opens the sheet and saves an address that the service answers after delayMs.
    bool startSlowSave(int delayMs)
    {
        // Takes the place of the immediate reply that init() scripted for the same path. The
        // function returns right after the click, so the caller finds the save still under way.
        auto slow = ScriptedReply::json(200, okReply);
        slow.delayMs = delayMs;
        w->server.on(addPath, slow);
        if (!open()) return false;
        type(u"ann@mail.io"_s);
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        return true;
    }

private slots:
    void init()
    {
        w = std::make_unique<World>();
        // The default answer for adding a record. Cases that need another one script the same path
        // again before they save.
        w->server.on(addPath, ScriptedReply::json(200, okReply));
    }
    void cleanup()
    {
        // Checked after every case, whatever it tested: the session token must not show up in the
        // log.
        QVERIFY(!w->logMentions(token));
        sheet = nullptr;
        w.reset();
    }

    void looksAndNames()
    {
        QVERIFY(open());
        QVERIFY(sheet->findChild<QLabel*>(u"sheetTitle"_s));
        QCOMPARE(sheet->findChild<QLabel*>(u"sheetTitle"_s)->text(), u"Add Records"_s);
        QStringList labels;
        for (QPushButton* s : segmentsOf(sheet))
            labels.append(s->text());
        QCOMPARE(labels, QStringList({u"Email"_s, u"Phone"_s, u"Website"_s, u"PC Pin"_s}));
        QCOMPARE(selectedTypeOf(sheet), ContactType::email);
        QCOMPARE(sheet->width(), AddEditContactSheet::dialogWidth);
        // The country selector belongs to the phone kind only, so it is hidden on a fresh form,
        // which starts with email.
        QVERIFY(!countrySelectorOf(sheet)->isVisible());
        QCOMPARE(testsupport::unnamed(w->stack.get()), QStringList());
        selectKind(ContactType::phone);
        QVERIFY(countrySelectorOf(sheet)->isVisible());
        // Asked a second time because the country selector has only now become visible and needs a
        // name too.
        QCOMPARE(testsupport::unnamed(w->stack.get()), QStringList());
        // The policy is a set of bits, so the test masks it: StrongFocus contains TabFocus and
        // passes, while ClickFocus alone would fail.
        QVERIFY(countrySelectorOf(sheet)->focusPolicy() & Qt::TabFocus);
        for (QPushButton* s : segmentsOf(sheet))
            QVERIFY(s->focusPolicy() & Qt::TabFocus);
        QVERIFY(closeButtonOf(sheet)->focusPolicy() & Qt::TabFocus);
    }

    // A PIN is typed and kept masked until revealed: editing a PC pin record shows no digit
    // of it, not even to a screen reader; "Show PIN" shows it, a copy of it is a secret, and
    // another kind starts unmasked and without the button.
    void pinMaskedUntilRevealed()
    {
        // A distinctive run of digits, so that searching the widgets and the log for it finds the
        // PIN and not some other number.
        const QString digits = u"314159"_s;
        QVERIFY(open(record(u"9"_s, ContactType::pcPin, digits)));
        QLineEdit* input = inputOf(sheet);
        auto* reveal = sheet->findChild<QToolButton*>(u"revealPinButton"_s);
        QVERIFY(reveal);
        QVERIFY(reveal->isVisible());
        QCOMPARE(input->text(), digits); // kept whole, to be saved unchanged
        QCOMPARE(input->echoMode(), QLineEdit::Password);
        QCOMPARE(testsupport::placesShowing(w->stack.get(), digits), QStringList());
        QCOMPARE(reveal->accessibleName(), u"Show PIN"_s);

        // Masked, nothing leaves the field.
        QGuiApplication::clipboard()->setText(u"left from before"_s);
        input->setFocus();
        input->selectAll();
        // The clipboard was given a known text beforehand. If that text is still there after
        // Ctrl+C, the masked field has copied nothing.
        QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"left from before"_s);

        QTest::mouseClick(reveal, Qt::LeftButton);
        QVERIFY(!sheet->isPinHidden());
        QCOMPARE(input->echoMode(), QLineEdit::Normal);
        QCOMPARE(reveal->accessibleName(), u"Hide PIN"_s);
        // The click on the button may have moved the focus, so focus and selection are set again
        // before copying.
        input->setFocus();
        input->selectAll();
        QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->text(), digits);
        // Clipboard managers that know this format take the value "secret" as a request not to
        // keep the text in their history.
        QCOMPARE(data->data(u"x-kde-passwordManagerHint"_s), QByteArray("secret"));
        QCOMPARE(w->snackText(), u"PIN copied \u00b7 clears in 30 s"_s);
        // Cut takes it out of the field, again as a secret.
        input->setSelection(0, 3);
        // With the first three of 314159 selected, cutting leaves 159 in the field and puts 314 on
        // the clipboard.
        QTest::keyClick(input, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(input->text(), digits.mid(3));
        QCOMPARE(QGuiApplication::clipboard()->text(), digits.left(3));
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(u"x-kde-passwordManagerHint"_s),
                 QByteArray("secret"));

        // The switch also empties the input. Otherwise the remaining 159 would stand before the
        // address typed next, and the comparison with the clipboard would fail.
        selectKind(ContactType::email);
        QVERIFY(!reveal->isVisible());
        QCOMPARE(input->echoMode(), QLineEdit::Normal);
        type(u"ann@mail.io"_s);
        input->selectAll();
        QTest::keyClick(input, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"ann@mail.io"_s);
        QVERIFY(
            !QGuiApplication::clipboard()->mimeData()->hasFormat(u"x-kde-passwordManagerHint"_s));
        // The PIN was revealed when this kind was left. Coming back must not remember that, so the
        // field is masked again.
        selectKind(ContactType::pcPin);
        QVERIFY(reveal->isVisible());
        QCOMPARE(input->echoMode(), QLineEdit::Password); // a new PIN starts masked
        QVERIFY(!w->logMentions(digits));
    }

    // A screen reader's actions on a kind segment switch the form as a click does.
    void kindSegmentAccessibleActions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("toggle") << QAccessibleActionInterface::toggleAction();
        QTest::newRow("press") << QAccessibleActionInterface::pressAction();
    }
    void kindSegmentAccessibleActions()
    {
        QFETCH(QString, action);
        QVERIFY(open());
        QPushButton* phone = segmentsOf(sheet).at(int(ContactType::phone));
        QAccessibleActionInterface* actions =
            QAccessible::queryAccessibleInterface(phone)->actionInterface();
        QVERIFY(actions);
        // Announced as a toggle; "Press" (which Qt still takes) clicks after a short animation.
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        // The segment starts unchecked, so its checked state further down can only come from the
        // action.
        QVERIFY(!phone->isChecked());
        actions->doAction(action);
        // Polled, because one of the two actions takes effect only after a delay.
        QTRY_COMPARE(selectedTypeOf(sheet), ContactType::phone);
        QVERIFY(countrySelectorOf(sheet)->isVisible());
        QVERIFY(phone->isChecked());
        for (QPushButton* other : segmentsOf(sheet))
            if (other != phone) QVERIFY(!other->isChecked());

        // Once more on the chosen kind: it stays chosen, and its input starts afresh.
        QTest::keyClicks(inputOf(sheet), u"5551234"_s);
        // A toggle on a checked button would normally uncheck it. Here one kind must always stay
        // chosen, so the action may only clear the input.
        actions->doAction(action);
        // The emptied input is the one visible sign that the second action has run. Checking the
        // segment without waiting for it could pass before anything has happened.
        QTRY_VERIFY(inputOf(sheet)->text().isEmpty());
        QVERIFY(phone->isChecked());
        QCOMPARE(selectedTypeOf(sheet), ContactType::phone);
    }

    void kindTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("maxLength");
        // 32767 is the default maximum length of a QLineEdit, so this kind has no limit of its
        // own.
        QTest::newRow("email") << 0 << "Enter Email Address"
                               << "Save Email" << 32767;
        QTest::newRow("phone") << 1 << "Enter Phone Number"
                               << "Save Phone Number" << 20;
        QTest::newRow("website") << 2 << "Enter Website URL"
                                 << "Save Website" << 32767;
        QTest::newRow("pcPin") << 3 << "Enter PC Pin"
                               << "Save PC Pin" << 15;
    }
    void kindTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, hint);
        QFETCH(QString, button);
        QFETCH(int, maxLength);
        QVERIFY(open());
        selectKind(ContactType(kind));
        QCOMPARE(inputOf(sheet)->placeholderText(), hint);
        QCOMPARE(inputOf(sheet)->accessibleName(), hint);
        QCOMPARE(saveButtonOf(sheet)->text(), button);
        // Sevens are accepted by each kind, including the phone field that takes only digits. Of
        // the 40 typed, email and website keep 40, phone keeps 20 and the PC pin keeps 15.
        type(QString(40, u'7'));
        QCOMPARE(inputOf(sheet)->text().size(), std::min(40, maxLength));
    }

    void phoneTakesDigitsOnly()
    {
        QVERIFY(open());
        selectKind(ContactType::phone);
        // Letters, signs and blanks are dropped one key at a time and the digits around them stay,
        // so the result is 987654.
        type(u"98a7-6 5+4"_s);
        QCOMPARE(inputOf(sheet)->text(), u"987654"_s);
    }

    void validation_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("error"); // empty: accepted and sent
        const QString badEmail = u"Enter a valid email address"_s;
        const QString badSite = u"Enter a valid website URL"_s;
        const QString empty = u"This field cannot be empty"_s;
        QTest::newRow("email empty") << 0 << u""_s << empty;
        // Blanks alone count as empty, because the check looks at the trimmed text.
        QTest::newRow("email blanks") << 0 << u"   "_s << empty;
        QTest::newRow("email plus") << 0 << u"ann+x@mail.io"_s << badEmail;
        QTest::newRow("email no dot") << 0 << u"ann@localhost"_s << badEmail;
        // The length of the last label matters: two letters (uk) and four (info) are accepted
        // below, while the six of museum are refused.
        QTest::newRow("email long label") << 0 << u"ann@mail.museum"_s << badEmail;
        QTest::newRow("email two letters") << 0 << u"a.b-c_d@mail.co.uk"_s << QString();
        QTest::newRow("email four letters") << 0 << u"ann@mail.info"_s << QString();
        QTest::newRow("email trimmed") << 0 << u"  ann@mail.io  "_s << QString();
        QTest::newRow("phone 9") << 1 << u"987654321"_s
                                 << u"Phone number minimum 10 digit ka hona chahiye"_s;
        // Ten to thirteen digits are accepted, and the rows on either side test 9 and 14. The
        // typing limit of 20 is wider, so a number that is too long can be typed and is refused
        // only on saving.
        QTest::newRow("phone 10") << 1 << u"9876543210"_s << QString();
        QTest::newRow("phone 13") << 1 << u"9876543210123"_s << QString();
        QTest::newRow("phone 14") << 1 << u"98765432101234"_s
                                  << u"Phone number maximum 13 digit ka ho sakta hai"_s;
        QTest::newRow("website ftp") << 2 << u"ftp://myshop.net"_s << badSite;
        QTest::newRow("website word") << 2 << u"intranet"_s << badSite;
        // A host with a dot needs no scheme. A single word such as intranet is refused, yet
        // localhost with a port is accepted two rows further down.
        QTest::newRow("website bare") << 2 << u"myshop.net"_s << QString();
        QTest::newRow("website http") << 2 << u"http://myshop.net"_s << QString();
        QTest::newRow("website https path") << 2 << u"https://a.b.io/x?y=1"_s << QString();
        QTest::newRow("website localhost port") << 2 << u"localhost:8080"_s << QString();
        QTest::newRow("website upper case") << 2 << u"HTTPS://MYSHOP.NET"_s << QString();
        // Six digits are more than a port can have, so the whole address is refused.
        QTest::newRow("website long port") << 2 << u"myshop.net:123456"_s << badSite;
        QTest::newRow("pin blanks") << 3 << u"    "_s << empty;
        // A PC pin is free text: letters, signs and inner blanks all pass.
        QTest::newRow("pin text") << 3 << u"a b!12"_s << QString();
    }
    void validation()
    {
        QFETCH(int, kind);
        QFETCH(QString, input);
        QFETCH(QString, error);
        QVERIFY(open());
        selectKind(ContactType(kind));
        type(input);
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        // An empty error column means that the input must be accepted, so the test follows the
        // save to its end. Otherwise it checks that the sheet stayed open and sent nothing.
        if (error.isEmpty()) {
            QVERIFY(w->server.waitForRequests(1));
            QTRY_VERIFY(outcome->done);
            QVERIFY(saved());
            // A phone value is stored with its code in front. The selector starts on the US, so
            // 9876543210 is saved as "+1 9876543210". The other kinds are saved as typed, without
            // the outer blanks.
            QCOMPARE(saved()->value, kind == 1 ? u"+1 "_s + input.trimmed() : input.trimmed());
            // Only email (0) and phone (1) records come back marked as valid. Websites and PC pins
            // do not.
            QCOMPARE(saved()->isValid, kind <= 1);
        } else {
            QCOMPARE(errorShownOf(sheet), std::optional<QString>(error));
            QVERIFY(errorLabelOf(sheet)->isVisible());
            QCOMPARE(errorLabelOf(sheet)->text(), error);
            // Only the horizontal part of the alignment is compared, so vertical flags may be set
            // as well.
            QCOMPARE(errorLabelOf(sheet)->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
            QCOMPARE(inputOf(sheet)->text(), input); // kept
            // Gives a request sent by mistake time to arrive. Counting at once would miss it.
            w->settle(50);
            QCOMPARE(w->requestCount(), 0);
            QVERIFY(!outcome->done);
        }
    }

    void switchingKindClears()
    {
        QVERIFY(open());
        type(u"not-an-address"_s);
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        QVERIFY(errorLabelOf(sheet)->isVisible());
        selectKind(ContactType::website);
        QCOMPARE(inputOf(sheet)->text(), QString());
        QVERIFY(!errorLabelOf(sheet)->isVisible());
        QVERIFY(!errorShownOf(sheet));
        // Puts something into the field again, so that choosing the kind already selected has text
        // to clear.
        type(u"x"_s);
        selectKind(ContactType::website); // the selected kind again
        QCOMPARE(inputOf(sheet)->text(), QString());
        QCOMPARE(selectedTypeOf(sheet), ContactType::website);
    }

    void editedPhoneSelectsItsCountry_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("input");
        QTest::newRow("+44") << u"+44 7911123456"_s << u"GB"_s << u"7911123456"_s;
        // The US and Canada share +1. The code alone cannot tell them apart, so the US is
        // expected.
        QTest::newRow("+1 is US") << u"+1 2025550143"_s << u"US"_s << u"2025550143"_s;
        QTest::newRow("+971") << u"+971 501234567"_s << u"AE"_s << u"501234567"_s;
        // An unknown code is not replaced by a default: it becomes a selection of its own, named
        // by the code itself.
        QTest::newRow("code not in the table")
            << u"+999 501234567"_s << u"+999"_s << u"501234567"_s;
        QTest::newRow("inner blanks") << u"+91 98765 43210"_s << u"IN"_s << u"98765 43210"_s;
        // With no blank there is no code to split off. The whole value goes into the input and the
        // selector stays on the US.
        QTest::newRow("no blank") << u"9876543210"_s << u"US"_s << u"9876543210"_s;
        // There is a blank here, but the part before it does not start with a plus sign. It is not
        // a code, and the value stays in one piece.
        QTest::newRow("no code, blanks") << u"98765 43210"_s << u"US"_s << u"98765 43210"_s;
    }
    void editedPhoneSelectsItsCountry()
    {
        QFETCH(QString, value);
        QFETCH(QString, country);
        QFETCH(QString, input);
        QVERIFY(open(record(u"12"_s, ContactType::phone, value)));
        QCOMPARE(sheet->findChild<QLabel*>(u"sheetTitle"_s)->text(), u"Edit Records"_s);
        QCOMPARE(selectedCountryOf(sheet), country);
        QVERIFY(countrySelectorOf(sheet)->currentText().endsWith(sheet->_selectedCountryCode()));
        QCOMPARE(inputOf(sheet)->text(), input);
    }

    // Opening a record to edit it never changes it: the field takes the stored value whole,
    // past the typing limit, and saving sends it unchanged.
    void storedValueIsSavedUnchanged_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("code"); // the phone's code as the selector shows it
        QTest::addColumn<bool>("full");    // past the limit: a further keystroke is refused
        const QString emoji = u"😀"_s;
        QTest::newRow("pin of 26") << 3 << u"abcdefghijklmnopqrstuvwxyz"_s
                                   << u"abcdefghijklmnopqrstuvwxyz"_s << QString() << true;
        // Ten emoji take 20 UTF-16 units but count as ten characters, which is under the limit of
        // 15. A further key would still be accepted, hence false.
        QTest::newRow("pin of ten emoji")
            << 3 << emoji.repeated(10) << emoji.repeated(10) << QString() << false;
        // After the code come 13 digits and 12 blanks, 25 characters in all. That is past the
        // typing limit of 20, yet validation accepts it because 13 digits are allowed.
        QTest::newRow("phone of 25 characters")
            << 1 << u"+91 9 8 7 6 5 4 3 2 1 0 1 2 3"_s << u"9 8 7 6 5 4 3 2 1 0 1 2 3"_s << u"+91"_s
            << true;
        QTest::newRow("code not in the table")
            << 1 << u"+852 6123456789"_s << u"6123456789"_s << u"+852"_s << false;
    }
    void storedValueIsSavedUnchanged()
    {
        QFETCH(int, kind);
        QFETCH(QString, value);
        QFETCH(QString, input);
        QFETCH(QString, code);
        QFETCH(bool, full);
        // The id of the record is part of the path, so a reply scripted for 12 serves only the
        // record opened here.
        w->server.on("/api/vault/edit/12", ScriptedReply::json(200, R"({"status":true})"));
        QVERIFY(open(record(u"12"_s, ContactType(kind), value)));
        QCOMPARE(inputOf(sheet)->text(), input);
        if (!code.isEmpty()) {
            QVERIFY(countrySelectorOf(sheet)->isVisible());
            QVERIFY(countrySelectorOf(sheet)->currentText().endsWith(code));
            QCOMPARE(sheet->_selectedCountryCode(), code);
        }
        if (full) {
            inputOf(sheet)->setFocus();
            // The cursor goes to the end first, so that the 7 would be added and not replace a
            // selection. A field that is already past its limit must refuse it and keep every
            // stored character.
            QTest::keyClick(inputOf(sheet), Qt::Key_End);
            QTest::keyClick(inputOf(sheet), Qt::Key_7);
            QCOMPARE(inputOf(sheet)->text(), input);
        }
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        QTRY_VERIFY(outcome->done);
        const auto requests = w->requestsTo("/api/vault/edit/12");
        QCOMPARE(requests.size(), 1);
        const auto body = nlohmann::json::parse(requests[0].body.toStdString());
        // The title holds the number without its code, which travels separately as phone_pincode.
        // The saved entry joins them again: +852 and 6123456789 become "+852 6123456789".
        QCOMPARE(QString::fromStdString(body.at("title").get<std::string>()), input);
        if (!code.isEmpty())
            QCOMPARE(QString::fromStdString(body.at("phone_pincode").get<std::string>()), code);
        QVERIFY(saved());
        QCOMPARE(saved()->value, value);
    }

    // Limits count characters (code points) and refuse what goes past them; a surrogate
    // pair is never cut.
    void typingLimitCountsCharacters_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("typed"); // one entry per keystroke or paste
        QTest::addColumn<QString>("shown");
        const QString emoji = u"😀"_s;
        QStringList sixteenEmoji;
        for (int i = 0; i < 16; ++i)
            sixteenEmoji.append(emoji);
        // The 15 emoji that stay take 30 UTF-16 units. A limit that counted units would stop in
        // the middle of the eighth emoji.
        QTest::newRow("pin: 16 emoji") << 3 << sixteenEmoji << emoji.repeated(15);
        // Fourteen letters and one emoji make 15 characters although they take 16 units. The emoji
        // is accepted and the x after it is refused.
        QTest::newRow("pin: emoji as the 15th")
            << 3 << QStringList{u"abcdefghijklmn"_s, emoji, u"x"_s} << u"abcdefghijklmn"_s + emoji;
        // Ten characters plus seven make 17. The paste is refused as a whole and not cut down to
        // the five that would still fit.
        QTest::newRow("pin: paste past the limit")
            << 3 << QStringList{u"abcdefghij"_s, u"klmnopq"_s} << u"abcdefghij"_s;
        QTest::newRow("phone: 21 digits")
            << 1 << QStringList{QString(20, u'5'), u"6"_s} << QString(20, u'5');
    }
    void typingLimitCountsCharacters()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, typed);
        QFETCH(QString, shown);
        QVERIFY(open());
        selectKind(ContactType(kind));
        QLineEdit* input = inputOf(sheet);
        input->setFocus();
        for (const QString& part : typed) {
            // A single character, which may be a surrogate pair of two units, is sent as one key
            // press. Longer parts are pasted, so the row with 21 digits pastes twenty fives and
            // then types the 6.
            if (part.size() == 1 || (part.size() == 2 && part.at(0).isHighSurrogate())) {
                // One key that gives one character, as a keyboard or input method sends it.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, part);
                // The event is built by hand because QTest::keyClicks works through a string one
                // QChar at a time and would tear an emoji into two halves.
                QCoreApplication::sendEvent(input, &press);
            } else { // pasted
                QGuiApplication::clipboard()->setText(part);
                QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
            }
        }
        QCOMPARE(input->text(), shown);
        // A high surrogate at the end would be the first half of a pair whose second half was cut
        // off.
        QVERIFY(!input->text().isEmpty() && !input->text().back().isHighSurrogate());
    }

    void editedPhoneWithHyphenIsRefused()
    {
        // The keyboard filter would never let a hyphen in, but a stored value is loaded whole. The
        // check on saving is what catches it.
        QVERIFY(open(record(u"12"_s, ContactType::phone, u"+91 98765-43210"_s)));
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        QCOMPARE(errorLabelOf(sheet)->text(), u"Phone number me sirf digits hone chahiye"_s);
        w->settle(50);
        QCOMPARE(w->requestCount(), 0);
    }

    void editSendsToTheRecordAndKeepsItsDetails()
    {
        w->server.on("/api/vault/edit/12", ScriptedReply::json(200, R"({"status":true})"));
        // The inner blank must survive the round trip: the code is split off at the first blank
        // only.
        QVERIFY(open(record(u"12"_s, ContactType::phone, u"+91 98765 43210"_s)));
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        QTRY_VERIFY(outcome->done);
        const auto requests = w->requestsTo("/api/vault/edit/12");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        // The body is compared byte for byte, so the order of its keys counts too. Keys sorted by
        // name would put phone_pincode before title and fail.
        QCOMPARE(requests[0].body,
                 QByteArray(
                     R"({"category":"phone_number","title":"98765 43210","phone_pincode":"+91"})"));
        QVERIFY(saved());
        // The reply holds nothing but a status, so the id can only come from the record that was
        // opened.
        QCOMPARE(saved()->id, u"12"_s);
        QCOMPARE(saved()->value, u"+91 98765 43210"_s);
        // The details come back in the order in which they were given. Sorted by name, created_at
        // would stand first.
        QCOMPARE(QString::fromStdString(saved()->extraDetails.dump()),
                 uR"({"entity_id":"e5","created_at":null})"_s);
        QVERIFY(
            w->lines.contains(u"REQUEST URL: "_s + w->server.baseUrl() + u"/api/vault/edit/12"_s));
        QVERIFY(w->lines.contains(u"RESPONSE STATUS: 200"_s));
    }

    void addsPhoneWithChosenCountry()
    {
        QVERIFY(open());
        selectKind(ContactType::phone);
        QCOMPARE(selectedCountryOf(sheet), u"US"_s);
        QCOMPARE(countrySelectorOf(sheet)->count(), 50);
        // The flag is a pair of regional indicator letters, U and S here, C and A in the fifth
        // entry. Both entries end in +1, so a selection has to be told apart by its country and
        // not by its code.
        QCOMPARE(countrySelectorOf(sheet)->itemText(0), u"\U0001F1FA\U0001F1F8 +1"_s);
        QCOMPARE(countrySelectorOf(sheet)->itemText(4), u"\U0001F1E8\U0001F1E6 +1"_s);
        countrySelectorOf(sheet)->setFocus();
        QTest::keyClick(countrySelectorOf(sheet), Qt::Key_Down); // US -> IN
        QCOMPARE(selectedCountryOf(sheet), u"IN"_s);
        type(u"9876543210"_s);
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        QTRY_VERIFY(outcome->done);
        const auto requests = w->requestsTo(addPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].header("Content-Type"), std::optional<QByteArray>("application/json"));
        // The service expects the word Token before the session token that the World was signed in
        // with.
        QCOMPARE(requests[0].header("Authorization"),
                 std::optional<QByteArray>("Token " + token.toUtf8()));
        QCOMPARE(requests[0].body,
                 QByteArray(
                     R"({"category":"phone_number","title":"9876543210","phone_pincode":"+91"})"));
        QVERIFY(saved());
        QCOMPARE(saved()->value, u"+91 9876543210"_s);
        QCOMPARE(saved()->id, u"77"_s);
        QCOMPARE(saved()->type, ContactType::phone);
        // A new record starts with an empty details object. Nothing from the reply is copied into
        // it.
        QCOMPARE(saved()->extraDetails.dump(), std::string("{}"));
    }

    void otherKindsSendNoCode()
    {
        QVERIFY(open());
        selectKind(ContactType::pcPin);
        type(u" 4455 "_s);
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        QTRY_VERIFY(outcome->done);
        // The outer blanks are gone, and the key phone_pincode is absent altogether instead of
        // being sent empty.
        QCOMPARE(w->requestsTo(addPath).at(0).body,
                 QByteArray(R"({"category":"pc_pin","title":"4455"})"));
        QCOMPARE(saved()->value, u"4455"_s);
        QVERIFY(!saved()->isValid);
    }

    void replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("result"); // the id, or the error text
        // The success field in the body decides, not the HTTP status: a 500 that says success is a
        // saved record.
        QTest::newRow("500 with success 1")
            << 500 << QByteArray(R"({"success":"1","data":{"id":"x9"}})") << true << u"x9"_s;
        QTest::newRow("success number")
            << 200 << QByteArray(R"({"success":1,"data":{"id":5}})") << true << u"5"_s;
        // The text "ms" is a mark for replays without a usable id. The entry then gets the current
        // time in milliseconds as its id.
        QTest::newRow("success true, no data")
            << 201 << QByteArray(R"({"success":true})") << true << u"ms"_s;
        QTest::newRow("data without id")
            << 200 << QByteArray(R"({"success":"1","data":{"id":null}})") << true << u"ms"_s;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << false
                                  << u"Server Error: 200"_s;
        QTest::newRow("refused with message")
            << 200 << QByteArray(R"({"success":"0","message":"Duplicate record"})") << false
            << u"Duplicate record"_s;
        // An empty message would leave the user with a blank error, so the text with the status
        // code is shown instead.
        QTest::newRow("refused, empty message")
            << 422 << QByteArray(R"({"success":"0","message":""})") << false
            << u"Server Error: 422"_s;
        // This is valid JSON but not an object, so there is no success field to read. It is
        // treated like a broken reply.
        QTest::newRow("JSON array") << 200 << QByteArray("[1]") << false << u"Server Error: 200"_s;
    }
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(QString, result);
        w->server.on(addPath, ScriptedReply::json(status, body));
        QVERIFY(open());
        type(u"ann@mail.io"_s);
        // Taken before the click as the lower bound for an id made from the clock. The upper bound
        // is read once the dialog has closed.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        QVERIFY(w->server.waitForRequests(1));
        if (success) {
            QTRY_VERIFY(outcome->done);
            QVERIFY(saved());
            if (result == u"ms"_s) {
                const qint64 id = saved()->id.toLongLong();
                QVERIFY(id >= before && id <= QDateTime::currentMSecsSinceEpoch());
            } else {
                QCOMPARE(saved()->id, result);
            }
        } else {
            // The request has already arrived, so the cover coming down means that the reply was
            // handled. Only then is the error text compared.
            QTRY_VERIFY(!savingOf(sheet));
            QCOMPARE(errorLabelOf(sheet)->text(), result);
            QVERIFY(errorLabelOf(sheet)->isVisible());
            QCOMPARE(inputOf(sheet)->text(), u"ann@mail.io"_s);
            QVERIFY(!outcome->done);
            QVERIFY(!coverOf(sheet)->isVisible());
        }
        // Applies to the HTML row alone: a body that cannot be parsed must also leave a line in
        // the log.
        if (body.startsWith('<'))
            QVERIFY(std::any_of(w->lines.begin(), w->lines.end(), [](const QString& l) {
                return l.startsWith(u"JSON Decode Error: "_s);
            }));
    }

    void networkFailureStaysInTheSheet()
    {
        // The server closes the connection without answering, so there is neither a status nor a
        // body to report.
        w->server.on(addPath, ScriptedReply::close());
        QVERIFY(open());
        type(u"ann@mail.io"_s);
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        QTRY_VERIFY(errorShownOf(sheet).has_value());
        // Only the prefix is compared. What follows it describes the failure and is not fixed by
        // this test.
        QVERIFY2(errorLabelOf(sheet)->text().startsWith(u"Network error: "_s),
                 qPrintable(errorLabelOf(sheet)->text()));
        QCOMPARE(inputOf(sheet)->text(), u"ann@mail.io"_s);
        QVERIFY(!outcome->done);
    }

    void missingToken()
    {
        // Removed before the sheet opens, so the save finds no token. It has to stop with its
        // message before any request is made.
        w->prefs->remove(settings::token.name());
        QVERIFY(open());
        type(u"ann@mail.io"_s);
        QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
        QTRY_COMPARE(errorLabelOf(sheet)->text(), u"Authentication token not found!"_s);
        QCOMPARE(w->requestCount(), 0);
    }

    void coverLayerTakesClicksWhileSaving()
    {
        // Half a second keeps the cover up long enough for the clicks and the key press below to
        // happen during the save.
        QVERIFY(startSlowSave(500));
        QTRY_VERIFY(coverOf(sheet)->isVisible());
        QVERIFY(savingOf(sheet));
        QCOMPARE(coverOf(sheet)->geometry(), sheet->rect());
        // Clicks land on the layer, not on the buttons beneath it.
        const QPoint closeAt =
            closeButtonOf(sheet)->mapTo(sheet, closeButtonOf(sheet)->rect().center());
        // childAt() gives the topmost child at a point. Finding the cover at the centre of the
        // close button proves that it lies above that button.
        QCOMPARE(sheet->childAt(closeAt), coverOf(sheet));
        QTest::mouseClick(coverOf(sheet), Qt::LeftButton, {}, closeAt);
        const QPoint saveAt =
            saveButtonOf(sheet)->mapTo(sheet, saveButtonOf(sheet)->rect().center());
        QTest::mouseClick(coverOf(sheet), Qt::LeftButton, {}, saveAt);
        // The key is sent straight to the button, past the layer. The cover stops only the mouse,
        // so the form itself must refuse a second save.
        QTest::keyClick(saveButtonOf(sheet), Qt::Key_Return);
        QVERIFY(!outcome->done);
        QTRY_VERIFY(outcome->done);
        // One request in total shows that neither the clicks nor the Return key started another
        // save.
        QCOMPARE(w->requestsTo(addPath).size(), 1);
        QVERIFY(saved());
    }

    void closingWhileSavingYieldsNothing()
    {
        QVERIFY(startSlowSave(300));
        // Waits until the service has the request, so that the dialog really closes in the middle
        // of a save and not before it.
        QVERIFY(w->server.waitForRequests(1));
        // A click outside the dialog closes it; the save still reaches the service.
        QWidget* barrier = w->stack->childAt(QPoint(5, 5));
        QVERIFY(barrier);
        // The point is given in the coordinates of the stack, while the click needs those of the
        // barrier, so it is converted.
        QTest::mouseClick(barrier, Qt::LeftButton, {},
                          barrier->mapFrom(w->stack.get(), QPoint(5, 5)));
        QTRY_VERIFY(outcome->done);
        // The dialog has finished but carries no value, so the caller does not learn of a saved
        // record.
        QVERIFY(!outcome->value);
        // Longer than the 300 ms delay, so the late reply comes in while the test still runs. It
        // must do no harm although the sheet has been closed.
        w->settle(500);
    }
};

// The sheet is made of widgets, so this test needs a full application object and a platform to
// show windows on.
QTEST_MAIN(TestAddEditContactSheet)
#include "test_add_edit_contact_sheet.moc"
