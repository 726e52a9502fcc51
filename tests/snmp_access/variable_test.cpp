// get, gets and set against the real loopback snmpd.
#include "agent_env.h"

namespace pelorix_test {
namespace {

constexpr const char* kSysDescr = "1.3.6.1.2.1.1.1.0";
constexpr const char* kSysObjectId = "1.3.6.1.2.1.1.2.0";
constexpr const char* kSysUpTime = "1.3.6.1.2.1.1.3.0";
constexpr const char* kDescrText = "STRING: \"Pelorix loopback agent\"";

// An OID of `count` sub-identifiers under 1.3.6.1.4.1.
std::string long_oid(int count) {
    std::string text = "1.3.6.1.4.1";
    for (int i = 6; i < count; ++i) text += ".1";
    return text;
}

std::vector<std::string> version_args(const std::string& version, const std::string& community) {
    if (version == "v1") return v1(community, snmpd());
    if (version == "v2c") return v2c(community, snmpd());
    return v3(snmpd());
}

// Main read paths for every protocol version.
class ReadTest : public SocketLayer, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReadTest, GetAndGetsReturnBindingText) {
    Session session(version_args(GetParam(), "public"));
    ASSERT_NE(session.get(), nullptr);

    Guarded out;
    ASSERT_EQ(Pelorix_get(session.get(), kSysDescr, out.data(), out.length()), PELORIX_OK);
    EXPECT_EQ(out.text(), std::string("iso.3.6.1.2.1.1.1.0 = ") + kDescrText);

    const char* oids[] = {kSysDescr, kSysObjectId, kSysUpTime};
    Guarded b0, b1, b2;
    char* buffers[] = {b0.data(), b1.data(), b2.data()};
    ASSERT_EQ(Pelorix_gets(session.get(), 3, oids, buffers, 256), PELORIX_OK);
    EXPECT_EQ(b0.text(), std::string("iso.3.6.1.2.1.1.1.0 = ") + kDescrText);
    EXPECT_EQ(b1.text().rfind("iso.3.6.1.2.1.1.2.0 = OID: ", 0), 0u) << b1.text();
    EXPECT_EQ(b2.text().rfind("iso.3.6.1.2.1.1.3.0 = Timeticks: ", 0), 0u) << b2.text();
}

INSTANTIATE_TEST_SUITE_P(Versions, ReadTest, ::testing::Values("v1", "v2c", "v3"),
                         [](const auto& info) { return std::string(info.param); });

// Missing objects: SNMPv1 answers with an error-status, SNMPv2c with an
// exception value under error-status 0.
struct MissingCase {
    const char* name;
    const char* version;
    const char* oid;
    int result;
    const char* text;  // null: buffer untouched
};

class MissingObjectTest : public SocketLayer, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingObjectTest, ResultAndText) {
    const MissingCase& c = GetParam();
    Session session(version_args(c.version, "public"));
    ASSERT_NE(session.get(), nullptr);
    Guarded out;
    EXPECT_EQ(Pelorix_get(session.get(), c.oid, out.data(), out.length()), c.result);
    if (c.text == nullptr) EXPECT_TRUE(out.untouched());
    else EXPECT_EQ(out.text(), c.text);

