#pragma once
// Runs one of the stand-in servers of tools/ (fake_cloud.py, fake_local.py,
// fake_search.py) as a child process for a test: listening on a loopback port
// picked by the system, recording every request into a temporary folder, and
// stopped (SIGTERM, then waited for) by stop() or the destructor.
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

namespace qm::test {

class FakeServerProcess {
public:
    FakeServerProcess() = default;
    ~FakeServerProcess();
    FakeServerProcess(const FakeServerProcess&) = delete;
    FakeServerProcess& operator=(const FakeServerProcess&) = delete;

    // Starts tools/<script> with `args` plus --port 0, --record <folder> and a
    // --lifetime safety net; returns once the server listens. False when it
    // could not be started or printed no port. Stand-ins that record into one
    // file (the proxies) get --record <folder>/<record_file> instead.
    bool start(std::string_view script, const std::vector<std::string>& args = {}, std::string_view record_file = {});
    // SIGTERM and wait; removes the record folder. Safe to call twice.
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    // Exact bytes of request n (1-based) as the server received them; empty
    // when there is no such request.
    std::string request(int n) const;
    // Number of requests recorded so far.
    int request_count() const;
    // Waits (bounded, about `max_ms`) until request n has been recorded.
    bool wait_for_request(int n, int max_ms = 10000) const;

    std::string record_dir() const { return record_dir_; }

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int port_ = 0;
    std::string record_dir_;
};

// A loopback port on which nothing listens (bound, then released).
int unused_loopback_port();

// Splits a recorded request into head (through the empty line) and body.
struct RecordedRequest {
    std::string head;
    std::string body;
};
RecordedRequest split_request(const std::string& raw);

}  // namespace qm::test
