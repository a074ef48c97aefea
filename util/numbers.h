#pragma once
// Number formatting and parsing that never depend on the process locale.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

std::string format_u64(std::uint64_t v);
std::string format_i64(std::int64_t v);
// Fixed notation with `decimals` digits after a '.', like printf("%.*f").
std::string format_fixed(double v, int decimals);

// Like atoi/atof in the "C" locale: leading white space, an optional sign,
// the longest valid prefix; no digits gives 0. Integers saturate on overflow.
std::int64_t parse_i64_prefix(std::string_view s);
std::uint64_t parse_u64_prefix(std::string_view s);
double parse_double_prefix(std::string_view s);

}  // namespace qm
