// The seven Pelorix exports: each a thin wrapper around one Net-SNMP step
// (socket layer, session, one synchronous exchange) on the caller's thread.
// Sessions use the dependency's single-session API, so an exchange touches
// only its own session; the one piece of state of our own is the set of
// open sessions, which lets a disconnect tell a session from anything else.
#include "snmp_access.h"
#include "session_keys.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace pelorix {

void format_binding(char *buffer, std::size_t length, const netsnmp_variable_list *binding) {
    u_char *text = reinterpret_cast<u_char *>(buffer);
    size_t textLength = length;
    size_t outCount = 0;
    const int fitted = sprint_realloc_variable(&text, &textLength, &outCount, 0, binding->name,
                                               binding->name_length, binding);
    // Text that does not fit is left unterminated by Net-SNMP (or not written
    // at all); the host is promised NUL-terminated text, so the part that
    // fitted is terminated inside the buffer. The result code stays as it is.
    if (!fitted && length > 0) buffer[outCount < length ? outCount : length - 1] = '\0';
}

namespace {

// Net-SNMP parses with the C library's getopt but only sets optind back to
// 1, which leaves getopt's position inside the previous vector: after a
// refused vector the next connect would read options from that old (maybe
// freed) string. optind 0 makes getopt (glibc and mingw-w64 alike) start
// afresh on this empty vector and drop that position.
void reset_option_parser() {
    char name[] = "pelorix";
    char *empty[] = {name, nullptr};
    optind = 0;
    (void)getopt(1, empty, "");
}

// The sessions this library opened and has not closed yet, and the lock that
// serialises connect and disconnect on whatever host threads call them. The
// lock also covers what those two share with the dependency: getopt's
// globals, its first-time initialisation (configuration, MIB loading) and its
// user and transport tables. Exchanges never take it, so a slow agent delays
// only the thread that waits for it.
class OpenSessions {
public:
    std::mutex &lock() { return lock_; }
    // Callers hold lock(). add answers false when memory ran out.
    bool add(void *session) {
        try {
            sessions_.insert(session);
            return true;
        } catch (const std::bad_alloc &) {
            return false;
        }
    }
    bool remove(void *session) { return sessions_.erase(session) != 0; }

private:
    std::mutex lock_;
    std::unordered_set<void *> sessions_;
};

OpenSessions &open_sessions() {
    static OpenSessions sessions;
    return sessions;
}

// The handle is the dependency's opaque single-session pointer.
void *native(Pelorix_session *session) { return session; }

// One synchronous exchange on this session alone. Returns the response
// through `response` (null when none came back) and whether it was
// answered without error-status.
bool exchange(void *session, netsnmp_pdu *request, netsnmp_pdu **response) {
    *response = nullptr;
    const int status = snmp_sess_synch_response(session, request, response);
    return status == STAT_SUCCESS && *response != nullptr && (*response)->errstat == SNMP_ERR_NOERROR;
}

// get and set format the first binding; any further binding is one the
// protocol does not provide for, reported like the surplus of a gets.
int format_single(const netsnmp_pdu *response, char *buffer, std::size_t length) {
    const netsnmp_variable_list *first = response->variables;
    if (first == nullptr) return PELORIX_OK;
    format_binding(buffer, length, first);
    return first->next_variable == nullptr ? PELORIX_OK : PELORIX_SURPLUS_BINDINGS;
}

// The exchange of get and set: one binding out, the first binding back.
// The request is the dependency's from here on; the response is freed.
int exchange_single(void *session, netsnmp_pdu *request, char *buffer, std::size_t length) {
    netsnmp_pdu *response;
    const int result = exchange(session, request, &response) ? format_single(response, buffer, length)
                                                             : PELORIX_FAILED;
    if (response != nullptr) snmp_free_pdu(response);
    return result;
}

}  // namespace
}  // namespace pelorix

using namespace pelorix;

