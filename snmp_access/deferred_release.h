// Records that connect and disconnect take out of the dependency's lists
// (SNMPv3 user records) while exchanges on other threads may still be walking
// over them. A record taken out is freed as soon as every exchange that was in
// flight when it was taken out has ended, so memory stays flat however long
// the host runs. An exchange only publishes when it began, in its session's
// stamp, without a lock. ExchangeStamp::begin and end run on any host thread;
// DeferredRelease runs under the dependency lock (connect, disconnect,
// shutdown).
#ifndef PELORIX_DEFERRED_RELEASE_H
#define PELORIX_DEFERRED_RELEASE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelorix {

// When the call in flight on one session began; one per open session.
class ExchangeStamp {
public:
    // Around each call's exchange, on the session's turn.
    void begin();
    void end();

private:
    friend class DeferredRelease;
    std::atomic<std::uint64_t> since_{0};  // the epoch the call began in; 0 between calls
};

class DeferredRelease {
public:
    using Release = void (*)(void* record);

    // The stamps of the sessions that are open, from their connect until
    // their close (when no call runs on them any more). False when memory ran
    // out: the session must not be kept.
    [[nodiscard]] bool watch(const ExchangeStamp& stamp);
    void unwatch(const ExchangeStamp& stamp);

    // Takes over a record that is out of the dependency's lists already;
    // `release` frees it once no exchange can reach it any more.
    void retire(void* record, Release release);

    // Frees the records that no exchange still in flight can be standing on.
    void reclaim();

    // Frees every record: no exchange runs (shutdown).
    void release_all();

    // Records taken out and not yet freed.
    std::size_t pending() const { return retired_.size(); }

private:
    struct Retired {
        void* record;
        Release release;
        std::uint64_t epoch;  // exchanges that began in this epoch or before may stand on it
    };
    std::vector<const ExchangeStamp*> watched_;
    std::vector<Retired> retired_;
};

// The library's one instance.
DeferredRelease& deferred_release();

}  // namespace pelorix

#endif
