/*
 * Tests the INI helpers at two levels: the pure text functions ini_find_value and ini_set_value
 * against tables of cases, and the file functions ini_read_value and ini_write_value for file
 * mode, a missing folder and whole replacement. Each file test works in its own TempFolder. The
 * two crash tests fork a child so that a file size limit or a SIGKILL hits only the writer, while
 * the parent checks what was left on disk. The killed-writer test builds its expected versions
 * with ini_set_value, so it relies on the text function being right.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <algorithm>
#include <csignal>
#include <vector>

#include "tests/platform/temp_folder.h"

namespace qm::test {
namespace {

using test::TempFolder;

// One text mixes CR LF and bare LF endings, padded keys and values, a comment line that contains
// '=', a quoted value, an empty value and a repeated section, so every lookup rule in the cases
// below reads from it.
const char* const kHandEdited =
    "; written by hand\r\n"
    "[Setting]\r\n"
    "  Save_Msg =  1  \r\n"
    "# a comment = not a key\r\n"
    "other=keep me\r\n"
    "\r\n"
    "[api parameter]\r\n"
    "temperature=0.70\r\n"
    "quoted=\"with spaces \"\r\n"
    "empty=\r\n"
    "[api parameter]\r\n"
    "late=never seen\r\n"
    "[bocha search]\n"
    "base_url=https://example.test\n";

TEST(IniFind, HandEditedFileReadsLikeThePrivateProfileFunctions) {
    struct Case {
        const char* section;
        const char* key;
        bool found;
        const char* value;
    };
    // Sections and keys match without regard to case; a line starting with '#' is never a key; a
    // key of one section is not found under another, as "setting"/"temperature" shows.
    const Case cases[] = {
        {.section = "setting", .key = "save_msg", .found = true, .value = "1"},
        {.section = "SETTING", .key = "OTHER", .found = true, .value = "keep me"},
        {.section = "setting", .key = "# a comment", .found = false, .value = ""},
        {.section = "api parameter", .key = "temperature", .found = true, .value = "0.70"},
        {.section = "api parameter", .key = "quoted", .found = true, .value = "with spaces "},
        {.section = "api parameter", .key = "empty", .found = true, .value = ""},
        // Only the first of two equal sections is read.
        {.section = "api parameter", .key = "late", .found = false, .value = ""},
        {.section = "bocha search", .key = "base_url", .found = true, .value = "https://example.test"},
        {.section = "setting", .key = "temperature", .found = false, .value = ""},
        {.section = "missing", .key = "save_msg", .found = false, .value = ""},
    };
    for (const Case& c : cases) {
        // Seeded with a non-empty value, so the "empty" case passes only if the lookup really
        // overwrites it with "".
        std::string value = "untouched";
        EXPECT_EQ(ini_find_value(kHandEdited, c.section, c.key, value), c.found) << c.section << "/" << c.key;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.section << "/" << c.key;
        }
    }
}

TEST(IniSet, ChangesOnlyTheLineOfTheKeyOrAddsIt) {
    struct Case {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    // A replaced line becomes key=value with the file's own key spelling and line end, and nothing
    // else moves. A new key goes after the last key of its section, before the blank and comment
    // lines that lead into the next section. A new section is added after a blank line, using the
    // file's line end. Only the first line of a value is written, so "x\n[setting]..." yields just
    // "k=x".
    const Case cases[] = {
        {.name = "empty text",
         .before = "",
         .section = "setting",
         .key = "save_msg",
         .value = "1",
         .after = "[setting]\nsave_msg=1\n"},
        {.name = "replace keeps spelling, comments and CR LF",
         .before = "; c\r\n[Setting]\r\nSave_Msg = 0\r\nx=1\r\n",
         .section = "setting",
         .key = "save_msg",
         .value = "1",
         .after = "; c\r\n[Setting]\r\nSave_Msg=1\r\nx=1\r\n"},
        {.name = "add after the last key of the section",
         .before = "[a]\nk=1\n\n; about b\n[b]\nz=2\n",
         .section = "A",
         .key = "n",
         .value = "v",
         .after = "[a]\nk=1\nn=v\n\n; about b\n[b]\nz=2\n"},
        {.name = "new section keeps the file's CR LF",
         .before = "[a]\r\nk=1\r\n",
         .section = "b",
         .key = "n",
         .value = "v",
         .after = "[a]\r\nk=1\r\n\r\n[b]\r\nn=v\r\n"},
        {.name = "last line without line end",
         .before = "[a]\nk=1",
         .section = "a",
         .key = "n",
         .value = "v",
         .after = "[a]\nk=1\nn=v\n"},
        {.name = "a value cannot add lines",
         .before = "[a]\n",
         .section = "a",
         .key = "k",
         .value = "x\n[setting]\ncredential_key=y",
         .after = "[a]\nk=x\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini_set_value(c.before, c.section, c.key, c.value), c.after) << c.name;
    }
}

TEST(IniFile, EveryWriteLeavesAPrivateFile) {
    TempFolder dir;
    std::string path = dir.file("Quillmate.ini");
    std::string value;
    // Reading a file that does not exist fails and leaves nothing behind.
    EXPECT_FALSE(ini_read_value(path, "setting", "save_msg", value));
    EXPECT_FALSE(test::exists(path));

    ASSERT_TRUE(ini_write_value(path, "setting", "save_msg", "1"));
    EXPECT_EQ(test::file_mode(path), 0600u);
    // 5000000000 is larger than 2^32, so it checks that values are kept as text and not squeezed
    // through a 32-bit integer.
    ASSERT_TRUE(ini_write_value(path, "token usage", "prompt_tokens", "5000000000"));
    ASSERT_TRUE(ini_read_value(path, "Token Usage", "Prompt_Tokens", value));
    EXPECT_EQ(value, "5000000000");
    // The second section follows a blank line, the same layout ini_set_value gives to a new
    // section.
    EXPECT_EQ(test::read_file(path), "[setting]\nsave_msg=1\n\n[token usage]\nprompt_tokens=5000000000\n");

    // A file left readable by others (an older version, a copy) is private
    // again after the next write.
    for (const mode_t wider : {0644, 0666, 0640}) {
        // Each widened mode is narrowed back to 0600 by the next write, and the content stays
        // correct throughout.
        ASSERT_EQ(::chmod(path.c_str(), wider), 0);
        ASSERT_TRUE(ini_write_value(path, "setting", "save_msg", "0"));
        EXPECT_EQ(test::file_mode(path), 0600u) << std::oct << wider;
    }
    EXPECT_EQ(test::read_file(path), "[setting]\nsave_msg=0\n\n[token usage]\nprompt_tokens=5000000000\n");
}

TEST(IniFile, WriteIntoAMissingFolderFailsWithoutCreatingAnything) {
    TempFolder dir;
    // The parent folder "no" does not exist, and the write must not create it.
    EXPECT_FALSE(ini_write_value(dir.file("no/such.ini"), "a", "b", "c"));
    EXPECT_FALSE(test::exists(dir.file("no")));
}

// A write that fails half-way (here: the file size limit stops it) must leave
// the old file whole and no temporary file behind.
TEST(IniFile, FailedWriteLeavesTheOldFileIntact) {
    TempFolder dir;
    std::string path = dir.file("Quillmate.ini");
    std::string old_text = "[setting]\nsave_msg=1\n; a long comment line that the new file must carry too\n";
    test::write_file(path, old_text);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 16 bytes is far below the size of old_text, so writing the new version must pass the
        // limit. SIGXFSZ is ignored so the write fails with an error and the child is not killed.
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code is inverted: 0 means the write reported failure, which is what the parent
        // expects.
        bool written = ini_write_value(path, "setting", "save_msg", "0");
        ::_exit(written ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
    EXPECT_EQ(test::read_file(path), old_text);
    // Only the INI file itself may remain, not counting the lock file.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        // The lock file beside the INI file stays: it is how writers meet.
        if (e.path().filename() != "Quillmate.ini.lock") ++entries;
    }
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

// A process killed at an arbitrary moment while it keeps saving leaves the
// file as one of its whole versions, never a cut one.
TEST(IniFile, KilledWriterLeavesAWholeFile) {
    TempFolder dir;
    const std::string path = dir.file("Quillmate.ini");
    // 64 KiB values make each version large, so a kill has a real chance of landing while one is
    // being written.
    const std::string values[2] = {std::string(65536, 'a'), std::string(65536, 'b')};
    const std::string first = "; kept\n[setting]\nsave_msg=" + std::string(65536, 'o') + "\n";
    test::write_file(path, first);
    std::vector<std::string> whole = {first};
    // The only acceptable contents are the original and its two rewrites. Rewriting save_msg in
    // any of these gives the same text as rewriting it in first, so these three cover every
    // version the loop can produce.
    for (const std::string& v : values) whole.push_back(ini_set_value(first, "setting", "save_msg", v));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The loop bound only makes the child end eventually; the parent kills it long before.
        for (int i = 0; i < 1000000; ++i) ini_write_value(path, "setting", "save_msg", values[i % 2]);
        ::_exit(0);
    }
    // Wait (bounded) until the child has replaced the file a few times, then kill it.
    int changes = 0;
    std::string last = first;
    // Polls about every millisecond, up to 5000 times, until five changes are seen. If the child
    // never manages a write, the loop still ends and the check below still runs.
    for (int i = 0; i < 5000 && changes < 5; ++i) {
        std::string now = test::read_file(path);
        if (now != last) {
            ++changes;
            last = now;
        }
        ::usleep(1000);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string left = test::read_file(path);
    // Anything not in whole is a torn file; its size is printed to help tell how far the write
    // got.
    EXPECT_NE(std::find(whole.begin(), whole.end(), left), whole.end()) << "a cut file of " << left.size() << " bytes";
}

}  // namespace
}  // namespace qm::test
