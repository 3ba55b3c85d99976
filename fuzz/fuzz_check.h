#pragma once
// Shared by the fuzz targets: a check of what must hold, which stops the run (and so keeps
// the input) when it does not. Plain assert() would vanish in an optimised build.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__,           \
                         __LINE__);                                                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// libFuzzer's entry points.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fuzz {

inline QByteArray bytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Splits `input` into pieces of 1 to `largest` bytes, their sizes drawn from `seed`, the
// way a socket may hand over what arrives.
inline QList<QByteArray> pieces(const QByteArray& input, std::uint32_t seed, int largest)
{
    QList<QByteArray> out;
    qsizetype at = 0;
    while (at < input.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype size = 1 + qsizetype((seed >> 16) % std::uint32_t(largest));
        out.append(input.mid(at, size));
        at += size;
    }
    return out;
}

} // namespace fuzz
