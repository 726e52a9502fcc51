// The seven Pelorix exports: each a thin wrapper around one Net-SNMP step
// (socket layer, session, one synchronous exchange) on the caller's thread.
// Sessions use the dependency's single-session API, so an exchange touches
// only its own session. The one piece of state of our own is the table of
// open sessions under handles of our own, so that a handle that is not of an
// open session (closed before, or foreign) reaches nothing; calls on one
// session take turns, and disconnect closes it under none of them.
#include "snmp_access.h"
#include "handle_table.h"
#include "deferred_release.h"
#include "config_lines.h"
#include "oid_text.h"
#include "open_session.h"
#include "session_keys.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace pelorix {

namespace {

// Text the dependency allocated with malloc (the realloc form of its
// printers grows it with realloc).
struct FreeText {
    void operator()(u_char* text) const { free(text); }
};
using OwnedText = std::unique_ptr<u_char, FreeText>;

}  // namespace

bool format_binding(char* buffer, std::size_t length, const netsnmp_variable_list* binding) {
    // The printers' fixed form gives up once a piece outgrows their own
    // scratch space (the name's text has 512 bytes), however large the
    // caller's buffer: the full text is made first, then cut to the buffer.
    size_t textLength = 256;
    size_t outCount = 0;
    u_char* grown = static_cast<u_char*>(malloc(textLength));
    if (grown != nullptr) *grown = '\0';
    const int complete = grown != nullptr &&
        sprint_realloc_variable(&grown, &textLength, &outCount, 1, binding->name, binding->name_length,
                                binding);
    OwnedText text(grown);
    if (!complete) return false;
    if (length == 0) return true;
    const std::size_t kept = outCount < length ? outCount : length - 1;
    std::memcpy(buffer, text.get(), kept);
    buffer[kept] = '\0';
    return true;
}

namespace {

// Net-SNMP parses with the C library's getopt but only sets optind back to
// 1, which leaves getopt's position inside the previous vector: after a
// refused vector the next connect would read options from that old (maybe
// freed) string. optind 0 makes getopt (glibc and mingw-w64 alike) start
// afresh on this empty vector and drop that position.
void reset_option_parser() {
    char name[] = "pelorix";
    char* empty[] = {name, nullptr};
    optind = 0;
    (void)getopt(1, empty, "");
}

// The host's argument vector copied into storage of our own, for the parser
// to permute and to wipe credentials in (which it does only in its default
// mode, the one mode that also frees a -c given twice). The host's strings
// and pointers stay exactly as given. Lives for one connect on its thread;
// wiped when it goes, since it held credentials.
class ArgumentCopy {
public:
    // Throws std::bad_alloc.
    ArgumentCopy(int argc, char** argv) {
        for (int i = 0; i < argc; ++i) strings_.emplace_back(argv[i]);
        for (auto& s : strings_) pointers_.push_back(&s[0]);
        pointers_.push_back(nullptr);
    }
    ~ArgumentCopy() {
        for (auto& s : strings_) {
            volatile char* p = &s[0];
            for (std::size_t i = 0; i < s.size(); ++i) p[i] = '\0';
        }
    }
    ArgumentCopy(const ArgumentCopy&) = delete;
    ArgumentCopy& operator=(const ArgumentCopy&) = delete;

