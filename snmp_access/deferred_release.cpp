#include "deferred_release.h"

#include <algorithm>
#include <limits>
#include <new>

namespace pelorix {
namespace {

// Advanced by every retirement. Exchanges read it when they begin; a record
// retired in epoch E is out of the lists before the epoch moves past E, so an
// exchange that began after that cannot reach it.
std::atomic<std::uint64_t> epoch{1};

}  // namespace

void ExchangeStamp::begin() {
    since_.store(epoch.load());
    // Pairs with the fence in reclaim: either reclaim sees this stamp, or
    // this exchange sees every record that reclaim frees already unlinked.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void ExchangeStamp::end() { since_.store(0, std::memory_order_release); }

bool DeferredRelease::watch(const ExchangeStamp& stamp) {
    try {
        watched_.push_back(&stamp);
        return true;
    } catch (const std::bad_alloc&) { return false; }
}

void DeferredRelease::unwatch(const ExchangeStamp& stamp) {
    watched_.erase(std::remove(watched_.begin(), watched_.end(), &stamp), watched_.end());
}

void DeferredRelease::retire(void* record, Release release) {
    try {
        retired_.push_back({record, release, epoch.fetch_add(1)});
    } catch (const std::bad_alloc&) {
        // Without room to keep it, losing the record beats freeing it under a reader.
    }
}

void DeferredRelease::reclaim() {
    if (retired_.empty()) return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
    for (const ExchangeStamp* stamp : watched_) {
        const std::uint64_t since = stamp->since_.load(std::memory_order_acquire);
        if (since != 0) oldest = std::min(oldest, since);
    }
    const auto reachable = std::partition(retired_.begin(), retired_.end(),
                                          [oldest](const Retired& r) { return r.epoch >= oldest; });
    for (auto it = reachable; it != retired_.end(); ++it) it->release(it->record);
    retired_.erase(reachable, retired_.end());
}

void DeferredRelease::release_all() {
    for (const Retired& r : retired_) r.release(r.record);
    retired_.clear();
}

DeferredRelease& deferred_release() {
    static DeferredRelease instance;
    return instance;
}

}  // namespace pelorix
