// Chat stream decoding speed, and the latency from a server writing a chunk to
// the window receiving its text over loopback.
//
//   StreamDecode: a 10 MB cloud stream (server-sent events in chunked framing,
//   reasoning then answer, ASCII and CJK pieces, as the service sends them)
//   fed through on_body_data in random pieces of 1 to 8192 bytes. Goal:
//   at least 100 MB/s on one core. The display text is checked to be identical
//   to feeding the stream whole before anything is timed.
//   ChunkToWindowLatency: a loopback server writes one event at a time; the
//   session's worker decodes it and hands the text to a window whose UI loop
//   runs on the benchmark thread. Goal: p99 under 1 ms.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_store.h"
#include "app/startup_messages.h"
#include "chat/chat_session.h"
#include "chat/stream_context.h"
#include "net/http_client.h"

namespace qm {
namespace {

// Frames one HTTP/1.1 chunk: the length in lowercase hex, CRLF, the data, CRLF; a 5-byte "hello"
// becomes "5\r\nhello\r\n".
std::string chunk(const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// A stream shaped like the cloud service's: one event per HTTP chunk, each
// event a full chat.completion.chunk object carrying a few characters.
std::string recorded_cloud_stream(std::size_t target_bytes, std::size_t& lines) {
    // Some pieces are JSON escape sequences the decoder has to unescape, and some are multi-byte
    // UTF-8, so both paths are exercised.
    static const char* const pieces[] = {
        "The ",         "answer",    " is",       "\\n\\n", "\xE4\xBD\xA0\xE5\xA5\xBD",
        "\xEF\xBC\x8C", " **bold**", "\\\"q\\\"", " 42",    "\xE4\xB8\xAD\xE6\x96\x87"};
    std::string out;
    lines = 0;
    // A fixed seed gives the same stream on every run, so timings from different runs can be
    // compared.
    std::mt19937 rng(7);
    // The loop stops once the target is reached, so the stream can overshoot it by up to one
    // event.
    for (std::size_t i = 0; out.size() < target_bytes; ++i) {
        // The first 2000 events carry only reasoning_content (content is null); every later event
        // carries only content.
        const bool reasoning = i < 2000;
        const std::string piece = pieces[rng() % 10];
        std::string event =
            "data: {\"id\":\"3f0c7c5e-8a55-4f36-9c1f-4c2a6f1d2b7e\",\"object\":\"chat.completion.chunk\",\"created\":"
            "1718000000,\"model\":\"deepseek-reasoner\",\"system_fingerprint\":\"fp_7e0991cad4_prod0425fp8\","
            "\"choices\":[{\"index\":0,\"delta\":{\"content\":" +
            (reasoning ? std::string("null,\"reasoning_content\":\"") + piece + "\""
                       : "\"" + piece + "\",\"reasoning_content\":null") +
            "},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
        out += chunk(event);
        // Counts data events only; the usage event and the [DONE] event added below are not
        // counted, which keeps lines/s to the content events.
        lines += 1;
    }
    // A usage event with an empty choices array, then [DONE], then the zero-length chunk that ends
    // the chunked body.
    out += chunk("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":34}}\n\n");
    out += chunk("data: [DONE]\n\n");
    out += "0\r\n\r\n";
    return out;
}

struct DecodeResult {
    std::string display;
    std::size_t pieces = 0;
};

// Feeds `body` in slices whose lengths cycle through `sizes`, and clips the last slice to the
// bytes left; passing {body.size()} gives a single call.
void feed_stream(const std::string& body, const std::vector<std::size_t>& sizes, DecodeResult& out) {
    HttpClient client;
    // The body is framed by chunk(), so the client is marked as chunked.
    client.chunked = true;
    ExchangeRecord record;
    StreamContext context(false, true, record);
    // Collects every piece of display text and counts the calls, so the two feeding patterns can
    // be compared.
    context.show_text = [&](std::string_view text) {
        out.display += text;
        ++out.pieces;
    };
    std::size_t at = 0;
    for (std::size_t i = 0; at < body.size(); ++i) {
        // The sizes average about 4 KB, so the roughly 10.5 MB body takes about 2560 slices and
        // the 4096-entry list never wraps.
        const std::size_t n = std::min(sizes[i % sizes.size()], body.size() - at);
        on_body_data(client, body.data() + at, n, &context);
        at += n;
    }
    // Called once, after the last slice has been handed over.
    context.finish_body();
}

void StreamDecode(benchmark::State& state) {
    std::size_t lines = 0;
    // 10u << 20 is 10,485,760 bytes; the stream is built once, outside the timed loop.
    const std::string body = recorded_cloud_stream(10u << 20, lines);
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> size(1, 8192);
    // Seed 42 fixes the slice pattern, so every iteration and every run splits the body the same
    // way.
    std::vector<std::size_t> sizes(4096);
    for (auto& s : sizes) s = size(rng);

    DecodeResult whole, split;
    // A single whole-body call gives the reference display text.
    feed_stream(body, {body.size()}, whole);
    feed_stream(body, sizes, split);
    // The empty check stops two empty outputs from passing as equal.
    if (split.display != whole.display || whole.display.empty()) {
        state.SkipWithError("display text differs between whole and split feeding");
        return;
    }
    for (auto _ : state) {
        DecodeResult r;
        // Reserving up front keeps string growth out of the timed work.
        r.display.reserve(whole.display.size());
        feed_stream(body, sizes, r);
        // Keeps the decoded result live, so the decoding cannot be optimized away.
        benchmark::DoNotOptimize(r.display.data());
    }
    // Iterations times body size lets the library report bytes per second.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
    // kIsRate divides the event count by elapsed time, which gives events decoded per second.
    state.counters["lines/s"] =
        benchmark::Counter(double(lines) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB"] = double(body.size()) / 1e6;
}
BENCHMARK(StreamDecode)->Unit(benchmark::kMillisecond);  // CPU time: one core, on a shared machine

// --- latency -------------------------------------------------------------------

struct NoMessages : StartupMessages {
    // Start-up messages are dropped, so start-up runs without any window.
    void show_message(const std::string&) override {}
};

// A window whose UI loop runs on the benchmark thread; records when each
// answer piece arrives.
class TimingWindow : public ChatWindow {
public:
    // Runs on the benchmark thread for each appended piece of text.
    std::function<void(std::string_view)> on_text;
    // Set and read only on the pumping thread, so it needs no lock.
    bool done = false;

    // Runs queued tasks on the calling thread until `until` holds. The 50 ms wait lets the
    // predicate be rechecked even when nothing arrives.
    void pump(const std::function<bool()>& until) {
        while (!until()) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !queue_.empty(); });
                if (queue_.empty()) continue;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs outside the lock, so the worker can queue its next call while this task runs.
            task();
        }
    }

