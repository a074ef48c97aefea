// Window benchmarks on the offscreen platform:
//  - StartToWindowShown: a fresh process (this program in probe mode) runs the
//    program's start-up sequence and reports when the main window is exposed;
//    also when the API keys' background read from the keyring has ended
//    (keys_read_median_ms: at once without a keyring on the session), and its
//    resident memory idle and after 1,000 exchanges in the transcript.
//  - AppendPiece/<bytes>/<rendered>/<wrap>: one streamed piece appended to a
//    transcript of the given size, events processed as the running program
//    would; p99 of every piece, and the cost of the pieces after which the
//    transcript repainted. Plain (0) and Markdown-rendered (1) transcripts,
//    long lines wrapped (1) or scrolled sideways (0).
//  - RenderBlock4K: rendering one completed 4 KB Markdown block.
//  - RssAfter1000Exchanges/<rendered>: resident memory of a fresh process
//    after 1,000 exchanges, plain and rendered.
//  - ScrollTopAndBack/<rendered>: a 1 MB transcript scrolled to the top and
//    back to the end, each painted.
// Goals: start < 300 ms, idle RSS < 60 MB, append cost independent of the
// transcript's length, p99 < 2 ms at 1 MB, rendered as plain; rendered RSS
// within 1.5 times plain.
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "app/api_keyring.h"
#include "app/desktop_secret_store.h"
#include "app/settings_store.h"
#include "app/startup_messages.h"
#include "net/net_startup.h"
#include "ui/main_window.h"
#include "ui/window_templates.h"
#include "util/encoding.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* g_self = nullptr;

long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// CPU time of this thread: unlike wall time, not inflated when other work
// on a shared machine takes the core away.
double thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

class QuietMessages : public qm::StartupMessages {
public:
    void show_message(const std::string&) override {}
};

// One exchange as the transcript holds it: header, about 600 bytes of answer
// in short lines, the closing blank line.
std::string simulated_exchange(int n) {
    std::string text = "============================\r\n[2025-01-01 12:00:00]" + qm::gbk("本地==》第") +
                       std::to_string(n) + qm::gbk("个问题") + "\r\n============================\r\n";
    for (int line = 0; line < 6; ++line) text += qm::gbk("这是一段模拟的回答文字，用来填充对话记录。") + "\r\n";
    return text + "\r\n\r\n";
}

// The same exchange in its parts, the answer written in Markdown as models
// write it: a header as the chat shows it, then the answer.
std::string exchange_header(int n) {
    return "============================\r\n[2025-01-01 12:00:00]" + qm::gbk("本地==》第") + std::to_string(n) +
           qm::gbk("个问题") + "\r\n============================\r\n";
}
std::string markdown_answer() {
    return qm::gbk(
        "### 小结\r\n\r\n这是一段**模拟**的回答文字，用来填充`对话`记录。\r\n\r\n- 第一项，说明*要点*\r\n"
        "- 第二项，[链接](https://example.org)\r\n\r\n| 列 | 值 |\r\n|---|---|\r\n| 甲 | 1 |\r\n\r\n"
        "```cpp\r\nint main() { return 0; }\r\n```\r\n\r\n最后一段，用来填充对话记录的文字。");
}

// Appends one exchange with a Markdown answer the way the chat does.
void append_markdown_exchange(qm::ui::MainWindow& window, int n) {
    window.append_output(exchange_header(n));
    window.append_answer(markdown_answer(), false);
    window.append_output("\r\n\r\n");
}

// RSS probe: 1,000 Markdown exchanges, plain or rendered.
int run_rss_probe(int argc, char** argv, bool rendered) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QTemporaryDir dir;
    qm::SettingsStore settings(dir.path().toStdString());
    QuietMessages messages;
    settings.startup(messages);
    settings.write_int(qm::ini::render_markdown, rendered ? 1 : 0);
    qm::ui::MainWindow window(settings);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 2;
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const long idle = rss_kb();
    for (int n = 1; n <= 1000; ++n) {
        append_markdown_exchange(window, n);
        if (n % 50 == 0) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    std::printf("idle_rss_kb %ld\nrss_1000_kb %ld\n", idle, rss_kb());
    std::fflush(stdout);
    return 0;
}

