// The service's URL-encoded form parser (sign-in and version check bodies, the list query).
//
// What must hold: a refused body says why; an accepted one has at most 64 fields, each
// with a non-empty name, unique, at most 4 KiB of UTF-8 per name and value; and encoding
// the fields again gives a body that parses to the very same fields in the same order.

#include "fuzz_check.h"

#include "form_parser.h"

#include <QSet>
#include <QUrl>

namespace {

QByteArray encode(const QString& text)
{
    return QUrl::toPercentEncoding(text).replace("%20", "+");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = fuzz::bytes(data, size);
    const vaultd::FormParseResult parsed = vaultd::parseUrlEncodedForm(body);
    if (!parsed.fields) {
        FUZZ_CHECK(!parsed.error.isEmpty());
        return 0;
    }
    const auto& entries = parsed.fields->entries();
    FUZZ_CHECK(entries.size() <= vaultd::kMaxFieldCount);
    FUZZ_CHECK(body.isEmpty() == entries.isEmpty());
    QSet<QString> names;
    QList<QByteArray> pairs;
    for (const auto& [name, value] : entries) {
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(name.toUtf8().size() <= vaultd::kMaxFieldBytes);
        FUZZ_CHECK(value.toUtf8().size() <= vaultd::kMaxFieldBytes);
        FUZZ_CHECK(!names.contains(name));
        names.insert(name);
        FUZZ_CHECK(parsed.fields->value(name) == value);
        pairs.append(encode(name) + '=' + encode(value));
    }

    const vaultd::FormParseResult again = vaultd::parseUrlEncodedForm(pairs.join('&'));
    FUZZ_CHECK(again.fields);
    FUZZ_CHECK(again.fields->entries() == entries);
    return 0;
}
