// CSV files: the RFC 4180 parser, format recognition (KeePassXC, Bitwarden, other), the
// column mapping of the first input byte's choice, and the mapping to records.
//
// What must hold: a parsed table written back with csvLine() parses to the same rows; a
// failure carries a reason and no entries; every entry of a read file lands in exactly
// one planned credential or among the unplaced.

#include "fuzz_check.h"

#include "transfer/csv_table.h"
#include "transfer/import_plan.h"
#include "transfer/import_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const QByteArray input = fuzz::bytes(data + 1, size - 1);

    const transfer::CsvParse parsed = transfer::parseCsv(QString::fromUtf8(input));
    if (parsed.table) {
        QString again;
        for (const QStringList& row : parsed.table->rows)
            again += transfer::csvLine(row);
        const transfer::CsvParse reparsed = transfer::parseCsv(again);
        FUZZ_CHECK(reparsed.table.has_value());
        FUZZ_CHECK(reparsed.table->rows == parsed.table->rows);
    } else {
        FUZZ_CHECK(!parsed.problem.isEmpty());
    }

    const auto check = [](const transfer::ReadResult& r) {
        if (!r.ok()) {
            FUZZ_CHECK(!r.problem.isEmpty());
            FUZZ_CHECK(r.entries.isEmpty());
            return;
        }
        const transfer::ImportPlan plan = transfer::planImport(r.entries);
        qsizetype placed = plan.unplaced.size();
        for (const transfer::PlannedRecord& rec : plan.records)
            placed += rec.credentials.size();
        FUZZ_CHECK(placed == r.entries.size());
    };
    check(transfer::readImport(input, {}));
    QList<transfer::CsvField> columns;
    for (int i = 0; i < 4; ++i)
        columns.append(transfer::CsvField((data[0] >> (2 * i)) % 9));
    check(transfer::applyColumnMapping(input, columns));
    return 0;
}
