#pragma once
// The filter's stream registry and its two locks.
//
// A filter keeps its output streams in a counted array guarded by
// `streamsLock`, next to its state lock `filterLock`. Both are fields of
// SourceFilterCore (declared there in their fixed order); the operations on
// them are SourceFilterCore::AddStream, RemoveStream, FindStreamNumber,
// GetStreamCount and GetStream, defined in filter_registry.cpp.
//
// Lock order: `filterLock` before `streamsLock`, never the reverse. Both are
// re-entrant. Neither is held while anything waits for a worker thread: a
// worker may need `filterLock` to finish its fill, and `streamsLock` is taken
// by every push, pin lookup and pin id, which must not wait for delivery.
// One bounded exception: a Pause (activation runs under `filterLock`) waits
// up to SourceStreamCore::kLeavingWorkerWait for a worker that was stopped
// on its own thread and is leaving; such a worker fills nothing more.
#include "critical_section.h"

// Takes `filterLock`, then `streamsLock`, and leaves them in the reverse
// order: the pair that changes the registry.
class RegistryWriteLock {
public:
    RegistryWriteLock(kit::CriticalSection& filterLock, kit::CriticalSection& streamsLock)
        : filter_(filterLock),
          streams_(streamsLock) {}

private:
    kit::ScopedLock<kit::CriticalSection> filter_;
    kit::ScopedLock<kit::CriticalSection> streams_;
};
