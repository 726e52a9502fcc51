// The stream registry: positions, removal, storage, lookup by pin.
#include <functional>
#include <string>
#include <vector>

#include "graph_test_support.h"

using graph_test::ComTest;
using graph_test::CountingSourceFilter;
using graph_test::CountingStream;

namespace {

// A registry case: starts from a filter with `initial` streams, takes them
// out of the registry as `act` says, then expects the registered streams
// (by their creation number) in `expected` order.
struct RegistryCase {
    // Becomes the generated test's name suffix, so within the suite it has to be unique and made
    // of letters and digits.
    const char* name;
    int initial;
    // Returns the result of its last registry call, compared with `result`.
    std::function<HRESULT(CountingSourceFilter&, std::vector<CountingStream*>&)> act;
    HRESULT result;
    // {1, 3} means that the first created stream is now at position 0 and the third at position 1.
    std::vector<int> expected;  // creation numbers, 1-based
    bool storage;  // array storage held afterwards
};

class RegistryTest : public ComTest, public ::testing::WithParamInterface<RegistryCase> {};

TEST_P(RegistryTest, KeepsRegistrationOrder) {
    const RegistryCase& c = GetParam();
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(c.initial, nullptr, &ref, &filter));
    std::vector<CountingStream*> created;
    // The pointers are kept before act runs, so creation number n stays reachable as created[n -
    // 1] even after a removal has shifted the registry positions.
    for (int i = 0; i < c.initial; ++i) created.push_back(filter->Stream(i));

    EXPECT_EQ(c.result, c.act(*filter, created));

    ASSERT_EQ(static_cast<int>(c.expected.size()), filter->GetStreamCount());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        // Creation numbers start at 1 and the vector at 0: for {1, 3}, position 1 holds number 3,
        // which is created[2].
        EXPECT_EQ(created[c.expected[i] - 1], filter->GetStream(static_cast<int>(i))) << "position " << i;
    }
    // One past the last position, and any negative one, gives null. With nothing registered this
    // first check asks for position 0.
    EXPECT_EQ(nullptr, filter->GetStream(static_cast<int>(c.expected.size())));
    EXPECT_EQ(nullptr, filter->GetStream(-1));
    EXPECT_EQ(c.storage, filter->HasStreamStorage());

    // Streams taken out by hand are no longer the filter's to delete.
    for (CountingStream* s : created) {
        // A negative number means that the stream is not registered, so the filter will not delete
        // it and the test must. Those still registered go with the filter when ref is released;
        // deleting them here as well would free them twice.
        if (filter->FindStreamNumber(s) < 0) delete s;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryTest,
    ::testing::Values(
        RegistryCase{"ThreeInOrder", 3, [](auto&, auto&) { return S_OK; }, S_OK, {1, 2, 3}, true},
        RegistryCase{
            "RemoveMiddle", 3, [](auto& f, auto& s) { return f.RemoveStream(s[1]); }, S_OK, {1, 3}, true},
        RegistryCase{"RemoveFirstThenLast",
                     3,
                     [](auto& f, auto& s) {
                         // This moves s[2] from position 2 to position 1. The next call still
                         // finds it, because removal goes by pointer and not by position.
                         f.RemoveStream(s[0]);
                         return f.RemoveStream(s[2]);
                     },
                     S_OK,
                     {2},
                     true},
        RegistryCase{"RemoveOnlyFreesStorage",
                     1,
                     [](auto& f, auto& s) { return f.RemoveStream(s[0]); },
                     S_OK,
                     {},
                     false},
        RegistryCase{"RemoveTwiceIsUnknown",
                     2,
                     [](auto& f, auto& s) {
                         // The result of this first removal is dropped; only the second one, for a
                         // stream that is already gone, is compared with S_FALSE.
                         f.RemoveStream(s[0]);
                         return f.RemoveStream(s[0]);
                     },
                     S_FALSE,
                     {2},
                     true},
        RegistryCase{"RemoveUnregisteredChangesNothing",
                     2,
                     [](auto& f, auto&) { return f.RemoveStream(reinterpret_cast<SourceStreamCore*>(&f)); },
                     S_FALSE,
                     {1, 2},
                     true},
        RegistryCase{"FreedStorageRegrows",
                     1,
                     [](auto& f, auto& s) {
                         f.RemoveStream(s[0]);
                         // The storage has to be checked between the two calls, which the test
                         // body cannot do. Returning a code other than the expected S_OK makes the
                         // case fail.
                         if (f.HasStreamStorage()) return E_UNEXPECTED;
                         // Registering the same object again hands it back to the filter, so the
                         // clean-up loop of the test leaves it alone.
                         return f.AddStream(s[0]);
                     },
                     S_OK,
                     {1},
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

class RegistryLookupTest : public ComTest {};

TEST_F(RegistryLookupTest, FindStreamNumberMatchesThePinPointerOnly) {
    kit::ComPtr<IBaseFilter> ref;
    CountingSourceFilter* filter = nullptr;
    ASSERT_EQ(S_OK, CountingSourceFilter::Create(3, nullptr, &ref, &filter));
    EXPECT_EQ(1, filter->FindStreamNumber(filter->Stream(1)));
    EXPECT_EQ(2, filter->FindStreamNumber(filter->Stream(2)));
    // Null is answered like an unknown pin, with -1, and not with an error.
    EXPECT_EQ(-1, filter->FindStreamNumber(nullptr));
    // The pin's other interface is a different pointer and does not match.
    kit::ComPtr<IPinFlowControl> flow;
    ASSERT_EQ(S_OK, filter->Stream(1)->QueryInterface(IID_IPinFlowControl, flow.PutVoid()));
    // The cast keeps the address as it is, so the lookup gets the IPinFlowControl pointer of
    // stream 1 and not its IPin pointer. A caller has to pass the pin's IPin pointer to get a
    // match.
    EXPECT_EQ(-1, filter->FindStreamNumber(reinterpret_cast<IPin*>(flow.Get())));
}

TEST_F(RegistryLookupTest, DestructionDeletesStreamsLastRegisteredFirst) {
    // Declared outside the inner scope because it is filled while the filter is being destroyed,
    // and so has to outlive it.
    std::vector<int> deleted;
    {
        kit::ComPtr<IBaseFilter> ref;
        // ref holds the only reference taken here, so the end of this scope destroys the filter
        // and its three streams.
        ASSERT_EQ(S_OK, CountingSourceFilter::Create(3, &deleted, &ref, nullptr));
    }
    EXPECT_EQ((std::vector<int>{3, 2, 1}), deleted);
    EXPECT_EQ(liveObjectsAtStart, kit::ModuleState::liveObjects);
}

}  // namespace
