// SNMPv3 keys of Pelorix's sessions. Net-SNMP keeps one USM user record per
// user name and agent engine and signs, encrypts and checks the messages of
// every session of that user with it. Left to itself, each open fills the
// record's empty fields from its own vector, rewrites or even frees a record
// that other sessions stand on, and never takes a key out again.
//
// So the library keeps the records itself. Every SNMPv3 open is told to
// discover its engine at once and to leave the user records alone; then,
// from the opened session (its user name, level, protocols and keys after
// Net-SNMP's defaults and configuration files were applied), the keys it will
// use at that engine are worked out and compared with the record that
// sessions of ours hold for that user:
//  - none: a record with exactly the session's keys is added;
//  - keys that agree with the record as far as both go: the session shares
//    it (a part the session needs that the record lacks, say a key beside
//    sessions without authentication, is filled in);
//  - keys that differ: the session is refused and the record is untouched.
// At disconnect the record keeps only what its remaining holders need (a
// closed session's key leaves it) and goes with the last holder.
//
// Only parts that no other holder uses are ever changed in a listed record,
// and what is taken out of it, or the record itself once out of the list, is
// freed by DeferredRelease once no exchange that may stand on it is still
// running. Called from connect and disconnect, under their lock, on any host
// thread.
#ifndef PELORIX_SESSION_KEYS_H
#define PELORIX_SESSION_KEYS_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace pelorix {

// Before the open of a parsed vector: an SNMPv3 session discovers its engine
// during the open (one exchange within its time-out and retries) and leaves
// every user record as it is.
void prepare_session_keys(netsnmp_session& parameters);

// After the open: true when the session may be kept (it uses no user record,
// or it now holds one that carries exactly its keys), until
// release_session_keys. False when its keys differ from those of a record
// another session holds, when it needs a key it has none of, when its engine
// is not known, or when memory ran out: the caller closes the session, and
// no record was touched.
[[nodiscard]] bool claim_session_keys(const void* handle, const netsnmp_session& opened);

// At disconnect, once the session is closed: the record it held keeps only
// the keys its other holders use, and leaves the list with its last holder
// (its keys wiped at once).
void release_session_keys(const void* handle);

// Overwrites the key material (Ku) that the parser left in connect's own
// session record; the opened session keeps its own copy.
void wipe_session_keys(netsnmp_session& parameters);

}  // namespace pelorix

#endif
