// Pictures of the export page at the smallest window size: the settings page's way to it,
// the page as it opens, a password with its strength meter and a repeat that does not
// match, the vault being read, the message once the file is written, and the warning
// before an unencrypted CSV file.
// Run under a display (e.g. Xvfb): export_screenshots <dir>.

#include "screens/export_screen.h"
#include "screens/settings_screen.h"
#include "screenshot.h"
#include "test_world.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::ScriptedReply;

namespace {

QByteArray loginList(int count, const char* name)
{
    QByteArray items;
    for (int i = 0; i < count; ++i) {
        if (i) items += ',';
        items += "{\"id\":\"" + QByteArray::number(i) + "\",\"name\":\"" + name + ' ' +
                 QByteArray::number(i + 1) + "\",\"email\":\"ann@example.com\",\"password\":\"" +
                 QByteArray("pw-").append(QByteArray::number(i)).toBase64() + "\"}";
    }
    return "{\"data\":[" + items + "]}";
}

void type(QWidget* page, const QString& name, const QString& text)
{
    auto* field = page->findChild<QLineEdit*>(name);
    field->setFocus(Qt::TabFocusReason);
    field->clear();
    QTest::keyClicks(field, text);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : u"/tmp"_s;
    const testsupport::ScreenshotFolder shots{dir, u"export-"_s};
    QTemporaryDir out;
    transfer::KdbxWriteOptions cheap = ExportScreen::databaseOptions();
    cheap.memoryKiB = 1024;
    cheap.iterations = 2;
    ExportScreen::setDatabaseOptions(cheap);

    testsupport::TestWorld w({.token = u"tok-shots"_s});
    QByteArray list = R"({"success":"1","data":[)";
    for (int i = 0; i < 12; ++i) {
        if (i) list += ',';
        list += "{\"id\":" + QByteArray::number(i + 1) + R"(,"category":"website","title":"site)" +
                QByteArray::number(i + 1) + R"(.example.com"})";
    }
    list += "]}";
    w.server.on("/api/vault/list/", ScriptedReply::json(200, list));
    ScriptedReply slow = ScriptedReply::json(200, loginList(3, "Login"));
    slow.delayMs = 700;
    w.server.on("/api/credential/list/", slow);

    // The way in: the settings page's "Your vault".
    auto* settings = new SettingsScreen();
    if (!w.show(QList<QWidget*>{new QWidget(), settings})) return 1;
    w.stack->move(0, 0);
    if (!QTest::qWaitFor([settings] { return settings->loaded(); })) return 1;
    auto* opener = settings->findChild<QPushButton*>(u"exportButton"_s);
    settings->findChild<QScrollArea*>(u"settingsScroll"_s)->ensureWidgetVisible(opener);
    shots.save(u"settings-your-vault"_s);
    QTest::mouseClick(opener, Qt::LeftButton);
    auto* page = w.top<ExportScreen>();
    if (!page) return 1;
    QTest::qWait(300);
    shots.save(u"empty"_s);

    type(page, u"passwordField"_s, u"Summer2024!"_s);
    type(page, u"repeatField"_s, u"Summer2024?"_s);
    type(page, u"fileField"_s, out.filePath(u"vault.kdbx"_s));
    QTest::mouseClick(page->findChild<QPushButton*>(u"exportButton"_s), Qt::LeftButton);
    shots.save(u"mismatch"_s);

    type(page, u"passwordField"_s, u"Xk9#vLp2@Rz!m4Q"_s);
    type(page, u"repeatField"_s, u"Xk9#vLp2@Rz!m4Q"_s);
    QTest::mouseClick(page->findChild<QPushButton*>(u"exportButton"_s), Qt::LeftButton);
    QTest::qWait(1200);
    shots.save(u"reading"_s);
    if (!QTest::qWaitFor([page] { return !page->running(); }, 20000)) return 1;
    shots.save(u"finished"_s);

    auto* csv = page->findChild<QRadioButton*>(u"csvChoice"_s);
    QTest::mouseClick(csv, Qt::LeftButton, {}, QPoint(8, csv->height() / 2));
    QTest::mouseClick(page->findChild<QPushButton*>(u"exportButton"_s), Qt::LeftButton);
    shots.save(u"csv-warning"_s);
    return 0;
}
