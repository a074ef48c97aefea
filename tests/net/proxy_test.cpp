// Proxies: the proxy URL, the choice of proxy for a target, and requests
// through the stand-in proxies of tools/ (HTTP CONNECT and forwarding, SOCKS5
// with local and remote name resolution), plain and TLS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/connect.h"
#include "net/http_client.h"
#include "net/proxy.h"
#include "net/tls.h"
#include "proxy_process.h"
#include "scripted_server.h"
#include "test_certs.h"

namespace qm::test {
namespace {

TEST(ProxyUrl, Table) {
    struct Case {
        const char* text;
        bool ok;
        ProxyKind kind = ProxyKind::Direct;
        const char* host = "";
        std::uint16_t port = 0;
        bool credentials = false;
        const char* user = "";
        const char* password = "";
    } cases[] = {
        {"http://proxy.corp:3128", true, ProxyKind::Http, "proxy.corp", 3128},
        {"proxy.corp:8080", true, ProxyKind::Http, "proxy.corp", 8080},
        {"HTTP://proxy.corp/", true, ProxyKind::Http, "proxy.corp", 80},
        {"socks5://127.0.0.1", true, ProxyKind::Socks5, "127.0.0.1", 1080},
        {"socks5h://[::1]:9050", true, ProxyKind::Socks5h, "::1", 9050},
        {"http://us%40er:p%3Ass%20w@proxy:1", true, ProxyKind::Http, "proxy", 1, true, "us@er", "p:ss w"},
        {"socks5://u:@p:2", true, ProxyKind::Socks5, "p", 2, true, "u", ""},
        {"http://a@b@proxy:3", true, ProxyKind::Http, "proxy", 3, true, "a@b", ""},
        {"  http://p:4  ", true, ProxyKind::Http, "p", 4},
        {"https://p:443", false},
        {"socks4://p:1080", false},
        {"http://:8080", false},
        {"http://p:0", false},
        {"http://p:65536", false},
        {"http://p:80x", false},
        {"http://u:%zz@p:1", false},
        {"http://[::1:8080", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ProxyConfig config;
        ASSERT_EQ(parse_proxy_url(c.text, config), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(config.kind, c.kind);
        EXPECT_EQ(config.host, c.host);
        EXPECT_EQ(config.port, c.port);
        EXPECT_EQ(config.has_credentials, c.credentials);
        EXPECT_EQ(config.user, c.user);
        EXPECT_EQ(config.password, c.password);
        // What a message may show names the proxy, never the password.
        if (*c.password != '\0') {
            EXPECT_EQ(config.display().find(c.password), std::string::npos);
        }
    }
    ProxyConfig long_user;
    EXPECT_FALSE(parse_proxy_url("socks5://" + std::string(256, 'u') + ":p@h:1", long_user));
    EXPECT_TRUE(parse_proxy_url("http://" + std::string(256, 'u') + ":p@h:1", long_user));
}

TEST(NoProxy, Table) {
    struct Case {
        const char* list;
        const char* host;
        std::uint16_t port;
        bool direct;
    } cases[] = {
        {"*", "api.deepseek.com", 443, true},
        {"example.com", "example.com", 443, true},
        {"example.com", "api.example.com", 443, true},
        {".example.com", "api.example.com", 443, true},
        {".example.com", "example.com", 443, true},
        {"example.com", "badexample.com", 443, false},
        {"example.com", "example.com.evil", 443, false},
        {"EXAMPLE.com", "Api.Example.COM.", 443, true},
        {"a.test, b.test ,c.test", "b.test", 80, true},
        {"a.test,,c.test", "b.test", 80, false},
        {"example.com:8443", "example.com", 8443, true},
        {"example.com:8443", "example.com", 443, false},
        {"10.1.2.3", "10.1.2.3", 80, true},
        {"10.1.2.3", "10.1.2.4", 80, false},
        {"10.0.0.0/8", "10.200.3.4", 80, true},
        {"10.0.0.0/8", "11.0.0.1", 80, false},
        {"192.168.1.0/24", "192.168.1.77", 80, true},
        {"192.168.1.0/24", "192.168.2.1", 80, false},
        {"2001:db8::1", "2001:db8:0::1", 443, true},
        {"[2001:db8::1]:443", "2001:db8::1", 443, true},
        {"[2001:db8::1]:443", "2001:db8::1", 80, false},
        {"2001:db8::/32", "2001:db8:ff::5", 443, true},
        {"2001:db8::/32", "10.0.0.1", 443, false},
        {"", "example.com", 443, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.host);
        EXPECT_EQ(no_proxy_matches(c.list, c.host, c.port), c.direct);
    }
}

std::map<std::string, std::string> g_env;

const char* fake_env(const char* name) {
    const auto it = g_env.find(name);
    return it == g_env.end() ? nullptr : it->second.c_str();
}

TEST(ChooseProxy, SourcesInOrder) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* setting;
        bool https;
        const char* host;
        const char* proxy;  // display of the proxy chosen; "" for direct
        bool ok = true;
    } cases[] = {
        {"nothing set", {}, "", true, "api.test", ""},
        {"https_proxy for https", {{"https_proxy", "http://hp:1"}}, "", true, "api.test", "hp:1"},
        {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "http://HP:1"}}, "", true, "api.test", "HP:1"},
        {"lower case first", {{"https_proxy", "http://l:1"}, {"HTTPS_PROXY", "http://u:1"}}, "", true, "a.test", "l:1"},
        {"https_proxy not for http", {{"https_proxy", "http://hp:1"}}, "", false, "api.test", ""},
        {"http_proxy for http", {{"http_proxy", "http://p:2"}}, "", false, "api.test", "p:2"},
        {"HTTP_PROXY is never read", {{"HTTP_PROXY", "http://p:2"}}, "", false, "api.test", ""},
        {"all_proxy for both", {{"all_proxy", "socks5h://s:3"}}, "", false, "api.test", "s:3"},
        {"ALL_PROXY", {{"ALL_PROXY", "socks5://S:3"}}, "", true, "api.test", "S:3"},
        {"scheme variable before all_proxy",
         {{"https_proxy", "http://h:1"}, {"all_proxy", "http://a:1"}},
         "",
         true,
         "x.test",
         "h:1"},
        {"setting before the environment",
         {{"https_proxy", "http://env:1"}},
         "socks5://ini:9",
         true,
         "x.test",
         "ini:9"},
        {"direct beats the environment", {{"https_proxy", "http://env:1"}}, "direct", true, "x.test", ""},
        {"no_proxy applies to the setting", {{"no_proxy", ".corp"}}, "http://ini:9", true, "git.corp", ""},
        {"NO_PROXY", {{"NO_PROXY", "x.test"}, {"https_proxy", "http://h:1"}}, "", true, "x.test", ""},
        {"loopback by address", {{"https_proxy", "http://h:1"}}, "http://ini:9", true, "127.0.0.1", ""},
        {"loopback anywhere in 127/8", {}, "http://ini:9", false, "127.20.30.40", ""},
        {"loopback IPv6", {}, "http://ini:9", false, "::1", ""},
        {"loopback by name", {}, "http://ini:9", false, "LocalHost", ""},
        {"a name that only looks local", {}, "http://ini:9", false, "localhost.example", "ini:9"},
        {"a bad proxy URL fails", {}, "ftp://p", true, "x.test", "", false},
        {"a bad URL never used is fine", {{"no_proxy", "*"}}, "ftp://p", true, "x.test", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_env = c.env;
        ProxyConfig out;
        ASSERT_EQ(choose_proxy(c.setting, c.https, c.host, 443, out, fake_env), c.ok);
        EXPECT_EQ(out.display(), c.proxy);
    }
}

// --- Through the stand-in proxies ------------------------------------------

const char* const kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const char* const kCredentials = "user%201:p%40ss";  // "user 1" / "p@ss"

// For socks5 (names resolved by the client): cloud.test is 127.0.0.1 here.
bool cloud_test_here(const std::string& host, std::uint16_t port, std::vector<SocketAddress>& out) {
    if (host != "cloud.test") return false;
    SocketAddress a;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4->sin_port = htons(port);
    a.length = sizeof(sockaddr_in);
    out = {a};
    return true;
}

class ThroughProxy : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ca_.install()); }
    static void TearDownTestSuite() { ca_.remove(); }
    void TearDown() override {
        set_proxy_setting("");
        set_host_resolver(nullptr);
    }
    static CtxPtr tls_for(const char* names) { return ca_.server_for({.common_name = "cloud", .alt_names = names}); }

    static inline TrustedTestCa ca_;
};