// Probe mode: the program's start-up, then report on stdout.
int run_probe(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    qm::net_startup();
    QTemporaryDir dir;
    qm::SettingsStore settings(dir.path().toStdString());
    QuietMessages messages;
    settings.startup(messages);
    // As the program does: the keyring (when the session has one) is read in
    // the background once the window is shown.
    qm::ApiKeyring keys(settings, qm::make_desktop_secret_store());
    qm::ui::MainWindow window(settings);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 2;
    std::printf("shown\n");
    std::fflush(stdout);
    // The keyring read the shown window started in the background (at once
    // done without a keyring); bounded so a stuck keyring cannot hang the run.
    QDeadlineTimer keys_deadline(10000);
    while (!keys.read_done() && !keys_deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (keys.read_done()) std::printf("keys_read\n");
    std::fflush(stdout);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    std::printf("idle_rss_kb %ld\n", rss_kb());
    for (int n = 1; n <= 1000; ++n) {
        window.append_output(simulated_exchange(n));
        if (n % 50 == 0) QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    std::printf("rss_1000_kb %ld\n", rss_kb());
    std::fflush(stdout);
    qm::net_cleanup();
    return 0;
}

void StartToWindowShown(benchmark::State& state) {
    long idle = 0, after = 0;
    std::vector<double> starts, keys_ms;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const auto begin = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl(g_self, g_self, "--startup-probe", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FILE* in = fdopen(fds[0], "r");
        char line[128];
        double shown_ms = -1;
        while (std::fgets(line, sizeof line, in)) {
            if (std::strncmp(line, "shown", 5) == 0) {
                shown_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
            } else if (std::strncmp(line, "keys_read", 9) == 0) {
                keys_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            } else {
                std::sscanf(line, "idle_rss_kb %ld", &idle);
                std::sscanf(line, "rss_1000_kb %ld", &after);
            }
        }
        std::fclose(in);
        int status = 0;
        waitpid(pid, &status, 0);
        if (shown_ms < 0) {
            state.SkipWithError("the probe did not show its window");
            return;
        }
        starts.push_back(shown_ms);
        state.SetIterationTime(shown_ms / 1000.0);
    }
    std::sort(starts.begin(), starts.end());
    state.counters["start_median_ms"] = starts[starts.size() / 2];
    state.counters["start_max_ms"] = starts.back();
    if (!keys_ms.empty()) {
        std::sort(keys_ms.begin(), keys_ms.end());
        state.counters["keys_read_median_ms"] = keys_ms[keys_ms.size() / 2];
    }
    state.counters["idle_rss_MB"] = idle / 1024.0;
    state.counters["rss_1000_exchanges_MB"] = after / 1024.0;
}
BENCHMARK(StartToWindowShown)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Counts repaints of the transcript, so the pieces that paused for one can be
// told apart from those that only changed the document.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

double percentile(std::vector<double>& values, int pct) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() * pct / 100];
}

// A window with `target` bytes of transcript: plain exchanges, or Markdown
// exchanges rendered.
std::unique_ptr<qm::ui::MainWindow> window_with_transcript(qm::SettingsStore& settings, std::size_t target,
                                                           bool rendered) {
    settings.write_int(qm::ini::render_markdown, rendered ? 1 : 0);
    auto window = std::make_unique<qm::ui::MainWindow>(settings);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    if (!rendered) {
        std::string transcript;
        for (int n = 1; transcript.size() < target; ++n) transcript += simulated_exchange(n);
        if (target > 0) window->set_output(transcript);
    } else {
        const std::size_t one = exchange_header(1).size() + markdown_answer().size() + 4;
        for (std::size_t n = 1; n * one <= target + one - 1 && target > 0; ++n) {
            append_markdown_exchange(*window, static_cast<int>(n));
        }
    }
    QTest::qWait(50);
    return window;
}

