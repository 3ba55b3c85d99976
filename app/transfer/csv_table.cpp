/*
 * Reads and writes separated text. Parsing is a single pass over the characters with a few state
 * flags; the first violation ends it with a message naming the line, and no partial table is
 * returned. The separator guess is a separate step whose result the caller can pass to the parser.
 */
#include "transfer/csv_table.h"

#include "transfer/transfer_limits.h"

namespace transfer {

QChar guessSeparator(const QString& text)
{
    // Counted on the first line, outside quotes: a spreadsheet set to a language that
    // writes decimal commas saves with semicolons, and some tools with tabs.
    qsizetype commas = 0;
    qsizetype semicolons = 0;
    qsizetype tabs = 0;
    bool quoted = false;
    for (QChar c : text) {
        // A doubled quote flips the state twice and so leaves it unchanged.
        if (c == u'"') quoted = !quoted;
        if (quoted) continue;
        if (c == u'\n' || c == u'\r') break;
        if (c == u',') ++commas;
        if (c == u';') ++semicolons;
        if (c == u'\t') ++tabs;
    }
    // A comma wins ties, and a semicolon wins a tie with tabs: "a,b;c" gives a comma, "a;b;c,d" a
    // semicolon.
    if (semicolons > commas && semicolons >= tabs) return u';';
    if (tabs > commas && tabs > semicolons) return u'\t';
    return u',';
}

CsvParse parseCsv(const QString& text, QChar separator)
{
    CsvTable table;
    QStringList row;
    QString field;
    bool quoted = false;     // inside a quoted field
    bool afterQuote = false; // a quoted field has closed; only a separator may follow
    // Tells a line holding just an empty pair of quotes, which is a row with one empty field, from
    // a blank line, which is no row.
    bool fieldStarted = false;
    int line = 1;
    const auto fail = [&line](const char* what) {
        return CsvParse{std::nullopt,
                        QStringLiteral("Line %1: %2").arg(line).arg(QString::fromLatin1(what))};
    };
    const auto endRow = [&] {
        row.append(field);
        field.clear();
        // A line with nothing on it is no row.
        if (!(row.size() == 1 && row.first().isEmpty() && !fieldStarted)) table.rows.append(row);
        row.clear();
        afterQuote = false;
        fieldStarted = false;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                // Looks one character ahead: a doubled quote stands for one quote in the value,
                // and the second is stepped over.
                if (i + 1 < n && text.at(i + 1) == u'"') {
                    field.append(u'"');
                    ++i;
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                if (c == u'\n') ++line;
                field.append(c);
            }
            continue;
        }
        if (c == separator) {
            row.append(field);
            field.clear();
            afterQuote = false;
            fieldStarted = true;
            // Checked after a separator, when one more field is bound to follow: with a limit of
            // 3, "a,b,c" passes and "a,b,c,d" fails.
            if (row.size() >= limits::maxCsvColumns) return fail("too many columns");
        } else if (c == u'\r' || c == u'\n') {
            // CRLF is taken as one break, or the line number in messages would run ahead. A lone
            // CR ends a row too.
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
            endRow();
            ++line;
        } else if (c == u'"') {
            if (afterQuote || !field.isEmpty()) return fail("a quote inside an unquoted field");
            quoted = true;
            fieldStarted = true;
        } else {
            if (afterQuote) return fail("text after a closing quote");
            field.append(c);
            fieldStarted = true;
        }
    }
    if (quoted) return fail("a quoted field is not closed");
    // Takes in a last line that has no line break; after a final break there is nothing pending
    // and no row is added.
    if (fieldStarted || !field.isEmpty() || !row.isEmpty()) endRow();
    return CsvParse{std::move(table), QString()};
}

QString csvLine(const QStringList& fields)
{
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) line.append(u',');
        QString f = fields.at(i);
        f.replace(QLatin1String("\""), QLatin1String("\"\""));
        line.append(u'"').append(f).append(u'"');
    }
    line.append(QLatin1String("\r\n"));
    return line;
}

} // namespace transfer
