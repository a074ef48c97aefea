// Reaching servers over IPv6 and IPv4: by literal and by name, every address
// of a name tried in order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "net/connect.h"
#include "net/http_client.h"
#include "scripted_server.h"

namespace qm::test {
namespace {

using test::Reply;
using test::ScriptedServer;

const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

bool name_has_address(const std::string& name, const std::string& address) {
    std::vector<SocketAddress> found;
    if (!resolve_host(name, 80, found)) return false;
    for (const SocketAddress& a : found)
        if (address_text(a) == address) return true;
    return false;
}

TEST(Ipv6, LoopbackByLiteralAndByName) {
    struct Case {
        const char* listen;
        const char* host;  // as written in the URL
        const char* host_line;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"127.0.0.1", "localhost", "localhost"},
        {"::1", "[::1]", "[::1]"},
        {"::1", "localhost", "localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.listen) + " by " + c.host);
        ScriptedServer server({Reply{.pieces = {kOk}}}, nullptr, c.listen);
        if (!server.ok()) {
            // Only the IPv6 server can be missing: a machine without ::1.
            ASSERT_EQ(std::string(c.listen), "::1");
            GTEST_SKIP() << "no IPv6 loopback on this machine";
        }
        if (std::string(c.host) == "localhost" && !name_has_address("localhost", c.listen)) {
            // This machine's hosts file does not give localhost that address.
            continue;
        }
        HttpClient client;
        std::string body;
        const std::string url = std::string("http://") + c.host + ":" + std::to_string(server.port()) + "/v6";
        ASSERT_TRUE(client.request_text(url, HttpMethod::Get, nullptr, body)) << to_string(client.last_error);
        EXPECT_EQ(body, "ok");
        ASSERT_TRUE(server.wait_for_requests(1));
        EXPECT_EQ(server.requests().at(0),
                  std::string("GET /v6 HTTP/1.1\r\nHost: ") + c.host_line + "\r\nAccept: */*\r\nUser-Agent: \r\n\r\n");
    }
}

// A name that resolves to ::1 first, then 127.0.0.1.
bool dual_stack_name(const std::string& host, std::uint16_t port, std::vector<SocketAddress>& out) {
    if (host != "dual.test") return false;
    SocketAddress six;
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&six.storage);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    a6->sin6_port = htons(port);
    six.length = sizeof(sockaddr_in6);
    SocketAddress four;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&four.storage);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4->sin_port = htons(port);
    four.length = sizeof(sockaddr_in);
    out = {six, four};
    return true;
}

class EveryAddress : public ::testing::Test {
protected:
    void SetUp() override { set_host_resolver(dual_stack_name); }
    void TearDown() override { set_host_resolver(nullptr); }
};

TEST_F(EveryAddress, TriedInOrderUntilOneConnects) {
    // Only IPv4 listens: the IPv6 address is refused (or unusable), the next
    // one connects.
    ScriptedServer four({Reply{.pieces = {kOk}}}, nullptr, "127.0.0.1");
    HttpClient client;
    std::string body;
    ASSERT_TRUE(
        client.request_text("http://dual.test:" + std::to_string(four.port()) + "/", HttpMethod::Get, nullptr, body))
        << to_string(client.last_error);
    EXPECT_EQ(body, "ok");
    EXPECT_EQ(four.requests().at(0).find("Host: dual.test\r\n") != std::string::npos, true);
}

TEST_F(EveryAddress, TheFirstThatConnectsIsUsed) {
    ScriptedServer six({Reply{.pieces = {kOk}}}, nullptr, "::1");
    if (!six.ok()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    HttpClient client;
    std::string body;
    ASSERT_TRUE(
        client.request_text("http://dual.test:" + std::to_string(six.port()) + "/", HttpMethod::Get, nullptr, body))
        << to_string(client.last_error);
    EXPECT_EQ(six.connections(), 1);
}

TEST_F(EveryAddress, AllRefused) {
    // Bind and release a port on both families: nothing listens there now.
    std::uint16_t port = 0;
    {
        ScriptedServer probe({}, nullptr, "127.0.0.1");
        port = probe.port();
    }
    HttpClient client;
    std::string body;
    EXPECT_FALSE(client.request_text("http://dual.test:" + std::to_string(port) + "/", HttpMethod::Get, nullptr, body));
    EXPECT_EQ(client.last_error, HttpError::ConnectionRefused);
    EXPECT_FALSE(client.request_text("http://other.test/", HttpMethod::Get, nullptr, body));
    EXPECT_EQ(client.last_error, HttpError::NameNotResolved);
}

}  // namespace
}  // namespace qm::test
