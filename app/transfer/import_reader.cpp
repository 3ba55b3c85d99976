/*
 * Recognises an import file by its content and passes it to the reader for its format; KeePassXC
 * CSV and CSV with chosen columns are read here. readImport() tests the binary signature first,
 * then the first character of the decoded text, then the CSV header. A CSV of no known layout
 * comes back as a preview without entries, and the same content then goes to applyColumnMapping()
 * with the chosen columns. Failures are returned as a ReadResult with a status and a text.
 */
#include "transfer/import_reader.h"

#include "transfer/bitwarden_reader.h"
#include "transfer/csv_table.h"
#include "transfer/keepass_xml.h"
#include "transfer/text_decoding.h"
#include "transfer/transfer_limits.h"

#include <QFile>
#include <QTimeZone>

namespace transfer {

QString wrongKeyText()
{
    // Names both parts because they are merged into one key before the check, so a failure cannot
    // tell which of them was wrong.
    return QStringLiteral("The password or key file does not open this database");
}

namespace {

// readImport() compares the whole list, so names, order, case and number of columns must all
// agree. readKeePassCsv() relies on that when it takes cells by position.
const QStringList keepassCsvHeader{QStringLiteral("Group"),         QStringLiteral("Title"),
                                   QStringLiteral("Username"),      QStringLiteral("Password"),
                                   QStringLiteral("URL"),           QStringLiteral("Notes"),
                                   QStringLiteral("TOTP"),          QStringLiteral("Icon"),
                                   QStringLiteral("Last Modified"), QStringLiteral("Created")};

QDateTime csvTime(const QString& text)
{
    // Blank or unreadable text gives an invalid QDateTime and does not fail the row; a caller that
    // needs a real time has to test isValid().
    const QString t = text.trimmed();
    if (t.isEmpty()) return {};
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid()) dt = QDateTime::fromString(t, Qt::ISODate);
    if (!dt.isValid()) {
        // A date alone becomes midnight in local time.
        const QDate d = QDate::fromString(t, Qt::ISODate);
        if (d.isValid()) dt = QDateTime(d, QTime(0, 0));
    }
    return dt;
}

ReadResult tooMany(SourceFormat format)
{
    // The whole file is refused, so a partly read list never looks like a complete import.
    return ReadResult::failure(
        ReadStatus::refused, format,
        QStringLiteral("The file holds more than %1 entries").arg(limits::maxEntries));
}

ReadResult readKeePassCsv(const CsvTable& table)
{
    ReadResult result;
    result.status = ReadStatus::ok;
    result.format = SourceFormat::keepassCsv;
    // Row 0 is the header.
    for (qsizetype r = 1; r < table.rows.size(); ++r) {
        // Tested before a row is read: exactly maxEntries rows pass, and one more refuses the
        // file.
        if (result.entries.size() >= limits::maxEntries) return tooMany(result.format);
        const QStringList& row = table.rows.at(r);
        SourceEntry e;
        // value() gives an empty string past the end of a short row. The test for an empty cell
        // matters because splitting an empty string gives a path with one empty name; "Root/Mail"
        // gives two groups.
        if (!row.value(0).isEmpty()) e.groupPath = row.value(0).split(u'/');
        e.title = row.value(1);
        e.userName = row.value(2);
        e.password = row.value(3);
        e.url = row.value(4);
        e.notes = row.value(5);
        // The notes are copied and also marked as left out, while a one-time password is only
        // marked and its text is not copied.
        if (!e.notes.isEmpty()) e.noteLeftOut(LeftOut::notes);
        if (!row.value(6).isEmpty()) e.noteLeftOut(LeftOut::oneTimePassword);
        e.created = csvTime(row.value(9));
        result.entries.append(std::move(e));
    }
    return result;
}

// Returns the table or a finished failure that callers can pass on unchanged. `format` only labels
// that failure.
std::variant<CsvTable, ReadResult> csvOf(const QString& text, SourceFormat format,
                                         QChar separator = u',')
{
    CsvParse parsed = parseCsv(text, separator);
    if (!parsed.table)
        return ReadResult::failure(ReadStatus::corrupt, format,
                                   QStringLiteral("The CSV is damaged: %1").arg(parsed.problem));
    return *std::move(parsed.table);
}

ReadResult notKnown()
{
    return ReadResult::failure(ReadStatus::unsupported, SourceFormat::unknown,
                               QStringLiteral("The file is in none of the formats that can be "
                                              "imported"));
}

} // namespace

