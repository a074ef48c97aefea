#pragma once
// Waiting for a file that another process creates, on file-system events
// (inotify) rather than on time. The deadline only stops a broken test from
// hanging. Write the file under another name and rename it into place, so it
// is whole when it appears.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace qm::test {

inline bool wait_for_file(const std::string& path, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const std::filesystem::path file(path);
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return false;
    const bool watched = ::inotify_add_watch(fd, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) >= 0;
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Checked after the watch is in place, so a file that appears in between
    // is seen either here or as an event.
    bool found = std::filesystem::exists(file);
    while (watched && !found) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char events[4096];
        while (::read(fd, events, sizeof events) > 0) {
        }
        found = std::filesystem::exists(file);
    }
    ::close(fd);
    return found;
}

}  // namespace qm::test
