/*
 * Builds the country table from an array of literals on the first call and returns the same list
 * from then on.
 */
#include "core/dialling_codes.h"

namespace records {

const std::vector<DiallingCountry>& diallingCountries()
{
    static const std::vector<DiallingCountry> table = [] {
        // The order of the rows carries meaning: US stands before CA, so a search from the front
        // for "+1" finds US. Moving rows changes which country a shared code stands for.
        static const char* const rows[][2] = {
            {"US", "+1"},   {"IN", "+91"},  {"GB", "+44"},  {"AE", "+971"}, {"CA", "+1"},
            {"AU", "+61"},  {"DE", "+49"},  {"FR", "+33"},  {"IT", "+39"},  {"ES", "+34"},
            {"BR", "+55"},  {"MX", "+52"},  {"RU", "+7"},   {"CN", "+86"},  {"JP", "+81"},
            {"KR", "+82"},  {"SG", "+65"},  {"MY", "+60"},  {"TH", "+66"},  {"ID", "+62"},
            {"PH", "+63"},  {"VN", "+84"},  {"PK", "+92"},  {"BD", "+880"}, {"LK", "+94"},
            {"NP", "+977"}, {"SA", "+966"}, {"QA", "+974"}, {"KW", "+965"}, {"OM", "+968"},
            {"BH", "+973"}, {"EG", "+20"},  {"ZA", "+27"},  {"NG", "+234"}, {"KE", "+254"},
            {"NZ", "+64"},  {"NL", "+31"},  {"SE", "+46"},  {"NO", "+47"},  {"CH", "+41"},
            {"AT", "+43"},  {"BE", "+32"},  {"DK", "+45"},  {"FI", "+358"}, {"IE", "+353"},
            {"PT", "+351"}, {"GR", "+30"},  {"TR", "+90"},  {"PL", "+48"},  {"AR", "+54"},
        };
        std::vector<DiallingCountry> list;
        for (const auto& row : rows)
            list.push_back({QString::fromLatin1(row[0]), QString::fromLatin1(row[1])});
        return list;
    }();
    // The table is static, so the reference stays valid after the call.
    return table;
}

} // namespace records
