/*
 * pelorix.h: public interface of Pelorix, a thin SNMP client library over
 * Net-SNMP. Usable from C and C++.
 *
 * Seven plain functions, all cdecl, exported by their undecorated names
 * (Windows ordinals 1..7 in alphabetical order). Each value comes back as
 * NUL-terminated 8-bit text in a buffer the caller owns; each outcome as a
 * small integer code. The library's own state is the table of the sessions
 * it has open; the sessions themselves, the socket layer and MIB data belong
 * to Net-SNMP.
 *
 * Calling order: Pelorix_startup once before the first Pelorix_connect; any
 * number of Pelorix_get / Pelorix_gets / Pelorix_set on a handle;
 * Pelorix_disconnect for each handle; Pelorix_shutdown after the last
 * disconnect. Every variable call blocks the calling thread for one
 * request/response exchange, at most for the time-out and retries given to
 * Pelorix_connect (-t, -r).
 *
 * Threads:
 *  - One session per thread is the intended use: threads that each hold
 *    their own sessions make their calls at the same time, and a session
 *    whose agent is silent delays only the thread waiting on it.
 *  - A session may be shared among threads. It serves one call at a time:
 *    calls made on it at once take turns (each waits for the calls before
 *    it, at most their time-outs), and each gets the answer to its own
 *    request.
 *  - Pelorix_disconnect may be called while another thread is inside a call
 *    on the same session: that call finishes (or fails with PELORIX_FAILED
 *    at its time-out) before the session is closed, and disconnect waits for
 *    it. Calls waiting for their turn on that session, and every call on the
 *    handle afterwards, give PELORIX_NO_SESSION without an exchange.
 *  - Pelorix_connect and Pelorix_disconnect may be called from any thread;
 *    the library serialises them against each other (never against the
 *    variable calls of other sessions), since Net-SNMP's option parser,
 *    initialisation, MIB loading and SNMPv3 user records are process-wide.
 *    So a connect may wait for another thread's connect, which for SNMPv3
 *    includes its engine discovery (at most that vector's -t and -r).
 *  - Pelorix_startup and Pelorix_shutdown are not calls of a session: make
 *    them while no other Pelorix call runs.
 *  - Some connect options change process-wide settings; see Pelorix_connect.
 *
 * Files: the library reads Net-SNMP configuration files only from the
 * directories the host names in SNMPCONFPATH, and reads and writes
 * persistent state only in the directory named in SNMP_PERSISTENT_DIR (as
 * Net-SNMP documents them; on Windows Net-SNMP also looks these names up
 * as values of the registry key SOFTWARE\Net-SNMP, under HKEY_CURRENT_USER
 * and then HKEY_LOCAL_MACHINE, unless SNMP_IGNORE_WINDOWS_REGISTRY is set).
 * Where the host names none, no file at all is read or written: there are
 * no default places ($HOME/.snmp, /etc/snmp, /usr/share/snmp, /var/net-snmp
 * and the like are not used). MIB files are read only from the directories
 * named in MIBDIRS or by -M. The variables are read once, at the first
 * Pelorix_connect of a process.
 */
#ifndef PELORIX_H
#define PELORIX_H

#include <stddef.h>

#if defined(_WIN32)
#  define PELORIX_CALL __cdecl
#  if defined(PELORIX_BUILDING)
#    define PELORIX_API __declspec(dllexport)
#  else
#    define PELORIX_API __declspec(dllimport)
#  endif
#else
#  define PELORIX_CALL
#  if defined(PELORIX_BUILDING)
#    define PELORIX_API __attribute__((visibility("default")))
#  else
#    define PELORIX_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of Pelorix_get, Pelorix_gets and Pelorix_set. */
enum {
    /* Success. */
    PELORIX_OK = 0,
    /* The answer carried more bindings than were asked for. Pelorix_gets has
     * written the first `count` bindings to its buffers; Pelorix_get and
     * Pelorix_set have written the first binding to their buffer. */
    PELORIX_SURPLUS_BINDINGS = -2,
    /* The exchange failed (no answer within the session's time-out and
     * retries, or any other transport failure), or the agent answered with a
     * non-zero error-status; no buffer was written. Also when memory ran out
     * for the request or a binding (nothing was sent) or for an answer's text
     * (Pelorix_gets may then have written the buffers before it). For
     * Pelorix_set also: the OID text did not parse, or the type letter /
     * value text was refused. */
    PELORIX_FAILED = -128,
    /* Pelorix_get / Pelorix_gets: an OID text did not parse; nothing sent. */
    PELORIX_BAD_OID = -131,
    /* The session handle is null, or not of an open session (disconnected
     * before, or never returned by Pelorix_connect); nothing was done, no
     * buffer touched. */
    PELORIX_NO_SESSION = -256
};

