// Inside view of Pelorix: the public interface plus the pieces the seven
// exports share. Everything here runs on the host's calling thread.
#ifndef PELORIX_SNMP_ACCESS_H
#define PELORIX_SNMP_ACCESS_H

#include "pelorix.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>

namespace pelorix {

// Room for one OID in a calling function's frame: the most sub-identifiers
// Net-SNMP puts in an OID.
constexpr std::size_t kOidCapacity = 128;
static_assert(kOidCapacity == MAX_OID_LEN, "OID buffer must hold Net-SNMP's longest OID");

// The request PDU types the calls send.
constexpr int kGetRequest = 0xA0;  // GetRequest-PDU: get and gets
constexpr int kSetRequest = 0xA3;  // SetRequest-PDU: set
static_assert(kGetRequest == SNMP_MSG_GET && kSetRequest == SNMP_MSG_SET,
              "PDU types as Net-SNMP numbers them");

// Writes the text of one response binding (its own name as the agent sent it,
// and its value) into the caller's buffer, never past `length` bytes and never
// replacing it: the full text is made first and then cut to the buffer, still
// NUL-terminated (for a length of at least 1); the calls' results carry no
// truncation signal. False when memory for the full text ran out, with the
// buffer untouched.
[[nodiscard]] bool format_binding(char* buffer, std::size_t length, const netsnmp_variable_list* binding);

}  // namespace pelorix

#endif
