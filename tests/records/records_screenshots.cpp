// Pictures of the record screens at the smallest window size: the list with a record of
// each kind, the empty list, the sheet for a phone number (a code outside the table) with
// its country list open, the delete confirmation, and the detail page of a long value with
// a long password revealed, then copied. Run under a display (e.g. Xvfb): records_screenshots
// <dir>.

#include "records_world.h"
#include "screens/add_edit_contact_sheet.h"
#include "screens/contact_detail_screen.h"
#include "screens/contact_list_model.h"
#include "screens/contact_list_screen.h"
#include "screens/widgets/credential_card.h"
#include "screenshot.h"
#include "sheet_controls.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace recordstest;

namespace {

const QByteArray records =
    R"({"success":"1","data":[)"
    R"({"id":1,"category":"email","title":"ann.lee@mailbox.io"},)"
    R"({"id":2,"category":"phone","title":"9876543210","phone_pincode":"+852"},)"
    R"({"id":3,"category":"website","title":"https://myshop.net/account/settings"},)"
    R"({"id":4,"category":"pc_pin","title":"4455"},)"
    R"({"id":5,"category":"email","title":"a.very.long.address.for.testing.elision.of.titles@some-long-domain-name.example.com"},)"
    R"({"id":6,"category":"phone","title":"2025550143","phone_pincode":"+1"},)"
    R"({"id":7,"category":"pc_pin","title":"a<b>c</b>d &lt;x&gt; \ud83d\ude00 pin-abcdefghijklmnopqrstuvwxyz-0123456789-abcdefghijklmnopqrstuvwxyz-0123456789-abcdefghijklmnopqrstuvwxyz"}]})";

} // namespace

