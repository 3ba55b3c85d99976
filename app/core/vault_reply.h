#pragma once
// Making and reading replies: what arrived (status, content type, body) becomes a Reply
// whose body is decoded by its charset and parsed as JSON, and the two readings of a
// parsed value that the judges and the record types share. Nothing here sends a request
// or decides what a reply means for its endpoint (that is vault_judges.h).

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace vault {

using Json = nlohmann::ordered_json;

// No reply of the contract nests deeper than a few levels; a reply nested deeper than this
// is unreadable (deep nesting would exhaust the stack in recursive copies and comparisons).
inline constexpr int maxReplyDepth = 64;

// Whether brackets open deeper than `limit` anywhere in `text`. Strings are skipped the way
// a JSON parser reads them, so for any text it accepts this is its exact nesting depth; a
// deep document is refused by this scan before a parser recurses into it.
bool nestedDeeperThan(std::string_view text, int limit);

struct Reply
{
    QString error;            // why no reply arrived (not sent, no connection, time-out)
    int status = 0;           // the HTTP status, when a reply arrived
    QByteArray contentType;   // as received
    QByteArray body;          // as received
    std::optional<Json> json; // the body decoded by its charset and parsed
    QString parseError;       // why `json` is absent; never quotes the body
    bool parsed = true;       // false: the body was not parsed yet (see makeReply)

    bool arrived() const { return error.isEmpty(); }
};

// A reply built from what arrived: decodes the text by the charset of the content type
// ("application/json" without one: UTF-8; a named one as named; otherwise ISO-8859-1)
// and parses it. Never throws: an unknown charset, malformed text, nesting deeper than
// maxReplyDepth and numbers out of range all leave `json` empty with `parseError` set.
Reply makeReply(int status, const QByteArray& contentType, const QByteArray& body);
// The same reply with the body not parsed yet; makeReply() of its parts parses it later.
Reply unparsedReply(int status, const QByteArray& contentType, const QByteArray& body);
Reply failedReply(const QString& error);
// Whether a body of this content type is read as UTF-8 as received (no other charset).
bool readsAsUtf8(const QByteArray& contentType);

// ---- Reading JSON ------------------------------------------------------------------

// The member under `key` when `object` is an object holding a non-null value; else null.
const Json* member(const Json& object, const char* key);
// A value's text form: a string as it is, anything else as JSON text (42, true, 7.5);
// null or absent gives nothing.
std::optional<QString> textForm(const Json* value);

} // namespace vault
