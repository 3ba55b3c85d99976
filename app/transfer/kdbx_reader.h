#pragma once
// KeePass databases: KDBX 4.x and KDBX 3.1, opened with a password, a key file or both.

#include "transfer/key_file.h"
#include "transfer/source_entry.h"
#include "transfer/transfer_limits.h"

#include <QByteArray>

namespace transfer {

// How much key derivation a file may ask for. Tests and fuzzing pass smaller bounds.
struct KdfBounds
{
    quint64 aesRounds = limits::maxAesKdfRounds;
    quint64 argon2MemoryKiB = limits::maxArgon2MemoryKiB;
    quint64 argon2Iterations = limits::maxArgon2Iterations;
    quint64 argon2MemoryPasses = limits::maxArgon2MemoryPasses;
    quint32 argon2Parallelism = limits::maxArgon2Parallelism;
};

// Whether `file` starts with the KeePass 2 signature.
bool looksLikeKdbx(const QByteArray& file);

ReadResult readKdbx(const QByteArray& file, const DatabaseKey& key, const KdfBounds& bounds = {});

} // namespace transfer
