// Window benchmarks on the offscreen platform:
//  - StartToWindowShown: a fresh process (this program in probe mode) runs the
//    program's start-up sequence and reports when the main window is exposed;
//    also its resident memory idle and after 1,000 exchanges in the transcript.
//  - AppendPiece/<bytes>/<wrap>: one streamed piece appended to a transcript
//    of the given size, with long lines wrapped (1) or scrolled sideways (0),
//    events processed as the running program would; p99 of every piece, and
//    the cost of the pieces after which the transcript repainted.
// Goals: start < 300 ms, idle RSS < 60 MB, append cost independent of the
// transcript's length, p99 < 2 ms at 1 MB.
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
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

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

// Probe mode: the program's start-up, then report on stdout.
int run_probe(int argc, char** argv) {
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    qm::net_startup();
    QTemporaryDir dir;
    qm::SettingsStore settings(dir.path().toStdString());
    QuietMessages messages;
    settings.startup(messages);
    qm::ui::MainWindow window(settings);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 2;
    std::printf("shown\n");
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
    std::vector<double> starts;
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

void AppendPiece(benchmark::State& state) {
    const size_t target = static_cast<size_t>(state.range(0));
    QTemporaryDir dir;
    qm::SettingsStore settings(dir.path().toStdString());
    settings.word_wrap = static_cast<std::int32_t>(state.range(1));
    qm::ui::MainWindow window(settings);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("the window was never shown");
        return;
    }
    std::string transcript;
    for (int n = 1; transcript.size() < target; ++n) transcript += simulated_exchange(n);
    if (target > 0) window.set_output(transcript);
    QTest::qWait(50);
    PaintCounter painted;
    window.item<QPlainTextEdit>(qm::ui::kOutputBox)->viewport()->installEventFilter(&painted);
    const std::string piece = qm::gbk("流式片段");
    std::vector<double> us, cpu_us, paint_cpu_us;
    us.reserve(100000);
    cpu_us.reserve(100000);
    int count = 0;
    for (auto _ : state) {
        const int paints_before = painted.paints;
        const double cpu_begin = thread_cpu_us();
        const auto begin = Clock::now();
        // Every 20th piece ends a line, as streamed answers do; then the event
        // loop does what it would do before the next piece arrives (the window
        // repaints at most once a frame, so a piece may or may not repaint).
        window.append_output(++count % 20 == 0 ? piece + "\r\n" : piece);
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
    ->ArgsProduct({{0, 64 << 10, 256 << 10, 1 << 20}, {1, 0}})
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    if (argc > 1 && std::strcmp(argv[1], "--startup-probe") == 0) return run_probe(argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
