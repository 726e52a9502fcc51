// Test-side view of the loopback agents that the ctest fixture started:
// their ports, argument vectors for Pelorix_connect, an owning session and
// guarded output buffers. Used on the test's main thread only.
#ifndef PELORIX_TESTS_AGENT_ENV_H
#define PELORIX_TESTS_AGENT_ENV_H

#include "pelorix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace pelorix_test {

// The process's environment, as the library reads it at its first connect.
inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}
inline void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// A file the fixture wrote into DIR; ctest passes DIR in PELORIX_AGENT_DIR.
inline std::string agent_file(const std::string& name) {
    const char* dir = std::getenv("PELORIX_AGENT_DIR");
    if (dir == nullptr) {
        ADD_FAILURE() << "PELORIX_AGENT_DIR is not set (run through ctest)";
        return name;
    }
    std::string path = std::string(dir) + "/" + name;
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') path = "Z:" + path;  // Wine's view of the Unix root
#endif
    return path;
}

// The fixture writes DIR/<name>.port.
inline std::string agent_port(const char* name) {
    const std::string path = agent_file(std::string(name) + ".port");
    std::ifstream in(path);
    int port = 0;
    if (!(in >> port) || port <= 0) ADD_FAILURE() << "no agent port in " << path;
    return std::to_string(port);
}

inline std::string agent_address(const char* name) { return "127.0.0.1:" + agent_port(name); }
inline std::string snmpd() { return agent_address("snmpd"); }
inline std::string scripted() { return agent_address("scripted"); }

// The snmpd's address over one of its transports: "udp", "tcp" or "udp6".
inline std::string snmpd_over(const std::string& transport) {
    if (transport == "udp6") return "udp6:[::1]:" + agent_port("snmpd");
    return transport + ":127.0.0.1:" + agent_port("snmpd");
}
// The snmpd listens on ::1 only where the host has IPv6.
inline bool snmpd_has_udp6() { return std::ifstream(agent_file("snmpd.udp6")).good(); }

// An argument vector in writable storage owned by the test, as a host keeps it.
class ArgVector {
public:
    ArgVector(std::initializer_list<std::string> args)
        : strings_(args) {
        rebuild();
    }
    explicit ArgVector(std::vector<std::string> args)
        : strings_(std::move(args)) {
        rebuild();
    }
    ArgVector(const ArgVector&) = delete;
    ArgVector& operator=(const ArgVector&) = delete;

    int argc() const { return static_cast<int>(pointers_.size()) - 1; }
    char** argv() { return pointers_.data(); }
    const std::vector<std::string>& strings() const { return strings_; }
    // Whether argv still holds the pointers in the order it was built with.
    bool pointers_unchanged() const {
        for (std::size_t i = 0; i < storage_.size(); ++i)
            if (pointers_[i] != storage_[i].data()) return false;
        return pointers_.back() == nullptr;
    }
    // The texts as they are now in the storage handed to the library.
    std::vector<std::string> current() const {
        std::vector<std::string> out;
        for (const auto& s : storage_) out.emplace_back(s.data());
        return out;
    }

private:
    void rebuild() {
        storage_.clear();
        for (const auto& s : strings_)
            storage_.emplace_back(s.begin(), s.end()), storage_.back().push_back('\0');
        pointers_.clear();
        for (auto& s : storage_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    std::vector<std::string> strings_;
    std::vector<std::vector<char>> storage_;
    std::vector<char*> pointers_;
};

// Common vectors. Short time-outs keep every wait bounded.
inline std::vector<std::string> v1(const std::string& community, const std::string& agent) {
    return {"pelorix-test", "-v1", "-c", community, "-t", "2", "-r", "1", agent};
}
inline std::vector<std::string> v2c(const std::string& community, const std::string& agent) {
    return {"pelorix-test", "-v2c", "-c", community, "-t", "2", "-r", "1", agent};
}
inline std::vector<std::string> v3(const std::string& agent) {
    return {"pelorix-test",      "-v3", "-l", "authNoPriv", "-u", "pxuser", "-a", "MD5", "-A",
            "pelorix-auth-pass", "-t",  "2",  "-r",         "1",  agent};
}

// The pass phrases of the snmpd's SNMPv3 users (agents.sh fixes them).
constexpr const char* kAuthPass = "pelorix-auth-pass";
constexpr const char* kPrivPass = "pelorix-priv-pass";

// SNMPv3 credentials as a host's vector gives them; empty fields are left out.
struct Credentials {
    std::string user, level, auth, authPass, priv, privPass;
};
inline const Credentials kAuthPriv{"pxpriv", "authPriv", "SHA-256", kAuthPass, "AES", kPrivPass};
inline const Credentials kAuthPriv512{"pxpriv512", "authPriv", "SHA-512", kAuthPass, "AES-256", kPrivPass};

// A wrong privacy key gets no answer at all: by default one short try bounds
// it; sessions that expect answers pass "2" and "1" like the other vectors.
inline std::vector<std::string> v3_args(const Credentials& c, const std::string& agent,
                                        const std::string& timeout = "1", const std::string& retries = "0") {
    std::vector<std::string> args = {"pelorix-test", "-v3", "-l", c.level, "-u", c.user};
    if (!c.auth.empty()) args.insert(args.end(), {"-a", c.auth});
    if (!c.authPass.empty()) args.insert(args.end(), {"-A", c.authPass});
    if (!c.priv.empty()) args.insert(args.end(), {"-x", c.priv});
    if (!c.privPass.empty()) args.insert(args.end(), {"-X", c.privPass});
    args.insert(args.end(), {"-t", timeout, "-r", retries, agent});
    return args;
}

// An open session, disconnected at scope end.
class Session {
public:
    explicit Session(std::vector<std::string> args)
        : args_(std::move(args)) {
        handle_ = Pelorix_connect(args_.argc(), args_.argv());
    }
    ~Session() {
        if (handle_ != nullptr) Pelorix_disconnect(handle_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Pelorix_session* get() const { return handle_; }

private:
    ArgVector args_;
    Pelorix_session* handle_;
};

// An output buffer inside a larger block of guard bytes: `length` is what the
// library is given, everything from there on must stay as it was.
class Guarded {
public:
    static constexpr char kGuard = 0x5A;
    explicit Guarded(std::size_t length = 256)
        : length_(length),
          bytes_(length + 64, kGuard) {}
    char* data() { return bytes_.data(); }
    std::size_t length() const { return length_; }
    std::string text() const { return std::string(bytes_.data(), strnlen(bytes_.data(), length_)); }
    bool untouched() const { return untouched_from(0); }
    bool untouched_from(std::size_t offset) const {
        for (std::size_t i = offset; i < bytes_.size(); ++i)
            if (bytes_[i] != kGuard) return false;
        return true;
    }
    bool terminated() const { return std::memchr(bytes_.data(), '\0', length_) != nullptr; }

private:
    std::size_t length_;
    std::vector<char> bytes_;
};

// Brackets every test with the socket layer.
class SocketLayer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Pelorix_startup(), 0); }
    void TearDown() override { Pelorix_shutdown(); }
};

}  // namespace pelorix_test

#endif
