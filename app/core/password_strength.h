#pragma once
// How hard a password would be to guess, for the meter under a new password: a small,
// honest estimate with no word lists to download. It counts what an attacker who tries the
// obvious first would need: the character classes in use give the cost of each character,
// but runs of one character, steps like "abcd" or "4321", rows of the keyboard, the most
// common passwords (also with capitals or letters swapped for digits) and a year or a date
// (most often at the end) cost far less than their length suggests.

#include <QString>

namespace passwords {

struct PasswordStrength
{
    enum Level : int { veryWeak = 0, weak = 1, fair = 2, good = 3, strong = 4 };

    double bits = 0; // log2 of the guesses needed
    int level = veryWeak;
};

PasswordStrength passwordStrength(const QString& password);

// The level for an estimate in bits.
int strengthLevel(double bits);

// The word for a level, as the meter shows it: "Very weak" to "Strong".
QString strengthWord(int level);

} // namespace passwords
