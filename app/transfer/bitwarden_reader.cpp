/*
 * Turns a Bitwarden export into a list of source entries, from JSON bytes or from an already
 * parsed CSV table. Both readers walk the items in file order, count what is not a login as
 * skipped, and refuse the whole file once it holds too many logins. What has no place of its own
 * in an entry is kept as an extra field or merely flagged as left out, so that the caller can tell
 * the user. The CSV reader expects a table whose header has passed the header check.
 */
#include "transfer/bitwarden_reader.h"

#include "core/vault_reply.h"
#include "transfer/transfer_limits.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace transfer {

namespace {

// Tries the form with milliseconds first, then the plain one. Missing or malformed text gives an
// invalid QDateTime; the entry is still read.
QDateTime isoTime(const QString& text)
{
    QDateTime dt = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!dt.isValid()) dt = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    return dt;
}

// Keeps the value and flags the entry in one step, so an extra address is reported as a custom
// field too.
void addField(SourceEntry& e, const QString& name, const QString& value)
{
    e.fields.append({name, value});
    e.noteLeftOut(LeftOut::customFields);
}

// Serves both the header check and the column lookup: a name added here becomes mandatory in the
// header.
const QStringList bitwardenColumns{
    QStringLiteral("folder"),         QStringLiteral("favorite"),  QStringLiteral("type"),
    QStringLiteral("name"),           QStringLiteral("notes"),     QStringLiteral("fields"),
    QStringLiteral("reprompt"),       QStringLiteral("login_uri"), QStringLiteral("login_username"),
    QStringLiteral("login_password"), QStringLiteral("login_totp")};

} // namespace

ReadResult readBitwardenJson(const QByteArray& json)
{
    const SourceFormat format = SourceFormat::bitwardenJson;
    // Runs on the raw bytes ahead of the parser, so that a file nested too deeply is refused
    // before a document is built from it.
    if (vault::nestedDeeperThan(std::string_view(json.constData(), std::size_t(json.size())),
                                limits::maxNesting))
        return ReadResult::failure(ReadStatus::refused, format,
                                   QStringLiteral("The JSON nests too deeply"));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return ReadResult::failure(
            ReadStatus::corrupt, format,
            QStringLiteral("The JSON is damaged at character %1").arg(error.offset));
    const QJsonObject root = doc.object();
    // Tested before the items, so that a file marked as encrypted gets this message even when it
    // has no items array.
    if (root.value(QLatin1String("encrypted")).toBool())
        return ReadResult::failure(ReadStatus::unsupported, format,
                                   QStringLiteral("Encrypted Bitwarden exports are not supported; "
                                                  "export the vault unencrypted"));
    if (!root.value(QLatin1String("items")).isArray())
        return ReadResult::failure(ReadStatus::unsupported, format,
                                   QStringLiteral("This JSON file is not a Bitwarden export"));
    QHash<QString, QString> folders;
    for (const QJsonValue& f : root.value(QLatin1String("folders")).toArray()) {
        const QJsonObject o = f.toObject();
        folders.insert(o.value(QLatin1String("id")).toString(),
                       o.value(QLatin1String("name")).toString());
    }
    ReadResult result;
    result.status = ReadStatus::ok;
    result.format = format;
    for (const QJsonValue& v : root.value(QLatin1String("items")).toArray()) {
        const QJsonObject item = v.toObject();
        // A missing or non-numeric type reads as 0 and is therefore skipped as well.
        if (item.value(QLatin1String("type")).toInt() != 1) {
            ++result.skipped;
            continue;
        }
        // Skipped items do not count towards the limit. Exactly maxEntries logins pass; one more
        // discards everything read so far.
        if (result.entries.size() >= limits::maxEntries)
            return ReadResult::failure(
                ReadStatus::refused, format,
                QStringLiteral("The file holds more than %1 entries").arg(limits::maxEntries));
        SourceEntry e;
        // An item without a folder, or with an id not in the list, gets an empty name here and
        // keeps an empty group path.
        const QString folder = folders.value(item.value(QLatin1String("folderId")).toString());
        // A slash in the name marks nesting: "Work/Mail" becomes the path Work, Mail.
        if (!folder.isEmpty()) e.groupPath = folder.split(u'/');
        e.title = item.value(QLatin1String("name")).toString();
        e.notes = item.value(QLatin1String("notes")).toString();
        if (!e.notes.isEmpty()) e.noteLeftOut(LeftOut::notes);
        e.created = isoTime(item.value(QLatin1String("creationDate")).toString());
        const QJsonObject login = item.value(QLatin1String("login")).toObject();
        e.userName = login.value(QLatin1String("username")).toString();
        e.password = login.value(QLatin1String("password")).toString();
        const QJsonArray uris = login.value(QLatin1String("uris")).toArray();
        for (const QJsonValue& u : uris) {
            const QString uri = u.toObject().value(QLatin1String("uri")).toString();
            if (uri.isEmpty()) continue;
            // The first non-empty address becomes the entry's own; later ones are kept as fields
            // named URI.
            if (e.url.isEmpty())
                e.url = uri;
            else
                addField(e, QStringLiteral("URI"), uri);
        }
        // The one-time password secret is not copied, its presence is only flagged. History and
        // attachments below are treated the same way.
        if (!login.value(QLatin1String("totp")).toString().isEmpty())
            e.noteLeftOut(LeftOut::oneTimePassword);
        for (const QJsonValue& f : item.value(QLatin1String("fields")).toArray()) {
            const QJsonObject o = f.toObject();
            // Goes through a variant because QJsonValue::toString gives an empty string for a
            // boolean or a number, where the variant gives "true" or "42".
            addField(e, o.value(QLatin1String("name")).toString(),
                     o.value(QLatin1String("value")).toVariant().toString());
        }
        if (!item.value(QLatin1String("passwordHistory")).toArray().isEmpty())
            e.noteLeftOut(LeftOut::history);
        if (!item.value(QLatin1String("attachments")).toArray().isEmpty())
            e.noteLeftOut(LeftOut::attachments);
        result.entries.append(std::move(e));
    }
    return result;
}

