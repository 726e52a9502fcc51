// The USM user records that Pelorix's SNMPv3 sessions hold, and the check
// that a record carries exactly the keys of a session's own vector.
#include "session_keys.h"
#include "deferred_release.h"
#include "engine_times.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace pelorix {
namespace {

// A session of ours that relies on the record for (engine, name).
struct Holder {
    const void* handle;
    std::string engine;
    std::string name;
    bool created;  // one of our connects created the record: the last holder removes it
};

class Holders {
public:
    std::mutex lock;
    std::vector<Holder> list;  // guarded by lock

    const Holder* any_for(const std::string& engine, const std::string& name) const {
        for (const Holder& h : list)
            if (h.engine == engine && h.name == name) return &h;
        return nullptr;
    }
    bool any_at(const std::string& engine) const {
        for (const Holder& h : list)
            if (h.engine == engine) return true;
        return false;
    }
};

Holders& holders() {
    static Holders instance;
    return instance;
}

// The parser leaves the security model at its default, which is USM for v3.
bool uses_usm(const netsnmp_session& s) {
    return s.version == SNMP_VERSION_3 &&
        (s.securityModel == SNMP_SEC_MODEL_USM || s.securityModel == SNMP_DEFAULT_SECMODEL) &&
        s.securityName != nullptr && s.securityName[0] != '\0';
}

bool same_bytes(const u_char* a, size_t aLength, const u_char* b, size_t bLength) {
    return aLength == bLength &&
        (aLength == 0 || (a != nullptr && b != nullptr && std::memcmp(a, b, aLength) == 0));
}

bool same_protocol(const oid* a, size_t aLength, const oid* b, size_t bLength) {
    return a != nullptr && b != nullptr && snmp_oid_compare(a, aLength, b, bLength) == 0;
}

void wipe(void* bytes, size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    while (length-- > 0) *p++ = 0;
}

// The localized keys the dependency derives for this session at this engine,
// the way it fills a new user record: from a localized key given as such, or
// from the pass phrase's Ku; the privacy key also extended to the length its
// protocol needs (AES-192/256).
class LocalizedKeys {
public:
    LocalizedKeys(const netsnmp_session& s, const u_char* engine, size_t engineLength) {
        auth_ok_ = localize(s, s.securityAuthLocalKey, s.securityAuthLocalKeyLen, s.securityAuthKey,
                            s.securityAuthKeyLen, engine, engineLength, auth_, &authLength_);
        priv_ok_ = localize(s, s.securityPrivLocalKey, s.securityPrivLocalKeyLen, s.securityPrivKey,
                            s.securityPrivKeyLen, engine, engineLength, priv_, &privLength_);
        if (priv_ok_) {
            // The dependency's own extension, run on a scratch record whose
            // key buffer is large enough to be extended in place.
            struct usmUser scratch = {};
            scratch.authProtocol = s.securityAuthProto;
            scratch.authProtocolLen = s.securityAuthProtoLen;
            scratch.privProtocol = s.securityPrivProto;
            scratch.privProtocolLen = s.securityPrivProtoLen;
            scratch.engineID = const_cast<u_char*>(engine);
            scratch.engineIDLen = engineLength;
            scratch.privKey = priv_;
            scratch.privKeyLen = privLength_;
            priv_ok_ =
                usm_extend_user_kul(&scratch, sizeof priv_) == SNMPERR_SUCCESS && scratch.privKey == priv_;
            privLength_ = scratch.privKeyLen;
        }
    }
    ~LocalizedKeys() {
        wipe(auth_, sizeof auth_);
        wipe(priv_, sizeof priv_);
    }
    LocalizedKeys(const LocalizedKeys&) = delete;
    LocalizedKeys& operator=(const LocalizedKeys&) = delete;

    bool auth_matches(const struct usmUser& r) const {
        return auth_ok_ && same_bytes(r.authKey, r.authKeyLen, auth_, authLength_);
    }
    bool priv_matches(const struct usmUser& r) const {
        return priv_ok_ && same_bytes(r.privKey, r.privKeyLen, priv_, privLength_);
    }

private:
    static constexpr size_t kRoom = USM_PRIV_KU_LEN;
    // A key given localized is taken as it is; a Ku is localized with the
    // authentication protocol's hash, for the privacy key too.
    static bool localize(const netsnmp_session& s, const u_char* local, size_t localLength, const u_char* ku,
                         size_t kuLength, const u_char* engine, size_t engineLength, u_char* to,
                         size_t* toLength) {
        if (local != nullptr && localLength != 0) {
            if (localLength > kRoom) return false;
            std::memcpy(to, local, localLength);
            *toLength = localLength;
            return true;
        }
        if (kuLength == 0) return false;
        *toLength = kRoom;
        return generate_kul(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen), engine,
                            engineLength, ku, kuLength, to, toLength) == SNMPERR_SUCCESS;
    }
    u_char auth_[kRoom] = {};
    u_char priv_[kRoom] = {};
    size_t authLength_ = 0, privLength_ = 0;
    bool auth_ok_, priv_ok_;
};