/* Opaque: a handle of this library's for one open session. A handle is
 * never null and never that of another session still open; the handle of a
 * closed session comes back at the earliest 2^28 connects later in a 32-bit
 * process (the handles have gone round once), never in practice in a 64-bit
 * one. Null means no session. */
typedef struct Pelorix_session Pelorix_session;

/*
 * Starts the socket layer. Non-zero when it is ready, zero when it could not
 * be started. On platforms that need no start-up (Linux) it does nothing and
 * returns non-zero.
 */
PELORIX_API int PELORIX_CALL Pelorix_startup(void);

/*
 * Stops the socket layer (nothing to do on Linux). SNMPv3 user records that
 * disconnects took out of use (their keys wiped then) are freed as soon as
 * no call still in flight on another thread can reach them; shutdown frees
 * any that were still held.
 */
PELORIX_API void PELORIX_CALL Pelorix_shutdown(void);

/*
 * Opens a session from a command-line style argument vector, as a program's
 * main receives it: argv[0] is a program name, then Net-SNMP's common options
 * (-v 1|2c|3, -c COMMUNITY, -u/-l/-a/-A/-x/-X for SNMPv3, -t SECONDS,
 * -r RETRIES, -O/-I/-D output and debug options, ...) and the agent
 * ("127.0.0.1:1161", "udp:host:port"). Arguments after the agent are ignored.
 * Returns the session handle, or null when the arguments are refused or the
 * session cannot be opened.
 *
 * SNMPv3 (-v3, user-based security): the connect discovers the agent's
 * engine (one exchange within -t/-r, without credentials), whether the vector
 * or the configuration (snmp.conf, -Y) names the user, so an agent that does
 * not answer gives null; no variable call ever discovers it later.
 * Credentials are checked by the agent on each request: a wrong
 * authentication pass phrase or protocol, an unknown user or a security level
 * the user lacks gives PELORIX_FAILED at once, a wrong privacy pass phrase
 * gives PELORIX_FAILED once the time-out and retries are spent (the agent
 * drops what it cannot decrypt). Each session signs and encrypts with its own
 * keys: those of its vector, and where the vector names none, those of the
 * configuration's defaults (a default pass phrase or master key; a default
 * localized key, defAuthLocalizedKey or defPrivLocalizedKey, fits one engine
 * only and is not used). A level that needs a key the session has none of
 * gives null. Net-SNMP holds one key set per user and agent engine, so while
 * a session is open, a connect for the same user at the same agent whose keys
 * differ in a part both levels use (authentication protocol and key from
 * authNoPriv on, privacy protocol and key for authPriv) gives null, and the
 * open session is untouched; otherwise the two share the key set, which then
 * holds the keys of the higher level (a session without authentication
 * beside one with a key, say). A disconnected session's keys leave the key
 * set at once, also while other sessions of that user stay open; a refused
 * connect's keys never enter it.
 *
 * SNMPv3 agent restarts: Net-SNMP keeps the boot count and time of each agent
 * engine it has talked to and drops answers that look older (replay
 * protection). An agent that comes back under the same engine ID with fewer
 * boots (reinstalled, or its persistent state wiped) is not believed while any
 * session of the process uses that engine: every call to it, on sessions open
 * before and on new connects alike, gives PELORIX_FAILED once the time-out
 * and retries are spent. To recover, disconnect every session to that engine,
 * then connect again: once no session uses an engine, the library forgets its
 * boots and time, and the next connect learns them afresh, as a new process
 * would.
 *
 * argv is only read: the library parses a copy of its own (wiped
 * afterwards), so the strings and the order of the pointers stay as the host
 * gave them, and literals and stored credentials (-c, -A, -X) may be passed
 * and reused. A count below 1, a null argv, or a null among the first argc
 * pointers gives null, and nothing past argv[argc - 1] is ever read. Put
 * every option before the agent: whether an option after it is still read
 * is the C library's choice (glibc reads it, mingw-w64's getopt stops at the
 * agent).
 * The first call in a process initialises Net-SNMP (loads MIBs) and is slow.
 *
 * Process-wide options: -O (value text output), -I (OID input), -D and -d
 * (debug output and packet dumps), -m, -M and -P (MIB loading), -L
 * (logging) and -Y (configuration lines) do not belong to the session being
 * opened: they change Net-SNMP's settings for the whole process, so every
 * open session, and every later one, sees them from then on, also after
 * the session that named them is closed. -Y lines (and --token=value) are
 * applied on every connect, the first or a later one, before its session's
 * defaults are worked out, and are not kept once applied. A -Y line that sets
 * a default pass phrase or key (defPassphrase, defAuthPassphrase,
 * defPrivPassphrase, defAuthMasterKey, defPrivMasterKey, defAuthLocalizedKey,
 * defPrivLocalizedKey) is refused, and the connect gives null: it would sign
 * later sessions that never named it; give keys with -A, -X and -3 instead.
 * So is a -Y line that sets a user's keys (userSetAuthPass, userSetPrivPass,
 * userSetAuthKey, userSetPrivKey, userSetAuthLocalKey, userSetPrivLocalKey):
 * it would replace the keys that open sessions of that user sign with.
 * Some -O letters toggle a setting
 * (-Oq, -Ov, -Ot, -Oe, -Ob, -OU, -OX, -OE, -OT), so naming one on a second
 * connect turns it back off. A connect that changes them while another
 * thread formats a value may give that value either form: name them on
 * the first connect, before other threads make calls. All other options
 * (-v, -c, -u, -l, -a, -A, -x, -X, -e, -E, -n, -t, -r, -s, -S, ...) belong
 * to the new session alone.
 */