    int argc() const { return static_cast<int>(strings_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// -a and -x point the record at the dependency's own static protocol OIDs;
// a pass phrase without its protocol (-A without -a, -X without -x) gets an
// allocated copy of the default instead, which is the parser's to free.
bool is_static_auth_protocol(const oid* protocol, size_t length) {
    return sc_get_auth_oid(sc_get_authtype(protocol, static_cast<u_int>(length)), nullptr) == protocol;
}
bool is_static_priv_protocol(const oid* protocol, size_t length) {
    return sc_get_priv_oid(sc_get_privtype(protocol, static_cast<u_int>(length)), nullptr) == protocol;
}

// What the parser allocated into the record and snmp_sess_open duplicates:
// -c, -s, -e, -E, and the default protocols above.
void release_duplicated(netsnmp_session& record) {
    free(record.community);
    free(record.localname);
    free(record.securityEngineID);
    free(record.contextEngineID);
    if (record.securityAuthProto != nullptr &&
        !is_static_auth_protocol(record.securityAuthProto, record.securityAuthProtoLen))
        free(record.securityAuthProto);
    if (record.securityPrivProto != nullptr &&
        !is_static_priv_protocol(record.securityPrivProto, record.securityPrivProtoLen))
        free(record.securityPrivProto);
}

void free_transport_setting(void* setting, void*) {
    auto* entry = static_cast<netsnmp_transport_config*>(setting);
    free(entry->key);
    free(entry->value);
    free(entry);
}

// What the parser allocated and the opened session goes on pointing at
// (its copy of the record keeps these very pointers and never frees them):
// the -3k and -3K keys and the -T settings. They are released with the
// session, or at once when no session was opened.
void release_shared(netsnmp_session& record) {
    free(record.securityAuthLocalKey);
    free(record.securityPrivLocalKey);
    if (netsnmp_container* settings = record.transport_configuration) {
        CONTAINER_CLEAR(settings, free_transport_setting, nullptr);
        CONTAINER_FREE(settings);
    }
    record.securityAuthLocalKey = nullptr;
    record.securityPrivLocalKey = nullptr;
    record.transport_configuration = nullptr;
}

// -T settings need a transport that takes settings (none of the UDP and TCP
// ones do). The dependency refuses the session otherwise, but leaks the
// transport, socket included, that it made for the attempt; so the
// transport is tried here first, and closed again.
bool transport_takes_settings(const netsnmp_session& record) {
    const bool stream = (record.flags & SNMP_FLAGS_STREAM_SOCKET) != 0;
    netsnmp_transport* transport = netsnmp_tdomain_transport_full("snmp", record.peername, record.local_port,
                                                                  stream ? "tcp,tcp6" : "udp,udp6", nullptr);
    if (transport == nullptr) return false;
    const bool takes = transport->f_config != nullptr;
    if (transport->f_close != nullptr) transport->f_close(transport);
    netsnmp_transport_free(transport);
    return takes;
}

// The sessions this library opened and has not closed yet, each under a
// handle of its own (see HandleTable: the dependency's allocator may place a
// new session where a closed one was, and a stale handle must not reach it).
// The dependency lock serialises connect and disconnect on whatever host
// threads call them, and covers what those two share with the dependency:
// getopt's globals, its first-time initialisation (configuration, MIB
// loading) and its user and transport tables. A variable call never takes
// it: it looks its handle up in the table and waits only for its own
// session's turn, so a slow agent delays only the threads that wait for it.
struct OpenSessions {
    std::mutex dependencyLock;
    HandleTable<std::shared_ptr<OpenSession>> table;
};

OpenSessions& open_sessions() {
    static OpenSessions sessions;
    return sessions;
}

std::uintptr_t key_of(Pelorix_session* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// Where persistent state goes when the host names no place. The flags below
// keep the dependency's own state files away, but a libsnmp built with TLS
// (Debian's) makes and reads a certificate index under this directory at
// start-up whatever they say; with an empty name that is /cert_indexes. On
// Linux the null device is a place under which nothing can be made or read;
// the Windows build has no TLS, and there the empty name holds.
#ifdef _WIN32
constexpr const char* kNoPersistentDirectory = "";
#else
constexpr const char* kNoPersistentDirectory = "/dev/null";
#endif

// Configuration, MIB and persistent files are read and written only where
// the host names a place, through the variables Net-SNMP documents
// (SNMPCONFPATH, MIBDIRS, SNMP_PERSISTENT_DIR) or -M: a library inside other
// programs must not pick up files from default places that someone else
// could have made. Must run before the first parse, which initialises the
// dependency.
void keep_to_named_places() {
    if (netsnmp_getenv("SNMPCONFPATH") == nullptr) set_configuration_directory("");
    if (netsnmp_getenv("MIBDIRS") == nullptr) netsnmp_set_mib_directory("");
    // Nor any default list of modules, which would then only be reported
    // missing one by one (Debian's own snmp.conf empties it the same way).
    if (netsnmp_getenv("MIBS") == nullptr) {
        char noModules[] = "mibs " ENV_SEPARATOR;
        netsnmp_config_remember(noModules);
    }
    if (netsnmp_getenv("SNMP_PERSISTENT_DIR") == nullptr) {
        set_persistent_directory(kNoPersistentDirectory);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    }
}

// Closes a session with what it shares with its parsed record.
int close_session(void* session) {
    netsnmp_session shared = {};
    if (netsnmp_session* record = snmp_sess_session(session)) {
        shared.securityAuthLocalKey = record->securityAuthLocalKey;
        shared.securityPrivLocalKey = record->securityPrivLocalKey;
        shared.transport_configuration = record->transport_configuration;
    }
    const int closed = snmp_sess_close(session);
    release_shared(shared);
    return closed;
}

// Parses the vector into the record: false when the parser refuses it. The
// configuration lines it remembered are applied and forgotten at once.
bool parse(ArgumentCopy& args, netsnmp_session& parameters) {
    reset_option_parser();
    const int parsed = snmp_parse_args(args.argc(), args.argv(), &parameters, nullptr, nullptr);
    ConfigLines::apply_remembered();
    return parsed >= 0;
}

// Parses the vector, opens its session and adds it to the open ones under a
// new handle. Null when the parser, the transport or the dependency refuses
// it, or when its SNMPv3 keys differ from those of a user record another
// session holds (it would sign and encrypt with those). The caller holds the
// dependency lock.
Pelorix_session* open_session(int argc, char** argv, OpenSessions& sessions) {
    static bool placesSet = false;
    if (!placesSet) {
        keep_to_named_places();
        placesSet = true;
    }
    const ConfigLines lines(argc, argv);
    if (lines.sets_credentials()) return nullptr;
    if (lines.may_carry()) {
        // Once beforehand, so that the vector's own lines are in force while
        // its session's defaults are worked out.
        ArgumentCopy first(argc, argv);
        netsnmp_session scratch = {};
        (void)parse(first, scratch);
        release_duplicated(scratch);
        release_shared(scratch);
        wipe_session_keys(scratch);
    }
    ArgumentCopy args(argc, argv);
    netsnmp_session parameters = {};
    const bool parsed = parse(args, parameters);
    prepare_session_keys(parameters);
    const bool openable =
        parsed && (parameters.transport_configuration == nullptr || transport_takes_settings(parameters));
    void* opened = openable ? snmp_sess_open(&parameters) : nullptr;
    release_duplicated(parameters);
    wipe_session_keys(parameters);
    if (opened == nullptr) {
        release_shared(parameters);
        return nullptr;
    }
    const netsnmp_session* record = snmp_sess_session(opened);
    const bool claimed = record != nullptr && claim_session_keys(opened, *record);
    std::uintptr_t handle = 0;
    if (claimed) {
        try {
            // Watched before any call can begin on it.
            const auto entry = std::make_shared<OpenSession>(opened);
            if (deferred_release().watch(entry->stamp())) {
                handle = sessions.table.add(entry);
                if (handle == 0) deferred_release().unwatch(entry->stamp());
            }
        } catch (const std::bad_alloc&) {}
    }
    if (handle == 0) {
        close_session(opened);
        if (claimed) release_session_keys(opened);
        return nullptr;
    }
    return reinterpret_cast<Pelorix_session*>(handle);
}

// Runs a variable call's body on the dependency's session behind the host's
// handle, in the session's turn; PELORIX_NO_SESSION for a null handle, one
// that is not of an open session, or one that is closed before its turn.
template <typename Body>
int on_session(Pelorix_session* handle, Body body) {
    if (handle == nullptr) return PELORIX_NO_SESSION;
    const std::shared_ptr<OpenSession> session = open_sessions().table.find(key_of(handle));
    if (!session) return PELORIX_NO_SESSION;
    const OpenSession::Turn turn(*session);
    if (turn.native() == nullptr) return PELORIX_NO_SESSION;
    return body(turn.native());
}

// The response of one exchange, freed at scope end.
struct FreePdu {
    void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using Response = std::unique_ptr<netsnmp_pdu, FreePdu>;

// What one exchange brought back: the response (null when none came), and
// whether it was answered without error-status.
struct Answer {
    bool ok;
    Response response;
};

// A request being built. It releases the PDU itself unless the PDU was
// handed to an exchange. Used on the calling thread only.
class Request {
public:
    explicit Request(int command)
        : pdu_(snmp_pdu_create(command)) {}
    ~Request() {
        if (pdu_ != nullptr) snmp_free_pdu(pdu_);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // False when the dependency could not make the PDU (memory exhausted).
    bool made() const { return pdu_ != nullptr; }

    // Appends a null-valued binding for the OID text: PELORIX_OK,
    // PELORIX_BAD_OID, or PELORIX_FAILED when the binding could not be
    // allocated (the request then must not go out, or the answer's bindings
    // would no longer line up with the caller's buffers).
    [[nodiscard]] int add_null(const char* oidText) {
        oid name[kOidCapacity];
        size_t nameLength = kOidCapacity;
        if (!parse_oid_text(oidText, name, &nameLength)) return PELORIX_BAD_OID;
        return snmp_add_null_var(pdu_, name, nameLength) != nullptr ? PELORIX_OK : PELORIX_FAILED;
    }

    // Appends a binding with the value text converted to the type letter:
    // true when it parsed and was added. A null value text is refused (a
    // null object takes none: it gets an empty one).
    [[nodiscard]] bool add_typed(const char* oidText, char type, const char* value) {
        oid name[kOidCapacity];
        size_t nameLength = kOidCapacity;
        if (value == nullptr && type == 'n') value = "";
        return value != nullptr && parse_oid_text(oidText, name, &nameLength) &&
            snmp_add_var(pdu_, name, nameLength, type, value) == 0;
    }

    // Sends the request on its own session and waits for the answer; the
    // PDU is the dependency's from here on.
    [[nodiscard]] Answer exchange(void* session) {
        netsnmp_pdu* request = pdu_;
        pdu_ = nullptr;
        netsnmp_pdu* answered = nullptr;
        const int status = snmp_sess_synch_response(session, request, &answered);
        Response response(answered);
        const bool ok = status == STAT_SUCCESS && response && response->errstat == SNMP_ERR_NOERROR;
        return {ok, std::move(response)};
    }

private:
    netsnmp_pdu* pdu_;
};

// get and set format the first binding; any further binding is one the
// protocol does not provide for, reported like the surplus of a gets.
int format_single(const netsnmp_pdu* response, char* buffer, std::size_t length) {
    const netsnmp_variable_list* first = response->variables;
    if (first == nullptr) return PELORIX_OK;
    if (!format_binding(buffer, length, first)) return PELORIX_FAILED;
    return first->next_variable == nullptr ? PELORIX_OK : PELORIX_SURPLUS_BINDINGS;
}

// The exchange of get and set: one binding out, the first binding back.
int exchange_single(void* session, Request& request, char* buffer, std::size_t length) {
    const Answer answer = request.exchange(session);
    return answer.ok ? format_single(answer.response.get(), buffer, length) : PELORIX_FAILED;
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
    {
        std::lock_guard<std::mutex> guard(open_sessions().dependencyLock);
        deferred_release().release_all();
    }
#ifdef _WIN32
    winsock_cleanup();
#endif
}

PELORIX_API Pelorix_session* PELORIX_CALL Pelorix_connect(int argc, char** argv) {
    // Without a vector the parser would read past it (argv[1] with a count
    // of 0) and could open a session to whatever lies there.
    if (argc < 1 || argv == nullptr) return nullptr;
    for (int i = 0; i < argc; ++i)
        if (argv[i] == nullptr) return nullptr;
    try {
        OpenSessions& sessions = open_sessions();
        std::lock_guard<std::mutex> guard(sessions.dependencyLock);
        Pelorix_session* opened = open_session(argc, argv, sessions);
        deferred_release().reclaim();
        return opened;
    } catch (const std::bad_alloc&) { return nullptr; }
}

PELORIX_API int PELORIX_CALL Pelorix_disconnect(Pelorix_session* session) {
    // The handle is looked up, never read: one test on every platform, and
    // no readability probe (which would also trip a guard page of the host's).
    if (session == nullptr) return 1;
    OpenSessions& sessions = open_sessions();
    // Closed before, never ours or unreadable: nothing of ours to close.
    const std::shared_ptr<OpenSession> entry = sessions.table.remove(key_of(session));
    if (!entry) return PELORIX_NO_SESSION;
    // New calls find the handle gone; wait for the one inside an exchange.
    void* native = entry->close();
    std::lock_guard<std::mutex> guard(sessions.dependencyLock);
    const int closed = close_session(native);
    release_session_keys(native);
    deferred_release().unwatch(entry->stamp());
    deferred_release().reclaim();
    return closed;
}

PELORIX_API int PELORIX_CALL Pelorix_get(Pelorix_session* session, const char* oidText, char* buffer,
                                         size_t length) {
    return on_session(session, [&](void* native) -> int {
        if (oidText == nullptr) return PELORIX_BAD_OID;
        if (buffer == nullptr && length != 0) return PELORIX_FAILED;
        Request request(kGetRequest);
        if (!request.made()) return PELORIX_FAILED;
        if (const int added = request.add_null(oidText); added != PELORIX_OK) return added;
        return exchange_single(native, request, buffer, length);
    });
}

PELORIX_API int PELORIX_CALL Pelorix_gets(Pelorix_session* session, int count, const char* const* oidTexts,
                                          char** buffers, size_t length) {
    return on_session(session, [&](void* native) -> int {
        if (count > 0 && oidTexts == nullptr) return PELORIX_BAD_OID;
        if (count > 0 && buffers == nullptr) return PELORIX_FAILED;
        for (int i = 0; i < count; ++i)
            if (buffers[i] == nullptr && length != 0) return PELORIX_FAILED;
        Request request(kGetRequest);
        if (!request.made()) return PELORIX_FAILED;
        for (int i = 0; i < count; ++i)
            if (const int added = request.add_null(oidTexts[i]); added != PELORIX_OK) return added;

        const Answer answer = request.exchange(native);
        if (!answer.ok) return PELORIX_FAILED;
        int position = 0;
        for (const netsnmp_variable_list* binding = answer.response->variables; binding != nullptr;
             binding = binding->next_variable) {
            if (position >= count) return PELORIX_SURPLUS_BINDINGS;
            if (!format_binding(buffers[position], length, binding)) return PELORIX_FAILED;
            ++position;
        }
        return PELORIX_OK;
    });
}

PELORIX_API int PELORIX_CALL Pelorix_set(Pelorix_session* session, const char* oidText, const char* value,
                                         char type, char* buffer, size_t length) {
    return on_session(session, [&](void* native) -> int {
        if (buffer == nullptr && length != 0) return PELORIX_FAILED;
        Request request(kSetRequest);
        if (!request.made() || !request.add_typed(oidText, type, value)) return PELORIX_FAILED;
        return exchange_single(native, request, buffer, length);
    });
}

}  // extern "C"
