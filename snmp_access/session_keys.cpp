// The USM user records that Pelorix's SNMPv3 sessions hold, kept by the
// library itself (see session_keys.h).
#include "session_keys.h"
#include "deferred_release.h"
#include "engine_times.h"
#include "user_keys.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace pelorix {
namespace {

void wipe(void* bytes, size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    while (length-- > 0) *p++ = 0;
}

void wipe_keys(struct usmUser* record) {
    if (record->authKey != nullptr) wipe(record->authKey, record->authKeyLen);
    if (record->privKey != nullptr) wipe(record->privKey, record->privKeyLen);
    if (record->authKeyKu != nullptr) wipe(record->authKeyKu, record->authKeyKuLen);
    if (record->privKeyKu != nullptr) wipe(record->privKeyKu, record->privKeyKuLen);
}

void free_record(void* unlinked) {
    auto* record = static_cast<struct usmUser*>(unlinked);
    wipe_keys(record);
    // Without links usm_free_user touches no list.
    record->next = record->prev = nullptr;
    usm_free_user(record);
}

// Takes a record out of the dependency's user list. Exchanges on other
// threads (of other users, or of holders at a lower level) may stand on it
// right now: it keeps its links and its memory until they have ended.
void retire(struct usmUser* record) {
    usm_remove_user(record);
    deferred_release().retire(record, free_record);
}

struct Holder {
    const void* handle;
    int level;  // what the session's security level uses of the record
};

// One user record that sessions of ours hold, and what it carries.
struct KeptRecord {
    std::string engine;
    std::string name;
    UserKeys keys;  // what the listed record carries, as far as its holders use it
    struct usmUser* record;
    bool ours;  // listed by us: changed and taken out by us; else never touched
    std::vector<Holder> holders;
};

// Guarded by the dependency lock.
std::vector<KeptRecord>& kept_records() {
    static std::vector<KeptRecord> records;
    return records;
}

KeptRecord* find_kept(const std::string& engine, const std::string& name) {
    for (KeptRecord& k : kept_records())
        if (k.engine == engine && k.name == name) return &k;
    return nullptr;
}

bool any_kept_at(const std::string& engine) {
    for (const KeptRecord& k : kept_records())
        if (k.engine == engine) return true;
    return false;
}

// Brings the kept record to `keys` in place. (Listing a new record for the
// same user and engine would make Net-SNMP free the old one at once, under
// exchanges that may stand on it.) Throws std::bad_alloc before anything
// changes.
bool update(KeptRecord& kept, const UserKeys& keys) {
    UserKeys carried = keys;
    if (!keys.update_record(*kept.record, kept.keys)) return false;
    kept.keys = std::move(carried);
    return true;
}

}  // namespace

void prepare_session_keys(netsnmp_session& parameters) {
    if (parameters.version != SNMP_VERSION_3) return;
    // The parser defers engine discovery to the first request, where it would
    // run outside connect's lock and make a user record of Net-SNMP's own.
    parameters.flags &= ~SNMP_FLAGS_DONT_PROBE;
    parameters.flags |= SNMP_FLAGS_USER_CREATED;
}

bool claim_session_keys(const void* handle, const netsnmp_session& opened) {
    if (opened.version != SNMP_VERSION_3 || opened.securityModel != SNMP_SEC_MODEL_USM) return true;
    // Without its engine the first request would discover it.
    if (opened.securityEngineID == nullptr || opened.securityEngineIDLen == 0) return false;
    if (opened.securityName == nullptr || opened.securityNameLen == 0)
        return true;  // no user to keep keys for
    try {
        const std::string engine(reinterpret_cast<const char*>(opened.securityEngineID),
                                 opened.securityEngineIDLen);
        const std::string name(opened.securityName, opened.securityNameLen);
        const UserKeys needs(opened);
        if (!needs.ok()) return false;
        const Holder holder{handle, needs.level()};
        std::vector<KeptRecord>& records = kept_records();
        KeptRecord* kept = find_kept(engine, name);
        if (kept == nullptr) {
            records.reserve(records.size() + 1);
            KeptRecord fresh{engine, name, needs, nullptr, true, {holder}};
            if (struct usmUser* foreign =
                    usm_get_user(opened.securityEngineID, opened.securityEngineIDLen, name.c_str())) {
                // A record that is not ours (the host's own use of Net-SNMP):
                // shared only when it carries every key the session needs.
                const UserKeys carried = UserKeys::of_record(*foreign);
                if (carried.level() < needs.level() || !carried.agrees_with(needs)) return false;
                fresh.keys = carried;
                fresh.record = foreign;
                fresh.ours = false;
            } else {
                fresh.record = needs.make_record(engine, name);
                if (fresh.record == nullptr) return false;
                usm_add_user(fresh.record);
            }
            records.push_back(std::move(fresh));  // room reserved: does not throw
            return true;
        }
        if (!kept->keys.agrees_with(needs)) return false;
        kept->holders.reserve(kept->holders.size() + 1);
        if (needs.level() > kept->keys.level()) {
            if (!kept->ours) return false;
            UserKeys more = kept->keys;
            more.add_missing(needs);
            if (!update(*kept, more)) return false;
        }
        kept->holders.push_back(holder);
        return true;
    } catch (const std::bad_alloc&) { return false; }
}

void release_session_keys(const void* handle) {
    std::vector<KeptRecord>& records = kept_records();
    for (auto it = records.begin(); it != records.end(); ++it) {
        auto held = std::find_if(it->holders.begin(), it->holders.end(),
                                 [&](const Holder& h) { return h.handle == handle; });
        if (held == it->holders.end()) continue;
        it->holders.erase(held);
        if (it->holders.empty()) {
            const std::string engine = it->engine;
            if (it->ours) {
                wipe_keys(it->record);
                retire(it->record);
            }
            records.erase(it);
            if (!any_kept_at(engine)) forget_engine_times(engine);
            return;
        }
        int used = SNMP_SEC_LEVEL_NOAUTH;
        for (const Holder& h : it->holders) used = std::max(used, h.level);
        if (!it->ours || used >= it->keys.level()) return;
        // The closed session's keys leave the record (wiped at once).
        try {
            UserKeys fewer = it->keys;
            fewer.cut_to(used);
            (void)update(*it, fewer);  // out of memory: the record stays as it was
        } catch (const std::bad_alloc&) {}
        return;
    }
}

void wipe_session_keys(netsnmp_session& parameters) {
    wipe(parameters.securityAuthKey, sizeof parameters.securityAuthKey);
    wipe(parameters.securityPrivKey, sizeof parameters.securityPrivKey);
    parameters.securityAuthKeyLen = parameters.securityPrivKeyLen = 0;
}

}  // namespace pelorix
