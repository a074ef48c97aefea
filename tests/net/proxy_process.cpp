#include "tests/net/proxy_process.h"

#include <fstream>

namespace qm::test {

namespace {
constexpr const char* kRecordFile = "proxy.jsonl";
}  // namespace

ProxyProcess::ProxyProcess(const std::string& script, const std::vector<std::string>& args) {
    server_.start(script, args, kRecordFile);
}

std::vector<std::string> ProxyProcess::records() const {
    std::vector<std::string> lines;
    std::ifstream in(server_.record_dir() + "/" + kRecordFile);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace qm::test
