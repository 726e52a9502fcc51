// What Net-SNMP keeps of an SNMPv3 agent's engine between sessions: its boot
// count and time, in a process-wide cache that closing a session leaves as it
// is. An agent that comes back under the same engine ID with fewer boots
// (reinstalled, its state wiped) would fail every later exchange of the
// process as a replay. Runs under the dependency lock (disconnect).
#ifndef PELORIX_ENGINE_TIMES_H
#define PELORIX_ENGINE_TIMES_H

#include <string>

namespace pelorix {

// Once no session of ours uses the engine: the next session to it learns its
// boots and time afresh, as a new process would.
void forget_engine_times(const std::string& engine);

}  // namespace pelorix

#endif
