#pragma once
// Whole-file reads and crash-safe whole-file writes.
#include <sys/types.h>
#include <string>
#include <string_view>

namespace qm {

// Reads the whole file. False when it cannot be opened or read (a directory
// or a named pipe counts as unreadable); `bytes` is then left empty.
bool read_whole_file(const std::string& path, std::string& bytes);

// Writes `bytes` to a new temporary file beside `path`, flushes it to disk and
// renames it over `path`, so readers and a crash see either the old file or the
// new one, never a half file. The file gets `mode` (not reduced by the umask).
// On any failure the temporary file is removed, the old file stays as it was,
// and false is returned with errno describing the failure.
bool write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode);

// True when a regular file (not a directory) exists at `path`.
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

}  // namespace qm