ReadResult readImport(const QByteArray& content, const DatabaseKey& key, const KdfBounds& bounds)
{
    // Repeated here because content can arrive without going through readImportFile(), and because
    // that function may deliver one byte more than the limit.
    if (content.size() > limits::maxFileBytes)
        return ReadResult::failure(ReadStatus::refused, SourceFormat::unknown,
                                   QStringLiteral("The file is larger than %1 MiB")
                                       .arg(limits::maxFileBytes / (1024 * 1024)));
    // Comes before decoding, since a database is binary and its reader needs the bytes as they
    // are.
    if (looksLikeKdbx(content)) return readKdbx(content, key, bounds);
    const std::optional<QString> text = decodeText(content);
    if (!text) return notKnown();
    // The format is judged by the first 4096 characters; trimming keeps leading blank lines from
    // hiding the opening sign.
    const QString head = text->left(4096).trimmed();
    if (head.startsWith(u'<')) {
        if (!head.contains(QLatin1String("<KeePassFile"))) return notKnown();
        // Gets the original bytes and not the decoded text, because XML can declare its own
        // encoding. A plain XML file has no inner stream and no header hash, hence the null and
        // the empty array.
        return readKeePassXml(content, nullptr, QByteArray(), SourceFormat::keepassXml);
    }
    // Encoded again from the decoded text, so the JSON reader gets UTF-8 whatever the file's
    // encoding was.
    if (head.startsWith(u'{')) return readBitwardenJson(text->toUtf8());

    // The known layouts are looked for with a comma as separator. Only when neither header fits is
    // another separator guessed and the text parsed again.
    auto parsed = csvOf(*text, SourceFormat::otherCsv);
    if (auto* failed = std::get_if<ReadResult>(&parsed)) return *failed;
    // value(0) gives an empty header for a table without rows, where at(0) would be out of range.
    const QStringList firstHeader = std::get<CsvTable>(parsed).rows.value(0);
    if (firstHeader == keepassCsvHeader) return readKeePassCsv(std::get<CsvTable>(parsed));
    if (isBitwardenCsvHeader(firstHeader)) return readBitwardenCsv(std::get<CsvTable>(parsed));
    if (const QChar separator = guessSeparator(*text); separator != u',') {
        parsed = csvOf(*text, SourceFormat::otherCsv, separator);
        if (auto* failed = std::get_if<ReadResult>(&parsed)) return *failed;
    }
    const CsvTable& table = std::get<CsvTable>(parsed);
    const QStringList header = table.rows.value(0);
    // A single column means that no separator divided the first line, so ordinary text is not
    // offered as a table.
    if (header.size() < 2) return notKnown();
    ReadResult result;
    result.status = ReadStatus::ok;
    result.format = SourceFormat::otherCsv;
    result.preview.header = header;
    // Row 0 is the header, so `<=` gives up to csvPreviewRows data rows: rows 1 to 5.
    for (qsizetype r = 1; r < table.rows.size() && r <= csvPreviewRows; ++r)
        result.preview.rows.append(table.rows.at(r));
    return result;
}

ReadResult readImportFile(const QString& path, const DatabaseKey& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReadResult::failure(ReadStatus::corrupt, SourceFormat::unknown,
                                   QStringLiteral("The file cannot be read"));
    // The size is asked for first, so that a huge file is not loaded just to be refused.
    if (file.size() > limits::maxFileBytes)
        return ReadResult::failure(ReadStatus::refused, SourceFormat::unknown,
                                   QStringLiteral("The file is larger than %1 MiB")
                                       .arg(limits::maxFileBytes / (1024 * 1024)));
    // Read one byte past the limit, so that a file that grew meanwhile is still caught.
    return readImport(file.read(limits::maxFileBytes + 1), key);
}

ReadResult applyColumnMapping(const QByteArray& content, const QList<CsvField>& columns)
{
    const SourceFormat format = SourceFormat::otherCsv;
    if (content.size() > limits::maxFileBytes)
        return ReadResult::failure(ReadStatus::refused, format,
                                   QStringLiteral("The file is larger than %1 MiB")
                                       .arg(limits::maxFileBytes / (1024 * 1024)));
    const std::optional<QString> text = decodeText(content);
    if (!text) return notKnown();
    // Uses the same guess as readImport() does for an unknown layout, so the columns line up with
    // the header shown in the preview.
    auto parsed = csvOf(*text, format, guessSeparator(*text));
    if (auto* failed = std::get_if<ReadResult>(&parsed)) return *failed;
    const CsvTable& table = std::get<CsvTable>(parsed);
    ReadResult result;
    result.status = ReadStatus::ok;
    result.format = format;
    for (qsizetype r = 1; r < table.rows.size(); ++r) {
        if (result.entries.size() >= limits::maxEntries) return tooMany(format);
        const QStringList& row = table.rows.at(r);
        SourceEntry e;
        // Stops at the shorter of the two lists, so short rows and unmapped trailing columns need
        // no special care. If two columns are mapped to one field, the later cell replaces the
        // earlier one, even when it is empty; only an empty group or an unreadable expiry leaves
        // the earlier value.
        for (qsizetype c = 0; c < row.size() && c < columns.size(); ++c) {
            const QString& v = row.at(c);
            switch (columns.at(c)) {
            case CsvField::ignore:
                break;
            case CsvField::group:
                if (!v.isEmpty()) e.groupPath = v.split(u'/');
                break;
            case CsvField::title:
                e.title = v;
                break;
            case CsvField::userName:
                e.userName = v;
                break;
            case CsvField::password:
                e.password = v;
                break;
            case CsvField::url:
                e.url = v;
                break;
            case CsvField::notes:
                e.notes = v;
                if (!v.isEmpty()) e.noteLeftOut(LeftOut::notes);
                break;
            case CsvField::created:
                e.created = csvTime(v);
                break;
            case CsvField::expires: {
                const QDateTime t = csvTime(v);
                // An unreadable date leaves the expiry unset, and planImport() then marks the
                // credential for the default change date.
                if (t.isValid()) e.expires = t;
                break;
            }
            }
        }
        result.entries.append(std::move(e));
    }
    return result;
}

} // namespace transfer
