#pragma once
// The one entry point of importing: recognises a file's format from its content and reads
// it into source entries.

#include "transfer/kdbx_reader.h"
#include "transfer/source_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace transfer {

// A KeePass database (KDBX 4.x, 3.1), KeePass XML, KeePassXC CSV, Bitwarden JSON or CSV;
// any other CSV gives its header and first rows (SourceFormat::otherCsv) so that its
// columns can be chosen. `key` opens a database and is ignored for other formats.
ReadResult readImport(const QByteArray& content, const DatabaseKey& key,
                      const KdfBounds& bounds = {});
// The same for a file on disk; a file over the size limit is refused before it is read.
ReadResult readImportFile(const QString& path, const DatabaseKey& key);

// What a CSV column of no known layout is taken as.
enum class CsvField : quint8 {
    ignore,
    group,
    title,
    userName,
    password,
    url,
    notes,
    created,
    expires
};

// The rows of a CSV file (after its header) read with one field per column; a column
// past the end of `columns` is ignored. Group paths are split at "/".
ReadResult applyColumnMapping(const QByteArray& content, const QList<CsvField>& columns);

// How many rows of a CSV file of no known layout the preview shows.
inline constexpr int csvPreviewRows = 5;

} // namespace transfer
