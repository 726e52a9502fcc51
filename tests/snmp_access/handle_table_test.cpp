// Session handles over a process's whole life: the counter behind them wraps
// (after 2^28 connects in the 32-bit DLL), and a handle must still never be
// null nor that of a session still open.
#include "handle_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <set>

namespace pelorix_test {
namespace {

using pelorix::HandleTable;

// A narrow counter wraps after 4095 handles: connect and disconnect through
// three wraps while some sessions stay open all along and others come and go.
TEST(HandleTableTest, HandlesThroughWrapsAreNeverNullNorOfAnOpenEntry) {
    HandleTable<int, std::uint16_t> table;
    std::set<std::uint16_t> open;
    for (int i = 0; i < 5; ++i) open.insert(table.add(i));  // held all along: 16 ... 80
    std::deque<std::uint16_t> cycling;
    for (int round = 0; round < 3 * 4096; ++round) {
        const std::uint16_t handle = table.add(round);
        ASSERT_NE(handle, 0) << "round " << round;
        ASSERT_EQ(open.count(handle), 0u) << "round " << round << ": handle " << handle << " is open";
        open.insert(handle);
        cycling.push_back(handle);
        if (cycling.size() > 7) {  // a few sessions in flight at any time
            EXPECT_EQ(table.remove(cycling.front()), round - 7);
            open.erase(cycling.front());
            cycling.pop_front();
        }
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(table.find(static_cast<std::uint16_t>(16 * (i + 1))), i);
}

// The library's own counter, one step before its wrap: the next handles are
// the lowest ones that are not in use.
TEST(HandleTableTest, PointerSizedCounterWrapsToTheLowestFreeHandle) {
    constexpr std::uintptr_t kStep = HandleTable<int>::kStep;
    constexpr std::uintptr_t kTop = std::numeric_limits<std::uintptr_t>::max() - (kStep - 1);
    HandleTable<int> table(kTop - kStep);
    EXPECT_EQ(table.add(1), kTop);
    EXPECT_EQ(table.add(2), kStep);
    EXPECT_EQ(table.add(3), 2 * kStep);
    EXPECT_EQ(table.remove(kTop), 1);
    EXPECT_EQ(table.find(kStep), 2);
}

}  // namespace
}  // namespace pelorix_test
