// Latency of Pelorix against the same exchanges made directly with Net-SNMP,
// against a loopback agent: pelorix_bench AGENT (e.g. 127.0.0.1:1161).
// The agent must serve v2c community "public" with sysDescr, sysObjectID,
// sysUpTime. Prints one table; runs natively and under Wine.
#include "pelorix.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char *kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr std::size_t kText = 1024;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Args {
    explicit Args(std::vector<std::string> s) : strings(std::move(s)) {
        for (auto &t : strings) pointers.push_back(&t[0]);
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(pointers.size()) - 1; }
    std::vector<std::string> strings;
    std::vector<char *> pointers;
};

// Median over rounds of the mean time per operation within a round.
double per_op(int rounds, int opsPerRound, const std::function<void()> &op) {
    std::vector<double> samples;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < opsPerRound; ++i) op();
        samples.push_back(micros(Clock::now() - start) / opsPerRound);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void row(const char *name, double us, double baseline = 0, const char *against = "") {
    if (baseline > 0)
        std::printf("| %-40s | %10.1f | %7.3f vs %-21s |\n", name, us, us / baseline, against);
    else
        std::printf("| %-40s | %10.1f | %-32s |\n", name, us, "");
}

bool failed = false;
void check(int code, const char *what) {
    if (code != 0 && !failed) {
        std::fprintf(stderr, "bench: %s returned %d\n", what, code);
        failed = true;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pelorix_bench AGENT [ROUNDS]\n");
        return 2;
    }
    const std::string agent = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    const std::vector<std::string> vector = {"pelorix-bench", "-v2c", "-c", "public", "-t", "2", "-r", "1", agent};

    if (Pelorix_startup() == 0) return 1;

    // Connect: the first one initialises Net-SNMP (configuration, MIBs).
    Args firstArgs(vector);
    auto start = Clock::now();
    Pelorix_session *session = Pelorix_connect(firstArgs.argc(), firstArgs.pointers.data());
    const double firstConnect = micros(Clock::now() - start);
    if (session == nullptr) {
        std::fprintf(stderr, "bench: cannot connect to %s\n", agent.c_str());
        return 1;
    }
    const double laterConnect = per_op(rounds, 20, [&] {
        Args args(vector);
        Pelorix_session *s = Pelorix_connect(args.argc(), args.pointers.data());
        if (s == nullptr) check(-1, "Pelorix_connect");
        Pelorix_disconnect(s);
    });

    // The same exchange made directly with Net-SNMP (in the DLL build this is
    // the program's own copy of the static library).
#ifdef _WIN32
    winsock_startup();
#endif
    Args directArgs(vector);
    netsnmp_session parameters;
    if (netsnmp_parse_args(directArgs.argc(), directArgs.pointers.data(), &parameters, nullptr, nullptr,
                           NETSNMP_PARSE_ARGS_NOZERO) < 0)
        return 1;
    netsnmp_session *direct = snmp_open(&parameters);
    if (direct == nullptr) return 1;
    std::vector<char> text(kText);
    auto directGet = [&] {
        netsnmp_pdu *request = snmp_pdu_create(SNMP_MSG_GET);
        oid name[MAX_OID_LEN];
        size_t nameLength = MAX_OID_LEN;
        snmp_parse_oid(kSysDescr, name, &nameLength);
        snmp_add_null_var(request, name, nameLength);
        netsnmp_pdu *response = nullptr;
        const int status = snmp_synch_response(direct, request, &response);
        if (status == STAT_SUCCESS && response && response->errstat == 0 && response->variables) {
            u_char *buffer = reinterpret_cast<u_char *>(text.data());
            size_t length = text.size(), out = 0;
            sprint_realloc_variable(&buffer, &length, &out, 0, response->variables->name,
                                    response->variables->name_length, response->variables);
        } else {
            check(-1, "direct get");
        }
        if (response) snmp_free_pdu(response);
    };
    auto pelorixGet = [&] { check(Pelorix_get(session, kSysDescr, text.data(), text.size()), "Pelorix_get"); };

    // Warm both paths, then interleave the rounds so drift hits both alike.
    for (int i = 0; i < 200; ++i) directGet(), pelorixGet();
    std::vector<double> pel, dir;
    for (int r = 0; r < rounds; ++r) {
        pel.push_back(per_op(1, 200, pelorixGet));
        dir.push_back(per_op(1, 200, directGet));
    }
    std::sort(pel.begin(), pel.end());
    std::sort(dir.begin(), dir.end());
    const double pelorixUs = pel[pel.size() / 2], directUs = dir[dir.size() / 2];

    std::printf("Pelorix against %s, %d rounds, median of per-round means\n\n", agent.c_str(), rounds);
    std::printf("| %-40s | %10s | %-32s |\n", "case", "us per op", "ratio");
    std::printf("|%s|%s|%s|\n", std::string(42, '-').c_str(), std::string(12, '-').c_str(),
                std::string(34, '-').c_str());
    row("first Pelorix_connect (initialises)", firstConnect, laterConnect, "later connect");
    row("later Pelorix_connect + disconnect", laterConnect);
    row("direct Net-SNMP get (same exchange)", directUs);
    row("Pelorix_get", pelorixUs, directUs, "direct Net-SNMP");

    std::vector<std::string> oids;
    const char *base[] = {"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.3.0"};
    for (int i = 0; i < 50; ++i) oids.push_back(base[i % 3]);
    std::vector<const char *> oidTexts;
    for (auto &o : oids) oidTexts.push_back(o.c_str());
    std::vector<std::vector<char>> texts(50, std::vector<char>(kText));
    std::vector<char *> buffers;
    for (auto &t : texts) buffers.push_back(t.data());

    for (int count : {1, 10, 50}) {
        const int ops = count == 50 ? 40 : 100;
        const double many = per_op(rounds, ops, [&] {
            check(Pelorix_gets(session, count, oidTexts.data(), buffers.data(), kText), "Pelorix_gets");
        });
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
    std::vector<std::string> cli = {"snmpget", "-v2c", "-c", "public", "-t", "2", "-r", "1", agent, kSysDescr};
    std::vector<char *> cliArgs;
    for (auto &c : cli) cliArgs.push_back(&c[0]);
    cliArgs.push_back(nullptr);
    const double process = per_op(std::max(3, rounds / 3), 10, [&] {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid;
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

    snmp_close(direct);
    Pelorix_disconnect(session);
    Pelorix_shutdown();
    return failed ? 1 : 0;
}
