// Latency of Pelorix against the same exchanges made directly with Net-SNMP,
// against a loopback agent: pelorix_bench AGENT [ROUNDS] (e.g. 127.0.0.1:1161).
// The agent must serve v2c community "public" with sysDescr, sysObjectID,
// sysUpTime, and the SNMPv3 user pxpriv (SHA-256/AES) whose pass phrases are
// in PELORIX_DEMO_AUTH_PASS and PELORIX_DEMO_PRIV_PASS (run.sh sets them from
// the demo settings). Prints one table; runs natively and under Wine.
#include "pelorix.h"

#include "demo_pass_phrases.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
// POSIX leaves the declaration of environ to the program; posix_spawnp below passes it on so that
// the child gets this process's environment.
extern char** environ;
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
// Each text buffer has exactly this many bytes, and the same figure is passed to Pelorix_get and
// Pelorix_gets as the room, so the two must change together.
constexpr std::size_t kText = 1024;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A writable, null-terminated argv made from strings. The pointers lead into the object's own
// strings, so those must not be altered after construction, and a copied Args would still point
// into its source.
struct Args {
    explicit Args(std::vector<std::string> s)
        : strings(std::move(s)) {
        for (auto& t : strings) pointers.push_back(&t[0]);
        // Nine strings give ten pointers, the last one null as in main's argv; argc() takes that
        // one off again and returns 9.
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(pointers.size()) - 1; }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

// Median over rounds of the mean time per operation within a round.
double per_op(int rounds, int opsPerRound, const std::function<void()>& op) {
    // Needs at least one round and one operation per round. Each sample is a whole round divided
    // by its operations, so the two clock reads are spread over the round.
    std::vector<double> samples;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < opsPerRound; ++i) op();
        samples.push_back(micros(Clock::now() - start) / opsPerRound);
    }
    std::sort(samples.begin(), samples.end());
    // With 15 rounds this is index 7, the true middle; with an even count such as 4 it is index 2,
    // the upper of the middle two.
    return samples[samples.size() / 2];
}

// A baseline of 0 means there is nothing to compare with, and the ratio column stays blank.
// Otherwise the ratio is us / baseline: 300 against 200 prints 1.500, so above 1 is slower than
// the reference.
void row(const char* name, double us, double baseline = 0, const char* against = "") {
    if (baseline > 0) std::printf("| %-40s | %10.1f | %7.3f vs %-21s |\n", name, us, us / baseline, against);
    else std::printf("| %-40s | %10.1f | %-32s |\n", name, us, "");
}

// Interleaved rounds of two operations, so that drift hits both alike; the
// median of each one's per-round means.
std::pair<double, double> paired(int rounds, int ops, const std::function<void()>& a,
                                 const std::function<void()>& b) {
    for (int i = 0; i < ops; ++i) a(), b();  // warm both paths
    std::vector<double> as, bs;
    for (int r = 0; r < rounds; ++r) {
        // With one round per_op returns just that round's mean, so a and b alternate in blocks of
        // ops calls. The lists are sorted separately below, so the two medians may come from
        // different rounds.
        as.push_back(per_op(1, ops, a));
        bs.push_back(per_op(1, ops, b));
    }
    std::sort(as.begin(), as.end());
    std::sort(bs.begin(), bs.end());
    return {as[as.size() / 2], bs[bs.size() / 2]};
}

// Stays set after the first nonzero code: only that failure is printed, the measurements run on,
// and main turns the flag into exit status 1.
bool failed = false;
void check(int code, const char* what) {
    if (code != 0 && !failed) {
        std::fprintf(stderr, "bench: %s returned %d\n", what, code);
        failed = true;
    }
}

// The raw Net-SNMP exchange that Pelorix makes: a single-session API session
// from the same vector, one GetRequest with null bindings for the OIDs, every
// binding of the answer formatted into a text buffer. In the Windows build
// this is the program's own copy of the static library.
class DirectSession {
public:
    explicit DirectSession(const std::vector<std::string>& vector)
        : args_(vector) {
        netsnmp_session parameters;
        // NOZERO keeps the parser from wiping the pass phrases in the argument strings. A negative
        // result means the arguments were not accepted; handle_ then stays null, which open()
        // reports.
        if (netsnmp_parse_args(args_.argc(), args_.pointers.data(), &parameters, nullptr, nullptr,
                               NETSNMP_PARSE_ARGS_NOZERO) >= 0)
            handle_ = snmp_sess_open(&parameters);
    }
    ~DirectSession() { close(); }
    void close() {
        if (handle_ != nullptr) snmp_sess_close(handle_);
        // Clearing the handle makes a second close harmless: main closes explicitly, and the
        // destructor calls close() again later.
        handle_ = nullptr;
    }
    DirectSession(const DirectSession&) = delete;
    DirectSession& operator=(const DirectSession&) = delete;
    bool open() const { return handle_ != nullptr; }

