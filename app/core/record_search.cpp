#include "core/record_search.h"

#include <algorithm>
#include <functional>
#include <numeric>

namespace {

// Finds one query in the folded run; the shift table is made once per query, so that the
// many short searches of a keystroke (one per matching value) cost no set-up each.
class Finder
{
public:
    explicit Finder(const std::string& needle)
        : m_size(needle.size()), m_searcher(needle.begin(), needle.end())
    {
    }

    // Where the query first occurs in [from, end) of `hay`, or npos.
    std::size_t in(const std::string& hay, std::size_t from, std::size_t end) const
    {
        if (end < from || end - from < m_size) return std::string::npos;
        const auto first = hay.begin() + std::ptrdiff_t(from);
        const auto last = hay.begin() + std::ptrdiff_t(end);
        const auto hit = m_searcher(first, last).first;
        return hit == last ? std::string::npos : std::size_t(hit - hay.begin());
    }

private:
    std::size_t m_size;
    std::boyer_moore_horspool_searcher<std::string::const_iterator> m_searcher;
};

} // namespace

bool RecordSearch::foldNarrow(const QString& text, std::string* out)
{
    // A case-insensitive comparison compares the folded forms of the characters; a value
    // whose folded characters are all in Latin-1 is matched by comparing those bytes.
    const std::size_t mark = out->size();
    for (const QChar c : text) {
        // Most values are ASCII, whose folded form is the lower case: no table lookup.
        if (const char16_t unit = c.unicode(); unit < 0x80) {
            out->push_back(char(unit >= 'A' && unit <= 'Z' ? unit + ('a' - 'A') : unit));
            continue;
        }
        const char16_t folded = c.isSurrogate() ? 0xffff : c.toCaseFolded().unicode();
        if (folded > 0xff) {
            out->resize(mark);
            return false;
        }
        out->push_back(char(folded));
    }
    return true;
}

RecordSearch::RecordSearch(const std::vector<ContactEntry>& entries)
{
    std::size_t bytes = 0;
    for (const ContactEntry& entry : entries)
        bytes += std::size_t(entry.value.size());
    _narrow.reserve(bytes);
    _start.reserve(entries.size() + 1);
    _start.push_back(0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!foldNarrow(entries[i].value, &_narrow)) _wide.emplace_back(int(i), entries[i].value);
        _start.push_back(_narrow.size());
    }
}

std::vector<int> RecordSearch::find(const QString& query, const std::vector<int>* within) const
{
    std::vector<int> found;
    const std::size_t count = size();
    if (query.isEmpty()) {
        if (within) return *within;
        found.resize(count);
        std::iota(found.begin(), found.end(), 0);
        return found;
    }
    std::string folded;
    // A query that folds beyond Latin-1 can only be in the values kept aside.
    const bool narrow = foldNarrow(query, &folded);
    const Finder finder(folded);
    const auto wideMatch = [&query](const QString& value) {
        return value.contains(query, Qt::CaseInsensitive);
    };

    // Checking each earlier match costs more per value than one scan of the whole run, so
    // the earlier result only helps when it is a small part of the list.
    if (within && within->size() * 4 < count) {
        found.reserve(within->size());
        auto wide = _wide.begin();
        for (const int position : *within) {
            wide = std::lower_bound(wide, _wide.end(), position,
                                    [](const auto& w, int p) { return w.first < p; });
            if (wide != _wide.end() && wide->first == position) {
                if (wideMatch(wide->second)) found.push_back(position);
            } else if (narrow &&
                       finder.in(_narrow, _start[std::size_t(position)],
                                 _start[std::size_t(position) + 1]) != std::string::npos) {
                found.push_back(position);
            }
        }
        return found;
    }

    std::vector<int> fromNarrow;
    if (narrow) {
        // One scan of the folded run; a hit that runs past the end of its value is none,
        // and neither is any later one in that value, so the scan goes on at the next value.
        std::size_t row = 0;
        std::size_t from = 0;
        while (row < count) {
            const std::size_t hit = finder.in(_narrow, from, _narrow.size());
            if (hit == std::string::npos) break;
            while (_start[row + 1] <= hit)
                ++row;
            if (hit + folded.size() <= _start[row + 1]) fromNarrow.push_back(int(row));
            from = _start[row + 1];
            ++row;
        }
    }
    if (_wide.empty()) return fromNarrow;
    std::vector<int> fromWide;
    for (const auto& [position, value] : _wide)
        if (wideMatch(value)) fromWide.push_back(position);
    found.reserve(fromNarrow.size() + fromWide.size());
    std::merge(fromNarrow.begin(), fromNarrow.end(), fromWide.begin(), fromWide.end(),
               std::back_inserter(found));
    return found;
}

void RecordSearch::insert(std::size_t position, const QString& value)
{
    if (_start.empty()) _start.push_back(0);
    position = std::min(position, size());
    const std::size_t at = _start[position];
    std::string folded;
    const bool narrow = foldNarrow(value, &folded);
    _narrow.insert(at, folded);
    _start.insert(_start.begin() + std::ptrdiff_t(position), at);
    for (std::size_t i = position + 1; i < _start.size(); ++i)
        _start[i] += folded.size();
    auto wide = std::lower_bound(_wide.begin(), _wide.end(), int(position),
                                 [](const auto& w, int p) { return w.first < p; });
    for (auto it = wide; it != _wide.end(); ++it)
        ++it->first;
    if (!narrow) _wide.insert(wide, {int(position), value});
}

void RecordSearch::erase(std::size_t position)
{
    if (position >= size()) return;
    const std::size_t at = _start[position];
    const std::size_t length = _start[position + 1] - at;
    _narrow.erase(at, length);
    _start.erase(_start.begin() + std::ptrdiff_t(position));
    for (std::size_t i = position; i < _start.size(); ++i)
        _start[i] -= length;
    auto wide = std::lower_bound(_wide.begin(), _wide.end(), int(position),
                                 [](const auto& w, int p) { return w.first < p; });
    if (wide != _wide.end() && wide->first == int(position)) wide = _wide.erase(wide);
    for (auto it = wide; it != _wide.end(); ++it)
        --it->first;
}
