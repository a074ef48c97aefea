#pragma once
// Name resolution and TCP connect with a time-out.
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// One address a name resolved to, with the port filled in.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family() const { return storage.ss_family; }
};

// Every address of host (IPv6 and IPv4, getaddrinfo with AF_UNSPEC) in the
// resolver's order of preference, each with `port`. An IP literal resolves
// to itself. False when the name does not resolve.
bool resolve_host(const std::string& host, std::uint16_t port, std::vector<SocketAddress>& out);

// A resolver consulted before getaddrinfo (null: none); names it returns
// false for go to getaddrinfo. For tests that need a name with chosen
// addresses.
using HostResolver = bool (*)(const std::string& host, std::uint16_t port, std::vector<SocketAddress>& out);
void set_host_resolver(HostResolver resolver);

enum class ConnectResult { Connected, Refused, TimedOut, Failed };

// Connects the socket fd to one address, waiting at most timeout_ms (0: no
// limit of its own). Signals do not end the wait. The socket is blocking
// again afterwards. A shutdown of fd from another thread ends the wait.
ConnectResult connect_socket(int fd, const SocketAddress& address, std::uint32_t timeout_ms);

// The address as text: "127.0.0.1" or "::1".
std::string address_text(const SocketAddress& address);

}  // namespace qm
