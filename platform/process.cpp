#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

extern char** environ;

namespace qm {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A command ready to exec: the program found along PATH and the argument
// vector as exec wants it. Built before fork, so the child needs no
// allocation. Not copyable: `args` points into `argv`.
struct ExecCommand {
    std::vector<std::string> argv;
    std::string program;
    std::vector<char*> args;

    ExecCommand() = default;
    ExecCommand(const ExecCommand&) = delete;
    ExecCommand& operator=(const ExecCommand&) = delete;

    // False when there is no command or its program cannot be found.
    bool prepare(const std::vector<std::string>& command);
};

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        close_read();
        close_write();
    }
    bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
    void close_read() {
        if (fd[0] >= 0) ::close(fd[0]);
        fd[0] = -1;
    }
    void close_write() {
        if (fd[1] >= 0) ::close(fd[1]);
        fd[1] = -1;
    }
};

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

std::string find_program(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
    const char* path_env = std::getenv("PATH");
    std::string path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t colon = path.find(':', pos);
        if (colon == std::string::npos) colon = path.size();
        // An empty entry of PATH means the current folder.
        std::string dir = colon > pos ? path.substr(pos, colon - pos) : std::string(".");
        std::string candidate = dir + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        pos = colon + 1;
    }
    return {};
}

bool ExecCommand::prepare(const std::vector<std::string>& command) {
    if (command.empty()) return false;
    argv = command;
    program = find_program(argv[0]);
    if (program.empty()) return false;
    args.clear();
    args.reserve(argv.size() + 1);
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    return true;
}

bool start_detached(const std::vector<std::string>& argv_in) {
    ExecCommand command;
    if (!command.prepare(argv_in)) return false;

    // The grandchild reports a failed exec through this pipe; a successful
    // exec closes it (close-on-exec), which the parent reads as end of file.
    Pipe report;
    if (!report.open()) return false;
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_t child = ::fork();
    if (child < 0) {
        if (null_fd >= 0) ::close(null_fd);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on. The intermediate child
        // exits at once, so the program is adopted by init and never becomes
        // a zombie of ours.
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        ::signal(SIGPIPE, SIG_DFL);
        if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
        ::execve(command.program.c_str(), command.args.data(), environ);
        int err = errno;
        ssize_t ignored = ::write(report.fd[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    if (null_fd >= 0) ::close(null_fd);
    report.close_write();
    int status = wait_for(child);
    int err = 0;
    ssize_t n;
    do {
        n = ::read(report.fd[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    return status == 0 && n == 0;
}

bool run_and_capture(const std::vector<std::string>& argv_in, std::string& output, std::size_t max_output) {
    output.clear();
    ExecCommand command;
    if (!command.prepare(argv_in)) return false;

    Pipe out;
    if (!out.open()) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, command.args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    out.close_write();
    if (rc != 0) return false;

    // A helper that hangs must not hang the caller: give up after 10 seconds
    // without output and stop the child.
    bool timed_out = false;
    char block[4096];
    for (;;) {
        pollfd p{out.fd[0], POLLIN, 0};
        int ready = ::poll(&p, 1, 10000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timed_out = true;
            break;
        }
        ssize_t n = ::read(out.fd[0], block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t room = max_output - std::min(max_output, output.size());
        output.append(block, std::min(room, static_cast<std::size_t>(n)));
    }
    if (timed_out) ::kill(pid, SIGKILL);
    int status = wait_for(pid);
    return !timed_out && status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qm
