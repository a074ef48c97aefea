#include "net/connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace qm {
namespace {

std::atomic<HostResolver> g_resolver{nullptr};

bool system_resolve(const std::string& host, std::uint16_t port, std::vector<SocketAddress>& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: it would hide ::1 on a machine whose only IPv6
    // address is loopback. An address the machine cannot reach fails at
    // once and the next is tried.
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) return false;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        if (a->ai_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
        } else {
            reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
        }
        out.push_back(address);
    }
    return !out.empty();
}

ConnectResult classify(int error) {
    if (error == ECONNREFUSED) return ConnectResult::Refused;
    if (error == ETIMEDOUT) return ConnectResult::TimedOut;
    return ConnectResult::Failed;
}

}  // namespace

bool resolve_host(const std::string& host, std::uint16_t port, std::vector<SocketAddress>& out) {
    out.clear();
    if (host.empty()) return false;
    const HostResolver resolver = g_resolver.load();
    if (resolver != nullptr && resolver(host, port, out)) return true;
    out.clear();
    return system_resolve(host, port, out);
}

void set_host_resolver(HostResolver resolver) { g_resolver.store(resolver); }

ConnectResult connect_socket(int fd, const SocketAddress& address, std::uint32_t timeout_ms) {
    // Non-blocking for the connect, so that it can be given a time-out and a
    // signal does not lose it; blocking again for the reads and writes,
    // which their socket time-outs bound.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return ConnectResult::Failed;
    struct Restore {
        int fd, flags;
        ~Restore() { fcntl(fd, F_SETFL, flags); }
    } restore{fd, flags};

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
        return ConnectResult::Connected;
    }
    if (errno != EINPROGRESS && errno != EINTR) return classify(errno);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int wait = -1;
        if (timeout_ms != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return ConnectResult::TimedOut;
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ConnectResult::Failed;
        if (ready == 0) return ConnectResult::TimedOut;
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return ConnectResult::Failed;
        if (error != 0) return classify(error);
        // A socket shut down while connecting reports no error but is not
        // connected; the caller's stop check tells the two apart.
        return ConnectResult::Connected;
    }
}

std::string address_text(const SocketAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.family() == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr, text, sizeof text);
    } else if (address.family() == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr, text, sizeof text);
    }
    return text;
}

}  // namespace qm
