#pragma once
// INI files as the Windows private-profile functions read and write them, for
// the way this program uses them: "[section]" lines and "key=value" lines,
// section and key names matched without regard to ASCII case, the first match
// winning. Every other line (comments, blank lines, unknown sections, keys of
// other programs) is kept byte for byte when a value is written.
//
// Reading accepts LF and CR LF line ends, white space around names, around
// '=' and at the end of the value; a value wrapped in one pair of matching
// quotes is returned without them, as the Windows reader does.
#include <sys/types.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Looks `section`/`key` up in INI text. Returns true and sets `value` when the
// key is present (an empty value counts as present).
bool ini_find_value(std::string_view text, std::string_view section, std::string_view key, std::string& value);

// The text with `section`/`key` set to `value`: an existing key line is
// replaced in place, a missing key is added after the last entry of its
// section, a missing section is appended at the end. New lines use the line
// end of the text's first line (LF for a text without one).
std::string ini_set_value(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value);

// File forms. A missing or unreadable file reads as empty text, so every key
// reads as absent. Writing takes the file's lock (see ini_update), creates the
// file on first use and replaces it atomically (temporary file in the same
// folder, then rename); the file has `mode` after every write, whatever mode an
// older file had. Returns false when the file could not be written; the old
// file is then left as it was.
bool ini_read_value(const std::string& path, std::string_view section, std::string_view key, std::string& value);
bool ini_write_value(const std::string& path, std::string_view section, std::string_view key, std::string_view value,
                     mode_t mode = 0600);

// One change of an INI update: `value` replaces the key's value, or, with
// `add`, `increment` is added to the unsigned decimal value on disk (absent or
// not a number: 0), which is how counters shared by several running copies
// keep every copy's share.
struct IniEdit {
    std::string section;
    std::string key;
    std::string value{};
    bool add = false;
    std::uint64_t increment = 0;
};

// Applies all edits in one atomic replacement of the file, under the file's
// lock (see platform/file_lock.h): the file is read afresh, only the edited
// keys change. For each `add` edit, `sums` (when given) receives the value
// written, in the order of the edits. False when the file could not be read
// or written; the old file then stays as it was and `sums` is untouched.
bool ini_update(const std::string& path, const std::vector<IniEdit>& edits, mode_t mode = 0600,
                std::vector<std::uint64_t>* sums = nullptr);

}  // namespace qm
