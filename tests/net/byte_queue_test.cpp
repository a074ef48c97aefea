/*
 * Checks the growable byte buffer. reserve sets the capacity exactly, clamped to reserve_cap.
 * append grows the capacity by half until the data and a terminating zero fit. Taking or dropping
 * from the front shifts the rest down, and clear keeps the allocation while release frees it.
 */
#include "net/byte_queue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qm::test {
namespace {

// reserve(0) fails and allocates nothing. An oversized request is clamped to reserve_cap, not
// refused. A later, smaller reserve sets the capacity to exactly that size.
TEST(ByteQueue, ReserveRulesAndCap) {
    ByteQueue q;
    EXPECT_FALSE(q.reserve(0));
    EXPECT_EQ(q.capacity(), 0u);
    ASSERT_TRUE(q.reserve(200u * 1024 * 1024));
    EXPECT_EQ(q.capacity(), ByteQueue::reserve_cap);
    ASSERT_TRUE(q.reserve(65536));
    EXPECT_EQ(q.capacity(), 65536u);
    EXPECT_EQ(q.length(), 0u);
    EXPECT_STREQ(q.text(), "");
}

// 65536 bytes fill a capacity of 65536 with no room left for the terminator, so one growth by half
// gives 98304.
TEST(ByteQueue, GrowsByHalfAndKeepsTerminator) {
    ByteQueue q;
    ASSERT_TRUE(q.reserve(65536));
    const std::string block(65536, 'x');
    ASSERT_TRUE(q.append(block.data(), block.size()));
    EXPECT_EQ(q.capacity(), 98304u);
    EXPECT_EQ(q.length(), 65536u);
    EXPECT_EQ(q.data()[65536], 0);
    EXPECT_EQ(q.view(), block);

    // Growth repeats until the content and its terminator fit.
    ByteQueue small;
    // Each step multiplies by 1.5, rounding down (81 * 1.5 = 121.5 becomes 121), until the
    // capacity holds the 101 bytes that 100 bytes plus a terminator need.
    ASSERT_TRUE(small.reserve(16));
    const std::string big(100, 'y');
    ASSERT_TRUE(small.append(big.data(), big.size()));
    EXPECT_EQ(small.capacity(), 121u);  // 16, 24, 36, 54, 81, 121
    EXPECT_EQ(small.view(), big);
}

// A zero-length append succeeds without touching the content or the capacity.
TEST(ByteQueue, AppendNothingChangesNothing) {
    ByteQueue q;
    ASSERT_TRUE(q.reserve(8));
    ASSERT_TRUE(q.append("abc", 3));
    EXPECT_TRUE(q.append("zzz", 0));
    EXPECT_EQ(q.view(), "abc");
    EXPECT_EQ(q.capacity(), 8u);
}

// Without a prior reserve, append allocates on its own.
TEST(ByteQueue, UnreservedQueueStillAppends) {
    ByteQueue q;
    ASSERT_TRUE(q.append("hello", 5));
    EXPECT_STREQ(q.text(), "hello");
}

TEST(ByteQueue, TakeAndDropMoveTheRestToTheFront) {
    ByteQueue q;
    ASSERT_TRUE(q.reserve(64));
    ASSERT_TRUE(q.append("abcdefgh", 8));
    char out[16] = {};
    std::size_t taken = 0;
    ASSERT_TRUE(q.take_front(out, 3, taken));
    EXPECT_EQ(taken, 3u);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_STREQ(q.text(), "defgh");
    std::size_t dropped = 0;
    ASSERT_TRUE(q.drop_front(2, dropped));
    EXPECT_EQ(dropped, 2u);
    EXPECT_STREQ(q.text(), "fgh");

    // Asking for more than there is takes what there is and leaves a 0.
    ASSERT_TRUE(q.take_front(out, 10, taken));
    EXPECT_EQ(taken, 3u);
    EXPECT_EQ(std::string(out, 3), "fgh");
    EXPECT_EQ(q.length(), 0u);
    EXPECT_EQ(q.data()[0], 0);

    // Nothing to take fails, unless nothing was asked for.
    EXPECT_FALSE(q.take_front(out, 4, taken));
    EXPECT_EQ(taken, 0u);
    EXPECT_TRUE(q.take_front(out, 0, taken));
    EXPECT_FALSE(q.drop_front(1, dropped));
}

// text() is a C string, so it stops at the embedded zero, while view() and length() cover all five
// bytes.
TEST(ByteQueue, ClearKeepsCapacityAndTextStopsAtNul) {
    ByteQueue q;
    ASSERT_TRUE(q.reserve(32));
    ASSERT_TRUE(q.append("ab\0cd", 5));
    EXPECT_EQ(q.length(), 5u);
    EXPECT_STREQ(q.text(), "ab");
    EXPECT_EQ(q.view(), std::string_view("ab\0cd", 5));
    q.clear();
    EXPECT_EQ(q.length(), 0u);
    EXPECT_EQ(q.capacity(), 32u);
    EXPECT_EQ(q.data()[0], 0);
    q.release();
    EXPECT_EQ(q.capacity(), 0u);
    EXPECT_STREQ(q.text(), "");
}

}  // namespace
}  // namespace qm::test