TEST_F(ThroughProxy, EachSchemeWithAndWithoutCredentials) {
    struct Case {
        const char* script;
        const char* scheme;
        bool credentials;
        bool tls;
        const char* record;  // a piece of the proxy's record line
    } cases[] = {
        {"http_proxy.py", "http", false, false, "\"kind\": \"forward\""},
        {"http_proxy.py", "http", true, false, "\"user\": \"user 1\""},
        {"http_proxy.py", "http", false, true, "\"kind\": \"connect\""},
        {"http_proxy.py", "http", true, true, "\"user\": \"user 1\""},
        {"socks_proxy.py", "socks5h", false, false, "\"atyp\": \"domain\""},
        {"socks_proxy.py", "socks5h", true, true, "\"user\": \"user 1\""},
        {"socks_proxy.py", "socks5", false, true, "\"atyp\": \"ipv4\""},
        {"socks_proxy.py", "socks5", true, false, "\"user\": \"user 1\""},
    };
    CtxPtr ctx = tls_for("DNS:cloud.test");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + (c.credentials ? " with credentials" : "") + (c.tls ? ", TLS" : ""));
        std::vector<std::string> args{"--resolve", "cloud.test=127.0.0.1"};
        if (c.credentials) args.insert(args.end(), {"--user", "user 1", "--password", "p@ss"});
        ProxyProcess proxy(c.script, args);
        ASSERT_NE(proxy.port(), 0);
        ScriptedServer target({Reply{.pieces = {kOk}}}, c.tls ? ctx.get() : nullptr);
        set_host_resolver(std::string(c.scheme) == "socks5" ? cloud_test_here : nullptr);
        set_proxy_setting(std::string(c.scheme) + "://" + (c.credentials ? std::string(kCredentials) + "@" : "") +
                          "127.0.0.1:" + std::to_string(proxy.port()));
        HttpClient client;
        client.set_header("Authorization", "Bearer k");
        std::string body;
        const std::string url =
            std::string(c.tls ? "https" : "http") + "://cloud.test:" + std::to_string(target.port()) + "/v1/x";
        ASSERT_TRUE(client.request_text(url, HttpMethod::Post, "{}", body)) << to_string(client.last_error);
        EXPECT_EQ(body, "ok");
        EXPECT_EQ(client.proxy_name, "127.0.0.1:" + std::to_string(proxy.port()));
        // The target receives exactly what a direct request would bring.
        ASSERT_TRUE(target.wait_for_requests(1));
        EXPECT_EQ(target.requests().at(0),
                  "POST /v1/x HTTP/1.1\r\nAuthorization: Bearer k\r\nHost: cloud.test\r\nAccept: */*\r\n"
                  "User-Agent: \r\nContent-Length: 2\r\n\r\n{}");
        const std::vector<std::string> records = proxy.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].find(c.record), std::string::npos) << records[0];
    }
}

