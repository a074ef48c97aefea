#pragma once
// Splitting of http and https URLs into scheme, host, path and port.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// Fills the outputs from the URL (read up to its first NUL byte). A URL
// without "://" is plain http. The host is kept exactly as written; the path
// always begins with "/" and keeps query and fragment untouched. A port that
// is not a number, or is above 65535, becomes 0, which no connection accepts.
// Rejects (outputs untouched) an empty URL, a scheme other than http/https
// (any case) and an empty authority.
// An IPv6 literal in brackets ("http://[::1]:11434/") gives the host without
// them ("::1"); a "[" without its "]" is rejected.
bool parse_url(std::string_view url, std::string& scheme, std::string& host, std::string& path, std::uint16_t& port,
               bool& use_tls);

// The host as written in a URL or a Host header: an IPv6 address (any host
// holding a ":") in brackets, any other host as it is.
std::string host_for_url(std::string_view host);

}  // namespace qm
