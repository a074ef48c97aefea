// Trees are built on one thread and destroyed on another (a reply read by the
// worker, its values handed on), and threads that parsed come and go.
#include "json/json.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace qm::test {
namespace {

std::unique_ptr<JsonDocument> parsed(int i) {
    auto doc = std::make_unique<JsonDocument>();
    const std::string text =
        "data: {\"choices\":[{\"index\":" + std::to_string(i) + ",\"delta\":{\"content\":\"piece\"}}],\"usage\":null}";
    doc->parse(text);
    return doc;
}

TEST(JsonThreads, TreesOutliveAndCrossTheirThreads) {
    std::vector<std::unique_ptr<JsonDocument>> handed_over(4);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([t, &handed_over] {
            for (int i = 0; i < 2000; ++i) {
                auto doc = parsed(i);
                if (doc->lookup("choices")->as_array()->at(0)->as_object()->find("index")->as_scalar()->int_value != i)
                    return;
            }
            handed_over[std::size_t(t)] = parsed(t);
        });
    }
    for (auto& w : workers) w.join();
    for (int t = 0; t < 4; ++t) {
        ASSERT_NE(handed_over[std::size_t(t)], nullptr) << "worker " << t << " read a wrong value";
        EXPECT_EQ(
            handed_over[std::size_t(t)]->root.to_text(),
            "{\"choices\":[{\"delta\":{\"content\":\"piece\"}, \"index\":" + std::to_string(t) + "}], \"usage\":null}");
        handed_over[std::size_t(t)].reset();  // freed on this thread, allocated on the worker's
    }
    // A new thread reuses nothing stale.
    std::thread([] {
        auto doc = parsed(7);
        EXPECT_EQ(doc->lookup("choices")->as_array()->at(0)->as_object()->find("index")->as_scalar()->text, "7");
    }).join();
}

}  // namespace
}  // namespace qm::test
