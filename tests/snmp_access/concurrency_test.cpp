// Sessions on many threads at once: exchanges in parallel with answers kept
// apart, a silent agent that stalls no other thread, connects and
// disconnects from many threads, one session shared by threads, and a
// disconnect while another thread is inside a call on the session.
#include "agent_env.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace pelorix_test {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kSysUpTime = "1.3.6.1.2.1.1.3.0";
const std::string kDescrText = "iso.3.6.1.2.1.1.1.0 = STRING: \"Pelorix loopback agent\"";

using Clock = std::chrono::steady_clock;

// Runs body(t) on `count` threads at once and joins them all.
template <typename Body>
void on_threads(int count, Body body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) threads.emplace_back(body, t);
    for (auto& thread : threads) thread.join();
}

// snmpd answers a v2c read of a missing object with the name it was asked
// for, so a name unique to thread and round shows whose answer came back.
std::string missing_oid(int thread, int round) {
    return "1.3.6.1.2.1.1.99." + std::to_string(thread) + "." + std::to_string(round);
}
std::string missing_text(const std::string& oid) {
    return "iso" + oid.substr(1) + " = No Such Object available on this agent at this OID";
}

// Failures are counted per thread and reported from the main thread, with
// the first few texts, so that a mixed-up answer names itself.
struct Findings {
    int failures = 0;
    std::vector<std::string> samples;
    void note(bool ok, const std::string& what) {
        if (ok) return;
        if (++failures <= 3) samples.push_back(what);
    }
};

void expect_clean(const std::vector<Findings>& findings) {
    for (std::size_t t = 0; t < findings.size(); ++t) {
        EXPECT_EQ(findings[t].failures, 0) << "thread " << t;
        for (const auto& s : findings[t].samples) ADD_FAILURE() << "thread " << t << ": " << s;
    }
}

// Each thread's own session, of one protocol for all: SNMPv1/v2c sessions
// share nothing, SNMPv3 sessions of one user share its key record.
enum class Protocol { V2c, V3Auth, V3Priv };

std::vector<std::string> vector_for(Protocol protocol, const std::string& agent) {
    switch (protocol) {
        case Protocol::V2c: return v2c("public", agent);
        case Protocol::V3Auth: return v3(agent);
        case Protocol::V3Priv: break;
    }
    return v3_args(kAuthPriv, agent, "2", "1");
}

class ThreadsTest : public SocketLayer, public ::testing::WithParamInterface<Protocol> {};

TEST_P(ThreadsTest, ThreadsWithOwnSessionsExchangeAtOnce) {
    constexpr int kThreads = 8, kRounds = 500;
    const std::string agent = snmpd();
    std::vector<Findings> findings(kThreads);
    on_threads(kThreads, [&](int t) {
        Session session(vector_for(GetParam(), agent));
        Findings& f = findings[t];
        f.note(session.get() != nullptr, "no session");
        if (session.get() == nullptr) return;
        for (int round = 0; round < kRounds; ++round) {
            const std::string oid = missing_oid(t, round);
            if (round % 2 == 0) {
                Guarded out;
                const int result = Pelorix_get(session.get(), oid.c_str(), out.data(), out.length());
                f.note(result == PELORIX_OK && out.text() == missing_text(oid),
                       "get " + std::to_string(result) + " " + out.text());
            } else {
                const char* oids[] = {kSysDescr, oid.c_str(), kSysUpTime};
                Guarded b0, b1, b2;
                char* buffers[] = {b0.data(), b1.data(), b2.data()};
                const int result = Pelorix_gets(session.get(), 3, oids, buffers, 256);
                f.note(result == PELORIX_OK && b0.text() == kDescrText && b1.text() == missing_text(oid) &&
                           b2.text().rfind("iso.3.6.1.2.1.1.3.0 = Timeticks: ", 0) == 0,
                       "gets " + std::to_string(result) + " " + b0.text() + " | " + b1.text() + " | " +
                           b2.text());
            }
        }
    });
    expect_clean(findings);
}

INSTANTIATE_TEST_SUITE_P(Protocols, ThreadsTest,
                         ::testing::Values(Protocol::V2c, Protocol::V3Auth, Protocol::V3Priv),
                         [](const auto& info) {
                             return info.param == Protocol::V2c   ? std::string("v2c")
                                 : info.param == Protocol::V3Auth ? std::string("v3AuthNoPriv")
                                                                  : std::string("v3AuthPriv");
                         });

