#pragma once
// The bounds that every reader of an imported file keeps, in one place, so that a hostile
// file cannot make the application hang or run out of memory. Each is well above what the
// password managers that write these files use for a real vault.

#include <QtGlobal>

namespace transfer::limits {

// The largest file that is read at all.
inline constexpr qint64 maxFileBytes = 64 * 1024 * 1024;
// The largest decompressed payload of a database (gzip output is cut off here).
inline constexpr qint64 maxInflatedBytes = 256 * 1024 * 1024;
// How deep XML elements and JSON values may nest.
inline constexpr int maxNesting = 64;
// How many entries one file may hold.
inline constexpr int maxEntries = 200000;
// How many CSV columns a row may have.
inline constexpr int maxCsvColumns = 256;

// Key derivation: AES rounds, and Argon2 memory (KiB), passes and lanes. Argon2 memory
// times passes is bounded too, so that the largest memory cannot be paired with the
// largest number of passes.
inline constexpr quint64 maxAesKdfRounds = 200'000'000;
inline constexpr quint64 maxArgon2MemoryKiB = 1024 * 1024;
inline constexpr quint64 maxArgon2Iterations = 1000;
inline constexpr quint64 maxArgon2MemoryPasses = 8ull * 1024 * 1024; // KiB x passes
inline constexpr quint32 maxArgon2Parallelism = 64;

} // namespace transfer::limits