    // Same through gets: on failure no buffer at all is written.
    Guarded g0, g1;
    char* buffers[] = {g0.data(), g1.data()};
    const char* oids[] = {kSysDescr, c.oid};
    EXPECT_EQ(Pelorix_gets(session.get(), 2, oids, buffers, 256), c.result);
    if (c.text == nullptr) {
        EXPECT_TRUE(g0.untouched());
        EXPECT_TRUE(g1.untouched());
    } else {
        EXPECT_EQ(g1.text(), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingObjectTest,
    ::testing::Values(MissingCase{"v1NoSuchName", "v1", "1.3.6.1.2.1.1.99.0", PELORIX_FAILED, nullptr},
                      MissingCase{
                          "v2cNoSuchObject", "v2c", "1.3.6.1.2.1.1.99.0", PELORIX_OK,
                          "iso.3.6.1.2.1.1.99.0 = No Such Object available on this agent at this OID"},
                      MissingCase{"v2cNoSuchInstance", "v2c", "1.3.6.1.2.1.1.1.1", PELORIX_OK,
                                  "iso.3.6.1.2.1.1.1.1 = No Such Instance currently exists at this OID"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three OIDs of different lengths, the longest at the 128 limit, in one
// request: each parses with the full capacity and comes back in order.
TEST_F(SocketLayer, GetsParsesEveryOidWithFullCapacity) {
    Session session(v2c("public", snmpd()));
    ASSERT_NE(session.get(), nullptr);
    const std::string longest = long_oid(128), middle = long_oid(40);
    const char* oids[] = {longest.c_str(), kSysDescr, middle.c_str()};
    Guarded b0(1024), b1(1024), b2(1024);
    char* buffers[] = {b0.data(), b1.data(), b2.data()};
    ASSERT_EQ(Pelorix_gets(session.get(), 3, oids, buffers, 1024), PELORIX_OK);
    EXPECT_EQ(b0.text().rfind("iso" + longest.substr(1) + " = No Such Object", 0), 0u) << b0.text();
    EXPECT_EQ(b1.text(), std::string("iso.3.6.1.2.1.1.1.0 = ") + kDescrText);
    EXPECT_EQ(b2.text().rfind("iso" + middle.substr(1) + " = No Such Object", 0), 0u) << b2.text();
}

// A name whose text outgrows the dependency's 512-byte scratch space for
// names (128 sub-identifiers of ten digits each): the whole text reaches a
// buffer that has room for it, and a smaller buffer gets its beginning.
TEST_F(SocketLayer, TextBeyondScratchSpaceComesBackWhole) {
    std::string oid = "1.3.6.1.4.1";
    for (int i = 6; i < 128; ++i) oid += ".4294967295";
    const std::string full = "iso" + oid.substr(1) + " = No Such Object available on this agent at this OID";
    ASSERT_GT(full.size(), 1300u);
    Session session(v2c("public", snmpd()));
    ASSERT_NE(session.get(), nullptr);

    Guarded whole(4096), cut(700);
    EXPECT_EQ(Pelorix_get(session.get(), oid.c_str(), whole.data(), whole.length()), PELORIX_OK);
    EXPECT_EQ(whole.text(), full);
    const char* oids[] = {oid.c_str()};
    char* buffers[] = {cut.data()};
    EXPECT_EQ(Pelorix_gets(session.get(), 1, oids, buffers, cut.length()), PELORIX_OK);
    EXPECT_EQ(cut.text(), full.substr(0, 699));
    EXPECT_TRUE(cut.untouched_from(700));
}

// OID texts that do not parse: the reads give -131, set gives -128; no
// buffer is touched.
class BadOidTest : public SocketLayer, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadOidTest, RefusedBeforeSending) {
    const std::string oid = std::string(GetParam()) == "129" ? long_oid(129) : GetParam();
    Session session(v2c("private", snmpd()));
    ASSERT_NE(session.get(), nullptr);
    Guarded out;
    EXPECT_EQ(Pelorix_get(session.get(), oid.c_str(), out.data(), out.length()), PELORIX_BAD_OID);
    EXPECT_EQ(Pelorix_set(session.get(), oid.c_str(), "x", 's', out.data(), out.length()), PELORIX_FAILED);

    // In a gets the bad OID may sit anywhere; the good ones around it do
    // not make the request go out.
    const char* oids[] = {kSysDescr, oid.c_str(), kSysUpTime};
    Guarded b0, b1, b2;
    char* buffers[] = {b0.data(), b1.data(), b2.data()};
    EXPECT_EQ(Pelorix_gets(session.get(), 3, oids, buffers, 256), PELORIX_BAD_OID);
    EXPECT_TRUE(out.untouched() && b0.untouched() && b1.untouched() && b2.untouched());
}

// A sub-identifier above 4294967295 would be wrapped by one build and
// saturated by the other, each asking for some other variable.
INSTANTIATE_TEST_SUITE_P(Texts, BadOidTest,
                         ::testing::Values("1.3.six.1", "noSuchName.0", "", "129",
                                           "1.3.6.1.2.1.1.1.4294967296",
                                           "1.3.6.1.2.1.1.18446744073709551617.0"),
                         [](const auto& info) {
                             const std::string p = info.param;
                             if (p == "129") return std::string("SubIdentifiers129");
                             if (p.empty()) return std::string("Empty");
                             if (p == "1.3.six.1") return std::string("NotNumeric");
                             if (p.find("4294967296") != std::string::npos)
                                 return std::string("SubIdentifierAbove32Bits");
                             if (p.find("18446744073709551617") != std::string::npos)
                                 return std::string("SubIdentifierAbove64Bits");
                             return std::string("UnknownName");
                         });

// Writes. Each case has an object of its own so that parallel tests never
// see each other's values.
struct SetCase {
    const char* name;
    const char* version;
    const char* community;
    const char* oid;
    char type;
    const char* value;
    int result;
    const char* text;  // expected answer text; null: buffer untouched
};

class SetTest : public SocketLayer, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetTest, ResultAndAnswer) {
    const SetCase& c = GetParam();
    Session session(version_args(c.version, c.community));
    ASSERT_NE(session.get(), nullptr);
    Guarded out;
    EXPECT_EQ(Pelorix_set(session.get(), c.oid, c.value, c.type, out.data(), out.length()), c.result);
    if (c.text == nullptr) {
        EXPECT_TRUE(out.untouched());
        return;
    }
    EXPECT_EQ(out.text(), c.text);
    Guarded read;
    ASSERT_EQ(Pelorix_get(session.get(), c.oid, read.data(), read.length()), PELORIX_OK);
    EXPECT_EQ(read.text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetTest,
    ::testing::Values(
        SetCase{"v2cString", "v2c", "private", "1.3.6.1.2.1.1.4.0", 's', "ops@pelorix.test", PELORIX_OK,
                "iso.3.6.1.2.1.1.4.0 = STRING: \"ops@pelorix.test\""},
        SetCase{"v1String", "v1", "private", "1.3.6.1.2.1.1.5.0", 's', "pelorix-host", PELORIX_OK,
                "iso.3.6.1.2.1.1.5.0 = STRING: \"pelorix-host\""},
        SetCase{"v2cHexString", "v2c", "private", "1.3.6.1.2.1.1.6.0", 'x', "41 42 43", PELORIX_OK,
                "iso.3.6.1.2.1.1.6.0 = STRING: \"ABC\""},
        SetCase{"ReadOnlyObject", "v2c", "private", "1.3.6.1.2.1.1.1.0", 's', "x", PELORIX_FAILED, nullptr},
        SetCase{"ReadOnlyCommunity", "v2c", "public", "1.3.6.1.2.1.1.4.0", 's', "x", PELORIX_FAILED, nullptr},
        SetCase{"WrongTypeForObject", "v2c", "private", "1.3.6.1.2.1.1.4.0", 'i', "5", PELORIX_FAILED,
                nullptr},
        SetCase{"UnknownTypeLetter", "v2c", "private", "1.3.6.1.2.1.1.4.0", 'q', "x", PELORIX_FAILED,
                nullptr},
        SetCase{"BadInteger", "v2c", "private", "1.3.6.1.2.1.1.4.0", 'i', "abc", PELORIX_FAILED, nullptr},
        SetCase{"BadHex", "v2c", "private", "1.3.6.1.2.1.1.4.0", 'x', "zz", PELORIX_FAILED, nullptr},
        SetCase{"BadAddress", "v2c", "private", "1.3.6.1.2.1.1.4.0", 'a', "1.2.3.999", PELORIX_FAILED,
                nullptr},
        SetCase{"MibTypeWithoutMib", "v2c", "private", "1.3.6.1.2.1.1.4.0", '=', "x", PELORIX_FAILED,
                nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Null pointers where the calls take texts, arrays and buffers: a defined
// code, -131 for an OID of the reads, -128 otherwise (set's OID included),
// nothing sent and no buffer touched. A null buffer of length 0 is one
// that is never written.
enum class Null {
    GetOid,
    GetBuffer,
    GetsOids,
    GetsOneOid,
    GetsBuffers,
    GetsOneBuffer,
    SetOid,
    SetValue,
    SetBuffer
};

struct NullCase {
    const char* name;
    Null what;
    int result;
};

class NullPointerTest : public SocketLayer, public ::testing::WithParamInterface<NullCase> {};

TEST_P(NullPointerTest, DefinedCodeNoCrash) {
    Session session(v2c("private", snmpd()));
    ASSERT_NE(session.get(), nullptr);
    Guarded out, b0, b1;
    const char* oids[] = {kSysDescr, kSysUpTime};
    char* buffers[] = {b0.data(), b1.data()};
    int result = PELORIX_OK;
    switch (GetParam().what) {
        case Null::GetOid: result = Pelorix_get(session.get(), nullptr, out.data(), out.length()); break;
        case Null::GetBuffer: result = Pelorix_get(session.get(), kSysDescr, nullptr, 256); break;
        case Null::GetsOids: result = Pelorix_gets(session.get(), 2, nullptr, buffers, 256); break;
        case Null::GetsOneOid:
            oids[1] = nullptr;
            result = Pelorix_gets(session.get(), 2, oids, buffers, 256);
            break;
        case Null::GetsBuffers: result = Pelorix_gets(session.get(), 2, oids, nullptr, 256); break;
        case Null::GetsOneBuffer:
            buffers[1] = nullptr;
            result = Pelorix_gets(session.get(), 2, oids, buffers, 256);
            break;
        case Null::SetOid:
            result = Pelorix_set(session.get(), nullptr, "x", 's', out.data(), out.length());
            break;
        case Null::SetValue:
            result = Pelorix_set(session.get(), kSysDescr, nullptr, 's', out.data(), out.length());
            break;
        case Null::SetBuffer:
            // A writable object, so that an answer would come back to be
            // written (the value the hex-string write case stores).
            result = Pelorix_set(session.get(), "1.3.6.1.2.1.1.6.0", "ABC", 's', nullptr, 256);
            break;
    }
    EXPECT_EQ(result, GetParam().result);
    EXPECT_TRUE(out.untouched() && b0.untouched() && b1.untouched());
    // The session goes on as before, and a null buffer of length 0 is fine.
    EXPECT_EQ(Pelorix_get(session.get(), kSysDescr, nullptr, 0), PELORIX_OK);
}

INSTANTIATE_TEST_SUITE_P(Pointers, NullPointerTest,
                         ::testing::Values(NullCase{"GetOid", Null::GetOid, PELORIX_BAD_OID},
                                           NullCase{"GetBuffer", Null::GetBuffer, PELORIX_FAILED},
                                           NullCase{"GetsOids", Null::GetsOids, PELORIX_BAD_OID},
                                           NullCase{"GetsOneOid", Null::GetsOneOid, PELORIX_BAD_OID},
                                           NullCase{"GetsBuffers", Null::GetsBuffers, PELORIX_FAILED},
                                           NullCase{"GetsOneBuffer", Null::GetsOneBuffer, PELORIX_FAILED},
                                           NullCase{"SetOid", Null::SetOid, PELORIX_FAILED},
                                           NullCase{"SetValue", Null::SetValue, PELORIX_FAILED},
                                           NullCase{"SetBuffer", Null::SetBuffer, PELORIX_FAILED}),
                         [](const auto& info) { return std::string(info.param.name); });

// A null handle: -256 from every variable call, no buffer touched.
TEST_F(SocketLayer, NullHandleTouchesNothing) {
    Guarded out, b0, b1;
    char* buffers[] = {b0.data(), b1.data()};
    const char* oids[] = {kSysDescr, kSysUpTime};
    EXPECT_EQ(Pelorix_get(nullptr, kSysDescr, out.data(), out.length()), PELORIX_NO_SESSION);
    EXPECT_EQ(Pelorix_gets(nullptr, 2, oids, buffers, 256), PELORIX_NO_SESSION);
    EXPECT_EQ(Pelorix_set(nullptr, "1.3.6.1.2.1.1.4.0", "x", 's', out.data(), out.length()),
              PELORIX_NO_SESSION);
    EXPECT_TRUE(out.untouched() && b0.untouched() && b1.untouched());
}

// Text longer than the buffer: nothing past the length, and what is there
// is terminated. The read's full text is 54 characters, the write's 35 (it
// stores the value the hex-string write case stores, so they never race).
class ShortBufferTest : public SocketLayer, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ShortBufferTest, NeverWritesPastLength) {
    const std::size_t length = GetParam();
    const std::string full = std::string("iso.3.6.1.2.1.1.1.0 = ") + kDescrText;
    Session session(v2c("private", snmpd()));
    ASSERT_NE(session.get(), nullptr);

    Guarded get(length);
    EXPECT_EQ(Pelorix_get(session.get(), kSysDescr, get.data(), length), PELORIX_OK);
    Guarded g0(length), g1(length);
    char* buffers[] = {g0.data(), g1.data()};
    const char* oids[] = {kSysDescr, kSysDescr};
    EXPECT_EQ(Pelorix_gets(session.get(), 2, oids, buffers, length), PELORIX_OK);
    Guarded set(length);
    EXPECT_EQ(Pelorix_set(session.get(), "1.3.6.1.2.1.1.6.0", "41 42 43", 'x', set.data(), length),
              PELORIX_OK);

    for (const Guarded* g : {&get, &g0, &g1, &set}) {
        EXPECT_TRUE(g->untouched_from(length));
        if (length == 0) continue;
        EXPECT_TRUE(g->terminated());
        if (g != &set) { EXPECT_EQ(full.compare(0, g->text().size(), g->text()), 0) << g->text(); }
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ShortBufferTest, ::testing::Values(0, 1, 2, 20, 21, 40, 54));

}  // namespace
}  // namespace pelorix_test
