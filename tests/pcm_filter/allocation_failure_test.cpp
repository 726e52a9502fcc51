// Creation and connection when memory runs out. The program's operator new
// and delete are replaced (so this is a program of its own): while a test
// body holds an AllocationScript, the allocations made on its thread are
// numbered from 1, their sizes kept, and the one numbered `failAt` is
// refused. A first run without a refusal finds the number of the allocation
// to refuse by its size, so the tests do not depend on how many allocations
// the kit makes before it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "error_reporter.h"
#include "module_state.h"
#include "pcm_graph.h"

namespace {

constexpr long kKeptSizes = 1024;

struct ScriptState {
    DWORD thread = 0;  // 0: disarmed
    long count = 0;
    long failAt = 0;
    long live = 0;  // allocations made less pointers deleted, on the armed thread
    std::size_t sizes[kKeptSizes] = {};
};
ScriptState script;

bool Armed() { return script.thread != 0 && script.thread == GetCurrentThreadId(); }

// Counts one allocation; true when it is to be refused.
bool Refuse(std::size_t size) {
    if (!Armed()) return false;
    ++script.count;
    if (script.count <= kKeptSizes) script.sizes[script.count - 1] = size;
    return script.count == script.failAt;
}

void* Allocate(std::size_t size) {
    if (Refuse(size)) return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p && Armed()) ++script.live;
    return p;
}

void Release(void* p) {
    if (p && Armed()) --script.live;
    std::free(p);
}

// The ring is over-aligned (its indexes sit on cache lines of their own).
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
    if (Refuse(size)) return nullptr;
    void* p = _aligned_malloc(size ? size : 1, static_cast<std::size_t>(alignment));
    if (p && Armed()) ++script.live;
    return p;
}

