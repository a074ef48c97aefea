#pragma once
// A stand-in proxy of tools/ (http_proxy.py or socks_proxy.py) run as a child
// process on a loopback port, with its record of what passed.
#include <string>
#include <vector>

#include "tests/tools/fake_server_process.h"

namespace qm::test {

class ProxyProcess {
public:
    ProxyProcess(const std::string& script, const std::vector<std::string>& args = {});

    int port() const { return server_.port(); }
    // The record lines so far (one JSON object each).
    std::vector<std::string> records() const;

private:
    FakeServerProcess server_;
};

}  // namespace qm::test