    // The texts must already have their full size, as nothing here grows them. The send call takes
    // over the request, so only the response is freed here.
    void get(const std::vector<const char*>& oids, std::vector<std::vector<char>>& texts) {
        netsnmp_pdu* request = snmp_pdu_create(SNMP_MSG_GET);
        for (const char* text : oids) {
            oid name[MAX_OID_LEN];
            // Goes in as the capacity of name and comes back as the number of parts parsed (9 for
            // 1.3.6.1.2.1.1.1.0), so it has to be reset for each OID.
            size_t nameLength = MAX_OID_LEN;
            snmp_parse_oid(text, name, &nameLength);
            snmp_add_null_var(request, name, nameLength);
        }
        netsnmp_pdu* response = nullptr;
        const int status = snmp_sess_synch_response(handle_, request, &response);
        // STAT_SUCCESS only says that an answer came; the agent can still report an error in
        // errstat, so both are checked.
        if (status == STAT_SUCCESS && response && response->errstat == 0 && response->variables) {
            std::size_t i = 0;
            // Ends at the shorter of answer and texts: a one-OID get fills texts[0] and leaves the
            // other 49 alone.
            for (netsnmp_variable_list* v = response->variables; v != nullptr && i < texts.size();
                 v = v->next_variable, ++i) {
                u_char* buffer = reinterpret_cast<u_char*>(texts[i].data());
                size_t length = texts[i].size(), out = 0;
                // The 0 after out forbids reallocation, so buffer keeps pointing into the vector's
                // own memory. Since out starts at 0 for each binding, earlier text is overwritten.
                sprint_realloc_variable(&buffer, &length, &out, 0, v->name, v->name_length, v);
            }
        } else {
            check(-1, "direct get");
        }
        if (response) snmp_free_pdu(response);
    }

private:
    Args args_;
    void* handle_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pelorix_bench AGENT [ROUNDS]\n");
        return 2;
    }
    const std::string agent = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    // Both sides are opened from this same vector, so community, timeout and retries match. The
    // agent comes last, after the options.
    const std::vector<std::string> vector = {
        "pelorix-bench", "-v2c", "-c", "public", "-t", "2", "-r", "1", agent};
    pelorix_bench::PassPhrases phrases;
    if (!pelorix_bench::demo_pass_phrases(phrases)) return 2;
    const std::string& authPass = phrases.auth;
    const std::string& privPass = phrases.priv;
    const std::vector<std::string> privVector = {
        "pelorix-bench", "-v3", "-l",     "authPriv", "-u", "pxpriv", "-a", "SHA-256", "-A", authPass, "-x",
        "AES",           "-X",  privPass, "-t",       "2",  "-r",     "1",  agent};

    if (Pelorix_startup() == 0) return 1;
#ifdef _WIN32
    winsock_startup();  // the program's own copy of Net-SNMP