    // Each override goes through on_ui, so the session's calls run on the benchmark thread as they
    // would on a real UI thread.
    std::string question() override {
        return on_ui<std::string>([] { return std::string("latency"); });
    }
    std::string system_role() override {
        return on_ui<std::string>([] { return std::string(); });
    }
    bool multi_turn_checked() override {
        return on_ui<bool>([] { return false; });
    }
    bool web_search_checked() override {
        return on_ui<bool>([] { return false; });
    }
    void append_output(std::string_view text) override {
        std::string copy(text);
        // on_ui blocks until the UI thread has run the lambda, so capturing `copy` by reference
        // stays valid.
        on_ui<int>([&] {
            if (on_text) on_text(copy);
            return 0;
        });
    }
    void set_output(std::string_view) override {}
    void set_status(std::string_view) override {}
    void show_message(std::string_view, MessageIcon) override {}
    // Queues directly instead of through on_ui, so the worker does not wait for the UI thread to
    // run it.
    void exchange_done() override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back([this] { done = true; });
        cv_.notify_all();
    }
    void set_question(std::string_view) override {}
    void set_submit_caption(std::string_view) override {}
    void start_elapsed_timer() override {}
    void stop_elapsed_timer() override {}

private:
    template <typename T>
    T on_ui(const std::function<T()>& call) {
        // A call made on the UI thread runs at once; queuing it there would wait on itself.
        if (std::this_thread::get_id() == ui_) return call();
        std::promise<T> result;
        auto future = result.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Capturing by reference is valid because future.get() below does not return until
            // this task has run.
            queue_.push_back([&] { result.set_value(call()); });
            cv_.notify_all();
        }
        return future.get();
    }
    // Recorded at construction, so the window must be built on the thread that calls pump.
    const std::thread::id ui_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