// Whether the record signs and encrypts exactly as this session's vector
// asks: the same protocols and the same localized keys, as far as its
// security level uses them.
bool holds_keys_of(const struct usmUser& record, const netsnmp_session& s) {
    if (s.securityLevel < SNMP_SEC_LEVEL_AUTHNOPRIV) return true;
    const LocalizedKeys keys(s, s.securityEngineID, s.securityEngineIDLen);
    if (!same_protocol(record.authProtocol, record.authProtocolLen, s.securityAuthProto,
                       s.securityAuthProtoLen) ||
        !keys.auth_matches(record))
        return false;
    if (s.securityLevel < SNMP_SEC_LEVEL_AUTHPRIV) return true;
    return same_protocol(record.privProtocol, record.privProtocolLen, s.securityPrivProto,
                         s.securityPrivProtoLen) &&
        keys.priv_matches(record);
}

void free_record(void* unlinked) {
    auto* record = static_cast<struct usmUser*>(unlinked);
    // Without links usm_free_user touches no list.
    record->next = record->prev = nullptr;
    usm_free_user(record);
}

// Takes a record out of the dependency's user list so that the next session
// of that user makes a fresh one with its own keys. Other threads may be
// walking the list in their exchanges (of other users) right now and may
// stand on this record: its keys are wiped at once, and it keeps its links and
// its memory until those exchanges have ended.
void retire(struct usmUser* record) {
    usm_remove_user(record);
    if (record->authKey != nullptr) wipe(record->authKey, record->authKeyLen);
    if (record->privKey != nullptr) wipe(record->privKey, record->privKeyLen);
    if (record->authKeyKu != nullptr) wipe(record->authKeyKu, record->authKeyKuLen);
    if (record->privKeyKu != nullptr) wipe(record->privKeyKu, record->privKeyKuLen);
    deferred_release().retire(record, free_record);
}

}  // namespace

SessionKeyClaim::SessionKeyClaim(netsnmp_session& parameters) {
    if (!uses_usm(parameters)) return;
    // The parser defers engine discovery to the first request, where the
    // user record would be made outside connect and unchecked. Discovered at
    // open, the record exists (or is reused) before bind looks at it.
    parameters.flags &= ~SNMP_FLAGS_DONT_PROBE;
    try {
        name_ = parameters.securityName;
        for (const struct usmUser* u = usm_get_userList(); u != nullptr; u = u->next)
            if (u->name != nullptr && name_ == u->name) before_.push_back(u);
    } catch (const std::bad_alloc&) { failed_ = true; }
}

SessionKeyClaim::~SessionKeyClaim() {
    if (bound_ || name_.empty()) return;
    // Records for this user that the open made and no session of ours holds.
    Holders& all = holders();
    std::lock_guard<std::mutex> guard(all.lock);
    for (struct usmUser* u = usm_get_userList(); u != nullptr;) {
        struct usmUser* next = u->next;
        if (u->name != nullptr && name_ == u->name &&
            std::find(before_.begin(), before_.end(), u) == before_.end() &&
            all.any_for(std::string(reinterpret_cast<const char*>(u->engineID), u->engineIDLen), name_) ==
                nullptr)
            retire(u);
        u = next;
    }
}

bool SessionKeyClaim::bind(const void* handle, const netsnmp_session& opened) {
    if (failed_) return false;
    if (name_.empty() || opened.securityEngineIDLen == 0) return true;
    struct usmUser* record =
        usm_get_user(opened.securityEngineID, opened.securityEngineIDLen, opened.securityName);
    if (record == nullptr) return true;
    Holders& all = holders();
    std::lock_guard<std::mutex> guard(all.lock);
    try {
        const std::string engine(reinterpret_cast<const char*>(opened.securityEngineID),
                                 opened.securityEngineIDLen);
        if (!holds_keys_of(*record, opened)) return false;
        const Holder* other = all.any_for(engine, name_);
        const bool created = other != nullptr
            ? other->created
            : std::find(before_.begin(), before_.end(), record) == before_.end();
        all.list.push_back(Holder{handle, engine, name_, created});
    } catch (const std::bad_alloc&) { return false; }
    bound_ = true;
    return true;
}

void release_session_keys(const void* handle) {
    Holders& all = holders();
    std::lock_guard<std::mutex> guard(all.lock);
    auto it =
        std::find_if(all.list.begin(), all.list.end(), [&](const Holder& h) { return h.handle == handle; });
    if (it == all.list.end()) return;
    const Holder gone = std::move(*it);
    all.list.erase(it);
    if (!all.any_at(gone.engine)) forget_engine_times(gone.engine);
    if (!gone.created || all.any_for(gone.engine, gone.name) != nullptr) return;
    struct usmUser* record = usm_get_user(reinterpret_cast<const u_char*>(gone.engine.data()),
                                          gone.engine.size(), gone.name.c_str());
    if (record != nullptr) retire(record);
}

void wipe_session_keys(netsnmp_session& parameters) {
    wipe(parameters.securityAuthKey, sizeof parameters.securityAuthKey);
    wipe(parameters.securityPrivKey, sizeof parameters.securityPrivKey);
    parameters.securityAuthKeyLen = parameters.securityPrivKeyLen = 0;
}

}  // namespace pelorix
