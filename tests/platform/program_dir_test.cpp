/*
 * Tests the choice of data folder, executable_dir, and the atomic write and read helpers from
 * atomic_file.h, each in its own TempFolder with environment variables changed only for the scope
 * of a test.
 */
#include "platform/program_dir.h"

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "tests/platform/temp_folder.h"

namespace qm::test {
namespace {

using test::TempFolder;

TEST(ProgramDir, ExecutableFolderIsUsedWhenWritableElseTheXdgDataFolder) {
    TempFolder exe, data;
    test::ScopedEnv xdg("XDG_DATA_HOME", data.file("deep/share"));
    EXPECT_EQ(choose_program_data_dir(exe.path()), exe.path());
    // When the executable's folder cannot be used, the data folder is XDG_DATA_HOME/quillmate, and
    // it is created even though "deep/share" did not exist yet.
    EXPECT_EQ(choose_program_data_dir(exe.file("missing")), data.file("deep/share/quillmate"));
    EXPECT_TRUE(is_directory(data.file("deep/share/quillmate")));
    // A relative XDG_DATA_HOME is ignored in favour of ~/.local/share.
    test::ScopedEnv relative("XDG_DATA_HOME", "relative");
    test::ScopedEnv home("HOME", data.path());
    // An empty executable folder falls through to the relative XDG_DATA_HOME, which is rejected,
    // so the result is HOME/.local/share/quillmate.
    EXPECT_EQ(choose_program_data_dir(""), data.file(".local/share/quillmate"));
}

TEST(ProgramDir, ExecutableFolderHoldsThisTest) {
    std::string dir = executable_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(is_directory(dir));
    EXPECT_NE(dir.back(), '/');
}

TEST(AtomicFile, ReplacesWholeWithTheGivenMode) {
    TempFolder dir;
    std::string path = dir.file("f");
    ASSERT_TRUE(write_file_atomically(path, "first version", 0600));
    // The embedded NUL needs the length-7 constructor. The check confirms that all bytes are
    // written and that the mode is changed on replacement.
    ASSERT_TRUE(write_file_atomically(path, std::string("se\0cond", 7), 0640));
    std::string bytes;
    ASSERT_TRUE(read_whole_file(path, bytes));
    EXPECT_EQ(bytes, std::string("se\0cond", 7));
    EXPECT_EQ(test::file_mode(path), 0640u);
    // Reading a folder fails, as does reading a missing file.
    EXPECT_FALSE(read_whole_file(dir.path(), bytes));
    EXPECT_FALSE(read_whole_file(dir.file("none"), bytes));
    EXPECT_FALSE(write_file_atomically(dir.file("none/f"), "x", 0600));
}

}  // namespace
}  // namespace qm::test
