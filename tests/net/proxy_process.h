#pragma once
// A stand-in proxy of tools/ (http_proxy.py or socks_proxy.py) run as a child
// process on a loopback port, with its record of what passed.
#include <sys/types.h>

#include <string>
#include <vector>

namespace qm::test {

class ProxyProcess {
public:
    ProxyProcess(const std::string& script, std::vector<std::string> args = {});
    ~ProxyProcess();
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    int port() const { return port_; }
    // The record lines so far (one JSON object each).
    std::vector<std::string> records() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
    std::string record_;
};

}  // namespace qm::test