void AppendPiece(benchmark::State& state) {
    const size_t target = static_cast<size_t>(state.range(0));
    const bool rendered = state.range(1) != 0;
    QTemporaryDir dir;
    qm::SettingsStore settings(dir.path().toStdString());
    settings.word_wrap = static_cast<std::int32_t>(state.range(2));
    auto window = window_with_transcript(settings, target, rendered);
    if (!window) {
        state.SkipWithError("the window was never shown");
        return;
    }
    PaintCounter painted;
    window->item<QPlainTextEdit>(qm::ui::kOutputBox)->viewport()->installEventFilter(&painted);
    const std::string piece = qm::gbk("流式**片段**");
    std::vector<double> us, cpu_us, paint_cpu_us;
    us.reserve(100000);
    cpu_us.reserve(100000);
    int count = 0;
    if (rendered) window->append_output(exchange_header(0));
    for (auto _ : state) {
        const int paints_before = painted.paints;
        const double cpu_begin = thread_cpu_us();
        const auto begin = Clock::now();
        // Every 20th piece ends a line and every 100th a paragraph, as streamed
        // answers do (a completed paragraph is rendered then); then the event
        // loop does what it would do before the next piece arrives (the window
        // repaints at most once a frame, so a piece may or may not repaint).
        ++count;
        const std::string text = count % 100 == 0 ? piece + "\r\n\r\n" : count % 20 == 0 ? piece + "\r\n" : piece;
        if (rendered) {
            window->append_answer(text, false);
        } else {
            window->append_output(text);
        }
        QCoreApplication::processEvents();
        const double cpu = thread_cpu_us() - cpu_begin;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        cpu_us.push_back(cpu);
        if (painted.paints != paints_before) paint_cpu_us.push_back(cpu);
    }
    state.counters["repaints"] = static_cast<double>(paint_cpu_us.size());
    state.counters["repaint_cpu_p50_us"] = percentile(paint_cpu_us, 50);
    state.counters["repaint_cpu_max_us"] = paint_cpu_us.empty() ? 0 : paint_cpu_us.back();
    state.counters["cpu_p50_us"] = percentile(cpu_us, 50);
    state.counters["cpu_p99_us"] = percentile(cpu_us, 99);
    state.counters["p50_us"] = percentile(us, 50);
    state.counters["p99_us"] = percentile(us, 99);
    state.counters["transcript_KB"] = static_cast<double>(target) / 1024.0;
    state.counters["word_wrap"] = static_cast<double>(state.range(1));
}
BENCHMARK(AppendPiece)
    ->ArgsProduct({{0, 64 << 10, 256 << 10, 1 << 20}, {0, 1}, {1, 0}})
    ->ArgNames({"bytes", "rendered", "wrap"})
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

