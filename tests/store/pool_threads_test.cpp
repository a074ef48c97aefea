#include <gtest/gtest.h>
#include <thread>

#include "store/message_database.h"
#include "store/msg_statements.h"
#include "tests/platform/temp_folder.h"

namespace qm::test {
namespace {

// More threads than connections share the pool; each statement runs on a
// connection no other thread holds, and every insert lands.
TEST(MessageDatabasePool, ThreadsShareFiveConnectionsWithoutLosingRows) {
    test::TempFolder dir;
    MessageDatabase db(dir.file("message.db"));
    ASSERT_TRUE(db.init(0, 5, 5));
    constexpr int kThreads = 8;
    constexpr int kRowsEach = 25;
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&db, &stored, t] {
            for (int i = 0; i < kRowsEach; ++i) {
                PooledConnection c(&db);
                if (c &&
                    c->execute(insert_exchange_statement(std::string("t").append(std::to_string(t)), "", "d", i, {})))
                    ++stored;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(stored.load(), kThreads * kRowsEach);
    PooledConnection c(&db);
    EXPECT_EQ(c->query_count(all_rows_count_statement()), kThreads * kRowsEach);
}

}  // namespace
}  // namespace qm::test
