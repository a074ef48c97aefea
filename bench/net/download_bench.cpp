// Download of a 32 MiB body over loopback, framed by Content-Length and by
// chunks of 8 KiB, by HttpClient and by libcurl from the same local server in
// the same run. Prints MB/s of each and the ratio HttpClient / curl.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "net/http_client.h"

namespace {

// 32 << 20 is 33,554,432 bytes. Both responses carry a body of exactly this size, and the clients
// check for that length.
constexpr std::size_t kBodySize = 32u << 20;
// 8192 divides the body evenly into 4,096 chunks.
constexpr std::size_t kChunkSize = 8192;

std::string length_response() {
    std::string body(kBodySize, 'x');
    // A letter every 64 bytes, cycling a to z: byte 0 is 'a', byte 64 is 'b', and byte 1,664 (26 ×
    // 64) is 'a' again.
    for (std::size_t i = 0; i < body.size(); i += 64) body[i] = char('a' + (i / 64) % 26);
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(kBodySize) +
           "\r\n\r\n" + body;
}

// The reply is built once, in full, so the server only copies bytes while a download is timed.
std::string chunked_response() {
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Each chunk adds 8 bytes of framing: "2000\r\n" before it and "\r\n" after. The reserve
    // allows 10 per chunk plus 128 for the head and terminator, so the appends never reallocate.
    out.reserve(kBodySize + kBodySize / kChunkSize * 10 + 128);
    const std::string chunk(kChunkSize, 'y');
    char line[16];
    for (std::size_t sent = 0; sent < kBodySize; sent += kChunkSize) {
        // Chunk sizes are written in hex: 8192 becomes "2000".
        std::snprintf(line, sizeof line, "%zx\r\n", kChunkSize);
        out += line;
        out += chunk;
        out += "\r\n";
    }
    // A zero-size chunk and an empty line end the chunked body.
    out += "0\r\n\r\n";
    return out;
}

// Serves /length and /chunked, one response per connection, until stopped.
class LocalServer {
public:
    // The address is zero-initialised, so its port is 0 and bind lets the kernel pick a free
    // loopback port, which getsockname reads back. The thread starts last, after port_ and both
    // replies exist.
    LocalServer() : length_(length_response()), chunked_(chunked_response()) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // Shutting down the listening socket makes the blocked accept4 fail, so run() leaves its loop.
    // The join comes before close so the thread never uses a closed descriptor.
    ~LocalServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // Reads until the blank line that ends the request head, up to 64 KiB, or until the peer
    // closes. Only a request line naming " /chunked " gets the chunked reply; any other request
    // gets the Content-Length one. The connection is closed after each reply, so every download
    // opens a new connection.
    void run() {
        while (!stopping_) {
            const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) break;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                const ssize_t got = ::recv(conn, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, std::size_t(got));
            }
            const std::string& reply = request.find(" /chunked ") != std::string::npos ? chunked_ : length_;
            std::size_t sent = 0;
            while (sent < reply.size()) {
                // MSG_NOSIGNAL turns a peer that closed early into an error return instead of
                // SIGPIPE.
                const ssize_t n = ::send(conn, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += std::size_t(n);
            }
            ::close(conn);
        }
    }

    std::string length_;
    std::string chunked_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    // Written by the destructor's thread and read by the server thread, hence atomic.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Set by main only while the benchmarks run; Downloaders reads it for the URL.
LocalServer* server = nullptr;

// One download each, in alternating order, so both see the same machine load.
class Downloaders {
public:
    // One curl handle is reused for every download of this path. The empty proxy string keeps curl
    // from using a proxy taken from the environment, so both clients talk to the loopback server
    // directly.
    explicit Downloaders(const char* path) : url_(server->url(path)) {
        curl_ = curl_easy_init();
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(curl_, CURLOPT_PROXY, "");
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, append_to_string);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &curl_body_);
    }
    ~Downloaders() { curl_easy_cleanup(curl_); }

    // Counts as a success only when the request succeeds and the whole 32 MiB arrived.
    bool by_http_client() {
        return client_.request(url_, qm::HttpMethod::Get, nullptr, -1, client_body_) &&
               client_body_.size() == kBodySize;
    }
    bool by_curl() {
        // clear keeps the capacity, so refilling the string after warm-up does not grow memory.
        curl_body_.clear();
        return curl_easy_perform(curl_) == CURLE_OK && curl_body_.size() == kBodySize;
    }

