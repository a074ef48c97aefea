/*
 * Helpers for the std::map header collection, and a parser for an HTTP response head. parse_head
 * walks the head one CR LF line at a time. It splits the first line at spaces into version, status
 * and reason, and each later line at its first colon into a trimmed name and value. Headers whose
 * names match ignoring case are merged into one entry. find_header and the merge scan every entry,
 * because the map's own ordering is case-sensitive.
 */
#include "net/header_map.h"

#include "util/ascii.h"

namespace qm {

bool set_header(HeaderMap& map, std::string_view name, std::string_view value) {
    // emplace leaves an entry with exactly this name alone and reports that through .second.
    return map.emplace(std::string(name), std::string(value)).second;
}

bool find_header(const HeaderMap& map, std::string_view name, std::string& value) {
    for (const auto& [key, stored] : map) {
        if (ascii_iequals(key, name)) {
            value = stored;
            return true;
        }
    }
    return false;
}

void trim_spaces(std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // Example: "  a b " loses the trailing space, then the two leading ones, leaving "a b".
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
}

namespace {

void add_response_header(HeaderMap& map, std::string name, std::string value) {
    for (auto& [key, stored] : map) {
        if (ascii_iequals(key, name)) {
            stored += "; ";
            stored += value;
            return;
        }
    }
    map.emplace(std::move(name), std::move(value));
}

}  // namespace

bool parse_head(std::string_view head, std::string& version, std::string& status_text, std::string& reason,
                HeaderMap& map) {
    bool have_status = false;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = head.find("\r\n", pos);
        // A fragment after the last CR LF is ignored, so a head cut short still yields its
        // complete lines.
        if (end == std::string_view::npos) break;
        const std::string_view line = head.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty()) break;
        if (!have_status) {
            const std::size_t space = line.find(' ');
            if (space == std::string_view::npos) return false;
            version.assign(line.substr(0, space));
            // Example: "HTTP/1.1 404 Not Found" gives "HTTP/1.1", "404" and "Not Found"; "HTTP/1.1
            // 200" leaves reason untouched.
            const std::string_view rest = line.substr(space + 1);
            const std::size_t second = rest.find(' ');
            if (second == std::string_view::npos) {
                status_text.assign(rest);
            } else {
                status_text.assign(rest.substr(0, second));
                reason.assign(rest.substr(second + 1));
            }
            have_status = true;
            continue;
        }
        const std::size_t colon = line.find(':');
        // A line without a colon is skipped rather than failing the whole head.
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        // Everything after the first colon, so a value that holds colons, such as a URL, stays
        // whole.
        std::string value(line.substr(colon + 1));
        trim_spaces(name);
        trim_spaces(value);
        add_response_header(map, std::move(name), std::move(value));
    }
    return have_status;
}

}  // namespace qm
