#include "net/connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace qm {

bool connect_to_host(const std::string& host, std::uint16_t port, int fd) {
    // Ports 1 to 65534: the all-ones port is refused like port 0.
    if (host.empty() || port == 0 || port == 65535) return false;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);

    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // On Linux the socket's send time-out also bounds connect.
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace qm
