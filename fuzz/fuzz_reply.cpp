// The application's HTTP reply parser (status line, headers, chunked, length and
// until-close framing) and the decoding of the body by its charset into JSON.
//
// What must hold:
//   - the outcome does not depend on how the bytes are split;
//   - a failure is one of the parser's own texts (they never quote what arrived);
//   - a complete reply has a final status, a body within the cap (none for 204 and 304),
//     and written out again with a Content-Length it parses to the same reply;
//   - decoding gives either JSON nested no deeper than the limit, or a reason, never both.
// Input: one byte of mode (piece size, whether the connection closes), then the bytes.

#include "fuzz_check.h"

#include "core/http_client.h"
#include "core/vault_service.h"

#include <algorithm>

using http::ReplyParser;
using State = ReplyParser::State;

namespace {

// Small, so that the size limits are met often; the real cap only scales it.
constexpr qsizetype bodyLimit = 64 * 1024;

struct Parsed
{
    State state;
    QString error;
    int status;
    http::Headers headers;
    QByteArray body;
};

Parsed parse(const QList<QByteArray>& pieces, bool closes)
{
    ReplyParser parser(bodyLimit);
    for (const QByteArray& piece : pieces)
        parser.feed(piece);
    if (closes) parser.endOfStream();
    return {parser.state(), parser.error(), parser.status(), parser.headers(), parser.body()};
}

bool knownFailure(const QString& error)
{
    static const QStringList texts = {
        "the connection was closed before the reply was complete",
        "the reply's header block is larger than 64 KiB",
        "the reply's chunk size is malformed",
        "the reply's chunked body is malformed",
        "the reply's headers are malformed",
        "the reply's status line is malformed",
        "the service switched protocols unasked",
        "the reply's Content-Length is malformed",
        "the reply is larger than 0 MiB",
    };
    return texts.contains(error);
}

int depth(const vault::Json& value)
{
    int deepest = 0;
    if (value.is_structured())
        for (const vault::Json& child : value)
            deepest = std::max(deepest, depth(child));
    return value.is_structured() ? deepest + 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const std::uint8_t mode = data[0];
    const bool closes = mode & 0x80;
    const QByteArray input = fuzz::bytes(data + 1, size - 1);

    const Parsed whole = parse({input}, closes);
    const Parsed split = parse(fuzz::pieces(input, mode, 1 + (mode & 0x1f)), closes);
    FUZZ_CHECK(whole.state == split.state && whole.error == split.error);

    if (whole.state == State::Failed) {
        FUZZ_CHECK(knownFailure(whole.error));
        return 0;
    }
    if (whole.state != State::Done) return 0;
    FUZZ_CHECK(whole.status == split.status && whole.headers == split.headers &&
               whole.body == split.body);
    FUZZ_CHECK(whole.status >= 200 && whole.status <= 999);
    FUZZ_CHECK(whole.body.size() <= bodyLimit);
    if (whole.status == 204 || whole.status == 304) FUZZ_CHECK(whole.body.isEmpty());

    // Written out again, framed by its length.
    QByteArray again = "HTTP/1.1 " + QByteArray::number(whole.status) + " X\r\n";
    http::Headers kept;
    for (const auto& [name, value] : whole.headers) {
        const QByteArray lower = name.toLower();
        if (lower == "content-length" || lower == "transfer-encoding") continue;
        kept.append({name, value});
        again += name + ": " + value + "\r\n";
    }
    again += "Content-Length: " + QByteArray::number(whole.body.size()) + "\r\n\r\n" + whole.body;
    const Parsed reparsed = parse({again}, false);
    FUZZ_CHECK(reparsed.state == State::Done);
    FUZZ_CHECK(reparsed.status == whole.status && reparsed.body == whole.body);
    kept.append({"Content-Length", QByteArray::number(whole.body.size())});
    FUZZ_CHECK(reparsed.headers == kept);

    http::Response response;
    response.headers = whole.headers;
    const vault::Reply reply =
        vault::makeReply(whole.status, response.header("Content-Type"), whole.body);
    FUZZ_CHECK(reply.arrived() && reply.body == whole.body);
    FUZZ_CHECK(reply.json.has_value() == reply.parseError.isEmpty());
    if (reply.json) FUZZ_CHECK(depth(*reply.json) <= vault::maxReplyDepth);
    return 0;
}
