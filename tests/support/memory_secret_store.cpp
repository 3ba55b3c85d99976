/*
 * Each operation runs straight through without suspending: it counts the call before it looks at
 * availability, so refused calls are counted too, and then reads or changes the public hash.
 */
#include "memory_secret_store.h"

namespace platform {

namespace {

SecretResult down()
{
    return SecretResult{SecretResult::Status::Unavailable, {}, QStringLiteral("no backend")};
}

} // namespace

QCoro::Task<SecretResult> MemorySecretStore::read(QString key)
{
    ++calls;
    if (!available) co_return down();
    if (!entries.contains(key)) co_return SecretResult{SecretResult::Status::NotFound, {}, {}};
    co_return SecretResult{SecretResult::Status::Ok, entries.value(key), {}};
}

QCoro::Task<SecretResult> MemorySecretStore::write(QString key, QString value)
{
    ++calls;
    if (!available) co_return down();
    entries.insert(key, value);
    co_return SecretResult{};
}

QCoro::Task<SecretResult> MemorySecretStore::remove(QString key)
{
    ++calls;
    if (!available) co_return down();
    // Removing a key that is absent gives the same result as removing one that was there.
    entries.remove(key);
    co_return SecretResult{};
}

} // namespace platform
