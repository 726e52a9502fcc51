// The keys that SNMPv3 user-based security signs and encrypts with for one
// user at one agent engine, as far as a security level uses them: the
// authentication protocol and localized key from authNoPriv on, the privacy
// protocol and localized key for authPriv. Made from an opened session (what
// it will use) or read from a listed user record (what the record carries);
// makes the user records that SessionKeys lists. Plain values, wiped when
// they go; used under the dependency lock on any host thread.
#ifndef PELORIX_USER_KEYS_H
#define PELORIX_USER_KEYS_H

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pelorix {

class UserKeys {
public:
    // What the opened session will use at its engine: its level, and the
    // keys localized the way Net-SNMP fills a new record (a key given
    // localized as it is, else the pass phrase's Ku localized with the
    // authentication protocol's hash; the privacy key extended to what its
    // protocol needs). ok() is false when the level needs a key the session
    // has none of, or the localization fails.
    explicit UserKeys(const netsnmp_session& opened);
    // What a listed record carries.
    static UserKeys of_record(const struct usmUser& record);

    UserKeys(const UserKeys& other);
    UserKeys& operator=(const UserKeys& other);
    UserKeys(UserKeys&&) noexcept = default;
    UserKeys& operator=(UserKeys&&) noexcept = default;
    ~UserKeys();

    bool ok() const { return ok_; }
    int level() const { return level_; }

    // Whether the two use the same protocols and keys in every part that
    // both of their levels use.
    bool agrees_with(const UserKeys& other) const;
    // Takes over the parts of `more` that this set's level does not reach.
    void add_missing(const UserKeys& more);
    // Drops (and wipes) the parts above `level`.
    void cut_to(int level);

    // A new, unlisted user record for `name` at `engine` carrying exactly
    // these keys; null when memory ran out.
    struct usmUser* make_record(const std::string& engine, const std::string& name) const;

    // Brings a listed record that carries `carried` to these keys, in place:
    // a part this set has and `carried` lacks is filled in, a part that
    // `carried` has and this set lacks is wiped and taken out. Other sessions'
    // exchanges may read the record meanwhile; they use neither part (their
    // levels do not reach it), and what is taken out stays readable until
    // DeferredRelease frees it. False when memory ran out: the record is as
    // it was.
    [[nodiscard]] bool update_record(struct usmUser& record, const UserKeys& carried) const;

private:
    UserKeys() = default;
    static constexpr std::size_t kRoom = USM_PRIV_KU_LEN;
    struct ProtocolKey {
        std::vector<oid> protocol;
        u_char key[kRoom] = {};
        std::size_t keyLength = 0;
        bool same_as(const ProtocolKey& other) const;
        void wipe();
    };
    ProtocolKey auth_, priv_;
    int level_ = SNMP_SEC_LEVEL_NOAUTH;
    bool ok_ = true;
};

}  // namespace pelorix

#endif