extern "C" {

PELORIX_API int PELORIX_CALL Pelorix_startup(void) {
#ifdef _WIN32
    // This Net-SNMP release answers null when Winsock started and a message
    // otherwise; the host's contract is non-zero when ready.
    return winsock_startup() == nullptr ? 1 : 0;
#else
    return 1;
#endif
}

PELORIX_API void PELORIX_CALL Pelorix_shutdown(void) {
    free_retired_session_keys();
#ifdef _WIN32
    winsock_cleanup();
#endif
}

PELORIX_API Pelorix_session *PELORIX_CALL Pelorix_connect(int argc, char **argv) {
    OpenSessions &sessions = open_sessions();
    std::lock_guard<std::mutex> guard(sessions.lock());
    netsnmp_session parameters = {};
    reset_option_parser();
    // NOZERO: the plain parser wipes -c/-A/-X in place, which crashes a host
    // passing literals and destroys credentials it keeps for later connects.
    const int parsed =
        netsnmp_parse_args(argc, argv, &parameters, nullptr, nullptr, NETSNMP_PARSE_ARGS_NOZERO);
    SessionKeyClaim keys(parameters);
    void *opened = parsed < 0 ? nullptr : snmp_sess_open(&parameters);
    // The parser duplicates the community (-c) and the local address (-s)
    // into the record; snmp_sess_open keeps copies of its own, so without
    // this every connect would leak them.
    free(parameters.community);
    free(parameters.localname);
    wipe_session_keys(parameters);
    if (opened == nullptr) return nullptr;
    const netsnmp_session *record = snmp_sess_session(opened);
    // An SNMPv3 session whose user record holds another session's keys would
    // sign and encrypt with those: it is refused instead.
    if (record == nullptr || !sessions.add(opened) || !keys.bind(opened, *record)) {
        sessions.remove(opened);
        snmp_sess_close(opened);
        return nullptr;
    }
    return static_cast<Pelorix_session *>(opened);
}

PELORIX_API int PELORIX_CALL Pelorix_disconnect(Pelorix_session *session) {
#ifdef _WIN32
    if (const BOOL unreadable = IsBadReadPtr(session, 4)) return unreadable;
#else
    // No readability probe here: only the null handle is recognised.
    if (session == nullptr) return 1;
#endif
    OpenSessions &sessions = open_sessions();
    std::lock_guard<std::mutex> guard(sessions.lock());
    // Closed before, or never ours: closing it would free what we do not own.
    if (!sessions.remove(session)) return PELORIX_NO_SESSION;
    const int closed = snmp_sess_close(native(session));
    release_session_keys(session);
    return closed;
}

PELORIX_API int PELORIX_CALL Pelorix_get(Pelorix_session *session, const char *oidText, char *buffer,
                                         size_t length) {
    if (session == nullptr) return PELORIX_NO_SESSION;
    netsnmp_pdu *request = snmp_pdu_create(kGetRequest);
    oid name[kOidCapacity];
    size_t nameLength = kOidCapacity;
    if (snmp_parse_oid(oidText, name, &nameLength) == nullptr) {
        snmp_free_pdu(request);
        return PELORIX_BAD_OID;
    }
    snmp_add_null_var(request, name, nameLength);

    return exchange_single(native(session), request, buffer, length);
}

PELORIX_API int PELORIX_CALL Pelorix_gets(Pelorix_session *session, int count, const char *const *oidTexts,
                                          char **buffers, size_t length) {
    if (session == nullptr) return PELORIX_NO_SESSION;
    netsnmp_pdu *request = snmp_pdu_create(kGetRequest);
    oid name[kOidCapacity];
    for (int i = 0; i < count; ++i) {
        size_t nameLength = kOidCapacity;
        if (snmp_parse_oid(oidTexts[i], name, &nameLength) == nullptr) {
            snmp_free_pdu(request);
            return PELORIX_BAD_OID;
        }
        snmp_add_null_var(request, name, nameLength);
    }

    netsnmp_pdu *response;
    int result = PELORIX_FAILED;
    if (exchange(native(session), request, &response)) {
        result = PELORIX_OK;
        int position = 0;
        for (const netsnmp_variable_list *binding = response->variables; binding != nullptr;
             binding = binding->next_variable) {
            if (position >= count) {
                result = PELORIX_SURPLUS_BINDINGS;
                break;
            }
            format_binding(buffers[position], length, binding);
            ++position;
        }
    }
    if (response != nullptr) snmp_free_pdu(response);
    return result;
}

PELORIX_API int PELORIX_CALL Pelorix_set(Pelorix_session *session, const char *oidText, const char *value,
                                         char type, char *buffer, size_t length) {
    if (session == nullptr) return PELORIX_NO_SESSION;
    netsnmp_pdu *request = snmp_pdu_create(kSetRequest);
    oid name[kOidCapacity];
    size_t nameLength = kOidCapacity;
    if (snmp_parse_oid(oidText, name, &nameLength) == nullptr ||
        snmp_add_var(request, name, nameLength, type, value) != 0) {
        snmp_free_pdu(request);
        return PELORIX_FAILED;
    }

    return exchange_single(native(session), request, buffer, length);
}

}  // extern "C"
