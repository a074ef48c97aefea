/*
 * Tests run_and_capture, start_detached and find_program using shell scripts written into a
 * TempFolder. Each script prints every argument in brackets, so the output shows exactly which
 * strings arrived, including the empty one, and the tricky arguments prove that no shell expanded
 * or split them.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include "tests/platform/temp_folder.h"
#include "tests/platform/wait_for_file.h"

namespace qm::test {
namespace {

using test::TempFolder;

// Arguments that a shell would expand, split or run; they must arrive as typed.
const std::vector<std::string> kTrickyArguments{"a b", "$(touch pwned)", "; rm -rf x", "\"q'\"", "*", ""};

TEST(Process, CapturedRunPassesArgumentsUnchangedAndNeverThroughAShell) {
    TempFolder dir;
    std::string script = dir.file("show");
    test::write_script(script, "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    std::vector<std::string> argv{script};
    argv.insert(argv.end(), kTrickyArguments.begin(), kTrickyArguments.end());
    std::string out;
    ASSERT_TRUE(run_and_capture(argv, out));
    EXPECT_EQ(out, "[a b][$(touch pwned)][; rm -rf x][\"q'\"][*][]");
    // If "$(touch pwned)" had gone through a shell, this file would exist.
    EXPECT_FALSE(test::exists(dir.file("pwned")));

    // The limit of 4 cuts "[0123456789]" to its first four bytes, and the run still counts as a
    // success.
    ASSERT_TRUE(run_and_capture({script, "0123456789"}, out, 4));
    EXPECT_EQ(out, "[012");
    test::write_script(dir.file("fail"), "echo partial; exit 3\n");
    // A non-zero exit status is a failure even though the script printed output.
    EXPECT_FALSE(run_and_capture({dir.file("fail")}, out));
    EXPECT_FALSE(run_and_capture({dir.file("missing")}, out));
    EXPECT_FALSE(run_and_capture({}, out));
}

TEST(Process, DetachedStartRunsTheProgramWithItsArguments) {
    TempFolder dir;
    std::string script = dir.file("record");
    std::string out = dir.file("out.txt");
    // The script writes to .part and then renames it, so wait_for_file never sees half a result.
    test::write_script(script,
                       "out=\"$1\"; shift; for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$out.part\"\n"
                       "mv \"$out.part\" \"$out\"\n");
    std::vector<std::string> argv{script, out};
    argv.insert(argv.end(), kTrickyArguments.begin(), kTrickyArguments.end());
    ASSERT_TRUE(start_detached(argv));
    // The program runs on its own; its result file appears when it is done.
    ASSERT_TRUE(test::wait_for_file(out));
    EXPECT_EQ(test::read_file(out), "[a b][$(touch pwned)][; rm -rf x][\"q'\"][*][]");

    EXPECT_FALSE(start_detached({dir.file("missing")}));
    EXPECT_FALSE(start_detached({}));
}

TEST(Process, FindProgramLooksAlongPath) {
    TempFolder dir;
    test::write_script(dir.file("tool"), "exit 0\n");
    test::write_file(dir.file("plain"), "not executable");
    // The first PATH entry does not exist, so the search has to move past it.
    test::ScopedEnv path("PATH", "/nonexistent:" + dir.path());
    EXPECT_EQ(find_program("tool"), dir.file("tool"));
    // A file that is not executable is not a program, even when it is on PATH.
    EXPECT_EQ(find_program("plain"), "");
    EXPECT_EQ(find_program(dir.file("tool")), dir.file("tool"));
    EXPECT_EQ(find_program(""), "");
}

}  // namespace
}  // namespace qm::test
