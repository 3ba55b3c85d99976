#pragma once
// Bitwarden's unencrypted exports: the JSON file and the CSV file of a personal vault.

#include "transfer/csv_table.h"
#include "transfer/source_entry.h"

#include <QByteArray>

namespace transfer {

// Logins only (item type 1); other items (notes, cards, identities) are counted in
// ReadResult::skipped.
ReadResult readBitwardenJson(const QByteArray& json);

// Whether the header row is Bitwarden's.
bool isBitwardenCsvHeader(const QStringList& header);
ReadResult readBitwardenCsv(const CsvTable& table);

} // namespace transfer
