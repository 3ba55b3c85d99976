// Not a test: draws the reminders screen in its list (with a deletion under way), empty and
// error views at the smallest window size, for a person to look at.
//   reminder_screenshots <output prefix>   writes <prefix>list.png, empty.png, error.png

#include "reminders_world.h"
#include "screenshot.h"

#include <QApplication>

using namespace remindertest;
using testsupport::ScriptedReply;

// Draws each view in a World of its own, so that no scripted answer, window or dialog carries over
// from one block to the next. The answers are scripted before open(), because showing the screen
// starts its first load. ok links the blocks: once a view fails to open or a picture fails to
// save, the later views are skipped and the exit code is 1, otherwise 0. The first block saves a
// further picture, confirm.png, with the question about a deletion open.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString prefix = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp/reminders-"_s;
    bool ok = true;
    {
        World world;
        // Days 2 and 0 give Urgent, 7 gives Important and 25 gives Normal, so one picture holds
        // every status.
        world.server.on(
            listPath,
            ScriptedReply::json(
                200, listBody({element("1", "Work <b>mail</b> &lt;x&gt;", 2, "2026-01-12"),
                               element("2", "Online banking", 7, "2026-01-17"),
                               element("3",
                                       "Home router admin panel with a rather long name "
                                       "that does not fit on one line of the card at all, "
                                       "not even in a wide window of the application",
                                       25, "2026-02-04"),
                               element("4", "Cloud storage", 0, "2026-01-10")})));
        // Without an answer the deletion stays under way, which keeps the spinner on the second
        // tile while both pictures are taken.
        world.server.on("/api/credential/delete/2", ScriptedReply::never());
        auto* screen = world.open();
        ok = screen != nullptr;
        if (ok) {
            QTest::mouseClick(screen->tiles().at(1)->deleteButton(), Qt::LeftButton);
            QTest::mouseClick(world.dialogButton(u"confirmButton"_s), Qt::LeftButton);
            screen->tiles().at(0)->setFocus();
            ok = testsupport::saveScreenshot(prefix + u"list.png"_s);
            // Asked only after list.png is saved, since the dialog would otherwise lie over the
            // list in that picture.
            QTest::mouseClick(screen->tiles().at(2)->deleteButton(), Qt::LeftButton);
            ok = ok && testsupport::saveScreenshot(prefix + u"confirm.png"_s);
        }
    }
    {
        World world;
        world.server.on(listPath, ScriptedReply::json(200, R"({"success":"1","data":[]})"));
        ok = ok && world.open() && testsupport::saveScreenshot(prefix + u"empty.png"_s);
    }
    {
        World world;
        world.server.on(listPath, ScriptedReply::json(500, "{}"));
        ok = ok && world.open() && testsupport::saveScreenshot(prefix + u"error.png"_s);
    }
    return ok ? 0 : 1;
}
