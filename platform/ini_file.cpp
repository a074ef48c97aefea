#include "platform/ini_file.h"

#include <sys/stat.h>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "util/ascii.h"
#include "util/numbers.h"

namespace qm {
namespace {

// One line of the text: its content without the line end, and where it ends
// (the offset just behind its line end).
struct Line {
    std::string_view content;
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::vector<Line> split_lines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
        if (stop > pos && text[stop - 1] == '\r') --stop;
        lines.push_back({text.substr(pos, stop - pos), pos, next});
        pos = next;
    }
    return lines;
}

// "[name]" gives true and the trimmed name.
bool section_header(std::string_view content, std::string_view& name) {
    std::string_view t = ascii_trim(content);
    if (t.empty() || t.front() != '[') return false;
    std::size_t close = t.rfind(']');
    if (close == std::string_view::npos || close == 0) return false;
    name = ascii_trim(t.substr(1, close - 1));
    return true;
}

// "key = value" gives true, the trimmed key and the trimmed value. Comment
// lines and lines without '=' are not entries.
bool key_line(std::string_view content, std::string_view& key, std::string_view& value) {
    std::string_view t = ascii_trim(content);
    if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return false;
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = ascii_trim(t.substr(0, eq));
    value = ascii_trim(t.substr(eq + 1));
    return !key.empty();
}

// Where a section's lines are: the header index and one past its last line.
struct SectionSpan {
    std::size_t header = 0;
    std::size_t end = 0;
    bool found = false;
};

SectionSpan find_section(const std::vector<Line>& lines, std::string_view section) {
    SectionSpan span;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (!section_header(lines[i].content, name)) continue;
        if (span.found) {
            span.end = i;
            return span;
        }
        if (ascii_iequals(name, section)) {
            span.found = true;
            span.header = i;
        }
    }
    span.end = lines.size();
    return span;
}

// A value can never span lines: anything from the first line break on is
// dropped, so a value cannot add keys or sections to the file.
std::string_view single_line(std::string_view v) {
    std::size_t cut = v.find_first_of("\r\n");
    return cut == std::string_view::npos ? v : v.substr(0, cut);
}

}  // namespace

bool ini_find_value(std::string_view text, std::string_view section, std::string_view key, std::string& value) {
    std::vector<Line> lines = split_lines(text);
    SectionSpan span = find_section(lines, section);
    if (!span.found) return false;
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        std::string_view k, v;
        if (!key_line(lines[i].content, k, v) || !ascii_iequals(k, key)) continue;
        // One pair of matching quotes around the value is not part of it.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        value.assign(v);
        return true;
    }
    return false;
}

std::string ini_set_value(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value) {
    value = single_line(value);
    key = single_line(key);
    section = single_line(section);
    std::vector<Line> lines = split_lines(text);
    const char* eol =
        (!lines.empty() && lines[0].end >= 2 && text[lines[0].end - 1] == '\n' && text[lines[0].end - 2] == '\r')
            ? "\r\n"
            : "\n";
    SectionSpan span = find_section(lines, section);
    std::string out;
    out.reserve(text.size() + key.size() + value.size() + section.size() + 8);

    if (!span.found) {
        out.assign(text);
        if (!out.empty() && out.back() != '\n') out += eol;
        if (!out.empty()) out += eol;
        out.append("[").append(section).append("]").append(eol);
        out.append(key).append("=").append(value).append(eol);
        return out;
    }

    std::size_t insert_after = span.header;
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        std::string_view k, v;
        if (!key_line(lines[i].content, k, v)) continue;
        if (ascii_iequals(k, key)) {
            // Replace this line only, keeping the stored spelling of the key
            // and the line's own line end.
            const Line& l = lines[i];
            std::size_t content_end = l.begin + l.content.size();
            out.append(text.substr(0, l.begin));
            out.append(k).append("=").append(value);
            out.append(text.substr(content_end));
            return out;
        }
        insert_after = i;
    }

    const Line& after = lines[insert_after];
    out.append(text.substr(0, after.end));
    if (text[after.end - 1] != '\n') out += eol;  // the last line had no line end
    out.append(key).append("=").append(value).append(eol);
    out.append(text.substr(after.end));
    return out;
}

bool ini_read_value(const std::string& path, std::string_view section, std::string_view key, std::string& value) {
    std::string text;
    if (!read_whole_file(path, text)) return false;
    return ini_find_value(text, section, key, value);
}

bool ini_write_value(const std::string& path, std::string_view section, std::string_view key, std::string_view value,
                     mode_t mode) {
    IniEdit edit;
    edit.section.assign(section);
    edit.key.assign(key);
    edit.value.assign(value);
    return ini_update(path, {edit}, mode);
}

bool ini_update(const std::string& path, const std::vector<IniEdit>& edits, mode_t mode,
                std::vector<std::uint64_t>* sums) {
    const FileLock lock(path);
    std::string text;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // An existing file that cannot be read must not be replaced by one
        // holding only the new keys.
        if (!read_whole_file(path, text)) return false;
    }
    std::vector<std::uint64_t> written;
    for (const IniEdit& edit : edits) {
        if (!edit.add) {
            text = ini_set_value(text, edit.section, edit.key, edit.value);
            continue;
        }
        std::string on_disk;
        const std::uint64_t base =
            ini_find_value(text, edit.section, edit.key, on_disk) ? parse_u64_prefix(on_disk) : 0;
        written.push_back(base + edit.increment);
        text = ini_set_value(text, edit.section, edit.key, format_u64(written.back()));
    }
    // Security: the replacement gets `mode` whatever the old file had, so a
    // settings file once left readable by others becomes private again.
    if (!write_file_atomically(path, text, mode)) return false;
    if (sums != nullptr) *sums = std::move(written);
    return true;
}

}  // namespace qm
