// OID texts as the variable calls take them from the host. Runs on the
// calling thread.
#ifndef PELORIX_OID_TEXT_H
#define PELORIX_OID_TEXT_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>

namespace pelorix {

// Parses the text into `name` (room for `*length` sub-identifiers; the
// length used comes back there). False for a null text, a text that
// snmp_parse_oid refuses, and a text with a numeric sub-identifier above
// 4294967295, the largest the protocol carries: the dependency would wrap it
// on one build and saturate it on another, and so ask for another variable.
[[nodiscard]] bool parse_oid_text(const char* text, oid* name, std::size_t* length);

}  // namespace pelorix

#endif
