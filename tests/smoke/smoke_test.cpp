/*
 * Checks that the test program builds, runs and can join a thread.
 */
#include <gtest/gtest.h>
#include <thread>
TEST(Smoke, Runs) { std::thread t([]{}); t.join(); SUCCEED(); }
TEST(Smoke, Second) { EXPECT_EQ(1, 1); }