#endif

    // Connect: the first one initialises Net-SNMP (configuration, MIBs).
    Args firstArgs(vector);
    // A single sample, not a median, because initialisation happens only once in the process. This
    // session must therefore be opened before the connect cycles, and it then serves all the v2c
    // reads.
    auto start = Clock::now();
    Pelorix_session* session = Pelorix_connect(firstArgs.argc(), firstArgs.pointers.data());
    const double firstConnect = micros(Clock::now() - start);
    if (session == nullptr) {
        std::fprintf(stderr, "bench: cannot connect to %s\n", agent.c_str());
        return 1;
    }
    auto connect_cycle = [&](const std::vector<std::string>& v) {
        return per_op(rounds, 20, [&] {
            // The arguments are rebuilt for every connect, so the figure includes copying the
            // strings as well as the disconnect.
            Args args(v);
            Pelorix_session* s = Pelorix_connect(args.argc(), args.pointers.data());
            if (s == nullptr) check(-1, "Pelorix_connect");
            Pelorix_disconnect(s);
        });
    };
    const double laterConnect = connect_cycle(vector);
    // SNMPv3 connects discover the agent's engine: one exchange more.
    const double privConnect = connect_cycle(privVector);

    Args privArgs(privVector);
    Pelorix_session* privSession = Pelorix_connect(privArgs.argc(), privArgs.pointers.data());
    // Opened once, outside the timing, so the get figures below hold no connect or engine
    // discovery.
    DirectSession direct(vector), directPriv(privVector);
    if (privSession == nullptr || !direct.open() || !directPriv.open()) {
        std::fprintf(stderr, "bench: cannot open the v2c and authPriv sessions to %s\n", agent.c_str());
        return 1;
    }

    std::vector<std::string> oids;
    const char* base[] = {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.3.0"};
    // Cycles through the three base OIDs, giving 17, 17 and 16 requests of each. The c_str
    // pointers taken below require that oids is not changed afterwards.
    for (int i = 0; i < 50; ++i) oids.push_back(base[i % 3]);
    std::vector<const char*> oidTexts;
    for (auto& o : oids) oidTexts.push_back(o.c_str());
    std::vector<std::vector<char>> texts(50, std::vector<char>(kText));
    std::vector<char*> buffers;
    // Pelorix writes through these pointers into the same memory the direct session formats into,
    // so texts must not be resized while they are in use.
    for (auto& t : texts) buffers.push_back(t.data());
    const std::vector<const char*> one = {kSysDescr};

    const auto [pelorixUs, directUs] = paired(
        rounds, 200, [&] { check(Pelorix_get(session, kSysDescr, buffers[0], kText), "Pelorix_get"); },
        [&] { direct.get(one, texts); });
    const auto [privUs, directPrivUs] = paired(
        rounds, 200,
        [&] { check(Pelorix_get(privSession, kSysDescr, buffers[0], kText), "Pelorix_get authPriv"); },
        [&] { directPriv.get(one, texts); });
    const auto [gets50Us, direct50Us] = paired(
        rounds, 40,
        [&] { check(Pelorix_gets(session, 50, oidTexts.data(), buffers.data(), kText), "Pelorix_gets"); },
        [&] { direct.get(oidTexts, texts); });

    std::printf("Pelorix against %s, %d rounds, median of per-round means\n\n", agent.c_str(), rounds);
    std::printf("| %-40s | %10s | %-32s |\n", "case", "us per op", "ratio");
    std::printf("|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(12, '-').c_str(),
                std::string(34, '-').c_str());
    row("first Pelorix_connect (initialises)", firstConnect, laterConnect, "later connect");
    row("later Pelorix_connect + disconnect", laterConnect);
    row("authPriv Pelorix_connect + disconnect", privConnect, laterConnect, "v2c connect");
    row("direct Net-SNMP get (same exchange)", directUs);
    row("Pelorix_get", pelorixUs, directUs, "direct Net-SNMP");
    row("direct Net-SNMP get, authPriv", directPrivUs);
    row("Pelorix_get, authPriv SHA-256/AES", privUs, directPrivUs, "direct Net-SNMP");
    row("  privacy cost: authPriv Pelorix_get", privUs, pelorixUs, "v2c Pelorix_get");
    row("direct Net-SNMP get, 50 bindings", direct50Us);
    row("Pelorix_gets, 50 OIDs", gets50Us, direct50Us, "direct Net-SNMP");

    for (int count : {1, 10, 50}) {
        // Fewer operations for 50 OIDs, as each one carries far more work.
        const int ops = count == 50 ? 40 : 100;
        const double many = per_op(rounds, ops, [&] {
            check(Pelorix_gets(session, count, oidTexts.data(), buffers.data(), kText), "Pelorix_gets");
        });
        // One operation here is count separate gets, so it compares with one Pelorix_gets of the
        // same OIDs. The groups per round are 100, 10 and, since 40 / 50 is 0 in integers, the
        // minimum of 4.
        const double single = per_op(rounds, std::max(4, ops / count), [&] {
            for (int i = 0; i < count; ++i)
                check(Pelorix_get(session, oidTexts[i], buffers[i], kText), "Pelorix_get");
        });
        char name[64], against[64];
        std::snprintf(name, sizeof name, "Pelorix_gets, %d OID%s", count, count == 1 ? "" : "s");
        std::snprintf(against, sizeof against, "%d x Pelorix_get", count);
        row(name, many, single, against);
        std::snprintf(name, sizeof name, "%d x Pelorix_get", count);
        row(name, single);
    }

#ifndef _WIN32
    // The command-line alternative: one snmpget process per read.
    std::vector<std::string> cli = {"snmpget", "-v2c", "-c", "public", "-t",
                                    "2",       "-r",   "1",  agent,    kSysDescr};
    std::vector<char*> cliArgs;
    for (auto& c : cli) cliArgs.push_back(&c[0]);
    cliArgs.push_back(nullptr);
    // Starting a process is slow, so a third of the rounds is used, but at least 3: 15 rounds
    // become 5 of 10 processes each.
    const double process = per_op(std::max(3, rounds / 3), 10, [&] {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the child's standard output (descriptor 1) to /dev/null, which keeps its answers
        // out of the printed table.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        // Starts as a failure, so a spawn that fails and skips waitpid is still reported by check.
        int status = 1;
        if (posix_spawnp(&pid, "snmpget", &actions, nullptr, cliArgs.data(), environ) == 0)
            waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        check(status, "snmpget");
    });
    row("snmpget process per read", process, pelorixUs, "Pelorix_get");
#else
    std::printf("| %-40s | %10s | %-32s |\n", "snmpget process per read", "n/a", "no Windows snmpget here");
#endif

    // Closed by hand because the destructors run only when main returns, which is after
    // Pelorix_shutdown.
    direct.close();
    directPriv.close();
    Pelorix_disconnect(privSession);
    Pelorix_disconnect(session);
    Pelorix_shutdown();
    return failed ? 1 : 0;
}
