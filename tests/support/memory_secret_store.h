#pragma once
// A secret store for tests: it answers at once, from memory, or reports itself
// unavailable, and counts the calls it was given.

#include "platform/secret_store.h"

#include <QHash>
#include <QString>

namespace platform {

class MemorySecretStore : public SecretStore
{
public:
    bool available = true;
    int calls = 0;
    QHash<QString, QString> entries;

    QCoro::Task<SecretResult> read(QString key) override;
    QCoro::Task<SecretResult> write(QString key, QString value) override;
    QCoro::Task<SecretResult> remove(QString key) override;
};

} // namespace platform
