// The PROXY header (version 2) that a trusted proxy sends before a connection's first byte.
//
// What must hold:
//   - a header is recognised by its signature alone: bytes that do not begin with (a prefix
//     of) it are Absent, whatever follows;
//   - once 16 bytes are in, the length is the one the header announces, and no prefix
//     shorter than a complete header is anything but NeedMore;
//   - a complete header reads the same from exactly its own bytes, whatever follows it;
//   - a named source is an IPv4 or IPv6 address, and only a PROXY command names one;
//     written into a fresh header it reads back the same.
// Input: the first bytes of a connection.

#include "fuzz_check.h"

#include "http_message.h"

using vaultd::ProxyHeader;
using State = ProxyHeader::State;

namespace {

const QByteArray kSignature("\r\n\r\n\0\r\nQUIT\n", 12);

QByteArray headerFor(const QHostAddress& source)
{
    QByteArray out = kSignature + char(0x21);
    bool isV4 = false;
    const quint32 v4 = source.toIPv4Address(&isV4);
    if (isV4) {
        out += QByteArray("\x11\x00\x0c", 3);
        for (int shift : {24, 16, 8, 0})
            out += char((v4 >> shift) & 0xff);
        return out + QByteArray(8, '\0');
    }
    out += QByteArray("\x21\x00\x24", 3);
    const Q_IPV6ADDR v6 = source.toIPv6Address();
    return out + QByteArray(reinterpret_cast<const char*>(v6.c), 16) + QByteArray(20, '\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const ProxyHeader header = vaultd::parseProxyHeader(input);
    const qsizetype compared = std::min<qsizetype>(input.size(), kSignature.size());
    const bool signature = input.left(compared) == kSignature.left(compared);

    FUZZ_CHECK((header.state == State::Absent) == !signature);
    if (header.state == State::Absent) return 0;
    if (input.size() < vaultd::kProxyHeaderFixedBytes) {
        FUZZ_CHECK(header.state == State::NeedMore);
        return 0;
    }
    const qsizetype announced =
        vaultd::kProxyHeaderFixedBytes +
        ((qsizetype(std::uint8_t(input[14])) << 8) | std::uint8_t(input[15]));
    FUZZ_CHECK(header.length == announced);
    if (header.state == State::NeedMore) {
        FUZZ_CHECK(input.size() < header.length);
        return 0;
    }
    if (header.state == State::Invalid) return 0;

    FUZZ_CHECK(header.state == State::Complete && header.length <= input.size());
    for (qsizetype cut : {qsizetype(0), qsizetype(11), header.length / 2, header.length - 1}) {
        if (cut < 0 || cut >= header.length) continue;
        FUZZ_CHECK(vaultd::parseProxyHeader(input.left(cut)).state == State::NeedMore);
    }
    const ProxyHeader exact = vaultd::parseProxyHeader(input.left(header.length));
    FUZZ_CHECK(exact.state == State::Complete && exact.length == header.length &&
               exact.source == header.source);
    if (!header.source) return 0;
    FUZZ_CHECK((std::uint8_t(input[12]) & 0x0f) == 1);
    FUZZ_CHECK(header.source->protocol() == QAbstractSocket::IPv4Protocol ||
               header.source->protocol() == QAbstractSocket::IPv6Protocol);
    const ProxyHeader again = vaultd::parseProxyHeader(headerFor(*header.source));
    FUZZ_CHECK(again.state == State::Complete && again.source == header.source);
    return 0;
}
