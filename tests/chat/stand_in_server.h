#pragma once
// A stand-in server of tools/ run as a child process on a loopback port, with
// every request it receives recorded byte for byte.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qm::test {

class StandInServer {
public:
    // `script` is a file name in tools/; `args` are extra options. Waits until
    // the server announced its port; port() is 0 when it did not start.
    StandInServer(const std::string& script, const std::string& work_dir, std::vector<std::string> args = {});
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The requests received so far, in order, each as its exact bytes.
    std::vector<std::string> requests() const;
    // For each request so far, in order, the number of the connection it came
    // on (1 for the first connection the server accepted).
    std::vector<int> connection_numbers() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string record_dir_;
};

// Splits a recorded request into head (through the empty line) and body.
std::string head_of(const std::string& request);
std::string body_of(const std::string& request);

// A fresh empty folder under the system's temporary folder.
std::string make_temp_dir(const std::string& tag);
void remove_tree(const std::string& path);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);
void touch(const std::string& path);

}  // namespace qm::test
