/*
 * Tests for the view cache helpers. view_cache_dir picks its folder from XDG_CACHE_HOME or HOME,
 * and prepare_private_dir creates a folder or tightens it to mode 0700 while refusing links, plain
 * files and relative paths. remove_files_older_than and prune_view_cache delete old files from
 * that folder. Each test works in TempFolder folders and sets variables through ScopedEnv. File
 * ages are set with utimes rather than by waiting.
 */
#include "platform/view_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>

#include "tests/platform/temp_folder.h"

namespace qm::test {
namespace {

using test::ScopedEnv;
using test::TempFolder;

TEST(ViewCache, FolderFollowsXdgCacheHomeThenHome) {
    struct Case {
        const char* cache_home;  // null: unset
        const char* home;
        std::string expected;
    };
    // An absolute XDG_CACHE_HOME is used as given, and its trailing slash is not doubled ("/c/"
    // gives "/c/quillmate/view"). A relative one is passed over as if it were unset. With no cache
    // home and an empty HOME the result is an empty string, not a path.
    const Case cases[] = {
        {.cache_home = "/c/", .home = "/h", .expected = "/c/quillmate/view"},
        {.cache_home = "relative", .home = "/h", .expected = "/h/.cache/quillmate/view"},
        {.cache_home = nullptr, .home = "/h", .expected = "/h/.cache/quillmate/view"},
        {.cache_home = nullptr, .home = "", .expected = ""},
    };
    for (const Case& c : cases) {
        ScopedEnv home("HOME", c.home);
        ScopedEnv cache("XDG_CACHE_HOME", c.cache_home ? c.cache_home : "");
        // ScopedEnv first gets an empty value and the variable is then removed, so the null case
        // tests a variable that is absent rather than one that is empty.
        if (!c.cache_home) ::unsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(view_cache_dir(), c.expected) << (c.cache_home ? c.cache_home : "(unset)");
    }
}

TEST(ViewCache, PrivateFolderIsMadeOrClosedAndLinksAreRefused) {
    TempFolder root;
    const std::string dir = root.file("a/b/view");
    ASSERT_TRUE(prepare_private_dir(dir));
    EXPECT_EQ(test::file_mode(dir), 0700u);
    // The missing parent "a" is created with 0700 as well, not only the last folder.
    EXPECT_EQ(test::file_mode(root.file("a")), 0700u);

    ::chmod(dir.c_str(), 0755);
    // A folder that already exists with looser rights is narrowed back to 0700 rather than
    // refused.
    ASSERT_TRUE(prepare_private_dir(dir));
    EXPECT_EQ(test::file_mode(dir), 0700u);

    std::filesystem::create_directory_symlink(root.file("a"), root.file("link"));
    // The link leads to a valid private folder, yet it is still refused.
    EXPECT_FALSE(prepare_private_dir(root.file("link")));
    test::write_file(root.file("plain"), "x");
    EXPECT_FALSE(prepare_private_dir(root.file("plain")));
    // A path that is not absolute is refused before anything is created.
    EXPECT_FALSE(prepare_private_dir("relative/view"));
}

TEST(ViewCache, OnlyFilesOlderThanTheCutoffAreRemoved) {
    TempFolder dir, outside;
    const std::time_t now = std::time(nullptr);
    auto file_aged = [](const std::string& path, std::time_t when) {
        test::write_file(path, "x");
        const timeval times[2] = {{when, 0}, {when, 0}};
        ::utimes(path.c_str(), times);
    };
    // With the cutoff at now - 86400 (one day ago), old.html at two days old falls before it and
    // is removed, while fresh.txt at one hour old stays.
    file_aged(dir.file("old.html"), now - 2 * 86400);
    file_aged(dir.file("fresh.txt"), now - 3600);
    file_aged(outside.file("target"), now - 2 * 86400);
    // The target outside is two days old and must survive, so removal does not reach through the
    // link; the link itself also stays, and the count is exactly 1.
    std::filesystem::create_symlink(outside.file("target"), dir.file("link"));
    std::filesystem::create_directory(dir.file("sub"));

    EXPECT_EQ(remove_files_older_than(dir.path(), now - 86400), 1);
    EXPECT_FALSE(test::exists(dir.file("old.html")));
    EXPECT_TRUE(test::exists(dir.file("fresh.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
    EXPECT_TRUE(test::exists(outside.file("target")));
    EXPECT_TRUE(test::exists(dir.file("sub")));
    // A folder that does not exist counts as nothing removed rather than an error.
    EXPECT_EQ(remove_files_older_than(dir.file("missing"), now), 0);
}

TEST(ViewCache, StartUpPruneUsesTheCacheOfTheUser) {
    TempFolder cache;
    // prune_view_cache finds its folder through view_cache_dir, so pointing XDG_CACHE_HOME at a
    // temporary folder keeps the real cache out of the test.
    ScopedEnv cache_home("XDG_CACHE_HOME", cache.path());
    const std::string dir = view_cache_dir();
    ASSERT_TRUE(prepare_private_dir(dir));
    test::write_file(dir + "/new.md", "x");
    test::write_file(dir + "/old.md", "x");
    const std::time_t two_days_ago = std::time(nullptr) - 2 * 86400;
    const timeval times[2] = {{two_days_ago, 0}, {two_days_ago, 0}};
    ::utimes((dir + "/old.md").c_str(), times);
    // The cutoff used by the prune lies somewhere between now and two days ago: the new file stays
    // and the back-dated one goes.
    prune_view_cache();
    EXPECT_TRUE(test::exists(dir + "/new.md"));
    EXPECT_FALSE(test::exists(dir + "/old.md"));
}

}  // namespace
}  // namespace qm::test
