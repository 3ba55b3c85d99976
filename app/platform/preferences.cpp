/*
 * Wraps the store's virtual writes so that a successful change is announced, and builds
 * whole-number reads on top of text reads. Each setter awaits its write before it emits changed().
 * A failed write comes back as false with no signal.
 */
#include "platform/preferences.h"

#include "base/diagnostics.h"
#include "platform/settings_notices.h"

namespace platform {

namespace {
bool announced(const QString& key, bool written)
{
    if (written) emit settingsNotices().changed(key);
    return written;
}
} // namespace

QCoro::Task<bool> PreferencesStore::setText(QString key, QString value)
{
    // key is passed as a copy because announced() still needs it; value is not used again and can
    // be moved.
    const bool written = co_await writeText(key, std::move(value));
    co_return announced(key, written);
}

QCoro::Task<bool> PreferencesStore::setBoolean(QString key, bool value)
{
    const bool written = co_await writeBoolean(key, value);
    co_return announced(key, written);
}

QCoro::Task<bool> PreferencesStore::remove(QString key)
{
    const bool removed = co_await removeValue(key);
    co_return announced(key, removed);
}

QCoro::Task<Read<int>> PreferencesStore::read(const settings::Key<int>& key)
{
    // The key is a constant of the table, but copied anyway: a coroutine outlives its call.
    const settings::Key<int> number = key;
    const Read<QString> stored = co_await text(number.name());
    // Covers both a failure and nothing stored; the error, empty in the second case, tells them
    // apart.
    if (!stored.value) co_return Read<int>{std::nullopt, stored.error};
    const std::optional<int> value = number.fromStored(*stored.value);
    if (!value)
        diag::line(QStringLiteral("Setting %1 ignored: not a whole number from %2 to %3")
                       .arg(number.name())
                       .arg(number.minimum())
                       .arg(number.maximum()));
    co_return Read<int>{value, {}};
}

} // namespace platform
