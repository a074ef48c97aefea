/*
 * Manages the per-user folder for view copies. view_cache_dir derives its path from the XDG cache
 * home, prepare_private_dir creates it and insists it is a real 0700 folder of this user, and
 * remove_files_older_than deletes stale regular files in it. prune_view_cache runs the removal
 * with a cutoff one day before now; it neither creates nor checks the folder.
 */
#include "platform/view_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace qm {
namespace {

constexpr mode_t kPrivateDirMode = 0700;
constexpr std::time_t kViewCopyLifetime = 24 * 60 * 60;

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::string view_cache_dir() {
    std::string base;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        base = std::string(home) + "/.cache";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // For XDG_CACHE_HOME "/home/u/.cache/" the trailing slash is dropped first, giving
    // "/home/u/.cache/quillmate/view".
    return base + "/quillmate/view";
}

bool prepare_private_dir(const std::string& dir) {
    if (dir.empty() || dir[0] != '/') return false;
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), kPrivateDirMode) != 0 && errno != EEXIST) return false;
    }
    // Security: the copies hold the user's conversations. The folder must be
    // the user's own real folder, closed to everyone else, whatever an older
    // version or another program left there.
    struct stat st {};
    // lstat rather than stat, so a symlink at the final path fails the S_ISDIR test instead of
    // being followed.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // The special bits are compared as well, so 0755 or 01700 is changed to 0700; a failed chmod
    // rejects the folder.
    if ((st.st_mode & 07777) != kPrivateDirMode && ::chmod(dir.c_str(), kPrivateDirMode) != 0) return false;
    return true;
}

int remove_files_older_than(const std::string& dir, std::time_t cutoff) {
    std::unique_ptr<DIR, DirCloser> folder(::opendir(dir.c_str()));
    if (!folder) return 0;
    const int fd = ::dirfd(folder.get());
    int removed = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        struct stat st {};
        // Checked against the open folder's descriptor without following links, so a symlink is
        // skipped even when it points to a regular file; an entry whose stat fails is skipped too.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_mtime >= cutoff) continue;
        // A failed unlink is not counted and does not stop the scan.
        if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

void prune_view_cache() {
    const std::string dir = view_cache_dir();
    if (!dir.empty()) remove_files_older_than(dir, std::time(nullptr) - kViewCopyLifetime);
}

}  // namespace qm