// Median time of `count` reads of sysDescr on `session`, with `pause`
// between reads; fewer when `budget` runs out first.
double median_read_ms(Pelorix_session* session, int count, std::chrono::milliseconds pause, int& failures,
                      std::chrono::seconds budget = std::chrono::seconds(15)) {
    const auto deadline = Clock::now() + budget;
    std::vector<double> times;
    for (int i = 0; i < count && Clock::now() < deadline; ++i) {
        Guarded out;
        const auto start = Clock::now();
        if (Pelorix_get(session, kSysDescr, out.data(), out.length()) != PELORIX_OK) ++failures;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(pause);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// While one thread waits out its silent agent's time-out again and again,
// another thread's reads keep their pace. The reads are spread over more than
// two of those waits; anything that made them wait for the silent exchange
// would put the median near the one-second time-out, far above the bound.
TEST_F(SocketLayer, SilentAgentStallsNoOtherThread) {
    Session live(v2c("public", snmpd()));
    Session silent({"pelorix-test", "-v2c", "-c", "silent", "-t", "1", "-r", "0", scripted()});
    ASSERT_NE(live.get(), nullptr);
    ASSERT_NE(silent.get(), nullptr);

    int failures = 0;
    const double alone = median_read_ms(live.get(), 50, std::chrono::milliseconds(0), failures);

    std::atomic<bool> done{false};
    std::atomic<int> silentWaits{0}, silentAnswers{0};
    std::thread waiter([&] {
        while (!done.load()) {
            Guarded out;
            if (Pelorix_get(silent.get(), kSysDescr, out.data(), out.length()) != PELORIX_FAILED)
                ++silentAnswers;
            ++silentWaits;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the waiter is inside its exchange
    const double beside = median_read_ms(live.get(), 200, std::chrono::milliseconds(12), failures);
    done = true;
    waiter.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(silentAnswers.load(), 0);
    EXPECT_GE(silentWaits.load(), 2);
    // Generous for a loaded machine; the fault it guards against costs
    // hundreds of milliseconds per read.
    EXPECT_LT(beside, 20 * alone + 150)
        << "alone " << alone << " ms, beside the silent session " << beside << " ms";
}

// Connects and disconnects on many threads at once, with vectors that open
// (SNMPv1, v2c, and v3 sessions of one user, whose key record comes and goes)
// and vectors that are refused (the option parser's state is process-wide),
// each session read once before it closes.
TEST_F(SocketLayer, ConcurrentConnectsAndDisconnects) {
    constexpr int kThreads = 8, kRounds = 25;
    const std::string agent = snmpd();
    std::vector<Findings> findings(kThreads);
    on_threads(kThreads, [&](int t) {
        Findings& f = findings[t];
        for (int round = 0; round < kRounds; ++round) {
            const int kind = (t + round) % 4;
            std::vector<std::string> args = kind == 0 ? v1("public", agent)
                : kind == 1                           ? v2c("public", agent)
                : kind == 2                           ? vector_for(Protocol::V3Priv, agent)
                                                      : std::vector<std::string>{"px", "-Qx", agent};
            ArgVector vector(args);
            Pelorix_session* session = Pelorix_connect(vector.argc(), vector.argv());
            if (kind == 3) {
                f.note(session == nullptr, "refused vector opened a session");
                if (session != nullptr) Pelorix_disconnect(session);
                continue;
            }
            f.note(session != nullptr, "no session in round " + std::to_string(round));
            if (session == nullptr) continue;
            Guarded out;
            const int result = Pelorix_get(session, kSysDescr, out.data(), out.length());
            f.note(result == PELORIX_OK && out.text() == kDescrText,
                   "get " + std::to_string(result) + " " + out.text());
            f.note(Pelorix_disconnect(session) == 1, "disconnect did not close");
        }
    });
    expect_clean(findings);
}

// Threads that share one session: their calls take turns, and each gets
// the answer to its own request.
TEST_F(SocketLayer, ThreadsSharingOneSessionTakeTurns) {
    constexpr int kThreads = 4, kRounds = 200;
    Session shared(v2c("public", snmpd()));
    ASSERT_NE(shared.get(), nullptr);
    std::vector<Findings> findings(kThreads);
    on_threads(kThreads, [&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            const std::string oid = missing_oid(t, round);
            Guarded out;
            const int result = Pelorix_get(shared.get(), oid.c_str(), out.data(), out.length());
            findings[t].note(result == PELORIX_OK && out.text() == missing_text(oid),
                             "get " + std::to_string(result) + " " + out.text());
        }
    });
    expect_clean(findings);
}

// A disconnect while another thread waits inside a call on the same session
// (its agent is silent): the call fails cleanly at its own time-out before
// the session goes, a call queued behind it gives up without an exchange of
// its own, and calls after the disconnect find no session.
TEST_F(SocketLayer, DisconnectWhileAnotherThreadIsInsideACall) {
    ArgVector args({"pelorix-test", "-v2c", "-c", "silent", "-t", "1", "-r", "0", scripted()});
    Pelorix_session* session = Pelorix_connect(args.argc(), args.argv());
    ASSERT_NE(session, nullptr);
    auto call = [session] {
        Guarded out;
        const int result = Pelorix_get(session, kSysDescr, out.data(), out.length());
        return out.untouched() ? result : 1;  // no call may write a buffer here
    };
    std::future<int> inside = std::async(std::launch::async, call);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // it waits for the silent agent
    std::future<int> queued = std::async(std::launch::async, call);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it waits for its turn
    const auto start = Clock::now();
    EXPECT_EQ(Pelorix_disconnect(session), 1);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    // Hang guards only: the call's own time-out is 1 s.
    ASSERT_EQ(inside.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(queued.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(inside.get(), PELORIX_FAILED);
    EXPECT_EQ(queued.get(), PELORIX_NO_SESSION) << "a call queued behind a disconnect made its exchange";
    EXPECT_LT(waited, 5.0) << "disconnect waited for more than the call inside";
    EXPECT_EQ(call(), PELORIX_NO_SESSION);
    EXPECT_EQ(Pelorix_disconnect(session), PELORIX_NO_SESSION);
}

}  // namespace
}  // namespace pelorix_test
