// The service's HTTP request parser: head and Content-Length framing, with the bytes
// arriving whole or in pieces, and with the pause that lets a head be judged first.
//
// What must hold:
//   - the outcome does not depend on how the bytes are split, except for bytes after a
//     whole request: refused when they come with it, never read when they come later
//     (one request per connection);
//   - a refusal carries one of the parser's statuses and a text;
//   - an accepted request re-serialises to bytes that parse to the same request;
//   - its body is exactly Content-Length bytes, within the cap;
//   - pausing at the head and resuming with the cap changes nothing.
// Input: one byte of mode (piece size, pause), then the bytes of the connection.

#include "fuzz_check.h"

#include "http_message.h"

using vaultd::HttpRequest;
using vaultd::HttpRequestParser;
using State = HttpRequestParser::State;

namespace {

struct Outcome
{
    State state;
    int status = 0;
    QString message;
    HttpRequest request;
};

Outcome parse(const QList<QByteArray>& pieces, bool pauseAtHead)
{
    HttpRequestParser parser;
    parser.setPauseAtHead(pauseAtHead);
    State state = State::NeedMore;
    for (const QByteArray& piece : pieces) {
        state = parser.feed(piece);
        if (state == State::HeadReady && pauseAtHead) {
            // The router allows up to the whole cap on some routes; nothing smaller here.
            state = parser.resume(vaultd::kMaxBodyBytes);
        }
        if (state == State::Error || state == State::Complete) break;
    }
    return {state, parser.errorStatus(), parser.errorMessage(), parser.request()};
}

bool sameRequest(const HttpRequest& a, const HttpRequest& b)
{
    return a.method == b.method && a.path == b.path && a.query == b.query &&
           a.headers == b.headers && a.body == b.body;
}

QByteArray serialise(const HttpRequest& request)
{
    QByteArray out = request.method + ' ' + request.path.toLatin1();
    if (!request.query.isEmpty()) out += '?' + request.query;
    out += " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers)
        out += name + ": " + value + "\r\n";
    return out + "\r\n" + request.body;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    const QByteArray input = fuzz::bytes(data + 1, size - 1);

    const Outcome whole = parse({input}, false);
    const Outcome split = parse(fuzz::pieces(input, mode, 1 + (mode & 0x3f)), false);
    const Outcome paused = parse(fuzz::pieces(input, mode >> 2, 1 + (mode & 0x0f)), true);

    // HeadDone only says "send 100 Continue": the request is still waiting for its body.
    const auto settled = [](State s) { return s == State::HeadDone ? State::NeedMore : s; };
    const bool overrun =
        whole.state == State::Error &&
        whole.message.contains(QLatin1String("more bytes than its Content-Length"));
    for (const Outcome* other : {&split, &paused}) {
        if (overrun && other->state == State::Complete) {
            // The later bytes were never read; the head read is the same.
            const HttpRequest& read = other->request;
            FUZZ_CHECK(read.method == whole.request.method && read.path == whole.request.path &&
                       read.query == whole.request.query && read.headers == whole.request.headers);
            continue;
        }
        FUZZ_CHECK(settled(whole.state) == settled(other->state));
        FUZZ_CHECK(whole.status == other->status);
    }

    if (whole.state == State::Error) {
        static const QList<int> statuses = {400, 413, 414, 431, 501, 505};
        FUZZ_CHECK(statuses.contains(whole.status));
        return 0;
    }
    if (whole.state != State::Complete) return 0;

    const HttpRequest& request = whole.request;
    FUZZ_CHECK(sameRequest(request, split.request) && sameRequest(request, paused.request));
    FUZZ_CHECK(!request.method.isEmpty() && request.path.startsWith(QLatin1Char('/')));
    FUZZ_CHECK(request.body.size() <= vaultd::kMaxBodyBytes);
    const QByteArray length = request.header("Content-Length");
    FUZZ_CHECK(length.isEmpty() ? request.body.isEmpty()
                                : length.toLongLong() == request.body.size());

    const Outcome again = parse({serialise(request)}, false);
    FUZZ_CHECK(again.state == State::Complete);
    FUZZ_CHECK(sameRequest(request, again.request));
    return 0;
}
