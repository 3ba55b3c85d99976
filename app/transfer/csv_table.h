#pragma once
// Comma-separated values as RFC 4180 describes them: fields in double quotes may hold
// commas, line breaks and doubled quotes; lines end in CRLF or LF.

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace transfer {

struct CsvTable
{
    QList<QStringList> rows; // the header is the first row
};

// The rows of `text`, or why it is not CSV (an unclosed quote, a quote inside an unquoted
// field, text after a closing quote, too many columns). Blank lines are skipped.
struct CsvParse
{
    std::optional<CsvTable> table;
    QString problem;
};
CsvParse parseCsv(const QString& text, QChar separator = u',');
// The separator of a CSV file of no known layout: a comma, unless its first line has more
// semicolons or tabs.
QChar guessSeparator(const QString& text);

// One line of CSV: every field in double quotes, ending in CRLF.
QString csvLine(const QStringList& fields);

} // namespace transfer