// Order does not matter and extra columns are allowed, but the names must match exactly, including
// case.
bool isBitwardenCsvHeader(const QStringList& header)
{
    for (const QString& c : bitwardenColumns)
        if (!header.contains(c)) return false;
    return true;
}

ReadResult readBitwardenCsv(const CsvTable& table)
{
    ReadResult result;
    result.status = ReadStatus::ok;
    result.format = SourceFormat::bitwardenCsv;
    // An empty table gives an empty header; the loop then does not run and the result is ok with
    // no entries.
    const QStringList header = table.rows.value(0);
    QHash<QString, qsizetype> col;
    for (const QString& c : bitwardenColumns)
        col.insert(c, header.indexOf(c));
    for (qsizetype r = 1; r < table.rows.size(); ++r) {
        const QStringList& row = table.rows.at(r);
        // A row shorter than the header reads as empty cells. The name must be one of
        // bitwardenColumns: for an unknown name the hash returns 0, which is the first column.
        const auto cell = [&](const char* name) {
            return row.value(col.value(QLatin1String(name)));
        };
        if (cell("type") != QLatin1String("login")) {
            ++result.skipped;
            continue;
        }
        if (result.entries.size() >= limits::maxEntries)
            return ReadResult::failure(
                ReadStatus::refused, result.format,
                QStringLiteral("The file holds more than %1 entries").arg(limits::maxEntries));
        SourceEntry e;
        if (!cell("folder").isEmpty()) e.groupPath = cell("folder").split(u'/');
        e.title = cell("name");
        e.notes = cell("notes");
        if (!e.notes.isEmpty()) e.noteLeftOut(LeftOut::notes);
        e.userName = cell("login_username");
        e.password = cell("login_password");
        // Several addresses are written joined by commas; the first is the entry's.
        const QStringList uris = cell("login_uri").split(u',', Qt::SkipEmptyParts);
        if (!uris.isEmpty()) e.url = uris.first().trimmed();
        for (qsizetype i = 1; i < uris.size(); ++i)
            addField(e, QStringLiteral("URI"), uris.at(i).trimmed());
        if (!cell("login_totp").isEmpty()) e.noteLeftOut(LeftOut::oneTimePassword);
        // Custom fields: one "name: value" per line.
        for (const QString& line : cell("fields").split(u'\n', Qt::SkipEmptyParts)) {
            // Splits at the first colon followed by a space, so "Hint: a: b" gives the name Hint
            // and the value "a: b". A line without one becomes a name with an empty value.
            const qsizetype colon = line.indexOf(QLatin1String(": "));
            if (colon < 0)
                addField(e, line.trimmed(), QString());
            else
                addField(e, line.left(colon).trimmed(), line.mid(colon + 2).trimmed());
        }
        result.entries.append(std::move(e));
    }
    return result;
}

} // namespace transfer
