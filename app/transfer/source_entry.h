#pragma once
// What an imported file holds, whatever its format: one SourceEntry per login, and the
// outcome of reading the file.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace transfer {

// What an entry carries that the vault has no place for, so that a report can name it.
enum class LeftOut : quint8 { notes, oneTimePassword, customFields, attachments, history, tags };

struct SourceEntry
{
    QStringList groupPath; // outermost group first; empty when the format has none
    QString title;
    QString userName;
    QString password;
    QString url;
    QString notes;
    QDateTime created; // invalid when the file gives none
    std::optional<QDateTime> expires;
    // Custom fields, name and value, in file order. Not imported; kept so that the mapping
    // can tell a PIN by a field's name.
    QList<std::pair<QString, QString>> fields;
    QList<LeftOut> leftOut; // each kind once, in the order met

    void noteLeftOut(LeftOut what)
    {
        if (!leftOut.contains(what)) leftOut.append(what);
    }
    bool operator==(const SourceEntry&) const = default;
};

enum class SourceFormat : quint8 {
    unknown,
    kdbx4,
    kdbx3,
    keepassXml,
    keepassCsv,
    bitwardenJson,
    bitwardenCsv,
    otherCsv,
};

enum class ReadStatus : quint8 {
    ok,
    keyNeeded, // a database, and neither a password nor a key file was given
    wrongKey,  // the password or key file does not open it
    unsupported,
    corrupt,
    refused, // too large, or built to exhaust memory or time
};

// The header and first rows of a CSV file of no known layout, for choosing columns.
struct CsvPreview
{
    QStringList header;
    QList<QStringList> rows;
};

struct ReadResult
{
    ReadStatus status = ReadStatus::corrupt;
    SourceFormat format = SourceFormat::unknown;
    QString problem; // what went wrong, for the user; never holds file content
    QList<SourceEntry> entries;
    CsvPreview preview; // SourceFormat::otherCsv only
    int skipped = 0;    // items that are no logins (notes, cards, identities)

    bool ok() const { return status == ReadStatus::ok; }
    static ReadResult failure(ReadStatus status, SourceFormat format, QString problem)
    {
        ReadResult r;
        r.status = status;
        r.format = format;
        r.problem = std::move(problem);
        return r;
    }
};

// The text shown for a wrong password or key file.
QString wrongKeyText();

} // namespace transfer
