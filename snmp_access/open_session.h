// One session of ours as the variable calls and disconnect share it. Calls
// on it take turns; disconnect marks it closing, so that calls still waiting
// for their turn give up, and then waits for the call inside an exchange (at
// most that call's time-out) before the session is closed under no one.
// Each turn with a session stamps when its exchange began (see
// DeferredRelease). Methods run on any host thread.
#ifndef PELORIX_OPEN_SESSION_H
#define PELORIX_OPEN_SESSION_H

#include "deferred_release.h"

#include <atomic>
#include <mutex>

namespace pelorix {

class OpenSession {
public:
    explicit OpenSession(void* native)
        : native_(native) {}
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;

    // A call's turn on the session: while it lives, no other call runs on the
    // session and the session is not closed. native() is null when the
    // session was closing by the time the turn came.
    class Turn {
    public:
        explicit Turn(OpenSession& session)
            : lock_(session.turns_),
              stamp_(session.stamp_),
              native_(session.closing_.load() ? nullptr : session.native_) {
            if (native_ != nullptr) stamp_.begin();
        }
        ~Turn() {
            if (native_ != nullptr) stamp_.end();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        void* native() const { return native_; }

    private:
        std::unique_lock<std::mutex> lock_;
        ExchangeStamp& stamp_;
        void* native_;
    };

    // For disconnect, once the handle has left the table: waits for the call
    // on the session, if any, and answers the dependency's session, which no
    // call reaches from then on.
    void* close() {
        closing_.store(true);
        std::lock_guard<std::mutex> guard(turns_);
        void* native = native_;
        native_ = nullptr;
        return native;
    }

    const ExchangeStamp& stamp() const { return stamp_; }

private:
    std::mutex turns_;
    std::atomic<bool> closing_{false};
    void* native_;  // guarded by turns_
    ExchangeStamp stamp_;
};

}  // namespace pelorix

#endif
