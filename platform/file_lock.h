#pragma once
// An advisory lock that serialises the writers of one profile file across
// processes: every copy of the program that changes the file holds it from
// reading the file afresh until the new file has replaced the old one, so no
// copy writes over a change it has not seen.
#include <string>

namespace qm {

class FileLock {
public:
    // Takes an exclusive flock on "<file_path>.lock" (created mode 0600 when
    // missing), waiting while another process holds it. When the lock file
    // cannot be opened the write goes ahead unlocked; locked() tells which.
    explicit FileLock(const std::string& file_path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return locked_; }

private:
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace qm
