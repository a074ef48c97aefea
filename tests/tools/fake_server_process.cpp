/*
 * Runs a Python script from tools/ as a child process through posix_spawnp, with the child's
 * stdout sent into a pipe, and reads the first line of that pipe as the port the server listens
 * on. The child records requests as files 0001.http, 0002.http and so on in a fresh mkdtemp
 * folder, and request, request_count and wait_for_request only read that folder. stop kills and
 * reaps the child, closes the pipe and deletes the folder. start calls stop first and the
 * destructor calls it too, so one object can be started again. unused_loopback_port and
 * split_request are free helpers for tests.
 */
#include "tests/tools/fake_server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace qm::test {

namespace {

// Pads to four digits: 7 gives "0007.http". 12345 gives "12345.http", which still fits the 16-byte
// buffer.
std::string record_name(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d.http", n);
    return name;
}

}  // namespace

FakeServerProcess::~FakeServerProcess() { stop(); }

bool FakeServerProcess::start(std::string_view script, const std::vector<std::string>& args,
                              std::string_view record_file) {
    // Ends any earlier child and removes its folder before the new ones replace pid_ and
    // record_dir_.
    stop();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why it is given the string's
    // writable buffer.
    std::string temp = (std::filesystem::temp_directory_path() / "qm-fake-XXXXXX").string();
    if (!::mkdtemp(temp.data())) return false;
    record_dir_ = temp;

    // "--port 0" lets the system choose the port. With no record_file the script records into the
    // folder itself.
    std::vector<std::string> argv_text = {
        "python3",    std::string(QM_SOURCE_DIR "/tools/") + std::string(script),
        "--port",     "0",
        "--record",   record_file.empty() ? record_dir_ : record_dir_ + "/" + std::string(record_file),
        "--lifetime", "300"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers point into argv_text, so argv_text must not change or go away before the
    // spawn.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    // Both ends close on exec. The dup2 onto stdout makes a descriptor without that flag, so the
    // child keeps only its stdout.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return false;
    }
    pid_ = pid;
    stdout_fd_ = pipe_fds[0];

    // The first line is the port; it is written once the server listens. EOF
    // (the server failed to start) ends the read.
    std::string line;
    char c;
    while (line.size() < 16 && ::read(stdout_fd_, &c, 1) == 1 && c != '\n') line += c;
    port_ = std::atoi(line.c_str());
    // A non-numeric or empty line makes atoi return 0. stop then kills the child and removes the
    // folder.
    if (port_ <= 0) {
        stop();
        return false;
    }
    return true;
}

void FakeServerProcess::stop() {
    // The pid_ guard makes a second call do nothing. waitpid reaps the child so no zombie is left.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (stdout_fd_ >= 0) {
        ::close(stdout_fd_);
        stdout_fd_ = -1;
    }
    if (!record_dir_.empty()) {
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing, and a failure is ignored.
        std::filesystem::remove_all(record_dir_, ec);
        record_dir_.clear();
    }
    port_ = 0;
}

std::string FakeServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Binary mode keeps CRLF exactly as recorded.
std::string FakeServerProcess::request(int n) const {
    std::ifstream in(record_dir_ + "/" + record_name(n), std::ios::binary);
    if (!in) return {};
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int FakeServerProcess::request_count() const {
    int n = 0;
    while (std::filesystem::exists(record_dir_ + "/" + record_name(n + 1))) ++n;
    return n;
}

bool FakeServerProcess::wait_for_request(int n, int max_ms) const {
    // Polls every 5 ms, so the default of 10000 gives 2001 checks.
    for (int waited = 0; waited <= max_ms; waited += 5) {
        if (std::filesystem::exists(record_dir_ + "/" + record_name(n))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

int unused_loopback_port() {
    // Binding port 0 makes the system assign a free port, and getsockname reads it back. Closing
    // the socket leaves nothing listening. Any failure returns 0.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

RecordedRequest split_request(const std::string& raw) {
    // For "GET / HTTP/1.1\r\nHost: a\r\n\r\nxyz" the head keeps the four end bytes and the body is
    // "xyz". With no blank line the whole text is the head.
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return {raw, {}};
    return {raw.substr(0, end + 4), raw.substr(end + 4)};
}

}  // namespace qm::test
