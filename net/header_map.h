#pragma once
// Header collections of the HTTP client and the parsing of a response head.
//
// A HeaderMap holds unique names, compared exactly (case matters) and ordered
// by unsigned byte-wise comparison, which is what std::string's ordering does;
// lookups by name are case-insensitive walks in that order.
#include <map>
#include <string>
#include <string_view>

namespace qm {

using HeaderMap = std::map<std::string, std::string>;

// Inserts the pair unless an entry with exactly this name exists; an existing
// entry keeps its value. Returns true when the pair was inserted.
bool set_header(HeaderMap& map, std::string_view name, std::string_view value);

// First entry (in map order) whose name equals `name` ignoring ASCII case:
// copies its value into `value` and returns true. Leaves `value` untouched
// and returns false when there is none.
bool find_header(const HeaderMap& map, std::string_view name, std::string& value);

// Removes leading and trailing space characters (0x20 only) in place.
void trim_spaces(std::string& text);

// Splits a response head (status line through the empty line, lines ended by
// CR LF) into the status-line fields and the headers. Headers whose names
// match ignoring case are merged into the first one as "old; new", so several
// Set-Cookie lines arrive as one value. `map` is filled, not emptied first.
// Fails only when there is no status line or it contains no space.
bool parse_head(std::string_view head, std::string& version, std::string& status_text, std::string& reason,
                HeaderMap& map);

}  // namespace qm
