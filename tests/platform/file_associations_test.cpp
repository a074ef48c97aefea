#include "platform/file_associations.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/platform/temp_folder.h"

namespace qm {
namespace {

using test::ScopedEnv;
using test::TempFolder;
using Args = std::vector<std::string>;

TEST(ExecLine, FileGoesInAsOneArgumentAndOtherCodesAreDropped) {
    const std::string file = "/home/u/my answers/abc def.md";
    struct Case {
        const char* exec;
        Args argv;
    };
    const Case cases[] = {
        {.exec = "gedit %U", .argv = {"gedit", file}},
        {.exec = "kate -b %f", .argv = {"kate", "-b", file}},
        {.exec = "mousepad %F --name %c %i %k", .argv = {"mousepad", file, "--name"}},
        {.exec = "editor", .argv = {"editor", file}},
        {.exec = "editor --file=%u", .argv = {"editor", "--file=" + file}},
        {.exec = "editor %f %u", .argv = {"editor", file}},
        {.exec = "\"/opt/my editor/bin/ed\" \"--title=100%%\" %f",
         .argv = {"/opt/my editor/bin/ed", "--title=100%", file}},
        {.exec = "sh -c \"echo \\\"\\$x\\\"\" %f", .argv = {"sh", "-c", "echo \"$x\"", file}},
    };
    for (const Case& c : cases) {
        Args argv;
        ASSERT_TRUE(expand_exec_line(c.exec, file, argv)) << c.exec;
        EXPECT_EQ(argv, c.argv) << c.exec;
    }
    Args argv;
    EXPECT_FALSE(expand_exec_line("\"unclosed %f", file, argv));
    EXPECT_FALSE(expand_exec_line("   ", file, argv));
}

TEST(DesktopEntry, ExecOfTheMainGroupWithEscapesUndone) {
    std::string exec;
    EXPECT_TRUE(
        desktop_entry_exec("[Desktop Action new]\nExec=wrong\n[Desktop Entry]\nName=Ed\nExec[de]=no\n"
                           "Exec = \"/opt/a\\\\sb/ed\" %F\n",
                           exec));
    EXPECT_EQ(exec, "\"/opt/a\\sb/ed\" %F");
    EXPECT_FALSE(desktop_entry_exec("[Desktop Entry]\nName=x\n", exec));
}

TEST(DesktopEntry, FoundInTheDataFoldersInOrderAndNeverOutsideThem) {
    TempFolder home, system;
    std::filesystem::create_directories(home.file("applications"));
    std::filesystem::create_directories(system.file("applications/vendor"));
    test::write_file(home.file("applications/mine.desktop"), "[Desktop Entry]\nExec=mine %f\n");
    test::write_file(system.file("applications/mine.desktop"), "[Desktop Entry]\nExec=theirs %f\n");
    test::write_file(system.file("applications/vendor/app.desktop"), "[Desktop Entry]\nExec=vapp %U\n");
    test::write_file(home.file("secret.desktop"), "[Desktop Entry]\nExec=escaped %f\n");

    const std::vector<std::string> dirs{home.path(), system.path()};
    Args argv;
    ASSERT_TRUE(desktop_entry_command("mine.desktop", dirs, "/f.txt", argv));
    EXPECT_EQ(argv, (Args{"mine", "/f.txt"}));
    ASSERT_TRUE(desktop_entry_command("vendor-app.desktop", dirs, "/f.txt", argv));
    EXPECT_EQ(argv, (Args{"vapp", "/f.txt"}));
    EXPECT_FALSE(desktop_entry_command("../secret.desktop", dirs, "/f.txt", argv));
    EXPECT_FALSE(desktop_entry_command("none.desktop", dirs, "/f.txt", argv));
}

// The whole lookup with stand-ins: an xdg-mime that names a desktop entry, the
// entry in XDG_DATA_HOME, and its program on PATH.
class OpenCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data.file("applications"));
        test::write_script(bin.file("myeditor"), "exit 0\n");
    }
    void mime_answer(const std::string& answer) {
        test::write_script(bin.file("xdg-mime"),
                           "[ \"$1 $2 $3\" = \"query default text/plain\" ] || exit 1\necho '" + answer + "'\n");
    }

    TempFolder bin, data, empty;
    ScopedEnv path{"PATH", bin.path()};
    ScopedEnv data_home{"XDG_DATA_HOME", data.path()};
    ScopedEnv data_dirs{"XDG_DATA_DIRS", empty.path()};
};

TEST_F(OpenCommandTest, RegisteredTextEditorIsUsed) {
    mime_answer("myeditor.desktop");
    test::write_file(data.file("applications/myeditor.desktop"), "[Desktop Entry]\nExec=myeditor --new %U\n");
    Args argv;
    ASSERT_TRUE(find_open_command("txt", "/m/a b.md", argv));
    EXPECT_EQ(argv, (Args{bin.file("myeditor"), "--new", "/m/a b.md"}));
    EXPECT_EQ(text_editor_command("/m/a b.md"), argv);
    EXPECT_FALSE(find_open_command("exe", "/m/a b.md", argv));
}

TEST_F(OpenCommandTest, WithoutAUsableAssociationAFallbackEditorThenXdgOpen) {
    struct Case {
        const char* name;
        const char* mime_answer;    // null: no xdg-mime at all
        const char* entry_program;  // the entry's Exec program
        bool gedit_installed;
    };
    const Case cases[] = {
        {.name = "no xdg-mime", .mime_answer = nullptr, .entry_program = "myeditor", .gedit_installed = true},
        {.name = "no default", .mime_answer = "", .entry_program = "myeditor", .gedit_installed = true},
        {.name = "entry missing", .mime_answer = "gone.desktop", .entry_program = "myeditor", .gedit_installed = true},
        {.name = "program missing",
         .mime_answer = "myeditor.desktop",
         .entry_program = "notinstalled",
         .gedit_installed = true},
        {.name = "no editor at all", .mime_answer = nullptr, .entry_program = "myeditor", .gedit_installed = false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(bin.file("xdg-mime"));
        std::filesystem::remove(bin.file("gedit"));
        if (c.mime_answer) mime_answer(c.mime_answer);
        if (c.gedit_installed) test::write_script(bin.file("gedit"), "exit 0\n");
        test::write_file(data.file("applications/myeditor.desktop"),
                         std::string("[Desktop Entry]\nExec=") + c.entry_program + " %f\n");
        Args expected = c.gedit_installed ? Args{bin.file("gedit"), "/m/x.md"} : Args{"xdg-open", "/m/x.md"};
        EXPECT_EQ(text_editor_command("/m/x.md"), expected) << c.name;
    }
}

}  // namespace
}  // namespace qm