PELORIX_API Pelorix_session *PELORIX_CALL Pelorix_connect(int argc, char **argv);

/*
 * Closes a session. A null handle gives 1 and closes nothing. Any other
 * handle that is not an open session of this library (closed before, never
 * returned by Pelorix_connect, unreadable memory) gives PELORIX_NO_SESSION
 * and closes nothing; the handle is only compared, never read. Otherwise it
 * returns Net-SNMP's close result (1 when closed). Alike on every platform.
 * A call on the session inside its exchange on another thread ends first
 * (disconnect waits for it, at most that call's time-out and retries).
 * The handle is not used again afterwards.
 */
PELORIX_API int PELORIX_CALL Pelorix_disconnect(Pelorix_session *session);

/*
 * Value text, for all three variable calls: the binding as Net-SNMP prints
 * it, e.g. "iso.3.6.1.2.1.1.5.0 = STRING: \"name\"", shaped by the -O options
 * given to Pelorix_connect. It is written into `buffer`, never past
 * `length` bytes (a length of 0 writes nothing). Truncation is not signalled:
 * a text that does not fit still gives PELORIX_OK; the buffer then holds as
 * much of the beginning of the full text as fits, NUL-terminated within the
 * length (for a length of 1 or more). Texts of any length are made whole
 * first, so a long name or value is never cut short of the buffer's length.
 *
 * What follows " = " for each type, with no -O options (numbers shown for
 * example values):
 *   INTEGER            INTEGER: -7
 *   OCTET STRING       STRING: "text"   (not printable: Hex-STRING: 00 FF 10 )
 *   Counter32          Counter32: 4294967295
 *   Counter64          Counter64: 1099511627781
 *   Gauge32            Gauge32: 7
 *   TimeTicks          Timeticks: (123456) 0:20:34.56
 *   IpAddress          IpAddress: 192.0.2.1
 *   OBJECT IDENTIFIER  OID: iso.3.6.1.2.1.1
 *   Opaque             OPAQUE: 01 02 03         (hex bytes, each followed by a space)
 *   NULL               NULL
 *   noSuchObject       No Such Object available on this agent at this OID
 *   noSuchInstance     No Such Instance currently exists at this OID
 *   endOfMibView       No more variables left in this MIB View (It is past the end of the MIB tree)
 * The three exceptions (SNMPv2c and v3) come with PELORIX_OK.
 */

