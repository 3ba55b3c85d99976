// Copying a value so that it does not stay: what lands on the system clipboard, when it is
// cleared (on the hand-driven clock, after the delay of the setting), and that whatever the
// user copied meanwhile is left alone.

#include "test_world.h"
#include "ui/secret_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QClipboard* clipboard()
{
    return QGuiApplication::clipboard();
}

QString clipboardText()
{
    const QMimeData* data = clipboard()->mimeData();
    return data ? data->text() : QString();
}

} // namespace

class TestSecretClipboard : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestWorld> world;

    std::chrono::seconds copy(const QString& text, bool secret = true)
    {
        return QCoro::waitFor(ui::SecretClipboard::instance().copy(text, secret));
    }

private slots:
    void init()
    {
        world = std::make_unique<testsupport::TestWorld>();
        clipboard()->clear();
    }
    void cleanup()
    {
        ui::SecretClipboard::instance().clearNow();
        world.reset();
    }

    // The value as plain text; a secret one also carries the hint that keeps it out of a
    // clipboard manager's history.
    void copyPutsTheValueAndTheHint_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("secret");
        QTest::newRow("password") << u"S3cret p\u00e4ss \U0001F511"_s << true;
        QTest::newRow("e-mail") << u"ann@example.com"_s << false;
        QTest::newRow("markup") << u"<b>a</b>&amp;"_s << false;
    }
    void copyPutsTheValueAndTheHint()
    {
        QFETCH(QString, value);
        QFETCH(bool, secret);
        QCOMPARE(copy(value, secret), 30s);
        const QMimeData* data = clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->text(), value);
        QCOMPARE(data->hasFormat(u"x-kde-passwordManagerHint"_s), secret);
        if (secret) QCOMPARE(data->data(u"x-kde-passwordManagerHint"_s), QByteArray("secret"));
        QVERIFY(ui::SecretClipboard::instance().holdsCopy());
        QVERIFY(!world->logMentions(value));
    }

    // The delay comes from the setting; the clipboard is cleared then, unless something else
    // was copied meanwhile (even the same text, copied by the user).
    void clearedAfterTheDelayOnlyWhileItHoldsTheCopy_data()
    {
        QTest::addColumn<QString>("setting"); // null: not stored
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("meanwhile"); // what is copied 2 s after ours
        QTest::addColumn<QString>("after");     // the clipboard once the delay has passed
        const QString none;
        QTest::newRow("default") << none << 30 << none << QString();
        QTest::newRow("five") << u"5"_s << 5 << none << QString();
        QTest::newRow("blanks around") << u" 12 "_s << 12 << none << QString();
        QTest::newRow("zero keeps the default") << u"0"_s << 30 << none << QString();
        QTest::newRow("negative") << u"-4"_s << 30 << none << QString();
        QTest::newRow("fraction") << u"2.5"_s << 30 << none << QString();
        QTest::newRow("not a number") << u"soon"_s << 30 << none << QString();
        QTest::newRow("longer than the longest") << u"9999999999"_s << 3600 << none << QString();
        QTest::newRow("user copied other text") << none << 30 << u"user text"_s << u"user text"_s;
        QTest::newRow("user copied the same text") << u"8"_s << 8 << u"pw-1"_s << u"pw-1"_s;
        QTest::newRow("newer copy of ours") << u"6"_s << 6 << u"ours:pw-2"_s << u"pw-2"_s;
    }
    void clearedAfterTheDelayOnlyWhileItHoldsTheCopy()
    {
        QFETCH(QString, setting);
        QFETCH(int, delay);
        QFETCH(QString, meanwhile);
        QFETCH(QString, after);
        if (!setting.isNull()) world->prefs->put(u"clipboard_clear_seconds"_s, setting);
        auto& secret = ui::SecretClipboard::instance();
        QSignalSpy cleared(&secret, &ui::SecretClipboard::cleared);
        QCOMPARE(copy(u"pw-1"_s), std::chrono::seconds(delay));
        QVERIFY(secret.clearingArmed());

        world->clock->advance(2s);
        if (meanwhile.startsWith(u"ours:"))
            copy(meanwhile.mid(5)); // starts its own delay from now
        else if (!meanwhile.isNull())
            clipboard()->setText(meanwhile);

        world->clock->advance(std::chrono::seconds(delay) - 2s - 1ms);
        QCOMPARE(clipboardText(), meanwhile.isNull() ? u"pw-1"_s : meanwhile.section(u':', -1));
        world->clock->advance(1ms);
        QCOMPARE(clipboardText(), after);
        QCOMPARE(cleared.size(), after.isEmpty() ? 1 : 0);
        if (meanwhile.startsWith(u"ours:")) { // the newer copy goes after its own delay
            world->clock->advance(2s);
            QCOMPARE(clipboardText(), QString());
            QCOMPARE(cleared.size(), 1);
        }
        QCOMPARE(world->clock->activeTimers(), 0);
        QVERIFY(!world->logMentions(u"pw-1"_s));
    }

    // At once, at the end of a session and when the application quits: only our own copy.
    void clearedAtOnceOnlyWhileItHoldsTheCopy_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("userCopied");
        QTest::newRow("clear now") << u"now"_s << false;
        QTest::newRow("clear now, user copied") << u"now"_s << true;
        QTest::newRow("quit") << u"quit"_s << false;
        QTest::newRow("quit, user copied") << u"quit"_s << true;
    }
    void clearedAtOnceOnlyWhileItHoldsTheCopy()
    {
        QFETCH(QString, how);
        QFETCH(bool, userCopied);
        copy(u"pw-1"_s);
        if (userCopied) clipboard()->setText(u"mine"_s);
        if (how == u"quit") {
            // The application's event loop ends as at quitting, which emits aboutToQuit.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            QCOMPARE(QCoreApplication::exec(), 0);
        } else {
            QCOMPARE(ui::SecretClipboard::instance().clearNow(), !userCopied);
        }
        QCOMPARE(clipboardText(), userCopied ? u"mine"_s : QString());
        QVERIFY(!ui::SecretClipboard::instance().clearingArmed());
        QCOMPARE(world->clock->activeTimers(), 0);
    }

    // What a copy button shows: what was copied and when it goes, never the value.
    void noticeSaysWhatAndWhen_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("notice");
        QTest::newRow("default") << QString() << u"Password copied \u00b7 clears in 30 s"_s;
        QTest::newRow("ten") << u"10"_s << u"Password copied \u00b7 clears in 10 s"_s;
    }
    void noticeSaysWhatAndWhen()
    {
        QFETCH(QString, setting);
        QFETCH(QString, notice);
        if (!setting.isNull()) world->prefs->put(u"clipboard_clear_seconds"_s, setting);
        auto* page = new QWidget;
        QVERIFY(world->show(page));
        QCoro::waitFor(ui::copyWithNotice(page, u"hunter2"_s, u"Password"_s, true));
        QCOMPARE(world->snackText(), notice);
        QCOMPARE(clipboardText(), u"hunter2"_s);
        QVERIFY(!world->logMentions(u"hunter2"_s));
    }
};

QTEST_MAIN(TestSecretClipboard)
#include "test_secret_clipboard.moc"