// One 4 KB paragraph with inline Markdown arrives raw; the blank line that
// completes it renders it. Timed: that last piece, events included.
void RenderBlock4K(benchmark::State& state) {
    QTemporaryDir dir;
    qm::SettingsStore settings(dir.path().toStdString());
    auto window = window_with_transcript(settings, 64 << 10, true);
    if (!window) {
        state.SkipWithError("the window was never shown");
        return;
    }
    // Dense inline markup (a style change every few characters), or prose
    // with one bold phrase a sentence.
    const std::string sentence = state.range(0) == 0
                                     ? qm::gbk("这是**加粗**和*斜体*的文字，`代码`与[链接](https://example.org)。")
                                     : qm::gbk("这是一句普通的回答文字，其中有**一个重点**，其余都是平常的叙述内容。");
    std::string block;
    while (block.size() < 4096) block += sentence;
    int n = 0;
    std::vector<double> render_cpu_us, events_cpu_us;
    for (auto _ : state) {
        window->append_output(exchange_header(++n));
        window->append_answer(block, false);
        QCoreApplication::processEvents();
        const auto begin = Clock::now();
        const double cpu0 = thread_cpu_us();
        window->append_answer("\r\n\r\n", false);
        const double cpu1 = thread_cpu_us();
        QCoreApplication::processEvents();
        const double cpu2 = thread_cpu_us();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        render_cpu_us.push_back(cpu1 - cpu0);
        events_cpu_us.push_back(cpu2 - cpu1);
        window->append_output("\r\n\r\n");
    }
    state.counters["block_bytes"] = static_cast<double>(block.size());
    state.counters["render_cpu_p50_us"] = percentile(render_cpu_us, 50);
    state.counters["render_cpu_p99_us"] = percentile(render_cpu_us, 99);
    state.counters["events_cpu_p50_us"] = percentile(events_cpu_us, 50);
}
BENCHMARK(RenderBlock4K)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("prose")
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

void RssAfter1000Exchanges(benchmark::State& state) {
    const bool rendered = state.range(0) != 0;
    long idle = 0, after = 0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            execl(g_self, g_self, rendered ? "--rss-probe-rendered" : "--rss-probe-plain", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        FILE* in = fdopen(fds[0], "r");
        char line[128];
        while (std::fgets(line, sizeof line, in)) {
            std::sscanf(line, "idle_rss_kb %ld", &idle);
            std::sscanf(line, "rss_1000_kb %ld", &after);
        }
        std::fclose(in);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    state.counters["idle_rss_MB"] = idle / 1024.0;
    state.counters["rss_1000_exchanges_MB"] = after / 1024.0;
    state.counters["growth_MB"] = (after - idle) / 1024.0;
}
BENCHMARK(RssAfter1000Exchanges)->Arg(0)->Arg(1)->ArgName("rendered")->Iterations(1)->Unit(benchmark::kMillisecond);

// A 1 MB transcript scrolled to the top and back to the end, each position
// painted at once (the time a reader waits for the view to appear).
void ScrollTopAndBack(benchmark::State& state) {
    const bool rendered = state.range(0) != 0;
    QTemporaryDir dir;
    qm::SettingsStore settings(dir.path().toStdString());
    auto window = window_with_transcript(settings, 1 << 20, rendered);
    if (!window) {
        state.SkipWithError("the window was never shown");
        return;
    }
    auto* box = window->item<QPlainTextEdit>(qm::ui::kOutputBox);
    QScrollBar* bar = box->verticalScrollBar();
    std::vector<double> top_us, back_us;
    for (auto _ : state) {
        // Thread CPU time: the view's own work, not other load on the machine.
        double begin = thread_cpu_us();
        bar->setValue(0);
        box->viewport()->grab();
        top_us.push_back(thread_cpu_us() - begin);
        begin = thread_cpu_us();
        bar->setValue(bar->maximum());
        box->viewport()->grab();
        back_us.push_back(thread_cpu_us() - begin);
    }
    const double first_top = top_us.empty() ? 0 : top_us.front();
    const double first_back = back_us.empty() ? 0 : back_us.front();
    state.counters["first_to_top_cpu_us"] = first_top;
    state.counters["first_back_cpu_us"] = first_back;
    state.counters["to_top_cpu_p50_us"] = percentile(top_us, 50);
    state.counters["back_cpu_p50_us"] = percentile(back_us, 50);
    state.counters["blocks"] = box->document()->blockCount();
}
BENCHMARK(ScrollTopAndBack)->Arg(0)->Arg(1)->ArgName("rendered")->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    if (argc > 1 && std::strcmp(argv[1], "--startup-probe") == 0) return run_probe(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--rss-probe-plain") == 0) return run_rss_probe(argc, argv, false);
    if (argc > 1 && std::strcmp(argv[1], "--rss-probe-rendered") == 0) return run_rss_probe(argc, argv, true);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
