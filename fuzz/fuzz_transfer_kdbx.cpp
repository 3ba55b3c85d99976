// KeePass databases (KDBX 4 and 3.1: header, key derivation, block streams, decryption,
// decompression, inner header), opened with a fixed password. The key derivation bounds
// are small so that every input runs in microseconds; the seeds use that little work.
//
// What must hold: a failure carries a reason and no entries, and the reason never holds
// the password; success names one of the two database formats.

#include "fuzz_check.h"

#include "transfer/kdbx_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString password = QStringLiteral("fuzz-password");
    transfer::KdfBounds bounds;
    bounds.aesRounds = 2000;
    bounds.argon2MemoryKiB = 64;
    bounds.argon2Iterations = 2;
    bounds.argon2MemoryPasses = 128;
    bounds.argon2Parallelism = 2;
    const transfer::ReadResult r =
        transfer::readKdbx(fuzz::bytes(data, size), {password, std::nullopt}, bounds);
    if (!r.ok()) {
        FUZZ_CHECK(!r.problem.isEmpty());
        FUZZ_CHECK(r.entries.isEmpty());
        FUZZ_CHECK(!r.problem.contains(password));
        return 0;
    }
    FUZZ_CHECK(r.format == transfer::SourceFormat::kdbx4 ||
               r.format == transfer::SourceFormat::kdbx3);
    return 0;
}
