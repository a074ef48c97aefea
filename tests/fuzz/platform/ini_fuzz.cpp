// Any bytes as an INI file: lookups never crash, and a value just written is
// the value read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string value;
    qm::ini_find_value(text, "setting", "save_msg", value);
    qm::ini_find_value(text, "bocha search", "api_key", value);
    qm::ini_find_value(text, "", "", value);

    std::string written = qm::ini_set_value(text, "Token Usage", "prompt_tokens", "12345");
    if (!qm::ini_find_value(written, "token usage", "PROMPT_TOKENS", value) || value != "12345") std::abort();
    return 0;
}
