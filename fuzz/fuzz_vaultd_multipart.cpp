// The service's multipart/form-data parser (credential bodies) and the boundary it takes
// from the content type.
//
// What must hold: a boundary is 1 to 70 characters without a line break; a refused body
// says why; an accepted one has at most 64 fields with non-empty, unique names and values
// of at most 4 KiB; and writing the fields out again as multipart with the same boundary
// gives a body that parses to the very same fields.
// Input: the content type up to the first line feed, then the body.

#include "fuzz_check.h"

#include "form_parser.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? input : input.left(newline);
    const QByteArray body = newline < 0 ? QByteArray() : input.mid(newline + 1);

    const std::optional<QByteArray> boundary = vaultd::multipartBoundary(contentType);
    if (!boundary) return 0;
    FUZZ_CHECK(!boundary->isEmpty() && boundary->size() <= 70);
    FUZZ_CHECK(!boundary->contains('\r') && !boundary->contains('\n'));

    const vaultd::FormParseResult parsed = vaultd::parseMultipartForm(body, *boundary);
    if (!parsed.fields) {
        FUZZ_CHECK(!parsed.error.isEmpty());
        return 0;
    }
    const auto& entries = parsed.fields->entries();
    FUZZ_CHECK(entries.size() <= vaultd::kMaxFieldCount);
    QSet<QString> names;
    QByteArray again;
    for (const auto& [name, value] : entries) {
        FUZZ_CHECK(!name.isEmpty() && !names.contains(name));
        names.insert(name);
        FUZZ_CHECK(name.toUtf8().size() <= vaultd::kMaxFieldBytes);
        FUZZ_CHECK(value.toUtf8().size() <= vaultd::kMaxFieldBytes);
        QByteArray quoted = name.toUtf8();
        quoted.replace('\\', "\\\\").replace('"', "\\\"");
        again += "--" + *boundary + "\r\ncontent-disposition: form-data; name=\"" + quoted +
                 "\"\r\n\r\n" + value.toUtf8() + "\r\n";
    }
    again += "--" + *boundary + "--\r\n";

    const vaultd::FormParseResult reparsed = vaultd::parseMultipartForm(again, *boundary);
    FUZZ_CHECK(reparsed.fields);
    FUZZ_CHECK(reparsed.fields->entries() == entries);
    return 0;
}