TEST_F(ThroughProxy, TlsThroughATunnelChecksTheTarget) {
    // A certificate for another name is refused through the tunnel as it is
    // on a direct connection.
    CtxPtr ctx = tls_for("DNS:other.test");
    for (const char* scheme : {"http", "socks5h"}) {
        SCOPED_TRACE(scheme);
        ProxyProcess proxy(std::string(scheme) == "http" ? "http_proxy.py" : "socks_proxy.py",
                           {"--resolve", "cloud.test=127.0.0.1"});
        ScriptedServer target({Reply{.pieces = {kOk}}}, ctx.get());
        set_proxy_setting(std::string(scheme) + "://127.0.0.1:" + std::to_string(proxy.port()));
        HttpClient client;
        std::string body;
        EXPECT_FALSE(client.request_text("https://cloud.test:" + std::to_string(target.port()) + "/", HttpMethod::Get,
                                         nullptr, body));
        EXPECT_EQ(client.last_error, HttpError::CertificateRejected);
        EXPECT_EQ(client.tls_verify_detail, "wrong name");
        EXPECT_TRUE(target.requests().empty());
    }
}

TEST_F(ThroughProxy, LoopbackTargetsGoDirect) {
    // The proxy set is unreachable: only a direct request can succeed.
    set_proxy_setting("http://127.0.0.1:1");
    ScriptedServer target({Reply{.pieces = {kOk}}, Reply{.pieces = {kOk}}});
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        HttpClient client;
        std::string body;
        ASSERT_TRUE(client.request_text("http://" + host + ":" + std::to_string(target.port()) + "/", HttpMethod::Get,
                                        nullptr, body))
            << to_string(client.last_error);
        EXPECT_TRUE(client.proxy_name.empty());
    }
}

