/*
 * Runs one procedure on its own std::thread and records in an atomic flag when it has returned.
 * start clears the flag before launching; close and the destructor join the thread.
 */
#include "chat/worker_thread.h"

#include <system_error>

namespace qm {

WorkerThread::~WorkerThread() { close(); }

bool WorkerThread::start(std::function<void()> procedure) {
    if (thread_.joinable()) return true;
    returned_.store(false, std::memory_order_release);
    try {
        thread_ = std::thread([this, procedure = std::move(procedure)] {
            procedure();
            returned_.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        // A thread that could not be created counts as returned.
        returned_.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

void WorkerThread::close() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace qm
