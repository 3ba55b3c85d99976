#pragma once
// The record list's search, fast enough for every keystroke over 100,000 records.
//
// A value matches when it contains the query case-insensitively, exactly as
// QString::contains(query, Qt::CaseInsensitive) decides (the query is not trimmed; an empty
// one matches every value). Every value is case-folded once, when the list arrives, into one
// run of Latin-1 bytes, so that a keystroke is one scan of that run. The rare value with a
// character whose folded form lies beyond Latin-1 (or a surrogate) is kept aside and compared
// by QString::contains itself.

#include "core/contact_entry.h"

#include <QString>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class RecordSearch
{
public:
    RecordSearch() = default;
    explicit RecordSearch(const std::vector<ContactEntry>& entries);

    std::size_t size() const { return _start.empty() ? 0 : _start.size() - 1; }

    // The positions of the values that contain `query`, in order. `within`, when given, must
    // hold every position that can match (the result of a query that this one extends).
    std::vector<int> find(const QString& query, const std::vector<int>* within = nullptr) const;

    // Keeps the index in step with the list: a value put in at, or taken out of, a position.
    void insert(std::size_t position, const QString& value);
    void erase(std::size_t position);

private:
    // The folded value as Latin-1 bytes, or nothing when it does not fold into Latin-1.
    static bool foldNarrow(const QString& text, std::string* out);

    std::string _narrow;             // the folded values, one after another
    std::vector<std::size_t> _start; // value i: [_start[i], _start[i + 1]) of _narrow
    // The values kept aside, by position (sorted); their range in _narrow is empty.
    std::vector<std::pair<int, QString>> _wide;
};