/*
 * Pointers, for all three variable calls: each gets a defined answer, never
 * a crash. A null OID text (for Pelorix_gets also a null array, or a null
 * among its first `count` texts) gives PELORIX_BAD_OID from the reads and
 * PELORIX_FAILED from Pelorix_set; a null buffer with a length above 0 (for
 * Pelorix_gets a null among its first `count` buffers), a null array of
 * buffers for a count above 0 (whatever the length), and a null value text
 * of Pelorix_set (for any type but 'n', which takes none) give
 * PELORIX_FAILED. Nothing is sent then, and no buffer is written. A null
 * buffer with a length of 0 is never written and is fine.
 *
 * OID texts: a numeric sub-identifier above 4294967295, the largest SNMP
 * carries, is refused like any text that does not parse (PELORIX_BAD_OID from
 * the reads, PELORIX_FAILED from Pelorix_set), on every platform.
 */

/*
 * Reads one variable (GetRequest). OID text in any form Net-SNMP's
 * snmp_parse_oid accepts (numeric always; names need MIBs), at most 128
 * sub-identifiers. Codes: PELORIX_OK (buffer holds the first binding, or is
 * untouched if the answer had none; an SNMPv2c exception such as
 * noSuchObject is a success with its text), PELORIX_SURPLUS_BINDINGS (more
 * than one binding came back; the first is in the buffer), PELORIX_FAILED,
 * PELORIX_BAD_OID, PELORIX_NO_SESSION.
 */
PELORIX_API int PELORIX_CALL Pelorix_get(Pelorix_session *session, const char *oid,
                                         char *buffer, size_t length);

/*
 * Reads `count` variables in one GetRequest. Binding i of the answer goes to
 * buffers[i] (matched by position, not by OID), each buffer `length` bytes.
 * A count of 0 or less sends a request without bindings and reads neither
 * array. Codes: PELORIX_OK (when fewer bindings came back, the remaining
 * buffers are untouched), PELORIX_SURPLUS_BINDINGS (the first `count` were
 * written), PELORIX_FAILED (no buffer written), PELORIX_BAD_OID (nothing
 * sent), PELORIX_NO_SESSION.
 */
PELORIX_API int PELORIX_CALL Pelorix_gets(Pelorix_session *session, int count,
                                          const char *const *oids, char **buffers,
                                          size_t length);

/*
 * Writes one variable (SetRequest). `type` and `value` go to Net-SNMP's
 * snmp_add_var unchanged: i INTEGER, u UNSIGNED, s STRING, x HEX STRING,
 * d DECIMAL STRING, n NULLOBJ, o OBJID, t TIMETICKS, a IPADDRESS, b BITS,
 * '=' type from the MIB. On success the buffer holds the value as the agent
 * reports it after the write. Codes: PELORIX_OK (buffer untouched if the
 * answer had no binding), PELORIX_SURPLUS_BINDINGS (more than one binding
 * came back; the first is in the buffer), PELORIX_FAILED (also for an OID
 * that does not parse and a refused type letter or value text),
 * PELORIX_NO_SESSION.
 */
PELORIX_API int PELORIX_CALL Pelorix_set(Pelorix_session *session, const char *oid,
                                         const char *value, char type, char *buffer,
                                         size_t length);

#ifdef __cplusplus
}
#endif

#endif /* PELORIX_H */
