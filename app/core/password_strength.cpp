/*
 * Estimates how hard a password is to guess, in bits, by finding the cheapest way to cut it into
 * single characters and known patterns. The entry point at the end turns the text into code points
 * and hands it to the estimator, whose search asks each pattern matcher, position by position,
 * which lengths it can cover and at what price. Repeated blocks are priced by running the same
 * search on the block, and a cache shared by those nested runs keeps each block from being priced
 * twice. The total is then mapped to a level through fixed thresholds, and a level can be turned
 * into a translated word.
 */
#include "core/password_strength.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>

namespace passwords {

namespace {

using Text = QList<char32_t>;

// Past this many characters every further one costs what its class costs: the patterns
// that matter are short, and the search below grows with the square of the length.
constexpr qsizetype longestSearched = 128;

// The most common passwords, as people choose them first. A match costs the log of the
// list's length: an attacker tries all of them within the first few hundred guesses.
constexpr std::string_view commonPasswords[] = {
    "password", "123456",   "12345678", "qwerty",   "abc123",   "letmein", "monkey",   "dragon",
    "football", "baseball", "iloveyou", "admin",    "welcome",  "login",   "master",   "sunshine",
    "princess", "shadow",   "superman", "trustno1", "hello",    "freedom", "whatever", "starwars",
    "secret",   "access",   "michael",  "charlie",  "mustang",  "jordan",  "hunter",   "ranger",
    "batman",   "soccer",   "hockey",   "killer",   "summer",   "winter",  "spring",   "autumn",
    "flower",   "cheese",   "computer", "internet", "changeme", "default", "guest",    "root",
    "test",     "qazwsx",   "zaq1zaq1", "111111",   "000000",   "121212",  "654321",   "696969",
    "1q2w3e4r", "1qaz2wsx", "q1w2e3r4", "pass",     "love",     "angel",   "cookie",   "pepper",
    "ginger",   "tigger",   "maggie",   "matrix",   "orange",   "banana",  "google",   "apple",
};

// Keyboard rows as they lie under the fingers; a run along one, either way, is a pattern.
constexpr std::string_view keyboardRows[] = {
    "qwertyuiop", "asdfghjkl", "zxcvbnm", "1234567890", "!@#$%^&*()",
};

// Marks a position not reached yet, and also rules out a price: infinity plus anything stays
// infinity, so std::min never picks it.
constexpr double impossible = std::numeric_limits<double>::infinity();

// Counts of one or less cost nothing, which keeps a pool of zero from yielding minus infinity.
double log2of(double n)
{
    return n > 1 ? std::log2(n) : 0;
}

bool isAsciiLower(char32_t c)
{
    return c >= 'a' && c <= 'z';
}
bool isAsciiUpper(char32_t c)
{
    return c >= 'A' && c <= 'Z';
}
bool isDigit(char32_t c)
{
    return c >= '0' && c <= '9';
}

char32_t lower(char32_t c)
{
    return char32_t(QChar::toLower(uint(c)));
}

// How many characters an attacker must try for each position, from the classes in use.
double poolSize(const Text& text)
{
    // The sum depends on which classes occur, not how often: "abc1" has lower case and digits, so
    // 26 + 10 = 36, or about 5.17 bits per character.
    bool lowerCase = false, upperCase = false, digits = false, symbols = false, other = false;
    for (char32_t c : text) {
        if (isAsciiLower(c))
            lowerCase = true;
        else if (isAsciiUpper(c))
            upperCase = true;
        else if (isDigit(c))
            digits = true;
        else if (c < 0x80)
            symbols = true;
        else
            other = true;
    }
    return (lowerCase ? 26 : 0) + (upperCase ? 26 : 0) + (digits ? 10 : 0) + (symbols ? 33 : 0) +
           (other ? 100 : 0);
}

// The letters that a digit or symbol commonly stands in for.
std::string_view standsFor(char32_t c)
{
    switch (c) {
    case '@':
    case '4':
        return "a";
    case '8':
        return "b";
    case '3':
        return "e";
    case '1':
        return "il";
    case '!':
        return "i";
    case '0':
        return "o";
    case '$':
    case '5':
        return "s";
    case '7':
    case '+':
        return "t";
    default:
        return {};
    }
}

// One instance prices one text at a time, because bits() overwrites _text and _perCharacter, which
// the matchers read. The cache is held by reference and must outlive the instance.
class Estimator
{
public:
    explicit Estimator(QHash<Text, double>& blocks) : _blocks(blocks) {}

