#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace qm {
namespace {

// Closes a descriptor on every path out of a scope.
struct FdGuard {
    int fd = -1;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool read_whole_file(const std::string& path, std::string& bytes) {
    bytes.clear();
    // O_NONBLOCK: opening a named pipe put where a file belongs must not wait
    // for a writer; it then fails the regular-file check below.
    FdGuard f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) return false;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char block[16384];
    for (;;) {
        ssize_t n = ::read(f.fd, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            bytes.clear();
            return false;
        }
        if (n == 0) return true;
        bytes.append(block, static_cast<std::size_t>(n));
    }
}

bool write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode) {
    std::string temp = path + ".tmpXXXXXX";
    FdGuard f{::mkstemp(temp.data())};
    if (f.fd < 0) return false;
    int saved_errno = 0;
    bool ok = ::fchmod(f.fd, mode) == 0 && write_all(f.fd, bytes) && ::fsync(f.fd) == 0;
    if (ok) {
        ok = ::close(f.release()) == 0;
    }
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        saved_errno = errno;
        ::unlink(temp.c_str());
        errno = saved_errno;
        return false;
    }
    // Make the rename itself durable; a failure here does not undo the write.
    FdGuard dir{::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
    return true;
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace qm
