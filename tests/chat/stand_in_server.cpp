#include "stand_in_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qm::test {

StandInServer::StandInServer(const std::string& script, const std::string& work_dir, std::vector<std::string> args) {
    record_dir_ = work_dir + "/record-" + script;
    std::vector<std::string> argv_text{"python3",    std::string(QM_SOURCE_DIR) + "/tools/" + script,
                                       "--port",     "0",
                                       "--record",   record_dir_,
                                       "--lifetime", "120"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The first line is the port; a server that dies closes the pipe.
    std::string line;
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n' && line.size() < 16) line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
}

StandInServer::~StandInServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::vector<std::string> StandInServer::requests() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(record_dir_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 5 && name.substr(name.size() - 5) == ".http") names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(read_file(n));
    return out;
}

std::vector<int> StandInServer::connection_numbers() const {
    std::vector<int> out;
    for (std::size_t n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04zu.conn", n);
        const std::string path = record_dir_ + name;
        if (!file_exists(path)) return out;
        out.push_back(std::atoi(read_file(path).c_str()));
    }
}

std::string head_of(const std::string& request) {
    const auto end = request.find("\r\n\r\n");
    return end == std::string::npos ? request : request.substr(0, end + 4);
}

std::string body_of(const std::string& request) {
    const auto end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

std::string make_temp_dir(const std::string& tag) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("qm-" + tag + "-XXXXXX")).string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void touch(const std::string& path) { std::ofstream(path, std::ios::binary) << "go"; }

}  // namespace qm::test
