#pragma once
// A stand-in server from tools/ run as a child process on a loopback port
// picked by the system. Stopped (SIGTERM, then waited for) when destroyed.
#include <string>
#include <vector>

#include <QProcess>

namespace qm::test {

class FakeServer {
public:
    // `script` is a file name in tools/, for example "fake_local.py".
    FakeServer(const std::string& script, const std::vector<std::string>& args);
    ~FakeServer();
    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    std::string base_url() const;

private:
    QProcess process_;
    int port_ = 0;
};

}  // namespace qm::test