    double bits(const Text& text)
    {
        if (text.isEmpty()) return 0;
        _text = text;
        _perCharacter = log2of(poolSize(text));
        const qsizetype searched = std::min(text.size(), longestSearched);
        // The cheapest way to spell the text out of single characters and patterns.
        QList<double> cost(searched + 1, impossible);
        cost[0] = 0;
        // cost[i] is the lowest price of the first i characters. Every pattern leads forward, so
        // cost[i] is final by the time the loop gets to i.
        for (qsizetype i = 0; i < searched; ++i) {
            if (cost[i] == impossible) continue;
            const auto relax = [&](qsizetype length, double bits) {
                const qsizetype end = i + length;
                // Some matchers scan the whole text, so a run may reach past the searched part;
                // such lengths are dropped here, while the shorter lengths of the same run still
                // count.
                if (end <= searched) cost[end] = std::min(cost[end], cost[i] + bits);
            };
            relax(1, _perCharacter);
            _repeats(i, relax);
            _steps(i, relax);
            _keyboardRuns(i, relax);
            _commonPasswords(i, relax);
            _dates(i, searched, relax);
        }
        // With 130 characters, this is the cheapest price of the first 128 plus two at the plain
        // per-character rate.
        return cost[searched] + double(text.size() - searched) * _perCharacter;
    }

private:
    // One character many times, or a block repeated: the block, then how often.
    template <class Relax> void _repeats(qsizetype i, Relax relax)
    {
        qsizetype same = 1;
        while (i + same < _text.size() && _text[i + same] == _text[i])
            ++same;
        // Each shorter length is offered too, so that another pattern may begin inside the run.
        // "aaaa" costs 4.70 + log2(4) = 6.70 bits instead of 18.80 for four single letters.
        for (qsizetype length = 3; length <= same; ++length)
            relax(length, _perCharacter + log2of(double(length)));

        const qsizetype rest = std::min(_text.size(), longestSearched) - i;
        // A block has to fit twice, so it is at most half of what remains; this is also what makes
        // the recursion through _blockBits end. The bound on rest keeps the comparison below
        // inside the text.
        for (qsizetype block = 2; block * 2 <= rest; ++block) {
            qsizetype times = 1;
            while ((times + 1) * block <= rest &&
                   std::equal(_text.begin() + i, _text.begin() + i + block,
                              _text.begin() + i + times * block))
                ++times;
            if (times < 2) continue;
            // The block is priced with the character pool of its own characters, not of the whole
            // text. "abab" costs 9.40 for "ab" plus log2(2) = 1, so 10.40 bits.
            const double blockBits = _blockBits(_text.mid(i, block));
            for (qsizetype t = 2; t <= times; ++t)
                relax(t * block, blockBits + log2of(double(t)));
        }
    }

    // A block's price depends on its characters alone, not on where it stands, so a cached value
    // holds for every position and every nesting depth.
    double _blockBits(const Text& block)
    {
        if (const auto known = _blocks.constFind(block); known != _blocks.cend()) return *known;
        // A separate instance is needed because the caller is still in the middle of its own
        // search and relies on its _text and _perCharacter.
        Estimator inner(_blocks);
        const double bits = inner.bits(block);
        _blocks.insert(block, bits);
        return bits;
    }