void ChunkToWindowLatency(benchmark::State& state) {
    // The number of events the server sends in each exchange (2000 as registered).
    const int events = int(state.range(0));
    const std::string dir = (std::filesystem::temp_directory_path() / "qm-chat-bench").string();
    std::filesystem::create_directories(dir);
    // Start-up creates its folders and databases in a temporary folder, which is removed at the
    // end.
    SettingsStore store(dir);
    NoMessages messages;
    store.startup(messages);
    // Nothing is archived, and the cloud backend is selected, whose base URL is pointed below at
    // the loopback server.
    store.save_msg = 0;
    store.use_local_backend = 0;

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    // The zeroed address has port 0, so the system picks a free port; getsockname reads it back.
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    store.cloud_base_url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    std::vector<double> latencies_us;
    for (auto _ : state) {
        // A new window and session for each iteration; the window is built here, so this thread is
        // its UI thread.
        TimingWindow window;
        ChatSession session(store, window);
        std::mutex m;
        std::condition_variable cv;
        int received = 0;
        std::chrono::steady_clock::time_point sent_at;
        std::vector<double> round;
        // Records the time since the current event was sent, under the lock the server waits on.
        window.on_text = [&](std::string_view) {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(m);
            round.push_back(std::chrono::duration<double, std::micro>(now - sent_at).count());
            ++received;
            cv.notify_all();
        };
        std::thread server([&] {
            int peer = accept(listener, nullptr, nullptr);
            int one = 1;
            // Turns off send coalescing, so each small chunk goes out at once.
            setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // as streaming servers do
            std::string request;
            char buf[8192];
            // Head, then the body by its Content-Length.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(peer, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, std::size_t(n));
            }
            const auto cl = request.find("Content-Length: ");
            // The offset of 16 skips "Content-Length: "; with no such header the body length is
            // taken as 0.
            const std::size_t body_len =
                cl == std::string::npos ? 0 : std::size_t(std::atoi(request.c_str() + cl + 16));
            while (request.size() < request.find("\r\n\r\n") + 4 + body_len) {
                ssize_t n = recv(peer, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, std::size_t(n));
            }
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
            send(peer, head.data(), head.size(), MSG_NOSIGNAL);
            // Only one event is in flight at a time: sent_at is set just before the send, and the
            // next event waits until this one reaches the window.
            for (int i = 0; i < events; ++i) {
                const std::string c = chunk("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"p" +
                                            std::to_string(i) + " \"}}]}\n\n");
                std::unique_lock<std::mutex> lock(m);
                sent_at = std::chrono::steady_clock::now();
                lock.unlock();
                send(peer, c.data(), c.size(), MSG_NOSIGNAL);
                lock.lock();
                // Event i (counting from 0) has arrived once received exceeds i.
                cv.wait(lock, [&] { return received > i; });
            }
            // The zero-length chunk ends the body before the connection closes.
            send(peer, "0\r\n\r\n", 5, MSG_NOSIGNAL);
            close(peer);
        });
        // Only text containing 'p', as every event's content does, counts as an arrival; other
        // output the session appends is ignored. It is installed before start_exchange, so before
        // any text arrives.
        window.on_text = [&, inner = window.on_text](std::string_view t) {
            if (t.find('p') != std::string_view::npos) inner(t);
        };
        session.start_exchange();
        // Runs the window's tasks here until exchange_done's queued task sets done.
        window.pump([&] { return window.done; });
        session.finish_exchange();
        server.join();
        latencies_us.insert(latencies_us.end(), round.begin(), round.end());
    }
    close(listener);
    std::filesystem::remove_all(dir);
    // Sorted so percentiles can be read by index; for example, 6000 samples give p99 at index
    // 5940.
    std::sort(latencies_us.begin(), latencies_us.end());
    auto pct = [&](double p) {
        return latencies_us.empty()
                   ? 0.0
                   : latencies_us[std::min(latencies_us.size() - 1, std::size_t(p * latencies_us.size()))];
    };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = latencies_us.empty() ? 0.0 : latencies_us.back();
    state.counters["samples"] = double(latencies_us.size());
}
// Three iterations in wall-clock time, because the latency mostly comes from waiting across
// threads rather than CPU work.
BENCHMARK(ChunkToWindowLatency)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qm

BENCHMARK_MAIN();
