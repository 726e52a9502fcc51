#include "oid_text.h"

#include <cstdint>

namespace pelorix {
namespace {

// Scans the numeric sub-identifiers of the text: runs of digits that stand
// between dots (or at either end), outside quoted index strings. Names, and
// digits inside names or quotes, are the dependency's to judge.
bool sub_identifiers_in_range(const char* text) {
    constexpr std::uint64_t kLargest = 4294967295u;
    char quote = '\0';
    bool atStart = true;  // the scan stands at the start of a dot-separated piece
    for (const char* p = text; *p != '\0';) {
        const char c = *p;
        if (quote != '\0') {
            if (c == quote) quote = '\0';
            ++p;
            atStart = false;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            ++p;
            atStart = false;
            continue;
        }
        if (atStart && c >= '0' && c <= '9') {
            std::uint64_t value = 0;
            const char* q = p;
            while (*q >= '0' && *q <= '9') {
                if (value <= kLargest) value = value * 10 + static_cast<unsigned>(*q - '0');
                ++q;
            }
            if ((*q == '.' || *q == '\0') && value > kLargest) return false;
            p = q;
            atStart = false;
            continue;
        }
        atStart = c == '.';
        ++p;
    }
    return true;
}

}  // namespace

bool parse_oid_text(const char* text, oid* name, std::size_t* length) {
    if (text == nullptr || !sub_identifiers_in_range(text)) return false;
    size_t parsed = *length;
    if (snmp_parse_oid(text, name, &parsed) == nullptr) return false;
    *length = parsed;
    return true;
}

}  // namespace pelorix