    // Letters or digits one after another, up or down: "abcd", "9876".
    template <class Relax> void _steps(qsizetype i, Relax relax)
    {
        // Both neighbours must be of one kind, otherwise adjacent codes such as '9' and ':' would
        // count as a step. Case is ignored, so "aBcD" is a run as well.
        const auto sameKind = [](char32_t a, char32_t b) {
            return (isDigit(a) && isDigit(b)) || (isAsciiLower(lower(a)) && isAsciiLower(lower(b)));
        };
        for (const int direction : {1, -1}) {
            qsizetype length = 1;
            while (i + length < _text.size()) {
                const char32_t previous = lower(_text[i + length - 1]);
                const char32_t next = lower(_text[i + length]);
                if (!sameKind(previous, next) || int(next) - int(previous) != direction) break;
                ++length;
            }
            // The price is the choice of start, the length, and one bit for running downwards:
            // "abcd" costs 4.70 + 2 = 6.70 bits, "9876" costs 3.32 + 2 + 1 = 6.32.
            const double starts = isDigit(_text[i]) ? 10 : 26;
            for (qsizetype l = 3; l <= length; ++l)
                relax(l, log2of(starts) + log2of(double(l)) + (direction < 0 ? 1 : 0));
        }
    }

    // A run along a row of the keyboard, either way: "qwerty", "lkjh", "!@#$".
    template <class Relax> void _keyboardRuns(qsizetype i, Relax relax)
    {
        // Any key of any row may start a run, so the start is priced over all 46 keys; "qwerty"
        // comes to log2(46) + log2(6), about 8.11 bits.
        qsizetype keys = 0;
        for (std::string_view row : keyboardRows)
            keys += qsizetype(row.size());
        for (std::string_view row : keyboardRows) {
            for (const int direction : {1, -1}) {
                // The cast to char below would cut a larger code point down to some unrelated key,
                // so anything outside ASCII is skipped first.
                if (lower(_text[i]) > 0x7f) continue;
                const auto at = row.find(char(lower(_text[i])));
                if (at == std::string_view::npos) continue;
                qsizetype length = 1;
                qsizetype position = qsizetype(at);
                while (i + length < _text.size()) {
                    position += direction;
                    if (position < 0 || position >= qsizetype(row.size())) break;
                    if (lower(_text[i + length]) != char32_t(row[size_t(position)])) break;
                    ++length;
                }
                for (qsizetype l = 3; l <= length; ++l)
                    relax(l, log2of(double(keys)) + log2of(double(l)) + (direction < 0 ? 1 : 0));
            }
        }
    }

    // A password from the list, with capitals or stand-in digits and symbols.
    template <class Relax> void _commonPasswords(qsizetype i, Relax relax)
    {
        for (std::string_view word : commonPasswords) {
            const auto length = qsizetype(word.size());
            if (i + length > _text.size()) continue;
            bool matches = true, capitals = false, standIns = false;
            for (qsizetype k = 0; k < length && matches; ++k) {
                const char32_t c = _text[i + k];
                const char32_t wanted = char32_t(word[size_t(k)]);
                if (c == wanted) continue;
                if (lower(c) == wanted) {
                    capitals = true;
                } else if (standsFor(c).find(char(wanted)) != std::string_view::npos) {
                    standIns = true;
                } else {
                    matches = false;
                }
            }
            if (matches)
                relax(length, log2of(double(std::size(commonPasswords))) + (capitals ? 1 : 0) +
                                  (standIns ? 1 : 0));
        }
    }

