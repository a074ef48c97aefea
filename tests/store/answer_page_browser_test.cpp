// The HTML page of an answer, opened in a real browser (headless Chromium),
// never calls out: a Markdown image pointing at a server on loopback, a
// javascript: link and raw HTML that would load things make no request to it.
// A control page, the same without its security policy, shows that the
// browser and the server do see the image's request when nothing stops it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "store/answer_files.h"
#include "tests/platform/temp_folder.h"
#include "util/encoding.h"
#include "util/md5.h"

extern char** environ;

namespace qm::test {
namespace {

// A loopback HTTP server that counts every connection and every request,
// answers each request 404 and closes. Any number of connections at once,
// so a browser's speculative connections cannot hold up the one it uses.
class CountingServer {
public:
    CountingServer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listen_fd_, 16) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~CountingServer() {
        if (thread_.joinable()) {
            const char byte = 'x';
            (void)!::write(wake_[1], &byte, 1);
            thread_.join();
        }
        for (int fd : {listen_fd_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    CountingServer(const CountingServer&) = delete;
    CountingServer& operator=(const CountingServer&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_.load(); }
    int requests() const { return requests_.load(); }

private:
    struct Connection {
        int fd;
        std::string received;
    };

    void run() {
        std::vector<Connection> open;
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
            for (const Connection& c : open) fds.push_back({c.fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents != 0) break;
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    connections_.fetch_add(1);
                    open.push_back({fd, {}});
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                Connection& c = open[i - 2];
                char buffer[4096];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
                if (n > 0) c.received.append(buffer, std::size_t(n));
                const bool whole = c.received.find("\r\n\r\n") != std::string::npos;
                if (whole) {
                    requests_.fetch_add(1);
                    static const char kReply[] =
                        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                    (void)!::send(c.fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
                }
                if (whole || n <= 0) {
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
            std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
        }
        for (const Connection& c : open) ::close(c.fd);
    }

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// The browser this test needs; empty when it is not installed.
std::string find_chromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const char* path_env = std::getenv("PATH");
        std::string path = path_env ? path_env : "/usr/bin:/bin";
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t colon = std::min(path.find(':', start), path.size());
            const std::string candidate = path.substr(start, colon - start) + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            start = colon + 1;
        }
    }
    return {};
}

// Opens `page` in headless Chromium with a fresh profile and waits until it
// has loaded the page and printed its DOM (bounded by timeout(1), two
// minutes). True when the browser ended normally; `dom` gets what it printed.
bool load_in_browser(const std::string& chromium, const std::string& page, const TempFolder& dir, const char* run,
                     std::string& dom) {
    const std::string profile = dir.file(std::string("profile-") + run);
    const std::string output = dir.file(std::string("dom-") + run + ".html");
    std::vector<std::string> args = {"timeout",
                                     "120",
                                     chromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--dump-dom",
                                     "file://" + page};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    dom = read_file(output);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string without(std::string text, const std::string& part) {
    const std::size_t at = text.find(part);
    if (at != std::string::npos) text.erase(at, part.size());
    return text;
}

TEST(AnswerPageInBrowser, ImagesLinksAndRawHtmlMakeNoRequest) {
    const std::string chromium = find_chromium();
    ASSERT_FALSE(chromium.empty()) << "This test needs headless Chromium: install the Debian package chromium "
                                      "(scripts/setup.sh lists it).";

    CountingServer server;
    ASSERT_NE(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string markdown = gbk("# 回答\n\n") + "![x](" + base + "/?q=secret)\n\n" + "[click](javascript:fetch('" +
                                 base + "/js'))\n\n" + "[data](data:text/html,hi)\n\n" + "<img src=\"" + base +
                                 "/raw\">\n\n<script>fetch('" + base + "/script')</script>\n";

    // The page exactly as the program writes and opens it.
    TempFolder dir;
    MessageDatabase db(dir.file("message.db"));
    ASSERT_TRUE(db.init(0, 1, 1));
    ASSERT_TRUE(store_exchange_at({dir.path(), &db}, 1, "q", "", markdown, {}, 1));
    struct OpenedFiles : DesktopActions {
        bool open_file(const std::string& path) override {
            opened.push_back(path);
            return true;
        }
        bool ask_save_path(const std::string&, std::string&) override { return false; }
        bool ask_yes_no(const std::string&, const std::string&) override { return false; }
        std::vector<std::string> opened;
    } desktop;
    HistoryRow row;
    row.assistant_msg_hashid = md5_hex(markdown);
    // The page is opened as a copy in the view cache, kept inside the test's folder.
    ::setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
    show_answer(dir.path(), row, ViewHtml, desktop);
    ASSERT_EQ(desktop.opened.size(), 1u);
    const std::string page = desktop.opened[0];
    const std::string html = read_file(page);
    ASSERT_NE(html.find("Content-Security-Policy"), std::string::npos) << html;

    // Control: without its policy the same page does reach the server.
    const std::string bare_page = dir.file("bare.html");
    write_file(bare_page, without(html, std::string(kAnswerPagePolicyMeta)));
    std::string dom;
    ASSERT_TRUE(load_in_browser(chromium, bare_page, dir, "control", dom)) << dom;
    ASSERT_GE(server.requests(), 1) << "the browser did not load the image of the page without a policy";

    const int connections_before = server.connections();
    const int requests_before = server.requests();
    ASSERT_TRUE(load_in_browser(chromium, page, dir, "answer", dom)) << dom;
    EXPECT_NE(dom.find("回答"), std::string::npos) << dom;  // the browser prints its DOM in UTF-8
    EXPECT_EQ(server.requests() - requests_before, 0);
    EXPECT_EQ(server.connections() - connections_before, 0);
    // The unsafe links are inert: no script or data URL is left to follow.
    EXPECT_EQ(dom.find("javascript:"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("data:text"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
}

}  // namespace
}  // namespace qm::test