TEST_F(ThroughProxy, Failures) {
    ProxyProcess http_auth("http_proxy.py", {"--user", "user 1", "--password", "p@ss"});
    ProxyProcess socks_auth("socks_proxy.py", {"--user", "user 1", "--password", "p@ss"});
    ProxyProcess http_open("http_proxy.py", {"--resolve", "cloud.test=127.0.0.1"});
    ProxyProcess socks_open("socks_proxy.py", {"--resolve", "cloud.test=127.0.0.1"});
    std::uint16_t closed_port = 0;
    {
        ScriptedServer probe({});
        closed_port = probe.port();
    }
    const std::string hp = std::to_string(http_auth.port()), sp = std::to_string(socks_auth.port());
    struct Case {
        const char* name;
        std::string proxy;
        std::string url;
        HttpError error;
        int proxy_status = -1;  // -1: not checked
    } cases[] = {
        {"wrong password, CONNECT", "http://user%201:wrong@127.0.0.1:" + hp, "https://cloud.test/",
         HttpError::ProxyAuthRequired, 407},
        {"no credentials, forwarding", "http://127.0.0.1:" + hp, "http://cloud.test/", HttpError::ProxyAuthRequired,
         407},
        {"wrong password, SOCKS", "socks5h://user%201:wrong@127.0.0.1:" + sp, "https://cloud.test/",
         HttpError::ProxyAuthFailed},
        {"no credentials, SOCKS", "socks5h://127.0.0.1:" + sp, "http://cloud.test/", HttpError::ProxyAuthFailed},
        {"unreachable proxy", "http://user:secret@127.0.0.1:" + std::to_string(closed_port), "https://cloud.test/",
         HttpError::ProxyUnreachable},
        {"proxy name unknown", "socks5h://no-such-proxy.invalid:1080", "https://cloud.test/",
         HttpError::ProxyUnreachable},
        {"CONNECT to a closed port", "http://127.0.0.1:" + std::to_string(http_open.port()),
         "https://cloud.test:" + std::to_string(closed_port) + "/", HttpError::ProxyRefused, 502},
        {"SOCKS refusal", "socks5h://127.0.0.1:" + std::to_string(socks_open.port()),
         "http://cloud.test:" + std::to_string(closed_port) + "/", HttpError::ProxyRefused, 5},
        {"bad proxy URL", "socks4://127.0.0.1:1", "https://cloud.test/", HttpError::BadProxyUrl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_proxy_setting(c.proxy);
        HttpClient client;
        std::string body = "kept";
        EXPECT_FALSE(client.request_text(c.url, HttpMethod::Get, nullptr, body));
        EXPECT_EQ(client.last_error, c.error);
        EXPECT_EQ(body, "kept");
        if (c.proxy_status >= 0) {
            EXPECT_EQ(client.proxy_status, c.proxy_status);
        }
        EXPECT_EQ(client.proxy_name.find("secret"), std::string::npos);
        EXPECT_EQ(client.socket_handle.load(), -1);
    }
}

// A proxy that accepts the connection and never answers.
class SilentProxy {
public:
    SilentProxy() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~SilentProxy() {
        if (peer_ >= 0) ::close(peer_);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Waits for the client to connect.
    void accept_one() { peer_ = ::accept(fd_, nullptr, nullptr); }

private:
    int fd_ = -1;
    int peer_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(ThroughProxy, StopAndTimeOutDuringTheHandshake) {
    for (const char* scheme : {"http", "socks5h"}) {
        SCOPED_TRACE(scheme);
        {
            SilentProxy silent;
            set_proxy_setting(std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.port()));
            HttpClient client;
            client.connect_timeout_ms = 300;
            std::string body;
            EXPECT_FALSE(client.request_text("https://cloud.test/", HttpMethod::Get, nullptr, body));
            EXPECT_EQ(client.last_error, HttpError::ProxyUnreachable);
        }
        {
            SilentProxy silent;
            set_proxy_setting(std::string(scheme) + "://127.0.0.1:" + std::to_string(silent.port()));
            HttpClient client;
            bool ok = true;
            std::thread worker([&] {
                std::string body;
                ok = client.request_text("https://cloud.test/", HttpMethod::Get, nullptr, body);
            });
            silent.accept_one();
            client.abort();
            worker.join();
            EXPECT_FALSE(ok);
            EXPECT_EQ(client.last_error, HttpError::Stopped);
            EXPECT_EQ(client.socket_handle.load(), -1);
        }
    }
}

TEST_F(ThroughProxy, FromTheEnvironment) {
    ProxyProcess proxy("http_proxy.py", {"--resolve", "cloud.test=127.0.0.1"});
    ScriptedServer target({Reply{.pieces = {kOk}}, Reply{.pieces = {kOk}}});
    const std::string url = "http://cloud.test:" + std::to_string(target.port()) + "/";
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    HttpClient client;
    std::string body;
    EXPECT_TRUE(client.request_text(url, HttpMethod::Get, nullptr, body)) << to_string(client.last_error);
    // no_proxy sends it direct, where cloud.test does not resolve.
    setenv("no_proxy", "example.org,.test", 1);
    EXPECT_FALSE(client.request_text(url, HttpMethod::Get, nullptr, body));
    EXPECT_EQ(client.last_error, HttpError::NameNotResolved);
    unsetenv("no_proxy");
    unsetenv("http_proxy");
    EXPECT_EQ(proxy.records().size(), 1u);
}

}  // namespace
}  // namespace qm::test