private:
    // Returning size × count tells curl every byte was taken; any other value makes curl abort the
    // transfer.
    static std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }

    std::string url_;
    qm::HttpClient client_;
    std::string client_body_;
    CURL* curl_ = nullptr;
    std::string curl_body_;
};

// Running sums for one framing across all timed iterations, read by main after every benchmark has
// finished.
struct Totals {
    double client_seconds = 0;
    double curl_seconds = 0;
    std::int64_t downloads = 0;
};
std::map<std::string, Totals> totals;

void side_by_side(benchmark::State& state, const char* path, const char* framing) {
    Downloaders downloaders(path);
    // The map entry for this framing accumulates over every run of the benchmark.
    Totals& sum = totals[framing];
    using Clock = std::chrono::steady_clock;
    // Both clients keep the storage of earlier downloads: HttpClient trades its
    // body string with the caller's, curl's string is cleared and refilled.
    // Untimed downloads first, so that the timed ones compare steady states
    // rather than memory growth.
    for (int warm = 0; warm < 2; ++warm) {
        if (!downloaders.by_curl() || !downloaders.by_http_client()) {
            state.SkipWithError("download failed");
            return;
        }
    }
    bool curl_first = false;
    for (auto _ : state) {
        double client_s = 0, curl_s = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // turn 0 is curl's exactly when curl_first is true. With curl_first false, turn 0
            // gives (true == false), which is false, so HttpClient goes first, and turn 1 gives
            // curl. Flipping curl_first after each iteration alternates the order.
            const bool curl_turn = (turn == 0) == curl_first;
            const auto start = Clock::now();
            const bool ok = curl_turn ? downloaders.by_curl() : downloaders.by_http_client();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (!ok) {
                state.SkipWithError("download failed");
                return;
            }
            (curl_turn ? curl_s : client_s) = seconds;
        }
        curl_first = !curl_first;
        sum.client_seconds += client_s;
        sum.curl_seconds += curl_s;
        ++sum.downloads;
    }
    // Each iteration moved two full bodies, one per client.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(2 * kBodySize));
}

}  // namespace

// Real time, because the work is mostly waiting on sockets and the server thread. Each benchmark
// runs for at least 3 seconds.
BENCHMARK_CAPTURE(side_by_side, content_length, "/length", "content_length")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK_CAPTURE(side_by_side, chunked, "/chunked", "chunked")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// curl_global_init must precede the first curl handle. The server lives in an inner scope, so its
// thread is joined before the report is printed and both libraries are cleaned up.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    qm::net_startup();
    {
        LocalServer local;
        server = &local;
        benchmark::RunSpecifiedBenchmarks();
        server = nullptr;
    }
    std::printf("\n32 MiB over loopback, MB/s (1 MB = 10^6 bytes), both clients in alternation:\n");
    for (const auto& [framing, sum] : totals) {
        // Skipping framings with no downloads or zero time keeps the divisions below from dividing
        // by zero.
        if (sum.downloads == 0 || sum.client_seconds <= 0 || sum.curl_seconds <= 0) continue;
        const double bytes = double(kBodySize) * double(sum.downloads);
        // Example: 10 downloads are 335,544,320 bytes; in 0.5 s that is 671.1 MB/s. A ratio above
        // 1 means HttpClient was faster.
        const double ours = bytes / sum.client_seconds / 1e6;
        const double theirs = bytes / sum.curl_seconds / 1e6;
        std::printf("  %-15s HttpClient %8.1f   curl %8.1f   ratio %.2f   (%lld downloads each)\n", framing.c_str(),
                    ours, theirs, ours / theirs, static_cast<long long>(sum.downloads));
    }
    qm::net_cleanup();
    curl_global_cleanup();
    benchmark::Shutdown();
    return 0;
}
