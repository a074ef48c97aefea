/*
 * Picks the folder the program keeps its files in: the running executable's own folder when the
 * process may write there, otherwise a quillmate folder under the XDG data home, created on
 * demand. choose_program_data_dir takes the executable folder as input, so the choice can run
 * without a real executable.
 */
#include "platform/program_dir.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "platform/atomic_file.h"

namespace qm {
namespace {

// Creates `path` and its missing parents (mode 0700 for the new ones).
bool make_folders(const std::string& path) {
    if (path.empty()) return false;
    // Each prefix that ends just before a '/' is made in turn, then the whole path, so parents
    // come first: for "/a/b" that is "/a" and then "/a/b".
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return is_directory(path);
}

}  // namespace

std::string executable_dir() {
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no NUL and quietly cuts a longer path, so a result filling all 4096 bytes is
    // taken as possibly cut and gives empty.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return {};
    buffer.resize(static_cast<std::size_t>(n));
    std::size_t slash = buffer.rfind('/');
    if (slash == std::string::npos) return {};
    // For "/usr/bin/quillmate" this gives "/usr/bin"; an executable at the root gives "/", not an
    // empty string.
    return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

std::string choose_program_data_dir(const std::string& exe_dir) {
    // access checks with the real user and group IDs; write plus search permission is what
    // creating files inside needs.
    if (!exe_dir.empty() && is_directory(exe_dir) && ::access(exe_dir.c_str(), W_OK | X_OK) == 0) return exe_dir;
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return {};
        base = std::string(home) + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string dir = base + "/quillmate";
    return make_folders(dir) ? dir : std::string();
}

std::string program_data_dir() { return choose_program_data_dir(executable_dir()); }

}  // namespace qm