    // A year or a whole date: "2024", "12/05/1990", "19900512". People put them at the end
    // most often, but an attacker tries them anywhere.
    template <class Relax> void _dates(qsizetype i, qsizetype end, Relax relax)
    {
        if (!isDigit(_text[i])) return;
        QString digits;
        qsizetype separators = 0;
        // Ten characters are enough for eight digits and two separators. Separators are only
        // counted; neither their kind nor their place is checked.
        for (qsizetype k = i; k < end && k - i < 10; ++k) {
            const char32_t c = _text[k];
            if (isDigit(c))
                digits.append(QChar(char16_t(c)));
            else if (c == '/' || c == '-' || c == '.')
                ++separators;
            else
                break;
            // Every digit may end a date, so prefixes are offered as well: "12/05/1990" is tried
            // as "12/05/19" on the way. The length passed on includes the separators, the digit
            // string does not.
            if (isDigit(c)) _date(digits, separators, k + 1 - i, relax);
        }
    }

    template <class Relax>
    void _date(const QString& digits, qsizetype separators, qsizetype length, Relax relax)
    {
        const auto yearAt = [&](qsizetype from, qsizetype size) {
            const int year = digits.mid(from, size).toInt();
            return size == 2 || (year >= 1900 && year <= 2099);
        };
        // Day and month may come in either order: the smaller must fit a month and the larger a
        // day, so 31 12 and 12 31 both pass. The day is not checked against the length of the
        // month.
        const auto dayAndMonth = [&](qsizetype from) {
            const int a = digits.mid(from, 2).toInt(), b = digits.mid(from + 2, 2).toInt();
            return a >= 1 && b >= 1 && std::min(a, b) <= 12 && std::max(a, b) <= 31;
        };
        const double days = 366;
        // A date has either no separators or exactly two, which add one bit; any other count makes
        // the price infinite, so the offer has no effect.
        const double written = separators == 0 ? 0 : separators == 2 ? 1 : impossible;
        // The years 1900 to 2099 are 200 choices, about 7.64 bits. A full date multiplies that by
        // 366 days, about 16.16 bits, so "12/05/1990" costs 17.16. Six digits are read as day and
        // month followed by any two-digit year.
        if (separators == 0 && digits.size() == 4 && yearAt(0, 4))
            relax(length, log2of(200));
        else if (digits.size() == 8 &&
                 ((dayAndMonth(0) && yearAt(4, 4)) || (yearAt(0, 4) && dayAndMonth(4))))
            relax(length, log2of(days * 200) + written);
        else if (digits.size() == 6 && dayAndMonth(0))
            relax(length, log2of(days * 100) + written);
    }

    QHash<Text, double>& _blocks;
    Text _text;
    double _perCharacter = 0;
};

} // namespace

// Each threshold belongs to the level above it: exactly 28 bits is already weak, and exactly 80 is
// strong.
int strengthLevel(double bits)
{
    if (bits < 28) return PasswordStrength::veryWeak;
    if (bits < 36) return PasswordStrength::weak;
    if (bits < 60) return PasswordStrength::fair;
    if (bits < 80) return PasswordStrength::good;
    return PasswordStrength::strong;
}

QString strengthWord(int level)
{
    switch (level) {
    case PasswordStrength::veryWeak:
        return QCoreApplication::translate("passwords", "Very weak");
    case PasswordStrength::weak:
        return QCoreApplication::translate("passwords", "Weak");
    case PasswordStrength::fair:
        return QCoreApplication::translate("passwords", "Fair");
    case PasswordStrength::good:
        return QCoreApplication::translate("passwords", "Good");
    // Covers the strong level and also any value outside the known levels.
    default:
        return QCoreApplication::translate("passwords", "Strong");
    }
}

PasswordStrength passwordStrength(const QString& password)
{
    // Working in code points makes a character stored as a surrogate pair count once, not twice.
    const QList<uint> codes = password.toUcs4();
    Text text;
    text.reserve(codes.size());
    for (uint c : codes)
        text.append(char32_t(c));
    // The cache holds pieces of the password as keys, and lives only for this call. An empty
    // password gives 0 bits and so the lowest level.
    QHash<Text, double> blocks;
    PasswordStrength strength;
    strength.bits = Estimator(blocks).bits(text);
    strength.level = strengthLevel(strength.bits);
    return strength;
}

} // namespace passwords
