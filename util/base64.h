#pragma once
// Base64 of RFC 4648 with '=' padding: one line when encoding; line breaks
// between groups are skipped when decoding.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

std::string base64_encode(const void* bytes, std::size_t length);

// Decodes group by group up to the end of `text` (or an embedded NUL, which
// ends the text as a terminator would). `ok` is true when the end was
// reached, false when an invalid group stopped decoding; the bytes decoded
// before it are returned either way and counted in `decoded_count`.
std::string base64_decode(std::string_view text, std::size_t& decoded_count, bool& ok);

}  // namespace qm
