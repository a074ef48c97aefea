#pragma once
// Name resolution and TCP connect of an already created IPv4 socket.
#include <cstdint>
#include <string>

namespace qm {

// Resolves host (first IPv4 address only) and connects fd to it. Fails for an
// empty host, port 0, a name that does not resolve or a failed connect.
bool connect_to_host(const std::string& host, std::uint16_t port, int fd);

}  // namespace qm
