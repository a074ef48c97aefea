#pragma once
// The thread of one exchange.
#include <atomic>
#include <functional>
#include <thread>

namespace qm {

class WorkerThread {
public:
    WorkerThread() = default;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    // Joins a thread that was never closed.
    ~WorkerThread();

    // Starts `procedure` on a new thread. With a worker already present nothing
    // is started and the result is true. False when the thread could not be
    // created. UI thread.
    bool start(std::function<void()> procedure);
    // From start until close, including the short time after the procedure
    // returned. UI thread.
    bool running() const { return thread_.joinable(); }
    // True once the procedure has returned. Any thread.
    bool returned() const { return returned_.load(std::memory_order_acquire); }
    // Waits for the procedure to return and forgets the thread. UI thread.
    void close();

private:
    std::thread thread_;
    std::atomic<bool> returned_{false};
};

}  // namespace qm
