// Wellness reminders: loaders, timers, log lines and notifications, driven by a
// manual clock instead of real minutes.

#include "base/diagnostics.h"
#include "manual_clock.h"
#include "memory_preferences.h"
#include "memory_secret_store.h"
#include "platform/settings_preferences.h"
#include "recording_notifier.h"
#include "reminders.h"

#include <QCoroTask>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using app::wellness::reminderKinds;

class TestReminders : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<platform::MemoryPreferences> prefs;
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::RecordingNotifier> notifier;
    // Holds the lines of all kinds mixed, in the order they were logged since init().
    QStringList lines;
    std::unique_ptr<app::wellness::ReminderTimers> timers;

    // Runs all four loaders the way start-up does.
    void loadAll()
    {
        // Waits for one loader to end before starting the next, and goes on to the next kind even
        // when a loader met a bad value.
        for (const auto& kind : reminderKinds)
            QCoro::waitFor(app::wellness::loadReminders(kind, *timers));
    }
    // The date is fixed, so no result depends on the day the tests run.
    void setClock(const QString& hhmm)
    {
        clock->setNow(QDateTime(QDate(2026, 3, 2), QTime::fromString(hhmm, u"HH:mm")));
    }
    int count(const QString& line) const { return int(lines.count(line)); }
    // Picks errors by the words "schedule error"; a change to that wording in the log makes the
    // error counts here drop to zero.
    QStringList errorLines() const { return lines.filter(u"schedule error"_s); }