void ReleaseAligned(void* p) {
    if (p && Armed()) --script.live;
    _aligned_free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = Allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    void* p = Allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void* operator new(std::size_t size, std::align_val_t a) {
    void* p = AllocateAligned(size, a);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size, std::align_val_t a) {
    void* p = AllocateAligned(size, a);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, a);
}
void operator delete(void* p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { ReleaseAligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { ReleaseAligned(p); }

namespace pcm_test {
namespace {

// Arms the switch on the calling thread for its lifetime: allocation number
// `failAt` (from 1; 0 for none) is refused.
class AllocationScript {
public:
    explicit AllocationScript(long failAt = 0) {
        script.count = 0;
        script.failAt = failAt;
        script.live = 0;
        script.thread = GetCurrentThreadId();
    }
    ~AllocationScript() { Disarm(); }
    AllocationScript(const AllocationScript&) = delete;
    AllocationScript& operator=(const AllocationScript&) = delete;

    void Disarm() { script.thread = 0; }
    // After Disarm: the numbers of the allocations of `size` bytes.
    std::vector<long> NumbersOfSize(std::size_t size) const {
        std::vector<long> numbers;
        for (long i = 0; i < script.count && i < kKeptSizes; ++i)
            if (script.sizes[i] == size) numbers.push_back(i + 1);
        return numbers;
    }
    std::size_t SizeOf(long number) const {
        return number >= 1 && number <= kKeptSizes && number <= script.count ? script.sizes[number - 1] : 0;
    }
    long Live() const { return script.live; }
};

// Records what would be shown instead of showing it.
class RecordedErrors {
public:
    RecordedErrors() { previous_ = SetErrorReportSink(&Record); }
    ~RecordedErrors() { SetErrorReportSink(previous_); }
    static std::vector<std::pair<std::string, std::string>>& Shown() {
        static std::vector<std::pair<std::string, std::string>> shown;
        return shown;
    }

private:
    static void Record(const char* text, const char* caption) { Shown().emplace_back(text, caption); }
    ErrorReportSink previous_;
};

// Creates a filter as the class factory would, and deletes it again unless
// creation gave none. Returns whether an object came back.
bool CreateAndDiscard(HRESULT* hr) {
    kit::INonDelegatingUnknown* inner = PcmSourceFilter::CreateInstance(nullptr, hr);
    delete static_cast<PcmSourceFilter*>(inner);
    return inner != nullptr;
}

// The number of the one allocation of `size` bytes that creation makes.
long CreationAllocationOfSize(std::size_t size) {
    HRESULT hr = S_OK;
    AllocationScript probe;
    CreateAndDiscard(&hr);
    probe.Disarm();
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(0, probe.Live()) << "a filter created and deleted leaves memory behind";
    const auto numbers = probe.NumbersOfSize(size);
    EXPECT_EQ(1u, numbers.size()) << "allocations of " << size << " bytes in one creation";
    return numbers.empty() ? 0 : numbers[0];
}

enum class Refused { Filter, Stream, Ring };

struct CreationCase {
    const char* name;
    Refused refused;
    bool withResult;  // an HRESULT pointer is given
    bool objectReturned;
};

std::size_t SizeOf(Refused refused) {
    switch (refused) {
        case Refused::Filter: return sizeof(PcmSourceFilter);
        case Refused::Stream: return sizeof(PcmSourceStream);
        case Refused::Ring: return sizeof(PcmJitterBuffer);
    }
    return 0;
}

class CreationTable : public graph_test::ComTest, public ::testing::WithParamInterface<CreationCase> {};

// Without memory for the filter nothing comes back; without memory for its
// stream or the stream's ring the object comes back with E_OUTOFMEMORY, and
// deleting it, as the class factory does, frees everything it had.
TEST_P(CreationTable, NoMemoryIsReportedAndNothingIsLeft) {
    const CreationCase& c = GetParam();
    const long number = CreationAllocationOfSize(SizeOf(c.refused));
    ASSERT_GT(number, 0);
    if (c.refused == Refused::Filter) { EXPECT_EQ(1, number) << "the filter object is the first allocation"; }

    const LONG liveObjects = kit::ModuleState::liveObjects;
    HRESULT hr = S_OK;
    AllocationScript refuse(number);
    const bool returned = CreateAndDiscard(c.withResult ? &hr : nullptr);
    refuse.Disarm();

    EXPECT_EQ(c.objectReturned, returned);
    EXPECT_EQ(c.withResult ? E_OUTOFMEMORY : S_OK, hr);
    EXPECT_EQ(0, refuse.Live()) << "memory left behind";
    EXPECT_EQ(liveObjects, kit::ModuleState::liveObjects) << "kit objects left alive";
}

INSTANTIATE_TEST_SUITE_P(Allocations, CreationTable,
                         ::testing::Values(CreationCase{"FilterWithResult", Refused::Filter, true, false},
                                           CreationCase{"FilterWithoutResult", Refused::Filter, false, false},
                                           CreationCase{"StreamWithResult", Refused::Stream, true, true},
                                           CreationCase{"StreamWithoutResult", Refused::Stream, false, true},
                                           CreationCase{"RingWithResult", Refused::Ring, true, true},
                                           CreationCase{"RingWithoutResult", Refused::Ring, false, true}),
                         [](const ::testing::TestParamInfo<CreationCase>& info) {
                             return std::string(info.param.name);
                         });

using ConnectionAllocation = PcmTest;

// The ring's storage for one second at 8000 Hz plus the empty slot.
constexpr std::size_t kRingStorage = 8001 * sizeof(std::int16_t);

// When the ring cannot get its storage the connection fails with
// E_OUTOFMEMORY and "no memory" is shown; the pins stay free, and the next
// connection, with memory, succeeds.
TEST_F(ConnectionAllocation, RingWithoutStorageFailsTheConnection) {
    long number = 0;
    {
        PcmGraph probeGraph;
        ASSERT_EQ(S_OK, probeGraph.Assemble());
        AllocationScript probe;
        ASSERT_EQ(S_OK, probeGraph.Connect());
        probe.Disarm();
        const auto numbers = probe.NumbersOfSize(kRingStorage);
        ASSERT_EQ(1u, numbers.size()) << "ring allocations in one connection";
        number = numbers[0];
    }

    RecordedErrors errors;
    RecordedErrors::Shown().clear();
    ASSERT_EQ(S_OK, pcm->Assemble());
    AllocationScript refuse(number);
    const HRESULT hr = pcm->Connect();
    refuse.Disarm();
    ASSERT_EQ(kRingStorage, refuse.SizeOf(number)) << "the refused allocation was not the ring's";

    EXPECT_EQ(E_OUTOFMEMORY, hr);
    ASSERT_EQ(1u, RecordedErrors::Shown().size());
    EXPECT_EQ("no memory", RecordedErrors::Shown()[0].first);
    EXPECT_EQ("Orm Audio filter error", RecordedErrors::Shown()[0].second);
    kit::ComPtr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pcm->out->ConnectedTo(peer.Put()));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pcm->grabberIn->ConnectedTo(peer.Put()));
    EXPECT_FALSE(pcm->stream->Ring()->HasStorage());

    ASSERT_EQ(S_OK, pcm->Connect());
    EXPECT_TRUE(pcm->stream->Ring()->HasStorage());
    EXPECT_EQ(1u, RecordedErrors::Shown().size());
}

}  // namespace
}  // namespace pcm_test
