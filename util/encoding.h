#pragma once
// Conversions between the program's text encoding (GBK, code page 936, the
// "ANSI" code page of every text inside the program), UTF-16 and UTF-8.
// Each result is a new string; an empty input or a failed conversion gives an
// empty result. Invalid UTF-8 becomes U+FFFD; a character GBK lacks becomes '?'.
// Stateless and safe to call from any thread.
#include <string>
#include <string_view>

namespace qm {

std::string ansi_to_utf8(std::string_view ansi);
std::string utf8_to_ansi(std::string_view utf8);
std::string wide_to_ansi(std::u16string_view wide);
std::string wide_to_utf8(std::u16string_view wide);
std::u16string utf8_to_wide(std::string_view utf8);

// A user-visible literal written in UTF-8 source, as the GBK text the program
// works with. Use it for messages and formats: gbk("提示").
inline std::string gbk(std::string_view utf8_literal) { return utf8_to_ansi(utf8_literal); }

}  // namespace qm
