// Arbitrary bytes as a response head.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/header_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    std::string version, status, reason;
    qm::HeaderMap map;
    // The lookups run only when the head parsed, one under a mixed-case name and one under a
    // lower-case name, so the map built from arbitrary bytes is searched without its result being
    // checked.
    if (qm::parse_head(head, version, status, reason, map)) {
        std::string value;
        qm::find_header(map, "Content-Length", value);
        qm::find_header(map, "set-cookie", value);
    }
    return 0;
}
