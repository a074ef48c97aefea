// Two running copies of the program share one profile: counters written by
// both add up exactly, and neither copy's settings are lost to the other's
// writes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/settings_store.h"
#include "tests/platform/temp_folder.h"

namespace qm::test {
namespace {

constexpr int kExchanges = 200;

TokenCounts one_exchange() {
    TokenCounts c;
    c.prompt_tokens = 11;
    c.completion_tokens = 22;
    c.prompt_cache_hit_tokens = 3;
    c.prompt_cache_miss_tokens = 8;
    c.prompt_cached_tokens = 3;
    c.completion_reasoning_tokens = 5;
    return c;
}

// A second process: finishes kExchanges exchanges' worth of totals; the first
// copy saves the API parameters half-way. Exits 0 when every write succeeded.
pid_t run_copy(const std::string& dir, bool saves_parameters) {
    const pid_t child = fork();
    if (child != 0) return child;
    SettingsStore store(dir);
    store.load_token_totals();
    bool ok = true;
    for (int i = 0; i < kExchanges; ++i) {
        ok = store.add_token_totals(one_exchange()) && ok;
        if (saves_parameters && i == kExchanges / 2) {
            store.temperature = 0.7;
            store.max_tokens = 2048;
            ok = store.save_api_parameters() && ok;
        }
    }
    ::_exit(ok ? 0 : 1);
}

TEST(SharedProfile, TwoCopiesCountingAtOnceEndWithTheExactSum) {
    TempFolder dir;
    {
        SettingsStore before(dir.path());
        before.token_totals.prompt_tokens = 5000000000ULL;  // beyond 32 bits
        ASSERT_TRUE(before.save_token_totals());
        ASSERT_TRUE(before.write_text(ini::proxy, "direct"));
    }
    const pid_t a = run_copy(dir.path(), true);
    const pid_t b = run_copy(dir.path(), false);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    for (pid_t child : {a, b}) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    SettingsStore after(dir.path());
    after.load_token_totals();
    after.load_api_parameters();
    const TokenCounts c = one_exchange();
    EXPECT_EQ(after.token_totals.prompt_tokens, 5000000000ULL + 2 * kExchanges * c.prompt_tokens);
    EXPECT_EQ(after.token_totals.completion_tokens, 2 * kExchanges * c.completion_tokens);
    EXPECT_EQ(after.token_totals.prompt_cache_hit_tokens, 2 * kExchanges * c.prompt_cache_hit_tokens);
    EXPECT_EQ(after.token_totals.prompt_cache_miss_tokens, 2 * kExchanges * c.prompt_cache_miss_tokens);
    EXPECT_EQ(after.token_totals.prompt_cached_tokens, 2 * kExchanges * c.prompt_cached_tokens);
    EXPECT_EQ(after.token_totals.completion_reasoning_tokens, 2 * kExchanges * c.completion_reasoning_tokens);
    // Saved by one copy while the other kept writing its totals.
    EXPECT_DOUBLE_EQ(after.temperature, 0.7);
    EXPECT_EQ(after.max_tokens, 2048);
    EXPECT_EQ(after.read_text(ini::proxy), "direct");
}

TEST(SharedProfile, AddingTotalsShowsTheOtherCopysShare) {
    TempFolder dir;
    SettingsStore one(dir.path());
    SettingsStore two(dir.path());
    TokenCounts c;
    c.prompt_tokens = 10;
    ASSERT_TRUE(one.add_token_totals(c));
    ASSERT_TRUE(two.add_token_totals(c));
    EXPECT_EQ(two.token_totals.prompt_tokens, 20u);
    EXPECT_EQ(one.token_totals.prompt_tokens, 10u);  // until its next write
    ASSERT_TRUE(one.add_token_totals(c));
    EXPECT_EQ(one.token_totals.prompt_tokens, 30u);
}

TEST(SharedProfile, BackendDialogShowsWhatTheOtherCopySavedAndKeepsUnsavedChoices) {
    TempFolder dir;
    SettingsStore one(dir.path());
    SettingsStore two(dir.path());
    ASSERT_TRUE(one.save_backend_settings());
    two.load_backend_settings();

    // Copy two switched deep thinking on (memory only); copy one saves a new
    // local address and model.
    two.cloud_model = "deepseek-reasoner";
    one.local_base_url = "http://10.0.0.2:11434";
    one.local_model = "deepseek-r1:14b";
    ASSERT_TRUE(one.save_backend_settings());

    two.refresh_backend_settings();
    EXPECT_EQ(two.local_base_url, "http://10.0.0.2:11434");
    EXPECT_EQ(two.local_model, "deepseek-r1:14b");
    EXPECT_EQ(two.cloud_model, "deepseek-reasoner");

    // Once two saves, one's next refresh takes two's model.
    ASSERT_TRUE(two.save_backend_settings());
    one.refresh_backend_settings();
    EXPECT_EQ(one.cloud_model, "deepseek-reasoner");
    EXPECT_EQ(one.local_model, "deepseek-r1:14b");
}

TEST(SharedProfile, ApiAndSearchSettingsAreReadAfreshForTheirDialogs) {
    TempFolder dir;
    SettingsStore one(dir.path());
    SettingsStore two(dir.path());
    two.max_context_tokens = 8192;
    one.top_p = 0.5;
    ASSERT_TRUE(one.save_api_parameters());
    one.search_api_key = "bocha-key";
    one.ret_count = 7;
    ASSERT_TRUE(one.save_search_settings());
    two.refresh_api_parameters();
    two.load_search_settings();
    EXPECT_DOUBLE_EQ(two.top_p, 0.5);
    EXPECT_EQ(two.max_context_tokens, 8192u);
    EXPECT_EQ(two.search_api_key, "bocha-key");
    EXPECT_EQ(two.ret_count, 7);
}

}  // namespace
}  // namespace qm::test
