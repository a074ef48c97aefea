#pragma once
// Texts and request headers shared by the search call and the service test.
// Internal to search/.
#include <initializer_list>
#include <string>
#include <string_view>

namespace qm {

class HttpClient;

// Fills a GBK format: each "%s" or "%d" takes the next of `args` (numbers are
// formatted by the caller), "%%" is a percent sign. '%' is never a GBK trail
// byte, so scanning the bytes is safe.
std::string fill_format(std::string_view format, std::initializer_list<std::string_view> args);

// The three headers of every request to the search service.
void set_search_headers(HttpClient& client, std::string_view api_key);

// The decimal value of a text like atoi: leading blanks, a sign, digits;
// out-of-range values are clamped to 32 bits.
int decimal_value(std::string_view text);

}  // namespace qm
