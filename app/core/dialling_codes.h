#pragma once
// The countries a phone record's dialling code is chosen from: the record sheet offers them,
// and an imported phone number is split by them.

#include <QString>

#include <vector>

namespace records {

struct DiallingCountry
{
    QString id;   // two capital letters (ISO 3166-1 alpha-2)
    QString code; // "+<digits>"
};

// In the order the sheet lists them; a code shared by several countries ("+1") means the
// first that has it.
const std::vector<DiallingCountry>& diallingCountries();

} // namespace records
