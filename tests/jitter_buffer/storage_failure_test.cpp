// Allocate when the storage cannot be obtained. The program's nothrow array
// allocation is replaced so that one Allocate can be made to fail; every
// other allocation goes to the ordinary operator new[], so release and
// sanitizer bookkeeping are unchanged.
#include <atomic>
#include <new>

#include <gtest/gtest.h>

#include "ring_fixture.h"

namespace {
std::atomic<bool> refuseArrays{false};
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (refuseArrays.load()) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) { return nullptr; }
}

using namespace ring_test;

namespace {

TEST(PcmJitterBufferStorage, NoMemoryIsShownAndLeavesTheRingEmptyUntilTheNextAllocate) {
    RecordedErrors errors;
    PcmJitterBuffer ring;
    const WAVEFORMATEX format = Format();
    ASSERT_EQ(ring.Allocate(&format), S_OK);
    ASSERT_EQ(Push(ring, 0, 100), 200u);

    refuseArrays = true;
    const HRESULT hr = ring.Allocate(&format);
    refuseArrays = false;

    EXPECT_EQ(hr, E_OUTOFMEMORY);
    ASSERT_EQ(errors.Shown().size(), 1u);
    EXPECT_EQ(errors.Shown()[0].first, "no memory");
    EXPECT_EQ(errors.Shown()[0].second, ring_test::kExpectedCaption);
    EXPECT_FALSE(ring.HasStorage());
    EXPECT_EQ(ring.WriteIndex(), 0u);
    EXPECT_EQ(ring.ReadIndex(), 0u);
    EXPECT_EQ(Push(ring, 0, 100), 0u);
    EXPECT_TRUE(Pull(ring, 16384).empty());

    ASSERT_EQ(ring.Allocate(&format), S_OK);
    EXPECT_EQ(Push(ring, 0, 100), 200u);
}

}  // namespace