private slots:
    void init()
    {
        prefs = std::make_shared<platform::MemoryPreferences>();
        clock = std::make_shared<platform::ManualClock>();
        notifier = std::make_shared<platform::RecordingNotifier>();
        platform::services().provide<platform::PreferencesStore>(prefs);
        platform::services().provide<platform::Clock>(clock);
        platform::services().provide<platform::Notifier>(notifier);
        lines.clear();
        // The sink captures this object, so cleanup() has to replace it.
        diag::setSink([this](const QString& l) { lines.append(l); });
        timers = std::make_unique<app::wellness::ReminderTimers>();
        // Chosen so that one 60-second step leads to 07:04 and a second one to 07:05, the times
        // most tests schedule.
        setClock(u"07:03"_s);
    }
    void cleanup()
    {
        // The timers go first, while the clock they were armed on, the services and the sink are
        // all still in place.
        timers.reset();
        diag::setSink({});
        platform::services().clear();
    }

    void nothingStoredArmsNothingAndSaysNothing()
    {
        loadAll();
        QCOMPARE(timers->size(), 0u);
        // Ten minutes would give a wrongly armed timer ten chances to log a line.
        clock->advance(10min);
        QVERIFY(lines.isEmpty());
        QVERIFY(notifier->posted.isEmpty());
    }

    void firesOnceInTheScheduledMinute()
    {
        // The id and other fields are there to show that extra fields do not stop an element from
        // being armed.
        prefs->put(settings::waterReminders.name(),
                   uR"([{"scheduled_time":"07:05","id":3,"other":"x"}])"_s);
        loadAll();
        QCOMPARE(timers->size(), 1u);
        clock->advance(60s); // 07:04: nothing fires at arming, and not yet due
        QCOMPARE(lines, QStringList{u"Not yet drink water"_s});
        clock->advance(60s); // 07:05
        QCOMPARE(lines.last(), u"Hello, World!"_s);
        QCOMPARE(notifier->posted.size(), 1);
        const platform::Notification& n = notifier->posted.first();
        QCOMPARE(n.title, u"Water Reminder"_s);
        QCOMPARE(n.body, u"Hello! It's time to drink water and keep your body refreshed"_s);
        QVERIFY(!n.silent);
        const QUuid id(n.id);
        // Text that is not a UUID parses to a null QUuid, so this check comes before the version
        // is read.
        QVERIFY(!id.isNull());
        QCOMPARE(id.version(), QUuid::Random);
        // QUuid also parses braces and capitals; the round trip proves that the id was posted in
        // plain lower-case form without braces.
        QCOMPARE(n.id, id.toString(QUuid::WithoutBraces));
        clock->advance(60s); // 07:06
        QCOMPARE(notifier->posted.size(), 1);
        // One line from 07:04 and one from 07:06: in the due minute the greeting takes the place
        // of the "not yet" line.
        QCOMPARE(count(u"Not yet drink water"_s), 2);
    }

    void eachKindUsesItsOwnTexts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("notDue");
        QTest::newRow("medicine") << settings::medicineReminders.name() << "Medicine Reminder"
                                  << "Medicine time! Prioritize health, take care of yourself "
                                     "consistently"
                                  << "Not yet take medicine";
        QTest::newRow("water") << settings::waterReminders.name() << "Water Reminder"
                               << "Hello! It's time to drink water and keep your body refreshed"
                               << "Not yet drink water";
        QTest::newRow("exercise") << settings::exerciseReminders.name() << "Exercise Reminder"
                                  << "Get active now! Boost energy, mood. Quick exercise for "
                                     "well-being."
                                  << "Not yet drink Exercise";
        QTest::newRow("walk") << settings::walkReminders.name() << "Walk Reminder"
                              << "Walk break! Refresh with a brisk stroll for well-being."
                              << "Not yet drink walk";
    }
    void eachKindUsesItsOwnTexts()
    {
        QFETCH(QString, key);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, notDue);
        // The two times let a single step to 07:04 show both outcomes, one timer due and the other
        // not.
        prefs->put(key, uR"([{"scheduled_time":"07:04"},{"scheduled_time":"09:00"}])"_s);
        loadAll();
        clock->advance(60s);
        QCOMPARE(notifier->posted.size(), 1);
        QCOMPARE(notifier->posted.first().title, title);
        QCOMPARE(notifier->posted.first().body, body);
        // Comparing the whole list also fixes the order: the timers speak in the order of the
        // array's elements.
        QCOMPARE(lines, (QStringList{u"Hello, World!"_s, notDue}));
    }

    void twoElementsWithTheSameTimeNotifyTwice()
    {
        prefs->put(settings::medicineReminders.name(),
                   uR"([{"scheduled_time":"07:04"},{"scheduled_time":"07:04"}])"_s);
        loadAll();
        clock->advance(60s);
        QCOMPARE(notifier->posted.size(), 2);
        QVERIFY(notifier->posted[0].id != notifier->posted[1].id);
    }

    // The stored text has to equal the clock's two-digit form: "7:05" is not "07:05", yet the
    // element is still armed and logs each minute.
    void timeWithoutLeadingZeroNeverMatches()
    {
        setClock(u"07:00"_s);
        prefs->put(settings::walkReminders.name(), uR"([{"scheduled_time":"7:05"}])"_s);
        loadAll();
        // A full day passes 07:05 once, and its 1440 minutes each leave one "not yet" line.
        clock->advance(24h);
        QVERIFY(notifier->posted.isEmpty());
        QCOMPARE(count(u"Not yet drink walk"_s), 24 * 60);
    }

    // The settings file edited by hand as the README shows: every loader arms its times.
    void handWrittenSettingsFileArmsEveryReminder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(u"tarvik-2fa.ini"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\n");
        // The JSON is written bare, with its quotes and commas unescaped, as a person would type
        // it.
        for (const auto& kind : reminderKinds)
            file.write(kind.key.name().toLatin1() +
                       R"(=[{"scheduled_time":"07:30"},{"scheduled_time":"21:00"}])" + "\n");
        file.close();
        // Takes the place of the in-memory store from init(), so it must be provided before
        // loadAll() reads.
        platform::services().provide<platform::PreferencesStore>(
            std::make_shared<platform::SettingsPreferences>(
                path, std::make_shared<platform::MemorySecretStore>()));

        loadAll();
        QCOMPARE(errorLines(), QStringList());
        // Four kinds with two times each.
        QCOMPARE(timers->size(), 8u);
        // Jumps to a minute before the first time, after arming; the step to 07:30 then fires one
        // timer of each kind, and the 21:00 ones stay quiet.
        setClock(u"07:29"_s);
        clock->advance(60s);
        QCOMPARE(notifier->posted.size(), 4);
    }

    void emptyArrayArmsNothing()
    {
        prefs->put(settings::medicineReminders.name(), u"[]"_s);
        loadAll();
        QCOMPARE(timers->size(), 0u);
        QVERIFY(lines.isEmpty());
    }

    void badValueEndsOnlyItsOwnLoader_data()
    {
        QTest::addColumn<QString>("value");
        // How many medicine timers come from elements ahead of the bad one; those stay armed after
        // the failure.
        QTest::addColumn<int>("armedBeforeFailure");
        QTest::newRow("not JSON") << "[{\"scheduled_time\":" << 0;
        QTest::newRow("not an array") << "{\"scheduled_time\":\"07:04\"}" << 0;
        QTest::newRow("number time") << "[{\"scheduled_time\":704}]" << 0;
        QTest::newRow("element not object") << "[\"07:04\"]" << 0;
        // The third element is valid and due at 07:04 as well, but loading stops at the second, so
        // one timer is armed and not two.
        QTest::newRow("second element bad")
            << "[{\"scheduled_time\":\"07:04\"},{\"at\":\"08:00\"},{\"scheduled_time\":\"07:04\"}]"
            << 1;
    }
    void badValueEndsOnlyItsOwnLoader()
    {
        QFETCH(QString, value);
        QFETCH(int, armedBeforeFailure);
        prefs->put(settings::medicineReminders.name(), value);
        prefs->put(settings::waterReminders.name(), uR"([{"scheduled_time":"07:04"}])"_s);
        loadAll();
        QCOMPARE(errorLines().size(), 1);
        QVERIFY2(errorLines().first().startsWith(u"Medicine Reminder"_s),
                 qPrintable(errorLines().first()));
        // The added one is the water timer, so the last row expects 1 + 1 = 2 timers.
        QCOMPARE(int(timers->size()), armedBeforeFailure + 1);
        clock->advance(60s);
        const auto titles = [this] {
            QStringList t;
            for (const auto& n : notifier->posted)
                t.append(n.title);
            return t;
        }();
        QCOMPARE(titles.count(u"Water Reminder"_s), 1);
        QCOMPARE(titles.count(u"Medicine Reminder"_s), armedBeforeFailure);
    }

    // A failed read differs from an absent value, which arms nothing without logging a line.
    void unreadableStoreIsOneErrorLine()
    {
        prefs->failReads(settings::exerciseReminders.name());
        loadAll();
        QCOMPARE(errorLines().size(), 1);
        QVERIFY(errorLines().first().startsWith(u"Exercise Reminder"_s));
        QCOMPARE(timers->size(), 0u);
    }

    void everyTimerLogsOncePerMinute()
    {
        prefs->put(settings::medicineReminders.name(), uR"([{"scheduled_time":"23:00"}])"_s);
        prefs->put(settings::walkReminders.name(), uR"([{"scheduled_time":"23:00"}])"_s);
        loadAll();
        // Each kind has one timer that is not due until 23:00, so five minutes give five lines per
        // kind.
        clock->advance(5min);
        QCOMPARE(count(u"Not yet take medicine"_s), 5);
        QCOMPARE(count(u"Not yet drink walk"_s), 5);
    }
};

QTEST_GUILESS_MAIN(TestReminders)
#include "test_reminders.moc"
