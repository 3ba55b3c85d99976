// The XML document inside a KeePass database, with protected values uncovered by a
// ChaCha20 inner stream of a fixed key.
//
// What must hold: a failure carries a reason and no entries; an entry's left-out list
// names each kind once.

#include "fuzz_check.h"

#include "transfer/keepass_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    transfer::crypto::InnerStream stream(transfer::crypto::InnerStream::Kind::chacha20,
                                         QByteArray(64, '\x5A'));
    const transfer::ReadResult r = transfer::readKeePassXml(
        fuzz::bytes(data, size), &stream, QByteArray(), transfer::SourceFormat::kdbx4);
    if (!r.ok()) {
        FUZZ_CHECK(!r.problem.isEmpty());
        FUZZ_CHECK(r.entries.isEmpty());
        return 0;
    }
    for (const transfer::SourceEntry& e : r.entries) {
        for (qsizetype i = 0; i < e.leftOut.size(); ++i)
            FUZZ_CHECK(e.leftOut.indexOf(e.leftOut.at(i)) == i);
    }
    return 0;
}
