// The settings values that the application parses, read from a settings file as a user may
// write it by hand: the wellness reminder lists (through the reminder loaders), the service
// URL and the numbers (through the settings table).
//
// What must hold:
//   - a value typed by hand (not quoted or escaped the way the store writes) reads back
//     exactly as typed;
//   - each reminder loader either arms one timer per element of the list it reads, or
//     writes one error line and arms no more than the elements before the bad one;
//   - the service URL is either refused with a reason that does not repeat it, or accepted
//     in a normal form that is https (http only for a loopback host), without user, path,
//     query or fragment, and that checks again to itself;
//   - a number is either unusable (nothing, so the default applies) or within its range, and
//     a whole number typed within the range reads as itself.
// Input: a byte of mode, then text. Mode 0: the text is the whole settings file. Otherwise
// the text up to its first line break is the value of one key, typed after "key=".

#include "fuzz_check.h"

#include "base/diagnostics.h"
#include "core/service_url.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/settings_preferences.h"
#include "reminders.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>

namespace {

class NoSecrets : public platform::SecretStore
{
public:
    QCoro::Task<platform::SecretResult> read(QString) override
    {
        co_return platform::SecretResult{};
    }
    QCoro::Task<platform::SecretResult> write(QString, QString) override
    {
        co_return platform::SecretResult{};
    }
    QCoro::Task<platform::SecretResult> remove(QString) override
    {
        co_return platform::SecretResult{};
    }
};

class CountingClock : public platform::Clock
{
public:
    int armed = 0;
    QDateTime now() const override { return QDateTime(QDate(2026, 1, 1), QTime(8, 0)); }
    std::unique_ptr<platform::RepeatingTimer> every(std::chrono::milliseconds,
                                                    std::function<void()>) override
    {
        ++armed;
        return std::make_unique<platform::RepeatingTimer>();
    }
};

QTemporaryDir* directory = nullptr;
std::shared_ptr<CountingClock> fuzzClock;

// A value as a user types it: no quoting or escapes of the store's own written form.
bool typedByHand(const QString& value)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('"') || trimmed.startsWith('@')) return false;
    bool inQuotes = false;
    for (const QChar c : value) {
        if (c == '\\' || c == QChar(0) || c == '\r' || c == '\n') return false;
        if (c == ';' && !inQuotes) return false;
        if (c == '"') inQuotes = !inQuotes;
    }
    // A quote left open is not a form that the file's reader and a person read alike.
    return !inQuotes;
}

void checkServiceUrl(platform::PreferencesStore& store)
{
    // As start-up does: the stored setting, when nothing else is given.
    const platform::Read<QString> stored = QCoro::waitFor(store.read(settings::serviceUrl));
    const vault::ServiceUrl picked = vault::configureServiceUrl(std::nullopt, stored.value);
    if (!picked.valid()) {
        // What the refusal says is checked on its own in fuzz_service_url.
        FUZZ_CHECK(picked.error.startsWith("Invalid service URL: "));
        return;
    }
    const QUrl url(picked.url, QUrl::StrictMode);
    FUZZ_CHECK(url.isValid());
    FUZZ_CHECK(url.scheme() == "https" || url.scheme() == "http");
    FUZZ_CHECK(url.userInfo().isEmpty() && url.path().isEmpty() && !url.hasQuery() &&
               !url.hasFragment());
    FUZZ_CHECK(!picked.url.endsWith('/'));
    const vault::ServiceUrl again = vault::checkServiceUrl(picked.url);
    FUZZ_CHECK(again.valid() && again.url == picked.url);
}

void checkNumbers(platform::PreferencesStore& store)
{
    for (const settings::Key<int>* key :
         {&settings::requestTimeoutMs, &settings::clipboardClearSeconds,
          &settings::idleLockMinutes}) {
        const platform::Read<QString> text = QCoro::waitFor(store.text(key->name()));
        diag::setSink([](const QString&) {});
        const platform::Read<int> number = QCoro::waitFor(store.read(*key));
        diag::setSink({});
        FUZZ_CHECK(number.failed() == text.failed());
        if (!number.present()) continue;
        FUZZ_CHECK(text.present());
        FUZZ_CHECK(*number.value >= key->minimum() && *number.value <= key->maximum());
        if (const std::optional<int> typed = key->fromTyped(*text.value))
            FUZZ_CHECK(*typed == *number.value);
    }
}

void checkReminders(platform::PreferencesStore& store)
{
    app::wellness::ReminderTimers timers;
    for (const auto& kind : app::wellness::reminderKinds) {
        const platform::Read<QString> stored = QCoro::waitFor(store.text(kind.key.name()));
        QStringList lines;
        diag::setSink([&lines](const QString& line) { lines.append(line); });
        fuzzClock->armed = 0;
        QCoro::Task<> loading = app::wellness::loadReminders(kind, timers);
        diag::setSink({});
        FUZZ_CHECK(loading.isReady());
        FUZZ_CHECK(lines.size() <= 1);

        int elements = -1; // not a list
        if (stored.present()) {
            const auto list =
                nlohmann::ordered_json::parse(stored.value->toStdString(), nullptr, false);
            if (list.is_array()) elements = int(list.size());
        }
        if (stored.failed()) {
            FUZZ_CHECK(lines.size() == 1 && fuzzClock->armed == 0);
        } else if (!stored.present()) {
            FUZZ_CHECK(lines.isEmpty() && fuzzClock->armed == 0);
        } else if (lines.isEmpty()) {
            FUZZ_CHECK(fuzzClock->armed == elements);
        } else {
            FUZZ_CHECK(fuzzClock->armed <= std::max(elements, 0));
            FUZZ_CHECK(lines.first().contains(QLatin1String(kind.title)));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    directory = new QTemporaryDir;
    qunsetenv(vault::serviceUrlEnvironmentVariable);
    fuzzClock = std::make_shared<CountingClock>();
    platform::services().provide<platform::Clock>(fuzzClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static const char* const keys[] = {
        "api_data",     "service_url",        "waterapi_data",           "exerciseapi_data",
        "walkapi_data", "request_timeout_ms", "clipboard_clear_seconds", "idle_lock_minutes"};
    const std::uint8_t mode = data[0] % (std::size(keys) + 1);
    QByteArray text = fuzz::bytes(data + 1, size - 1);
    QByteArray typed;
    if (mode != 0) {
        const qsizetype end = text.indexOf('\n');
        typed = end < 0 ? text : text.left(end);
        text = "[General]\n" + QByteArray(keys[mode - 1]) + "=" + typed + "\n";
    }

    static int files = 0;
    const QString path = directory->filePath(QStringLiteral("settings-%1.ini").arg(++files));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    auto store =
        std::make_shared<platform::SettingsPreferences>(path, std::make_shared<NoSecrets>());
    platform::services().provide<platform::PreferencesStore>(store);

    if (mode != 0) {
        const QString value = QString::fromUtf8(typed);
        const platform::Read<QString> read = QCoro::waitFor(store->text(keys[mode - 1]));
        if (typedByHand(value) && !value.contains(QChar::ReplacementCharacter)) {
            FUZZ_CHECK(!read.failed() && read.present());
            FUZZ_CHECK(*read.value == value.trimmed());
        }
    }
    checkReminders(*store);
    checkServiceUrl(*store);
    checkNumbers(*store);

    platform::services().provide<platform::PreferencesStore>(
        std::shared_ptr<platform::PreferencesStore>());
    store.reset();
    QFile::remove(path);
    return 0;
}
