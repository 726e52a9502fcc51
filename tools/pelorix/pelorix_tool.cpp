// pelorix: a small host program over the seven Pelorix exports.
//   pelorix get  AGENT-ARGS... -- OID
//   pelorix gets AGENT-ARGS... -- OID...
//   pelorix set  AGENT-ARGS... -- OID TYPE VALUE
// AGENT-ARGS are Net-SNMP's usual options and the agent, for example
//   pelorix get -v2c -c public 127.0.0.1:1161 -- 1.3.6.1.2.1.1.1.0
// Prints one value text per line; the exit status is 0 on success, 1 when a
// call returned a non-zero code (printed on stderr), 2 for usage errors.
#include "pelorix.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kTextLength = 4096;

int usage() {
    std::fprintf(stderr,
                 "usage: pelorix get  AGENT-ARGS... -- OID\n"
                 "       pelorix gets AGENT-ARGS... -- OID...\n"
                 "       pelorix set  AGENT-ARGS... -- OID TYPE VALUE\n"
                 "AGENT-ARGS: Net-SNMP options and the agent, e.g. -v2c -c public 127.0.0.1:161\n");
    return 2;
}

const char* code_name(int code) {
    switch (code) {
        case PELORIX_OK: return "ok";
        case PELORIX_SURPLUS_BINDINGS: return "surplus bindings in the answer";
        case PELORIX_FAILED: return "exchange failed or agent reported an error";
        case PELORIX_BAD_OID: return "OID does not parse";
        case PELORIX_NO_SESSION: return "no session";
        default: return "unknown code";
    }
}

// The time an exchange may take before the library gives up: the -t and -r
// of the agent arguments, else Net-SNMP's defaults (1 s, 5 retries). A
// defTimeout or defRetries in snmp.conf (or a -Y line) is not seen here, so
// with one of those a time-out may be told as a plain failure, or the other
// way round.
struct Patience {
    double seconds = 1.0;
    int tries = 6;
};

Patience patience_of(int count, char** args) {
    Patience p;
    for (int i = 0; i < count; ++i) {
        const char* a = args[i];
        if (a[0] != '-' || (a[1] != 't' && a[1] != 'r')) continue;
        const char* value = a[2] != '\0' ? a + 2 : (i + 1 < count ? args[++i] : "");
        if (a[1] == 't') p.seconds = std::atof(value);
        else p.tries = std::atoi(value) + 1;
    }
    return p;
}

// The library gives the same -128 for an agent that never answered and for
// one that answered with an error; only the time it took tells them apart.
int report(int code, double took, const Patience& patience) {
    if (code == PELORIX_OK) return 0;
    if (code == PELORIX_FAILED && took >= 0.9 * patience.seconds * patience.tries)
        std::fprintf(stderr,
                     "pelorix: %d (time-out: no answer from the agent in %d tries of %g s; it is not there, "
                     "or it dropped the request, as it does for a wrong privacy pass phrase)\n",
                     code, patience.tries, patience.seconds);
    else
        std::fprintf(stderr, "pelorix: %d (%s)\n", code, code_name(code));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    int separator = 2;
    while (separator < argc && std::strcmp(argv[separator], "--") != 0) ++separator;
    if (separator >= argc) return usage();

    // The session's vector: a program name, then the agent arguments.
    std::vector<char*> agentArgs;
    agentArgs.push_back(argv[0]);
    for (int i = 2; i < separator; ++i) agentArgs.push_back(argv[i]);
    agentArgs.push_back(nullptr);
    char** operands = argv + separator + 1;
    const int operandCount = argc - separator - 1;

    if (!((command == "get" && operandCount == 1) || (command == "gets" && operandCount >= 1) ||
          (command == "set" && operandCount == 3)))
        return usage();
    if (command == "set" && std::strlen(operands[1]) != 1) {
        std::fprintf(stderr, "pelorix: TYPE is one letter (i u s x d n o t a b =)\n");
        return 2;
    }

    if (Pelorix_startup() == 0) {
        std::fprintf(stderr, "pelorix: the socket layer did not start\n");
        return 1;
    }
    int status = 1;
    const Patience patience = patience_of(separator - 2, argv + 2);
    Pelorix_session* session = Pelorix_connect(static_cast<int>(agentArgs.size()) - 1, agentArgs.data());
    if (session == nullptr) {
        std::fprintf(stderr, "pelorix: cannot open a session with these agent arguments\n");
    } else {
        const auto started = std::chrono::steady_clock::now();
        const auto took = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        };
        if (command == "get") {
            std::vector<char> text(kTextLength, '\0');
            const int code = Pelorix_get(session, operands[0], text.data(), text.size());
            status = report(code, took(), patience);
            if (status == 0) std::printf("%s\n", text.data());
        } else if (command == "set") {
            std::vector<char> text(kTextLength, '\0');
            const int code = Pelorix_set(session, operands[0], operands[2], operands[1][0], text.data(), text.size());
            status = report(code, took(), patience);
            if (status == 0) std::printf("%s\n", text.data());
        } else {
            std::vector<std::vector<char>> texts(operandCount, std::vector<char>(kTextLength, '\0'));
            std::vector<char*> buffers;
            for (auto& t : texts) buffers.push_back(t.data());
            const int code = Pelorix_gets(session, operandCount, operands, buffers.data(), kTextLength);
            status = report(code, took(), patience);
            if (code == PELORIX_OK || code == PELORIX_SURPLUS_BINDINGS)
                for (auto& t : texts) std::printf("%s\n", t.data());
        }
        Pelorix_disconnect(session);
    }
    Pelorix_shutdown();
    return status;
}
