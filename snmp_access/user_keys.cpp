#include "user_keys.h"
#include "deferred_release.h"

#include <cstdlib>
#include <cstring>

namespace pelorix {
namespace {

void wipe_bytes(void* bytes, std::size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
    while (length-- > 0) *p++ = 0;
}

// A key given localized is taken as it is; a Ku is localized with the
// authentication protocol's hash, for the privacy key too.
bool localize(const netsnmp_session& s, const u_char* local, size_t localLength, const u_char* ku,
              size_t kuLength, u_char* to, size_t room, size_t* toLength) {
    if (local != nullptr && localLength != 0) {
        if (localLength > room) return false;
        std::memcpy(to, local, localLength);
        *toLength = localLength;
        return true;
    }
    if (kuLength == 0 || s.securityAuthProto == nullptr) return false;
    *toLength = room;
    return generate_kul(s.securityAuthProto, static_cast<u_int>(s.securityAuthProtoLen), s.securityEngineID,
                        s.securityEngineIDLen, ku, kuLength, to, toLength) == SNMPERR_SUCCESS;
}

bool is_protocol(const std::vector<oid>& protocol, const oid* none, size_t noneLength) {
    return protocol.empty() || snmp_oid_compare(protocol.data(), protocol.size(), none, noneLength) == 0;
}

void free_bytes(void* bytes) { free(bytes); }

// Memory a listed record pointed at until now: an exchange that read the
// pointer before may still be reading it.
void discard(void* bytes) {
    if (bytes != nullptr) deferred_release().retire(bytes, free_bytes);
}

}  // namespace

bool UserKeys::ProtocolKey::same_as(const ProtocolKey& other) const {
    return protocol == other.protocol && keyLength == other.keyLength &&
        std::memcmp(key, other.key, keyLength) == 0;
}

void UserKeys::ProtocolKey::wipe() {
    wipe_bytes(key, sizeof key);
    keyLength = 0;
    protocol.clear();
}

UserKeys::UserKeys(const netsnmp_session& s) {
    level_ = s.securityLevel;
    if (level_ >= SNMP_SEC_LEVEL_AUTHNOPRIV) {
        ok_ = s.securityAuthProto != nullptr &&
            localize(s, s.securityAuthLocalKey, s.securityAuthLocalKeyLen, s.securityAuthKey,
                     s.securityAuthKeyLen, auth_.key, sizeof auth_.key, &auth_.keyLength);
        if (ok_) auth_.protocol.assign(s.securityAuthProto, s.securityAuthProto + s.securityAuthProtoLen);
    }
    if (ok_ && level_ >= SNMP_SEC_LEVEL_AUTHPRIV) {
        ok_ = s.securityPrivProto != nullptr &&
            localize(s, s.securityPrivLocalKey, s.securityPrivLocalKeyLen, s.securityPrivKey,
                     s.securityPrivKeyLen, priv_.key, sizeof priv_.key, &priv_.keyLength);
        if (ok_) {
            // The dependency's own extension (AES-192/256), run on a scratch
            // record whose key buffer is large enough to be extended in place.
            struct usmUser scratch = {};
            scratch.authProtocol = s.securityAuthProto;
            scratch.authProtocolLen = s.securityAuthProtoLen;
            scratch.privProtocol = s.securityPrivProto;
            scratch.privProtocolLen = s.securityPrivProtoLen;
            scratch.engineID = s.securityEngineID;
            scratch.engineIDLen = s.securityEngineIDLen;
            scratch.privKey = priv_.key;
            scratch.privKeyLen = priv_.keyLength;
            ok_ = usm_extend_user_kul(&scratch, sizeof priv_.key) == SNMPERR_SUCCESS &&
                scratch.privKey == priv_.key;
            priv_.keyLength = scratch.privKeyLen;
            priv_.protocol.assign(s.securityPrivProto, s.securityPrivProto + s.securityPrivProtoLen);
        }
    }
    if (!ok_) cut_to(SNMP_SEC_LEVEL_NOAUTH);
}

UserKeys UserKeys::of_record(const struct usmUser& r) {
    UserKeys keys;
    auto read = [](ProtocolKey& part, const oid* protocol, size_t protocolLength, const u_char* key,
                   size_t keyLength, const oid* none, size_t noneLength) {
        if (protocol == nullptr || key == nullptr || keyLength == 0 || keyLength > sizeof part.key)
            return false;
        part.protocol.assign(protocol, protocol + protocolLength);
        if (is_protocol(part.protocol, none, noneLength)) return false;
        std::memcpy(part.key, key, keyLength);
        part.keyLength = keyLength;
        return true;
    };
    if (read(keys.auth_, r.authProtocol, r.authProtocolLen, r.authKey, r.authKeyLen, usmNoAuthProtocol,
             OID_LENGTH(usmNoAuthProtocol))) {
        keys.level_ = SNMP_SEC_LEVEL_AUTHNOPRIV;
        if (read(keys.priv_, r.privProtocol, r.privProtocolLen, r.privKey, r.privKeyLen, usmNoPrivProtocol,
                 OID_LENGTH(usmNoPrivProtocol)))
            keys.level_ = SNMP_SEC_LEVEL_AUTHPRIV;
    }
    keys.cut_to(keys.level_);
    return keys;
}

UserKeys::UserKeys(const UserKeys& other)
    : auth_(other.auth_),
      priv_(other.priv_),
      level_(other.level_),
      ok_(other.ok_) {}

UserKeys& UserKeys::operator=(const UserKeys& other) {
    if (this != &other) {
        auth_ = other.auth_;
        priv_ = other.priv_;
        level_ = other.level_;
        ok_ = other.ok_;
    }
    return *this;
}

UserKeys::~UserKeys() {
    auth_.wipe();
    priv_.wipe();
}

bool UserKeys::agrees_with(const UserKeys& other) const {
    const int both = level_ < other.level_ ? level_ : other.level_;
    if (both >= SNMP_SEC_LEVEL_AUTHNOPRIV && !auth_.same_as(other.auth_)) return false;
    if (both >= SNMP_SEC_LEVEL_AUTHPRIV && !priv_.same_as(other.priv_)) return false;
    return true;
}

void UserKeys::add_missing(const UserKeys& more) {
    if (level_ < SNMP_SEC_LEVEL_AUTHNOPRIV && more.level_ >= SNMP_SEC_LEVEL_AUTHNOPRIV) auth_ = more.auth_;
    if (level_ < SNMP_SEC_LEVEL_AUTHPRIV && more.level_ >= SNMP_SEC_LEVEL_AUTHPRIV) priv_ = more.priv_;
    if (more.level_ > level_) level_ = more.level_;
}

void UserKeys::cut_to(int level) {
    if (level < SNMP_SEC_LEVEL_AUTHNOPRIV) auth_.wipe();
    if (level < SNMP_SEC_LEVEL_AUTHPRIV) priv_.wipe();
    if (level < level_) level_ = level;
}

struct usmUser* UserKeys::make_record(const std::string& engine, const std::string& name) const {
    struct usmUser* record = usm_create_user();
    if (record == nullptr) return nullptr;
    auto copy_bytes = [](const void* from, size_t length) -> u_char* {
        auto* to = static_cast<u_char*>(malloc(length == 0 ? 1 : length));
        if (to != nullptr && length != 0) std::memcpy(to, from, length);
        return to;
    };
    auto set_part = [&](const ProtocolKey& part, oid** protocol, size_t* protocolLength, u_char** key,
                        size_t* keyLength) {
        free(*protocol);
        *protocol = snmp_duplicate_objid(part.protocol.data(), part.protocol.size());
        *protocolLength = part.protocol.size();
        *key = copy_bytes(part.key, part.keyLength);
        *keyLength = part.keyLength;
        return *protocol != nullptr && *key != nullptr;
    };
    bool made = (record->engineID = copy_bytes(engine.data(), engine.size())) != nullptr &&
        (record->name = strdup(name.c_str())) != nullptr &&
        (record->secName = strdup(name.c_str())) != nullptr;
    record->engineIDLen = engine.size();
    if (made && level_ >= SNMP_SEC_LEVEL_AUTHNOPRIV)
        made = set_part(auth_, &record->authProtocol, &record->authProtocolLen, &record->authKey,
                        &record->authKeyLen);
    if (made && level_ >= SNMP_SEC_LEVEL_AUTHPRIV)
        made = set_part(priv_, &record->privProtocol, &record->privProtocolLen, &record->privKey,
                        &record->privKeyLen);
    record->userStatus = RS_ACTIVE;
    record->userStorageType = ST_READONLY;
    if (!made) {
        if (record->authKey != nullptr) wipe_bytes(record->authKey, record->authKeyLen);
        if (record->privKey != nullptr) wipe_bytes(record->privKey, record->privKeyLen);
        usm_free_user(record);
        return nullptr;
    }
    return record;
}

bool UserKeys::update_record(struct usmUser& record, const UserKeys& carried) const {
    struct Fields {
        oid** protocol;
        size_t* protocolLength;
        u_char** key;
        size_t* keyLength;
        const oid* none;
        size_t noneLength;
    };
    const Fields auth = {&record.authProtocol, &record.authProtocolLen, &record.authKey,
                         &record.authKeyLen,   usmNoAuthProtocol,       OID_LENGTH(usmNoAuthProtocol)};
    const Fields priv = {&record.privProtocol, &record.privProtocolLen, &record.privKey,
                         &record.privKeyLen,   usmNoPrivProtocol,       OID_LENGTH(usmNoPrivProtocol)};
    const bool hasAuth = level_ >= SNMP_SEC_LEVEL_AUTHNOPRIV,
               hadAuth = carried.level_ >= SNMP_SEC_LEVEL_AUTHNOPRIV;
    const bool hasPriv = level_ >= SNMP_SEC_LEVEL_AUTHPRIV,
               hadPriv = carried.level_ >= SNMP_SEC_LEVEL_AUTHPRIV;
    // Everything new is allocated first, so that running out changes nothing.
    struct New {
        oid* protocol = nullptr;
        size_t protocolLength = 0;
        u_char* key = nullptr;
        size_t keyLength = 0;
    } newAuth, newPriv;
    auto prepare = [](const ProtocolKey& part, bool has, const Fields& f, New& to) {
        if (has) {
            to.protocol = snmp_duplicate_objid(part.protocol.data(), part.protocol.size());
            to.protocolLength = part.protocol.size();
            to.key = static_cast<u_char*>(malloc(part.keyLength == 0 ? 1 : part.keyLength));
            if (to.key != nullptr) std::memcpy(to.key, part.key, part.keyLength);
            to.keyLength = part.keyLength;
            return to.protocol != nullptr && to.key != nullptr;
        }
        to.protocol = snmp_duplicate_objid(f.none, f.noneLength);
        to.protocolLength = f.noneLength;
        return to.protocol != nullptr;
    };
    const bool changeAuth = hasAuth != hadAuth, changePriv = hasPriv != hadPriv;
    bool ready = (!changeAuth || prepare(auth_, hasAuth, auth, newAuth)) &&
        (!changePriv || prepare(priv_, hasPriv, priv, newPriv));
    if (!ready) {
        if (newAuth.key != nullptr) wipe_bytes(newAuth.key, newAuth.keyLength);
        if (newPriv.key != nullptr) wipe_bytes(newPriv.key, newPriv.keyLength);
        free(newAuth.protocol);
        free(newAuth.key);
        free(newPriv.protocol);
        free(newPriv.key);
        return false;
    }
    auto install = [](const Fields& f, New& from) {
        u_char* oldKey = *f.key;
        if (oldKey != nullptr) wipe_bytes(oldKey, *f.keyLength);
        oid* oldProtocol = *f.protocol;
        *f.keyLength = from.keyLength;
        *f.key = from.key;
        *f.protocolLength = from.protocolLength;
        *f.protocol = from.protocol;
        discard(oldKey);
        discard(oldProtocol);
    };
    if (changeAuth) install(auth, newAuth);
    if (changePriv) install(priv, newPriv);
    return true;
}

}  // namespace pelorix
