// Any bytes through base64_decode; what it decodes must encode and decode back
// to the same bytes, and any bytes must survive an encode and decode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::size_t count = 0;
    bool ok = false;
    const std::string decoded = qm::base64_decode(text, count, ok);
    if (count != decoded.size() || decoded.size() > size) std::abort();

    const std::string encoded = qm::base64_encode(decoded.data(), decoded.size());
    std::size_t count2 = 0;
    bool ok2 = false;
    if (qm::base64_decode(encoded, count2, ok2) != decoded || !ok2) std::abort();

    const std::string raw_encoded = qm::base64_encode(data, size);
    if (qm::base64_decode(raw_encoded, count2, ok2) != std::string(text) || !ok2 || count2 != size) std::abort();
    return 0;
}
