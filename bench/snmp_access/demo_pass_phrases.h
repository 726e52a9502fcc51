// The SNMPv3 pass phrases of the loopback agent's users, as run.sh hands
// them to the Pelorix benches (PELORIX_DEMO_AUTH_PASS, PELORIX_DEMO_PRIV_PASS,
// from the demo settings). Read once on the bench's main thread.
#ifndef PELORIX_BENCH_DEMO_PASS_PHRASES_H
#define PELORIX_BENCH_DEMO_PASS_PHRASES_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pelorix_bench {

struct PassPhrases {
    std::string auth, priv;
};

// False, with a line on stderr, when either is missing.
inline bool demo_pass_phrases(PassPhrases& phrases) {
    const char* auth = std::getenv("PELORIX_DEMO_AUTH_PASS");
    const char* priv = std::getenv("PELORIX_DEMO_PRIV_PASS");
    phrases = {auth != nullptr ? auth : "", priv != nullptr ? priv : ""};
    if (!phrases.auth.empty() && !phrases.priv.empty()) return true;
    std::fprintf(stderr,
                 "bench: PELORIX_DEMO_AUTH_PASS and PELORIX_DEMO_PRIV_PASS must be set (run.sh does)\n");
    return false;
}

}  // namespace pelorix_bench

#endif
