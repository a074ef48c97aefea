#include "platform/file_associations.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/platform/temp_folder.h"
#include "tests/platform/wait_for_file.h"

namespace qm::test {
namespace {

using test::TempFolder;

// A desktop of stand-ins: desktop entries in XDG_DATA_HOME, the default
// applications in XDG_CONFIG_HOME, and programs on PATH that each record
// their name and arguments in one marker file. GIO reads the XDG folders once
// per process, so every lookup runs in a child process of its own with the
// environment set before GIO is first used.
class OpenTextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data.file("applications"));
        std::filesystem::create_directories(config.path());
        test::write_file(file, "text");
    }

    // A stand-in program that writes its name and arguments, one a line, to
    // the marker (renamed into place, so it is whole when it appears).
    void install(const std::string& name) {
        test::write_script(bin.file(name), "printf '%s\\n' \"${0##*/}\" \"$@\" > '" + marker + ".part' && /bin/mv '" +
                                               marker + ".part' '" + marker + "'\n");
    }
    void entry(const std::string& id, const std::string& lines) {
        test::write_file(data.file("applications/" + id),
                         "[Desktop Entry]\nType=Application\nName=" + id + "\nMimeType=text/plain;\n" + lines);
    }
    void default_for_text(const std::string& id) {
        test::write_file(config.file("mimeapps.list"), "[Default Applications]\ntext/plain=" + id + "\n");
    }

    // open_text_file(file) in a child process; its result.
    bool open_in_child() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("PATH", bin.path().c_str(), 1);
            ::setenv("HOME", home.path().c_str(), 1);
            ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
            ::setenv("XDG_DATA_DIRS", empty.path().c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
            ::setenv("XDG_CONFIG_DIRS", empty.path().c_str(), 1);
            // No session bus to announce the launch on, and no way to start one.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + empty.file("no-bus")).c_str(), 1);
            ::unsetenv("XDG_CURRENT_DESKTOP");
            ::_exit(open_text_file(file) ? 0 : 1);
        }
        if (pid < 0) return false;
        // The child ends as soon as the program is started; the bound only
        // stops a broken lookup from hanging the test.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            if (::poll(&p, 1, 20000) == 0) ::kill(pid, SIGKILL);
            ::close(pidfd);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The lines the started program recorded, or an empty list when none did.
    std::vector<std::string> started() {
        std::vector<std::string> lines;
        if (!test::wait_for_file(marker)) return lines;
        std::string text = test::read_file(marker);
        for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            lines.push_back(text.substr(pos, nl - pos));
        }
        return lines;
    }

    TempFolder bin, data, config, empty, home, out;
    const std::string marker = out.file("started");
    const std::string file = out.file("my answer.txt");
};

using Lines = std::vector<std::string>;

TEST_F(OpenTextFileTest, TheDefaultGraphicalEditorGetsTheFile) {
    install("myeditor");
    install("gedit");  // must not be chosen over the default
    entry("myeditor.desktop", "Exec=myeditor --new-window %U\n");
    default_for_text("myeditor.desktop");
    ASSERT_TRUE(open_in_child());
    const Lines lines = started();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "myeditor");
    EXPECT_EQ(lines[1], "--new-window");
    // %U gives a URI or the path, as the entry allows; either names the file.
    EXPECT_TRUE(lines[2] == file || lines[2] == "file://" + file.substr(0, file.rfind('/')) + "/my%20answer.txt")
        << lines[2];
}

TEST_F(OpenTextFileTest, ATerminalProgramRunsInsideATerminal) {
    install("vim");
    install("konsole");
    install("gedit");
    entry("vim.desktop", "Exec=vim %F\nTerminal=true\n");
    default_for_text("vim.desktop");
    ASSERT_TRUE(open_in_child());
    const Lines lines = started();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "konsole");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "vim"), lines.end());
    EXPECT_EQ(lines.back(), file);
}

TEST_F(OpenTextFileTest, ATerminalProgramWithoutATerminalFallsBackToAGraphicalEditor) {
    install("vim");
    install("mousepad");
    entry("vim.desktop", "Exec=vim %F\nTerminal=true\n");
    default_for_text("vim.desktop");
    ASSERT_TRUE(open_in_child());
    EXPECT_EQ(started(), (Lines{"mousepad", file}));
}

TEST_F(OpenTextFileTest, WithoutAnyEntryTheFallbacksInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> installed;
        Lines expected;
    };
    const Case cases[] = {
        {.name = "editors", .installed = {"xdg-open", "pluma", "kate"}, .expected = {"kate", file}},
        {.name = "xdg-open only", .installed = {"xdg-open"}, .expected = {"xdg-open", file}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : std::filesystem::directory_iterator(bin.path())) std::filesystem::remove(e.path());
        std::filesystem::remove(marker);
        for (const std::string& program : c.installed) install(program);
        ASSERT_TRUE(open_in_child());
        EXPECT_EQ(started(), c.expected);
    }
}

TEST_F(OpenTextFileTest, NothingToStartIsReported) {
    entry("gone.desktop", "Exec=notinstalled %f\n");
    default_for_text("gone.desktop");
    EXPECT_FALSE(open_in_child());
    EXPECT_FALSE(test::exists(marker));
}

}  // namespace
}  // namespace qm::test
