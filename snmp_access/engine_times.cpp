#include "engine_times.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/lcd_time.h>

#include <ctime>

namespace pelorix {

void forget_engine_times(const std::string& engine) {
    Enginetime entry = search_enginetime_list(reinterpret_cast<const u_char*>(engine.data()),
                                              static_cast<u_int>(engine.size()));
    if (entry == nullptr) return;
    // Reset in place to what a first contact leaves (boots and time 0, not
    // learnt from an authenticated message); set_enginetime keeps an
    // authenticated entry as it is. Never unlinked: exchanges with other
    // engines may be walking past this entry right now, and no exchange of
    // ours reads its values (no session of ours uses the engine).
    entry->engineBoot = 0;
    entry->engineTime = 0;
    entry->lastReceivedEngineTime = static_cast<time_t>(snmpv3_local_snmpEngineTime());
    entry->authenticatedFlag = FALSE;
}

}  // namespace pelorix