// Each block sets up its own World, so scripted replies and open dialogs do not carry over from
// one group of pictures to the next. The program returns 1 as soon as a screen does not finish
// loading in time. Sheet pictures are taken only if the top route really is a sheet.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp"_s;
    const testsupport::ScreenshotFolder shots{dir, u"records-"_s};
    {
        World w;
        // Scripted before the screen exists, so that its first request already finds a reply.
        w.server.on("/api/vault/list/", testsupport::ScriptedReply::json(200, records));
        auto* screen = new ContactListScreen();
        w.show(screen);
        w.stack->move(0, 0);
        if (!QTest::qWaitFor([&] { return !screen->isLoading(); })) return 1;
        screen->listView()->setFocus();
        screen->listView()->setCurrentIndex(screen->listView()->model()->index(1, 0));
        shots.save(u"list"_s);

        screen->searchField()->setText(u"shop"_s);
        shots.save(u"search"_s);
        screen->searchField()->setText(u"nothing here"_s);
        shots.save(u"no-match"_s);
        // Brings back all seven rows. The row numbers used below count in the unfiltered list.
        screen->searchField()->clear();

        screen->listView()->setFocus();
        QTest::keyClick(screen->listView(), Qt::Key_Delete);
        shots.save(u"delete"_s);
        // The key goes to whatever holds the focus, which is the confirmation and not the list.
        // Escape cancels it, so the phone record is still there to be edited next.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTest::qWait(200);

        screen->listView()->setFocus();
        screen->listView()->setCurrentIndex(screen->listView()->model()->index(1, 0));
        QTest::keyClick(screen->listView(), Qt::Key_F2);
        QTest::qWait(300);
        // The cast gives null when F2 has not put a sheet on top, and the pictures of this part
        // are then skipped.
        auto* sheet = qobject_cast<AddEditContactSheet*>(w.stack->topRoute());
        if (sheet) {
            shots.save(u"sheet-edit-phone"_s);
            countrySelectorOf(sheet)->showPopup();
            shots.save(u"sheet-countries"_s);
            // An open popup would take the mouse clicks that follow, so it is closed before the
            // form is used again.
            countrySelectorOf(sheet)->hidePopup();
            // Segment 0 is the email kind. Changing the kind empties the input, so the address
            // typed next stands alone. That address has a plus sign and no dot in its domain, so
            // saving shows the validation error and needs no scripted reply.
            QTest::mouseClick(segmentsOf(sheet).at(0), Qt::LeftButton);
            inputOf(sheet)->setFocus();
            QTest::keyClicks(inputOf(sheet), u"ann+x@mail"_s);
            QTest::mouseClick(saveButtonOf(sheet), Qt::LeftButton);
            shots.save(u"sheet-error"_s);
            // The sheet has to go before the next F2, which is meant for the list beneath it.
            QTest::mouseClick(sheet->findChild<QToolButton*>(u"closeSheet"_s), Qt::LeftButton);
            QTest::qWait(300);
        }
        // A PC pin opened for editing: masked until "Show PIN".
        screen->listView()->setFocus();
        screen->listView()->setCurrentIndex(screen->listView()->model()->index(3, 0));
        QTest::keyClick(screen->listView(), Qt::Key_F2);
        QTest::qWait(300);
        if (auto* pinSheet = qobject_cast<AddEditContactSheet*>(w.stack->topRoute())) {
            shots.save(u"sheet-edit-pin"_s);
            QTest::mouseClick(pinSheet->findChild<QToolButton*>(u"revealPinButton"_s),
                              Qt::LeftButton);
            shots.save(u"sheet-edit-pin-shown"_s);
            QTest::mouseClick(pinSheet->findChild<QToolButton*>(u"closeSheet"_s), Qt::LeftButton);
            QTest::qWait(300);
        }
        // A long value with markup, opened for editing: whole, as stored.
        screen->listView()->setFocus();
        screen->listView()->setCurrentIndex(screen->listView()->model()->index(6, 0));
        shots.save(u"list-markup"_s);
        QTest::keyClick(screen->listView(), Qt::Key_F2);
        QTest::qWait(300);
        // Nothing follows in this block, so the sheet may stay open: it goes away with its World.
        if (qobject_cast<AddEditContactSheet*>(w.stack->topRoute()))
            shots.save(u"sheet-edit-long"_s);
    }
    {
        World w;
        // Forty times four characters make a password of 160 characters, and Base64 turns them
        // into 216. The reply below carries the encoded form.
        const QByteArray password = QByteArray("Kx9!").repeated(40).toBase64();
        w.server.on("/api/credential/list/",
                    testsupport::ScriptedReply::json(
                        200, R"({"data":[{"id":"c1","name":"Work account <b>main</b> with a )"
                             R"(name that goes on and on past the edge of the card",)"
                             R"("email":"a.very.long.address.for.testing@some-long-domain-name.)"
                             R"(example.com","phone_number":"+4912345678","password":")" +
                                 password + R"("}]})"));
        const ContactEntry entry(
            u"17"_s, ContactType::website,
            u"<b>bold?</b> &lt;x&gt; "
            u"https://accounts.example.com/very/long/path/to/the/sign-in/page/of/a/service/"
            "that/has/a/really/long/address?with=query&and=more"_s,
            true, ContactEntry::Json::object(), QDateTime::currentDateTime());
        auto* detail = new ContactDetailScreen(entry);
        w.show(detail);
        w.stack->move(0, 0);
        // Both conditions are needed: the loading sign must be gone and there must be at least one
        // card, because the clicks below call first() on the card list, which must not be empty.
        if (!QTest::qWaitFor([&] {
                return detail->findChild<QWidget*>(u"credentialsLoading"_s)->isHidden() &&
                       !detail->cards().isEmpty();
            }))
            return 1;
        // The password stays revealed for the next picture as well, since nothing hides it again
        // in between.
        QTest::mouseClick(detail->cards().first()->findChild<QToolButton*>(u"revealButton"_s),
                          Qt::LeftButton);
        shots.save(u"detail-long"_s);
        // The password copied: the snack bar says what and for how long.
        QTest::mouseClick(detail->cards().first()->findChild<QToolButton*>(u"copyPasswordButton"_s),
                          Qt::LeftButton);
        shots.save(u"detail-copied"_s);
    }
    {
        // A PC pin's page: masked, then shown.
        World w;
        // An empty object holds no credentials. The wait below therefore looks only at the loading
        // sign: a wait for cards, as in the block above, would have nothing to find.
        w.server.on("/api/credential/list/", testsupport::ScriptedReply::json(200, "{}"));
        // The entry is built by hand instead of being loaded, so this page needs no list request.
        auto* detail = new ContactDetailScreen(ContactEntry(u"4"_s, ContactType::pcPin, u"4455"_s,
                                                            true, ContactEntry::Json::object(),
                                                            QDateTime::currentDateTime()));
        w.show(detail);
        w.stack->move(0, 0);
        if (!QTest::qWaitFor(
                [&] { return detail->findChild<QWidget*>(u"credentialsLoading"_s)->isHidden(); }))
            return 1;
        shots.save(u"detail-pin"_s);
        QTest::mouseClick(detail->findChild<QToolButton*>(u"revealPinButton"_s), Qt::LeftButton);
        shots.save(u"detail-pin-shown"_s);
    }
    {
        World w;
        // Success with an empty array is the normal answer for an account without records, so the
        // picture shows the empty state and not an error.
        w.server.on("/api/vault/list/",
                    testsupport::ScriptedReply::json(200, R"({"success":"1","data":[]})"));
        auto* screen = new ContactListScreen();
        w.show(screen);
        w.stack->move(0, 0);
        if (!QTest::qWaitFor([&] { return !screen->isLoading(); })) return 1;
        shots.save(u"empty"_s);
    }
    return 0;
}
