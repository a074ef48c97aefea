#pragma once
// The browser-style User-Agent the chat and search services are sent; some
// gateways in front of them refuse clients that do not look like a browser.
#include <string_view>

namespace qm {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/90.0.4430.72 Safari/537.36";

}  // namespace qm
