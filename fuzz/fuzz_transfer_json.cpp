// Bitwarden's JSON export.
//
// What must hold: a failure carries a reason and no entries; every item is either read or
// counted as skipped, never both, so the two add up to no more than the items given.

#include "fuzz_check.h"

#include "transfer/bitwarden_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const transfer::ReadResult r = transfer::readBitwardenJson(fuzz::bytes(data, size));
    if (!r.ok()) {
        FUZZ_CHECK(!r.problem.isEmpty());
        FUZZ_CHECK(r.entries.isEmpty());
        return 0;
    }
    FUZZ_CHECK(r.format == transfer::SourceFormat::bitwardenJson);
    FUZZ_CHECK(r.skipped >= 0);
    FUZZ_CHECK(r.entries.size() + r.skipped <= qsizetype(size));
    return 0;
}
