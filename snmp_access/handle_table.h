// The values Pelorix hands to hosts as session handles, each standing for one
// entry of ours. A handle is never null and never that of an entry still in
// the table; a removed handle comes back at the earliest once the counter has
// gone round all handle values (2^28 connects in a 32-bit process). Methods run on
// any host thread; the table has a lock of its own, held only for one lookup,
// insertion or removal.
#ifndef PELORIX_HANDLE_TABLE_H
#define PELORIX_HANDLE_TABLE_H

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

namespace pelorix {

// Handle is the unsigned type the values live in: std::uintptr_t for the
// library, a narrower one where a test wants to see it wrap.
template <typename Entry, typename Handle = std::uintptr_t>
class HandleTable {
public:
    // Handles look like aligned pointers to hosts that keep them as such.
    static constexpr Handle kStep = 16;

    // The first handle is the one after `last` (a multiple of kStep).
    explicit HandleTable(Handle last = 0)
        : last_(last) {}

    // The new entry's handle, or 0 when memory ran out.
    Handle add(Entry entry) {
        std::lock_guard<std::mutex> guard(lock_);
        try {
            const Handle handle = next_free();
            entries_.emplace(handle, std::move(entry));
            last_ = handle;
            return handle;
        } catch (const std::bad_alloc&) { return 0; }
    }

    // The entry under the handle, taken out of the table; empty when the
    // handle is not in it.
    Entry remove(Handle handle) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = entries_.find(handle);
        if (found == entries_.end()) return Entry();
        Entry entry = std::move(found->second);
        entries_.erase(found);
        return entry;
    }

    // A copy of the entry under the handle; empty when it is not in the table.
    Entry find(Handle handle) const {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = entries_.find(handle);
        return found == entries_.end() ? Entry() : found->second;
    }

private:
    // The caller holds lock_. The counter wraps past the top of the address
    // range; 0 and handles of entries in the table are passed over (the
    // table never holds anywhere near every value, so this ends soon).
    Handle next_free() const {
        Handle handle = last_;
        do {
            handle = static_cast<Handle>(handle + kStep);
        } while (handle == 0 || entries_.count(handle) != 0);
        return handle;
    }

    mutable std::mutex lock_;
    std::unordered_map<Handle, Entry> entries_;
    Handle last_;
};

}  // namespace pelorix

#endif
