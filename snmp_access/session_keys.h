// SNMPv3 keys of Pelorix's sessions. Net-SNMP keeps one USM user record per
// user name and agent engine, fills it from the first session that reaches
// that engine, and signs, encrypts and checks the messages of every later
// session of that user with it: their own pass phrases would never be used.
// Connect therefore keeps a new session only when the record holds exactly
// the keys of its own vector, and disconnect removes a record that one of our
// connects created once no open session of ours uses it. Called from connect
// and disconnect, under their lock, on any host thread.
#ifndef PELORIX_SESSION_KEYS_H
#define PELORIX_SESSION_KEYS_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>
#include <vector>

namespace pelorix {

// One connect's claim on the user record its session will use. Made after
// the vector is parsed and before the session is opened, it has an SNMPv3
// session discover the agent's engine at open (one exchange) instead of at
// its first request; a claim that is not bound removes, when it ends, any
// record for its user that the open created.
class SessionKeyClaim {
public:
    explicit SessionKeyClaim(netsnmp_session& parameters);
    ~SessionKeyClaim();
    SessionKeyClaim(const SessionKeyClaim&) = delete;
    SessionKeyClaim& operator=(const SessionKeyClaim&) = delete;

    // After the open: true when the session may be kept (it uses no user
    // record, or the record holds its keys), and the session is then a holder
    // of the record until release_session_keys. False when the record holds
    // other keys, or on memory exhaustion: the caller closes the session.
    bool bind(const void* handle, const netsnmp_session& opened);

private:
    std::string name_;  // empty: no USM user to look after
    std::vector<const struct usmUser*> before_;  // the user's records before the open
    bool failed_ = false;  // no memory to look after it: refuse
    bool bound_ = false;
};

// At disconnect, once the session is closed. A record that only this
// session held leaves the dependency's user list (its keys wiped at once;
// its memory goes to DeferredRelease).
void release_session_keys(const void* handle);

// Overwrites the key material (Ku) that the parser left in connect's own
// session record; the opened session keeps its own copy.
void wipe_session_keys(netsnmp_session& parameters);

}  // namespace pelorix

#endif
