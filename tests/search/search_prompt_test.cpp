/*
 * Tests for the search system prompt. The built-in text is compared byte for byte with a GBK
 * reference file. Loading reads WebSystemPrompt.txt from a folder and falls back to the built-in
 * text, and saving stores the exact bytes while updating the setting string. escape_line_breaks
 * turns line ends into a backslash and an n. The SearchPromptFiles fixture gives each test a fresh
 * folder from mkdtemp and removes it afterwards.
 */
#include "search/search_prompt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Binary mode keeps CR LF pairs and NUL bytes exactly as given.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class SearchPromptFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer from
        // data().
        std::string temp = (fs::temp_directory_path() / "qm-prompt-XXXXXX").string();
        ASSERT_NE(::mkdtemp(temp.data()), nullptr);
        dir_ = temp;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST(SearchPrompt, BuiltInTextIsTheExpectedGbkBytes) {
    const std::string expected = read_file(QM_TEST_DATA_DIR "/search/default_search_prompt.gbk");
    // The size check catches a cut short or re-encoded reference file before the longer
    // comparison.
    ASSERT_EQ(expected.size(), 1217u);
    EXPECT_EQ(default_search_prompt(), expected);
}

TEST_F(SearchPromptFiles, LoadTakesTheFileOrTheBuiltInText) {
    EXPECT_EQ(load_search_prompt(dir_.string()), default_search_prompt()) << "no file";
    EXPECT_EQ(load_search_prompt((dir_ / "missing").string()), default_search_prompt()) << "no folder";

    write_file(dir_ / "WebSystemPrompt.txt", "");
    // An empty file that exists wins over the built-in text.
    EXPECT_EQ(load_search_prompt(dir_.string()), "") << "an empty file is an empty prompt";

    // The explicit length of 20 keeps the NUL and "tail" in the file. The load stops at the NUL,
    // so only the text before it comes back.
    write_file(dir_ / "WebSystemPrompt.txt", std::string("line 1\r\nline 2\0tail", 20));
    EXPECT_EQ(load_search_prompt(dir_.string()), "line 1\r\nline 2");
}

TEST_F(SearchPromptFiles, SaveStoresTheExactBytesAndTheSetting) {
    std::string setting = "old";
    const std::string edited = "\xc4\xe3\xba\xc3\r\nsecond line\r\n";  // GBK text with CR LF
    EXPECT_TRUE(save_search_prompt(edited, setting, dir_.string()));
    // The setting takes the new text as well as the file.
    EXPECT_EQ(setting, edited);
    EXPECT_EQ(read_file(dir_ / "WebSystemPrompt.txt"), edited);
    EXPECT_EQ(load_search_prompt(dir_.string()), edited);

    // An empty prompt is still written, as an empty file.
    EXPECT_TRUE(save_search_prompt("", setting, dir_.string()));
    EXPECT_EQ(setting, "");
    EXPECT_EQ(read_file(dir_ / "WebSystemPrompt.txt"), "");
    // Nothing but the prompt file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SearchPromptFiles, SaveIntoAMissingFolderKeepsTheSettingAndWritesNothing) {
    std::string setting;
    EXPECT_FALSE(save_search_prompt("new", setting, (dir_ / "missing").string()));
    // The setting is updated even though the file cannot be written and the call returns false.
    EXPECT_EQ(setting, "new");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST(SearchPrompt, LineBreaksBecomeBackslashN) {
    struct Case {
        std::string_view in, out;
    };
    // CR LF and a lone LF both become the two characters backslash and n, and a lone CR is
    // removed. Other bytes, including GBK pairs, are copied unchanged.
    const Case cases[] = {
        {.in = "a\r\nb", .out = "a\\nb"},
        {.in = "a\nb", .out = "a\\nb"},  // edited on Linux
        {.in = "a\rb", .out = "ab"},     // a lone CR is dropped
        {.in = "a\n\r\nb\r", .out = "a\\n\\nb"},
        {.in = "\r\n\r\n", .out = "\\n\\n"},
        {.in = "\xd6\xd0\r\n\xce\xc4", .out = "\xd6\xd0\\n\xce\xc4"},  // GBK bytes untouched
        {.in = "", .out = ""},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_line_breaks(c.in), c.out) << c.in;

    const std::string escaped = escape_line_breaks(default_search_prompt());
    // After escaping, not a single CR or LF byte is left in the built-in text.
    EXPECT_EQ(escaped.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(escaped.size(), 1217u);  // 21 CR LF pairs, each now two characters
}

}  // namespace
}  // namespace qm::test
