/*
 * Checks the number helpers: integer and fixed-point formatting, including the extreme values, and
 * prefix parsing that skips leading spaces, stops at the first character it cannot use and
 * saturates on overflow. The last test repeats formatting and parsing under a decimal-comma locale
 * and expects the same results as under the C locale.
 */
#include "util/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace qm::test {
namespace {

TEST(Numbers, FormatIntegers) {
    EXPECT_EQ(format_u64(0), "0");
    EXPECT_EQ(format_u64(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(format_i64(-5), "-5");
    // The lowest int64 is the one value whose magnitude does not fit in int64, yet it must still
    // print in full.
    EXPECT_EQ(format_i64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(Numbers, FormatFixedLikePrintf) {
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {.value = 0.7, .decimals = 6, .text = "0.700000"},   {.value = 0.0, .decimals = 6, .text = "0.000000"},
        {.value = -1.5, .decimals = 6, .text = "-1.500000"}, {.value = 0.95, .decimals = 6, .text = "0.950000"},
        {.value = 2.0, .decimals = 6, .text = "2.000000"},   {.value = 1e6, .decimals = 2, .text = "1000000.00"},
        {.value = 2.5, .decimals = 0, .text = "2"},          {.value = 0.125, .decimals = 2, .text = "0.12"},
    };
    for (const auto& c : cases) {
        char expected[64];
        // Each case is also compared with printf's own "%.*f" output. 0.125 to 2 places gives 0.12
        // and 2.5 to 0 places gives 2: both values are exact in binary, and the tie goes to the
        // even digit.
        std::snprintf(expected, sizeof expected, "%.*f", c.decimals, c.value);
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.text);
        EXPECT_EQ(format_fixed(c.value, c.decimals), expected);
    }
}

// From the table: "1e3" gives 1 to the integer parsers, which stop at 'e', but 1000 as a double. A
// leading minus makes the unsigned result 0. 2^53 + 1 stays exact as an integer but rounds to 2^53
// as a double.
TEST(Numbers, ParsePrefixes) {
    const struct {
        const char* text;
        std::int64_t i64;
        std::uint64_t u64;
        double real;
    } cases[] = {
        {.text = "", .i64 = 0, .u64 = 0, .real = 0.0},
        {.text = "  42abc", .i64 = 42, .u64 = 42, .real = 42.0},
        {.text = "-12", .i64 = -12, .u64 = 0, .real = -12.0},
        {.text = "+7", .i64 = 7, .u64 = 7, .real = 7.0},
        {.text = "1e3", .i64 = 1, .u64 = 1, .real = 1000.0},
        {.text = "0.5x", .i64 = 0, .u64 = 0, .real = 0.5},
        {.text = "-.25", .i64 = 0, .u64 = 0, .real = -0.25},
        {.text = "abc", .i64 = 0, .u64 = 0, .real = 0.0},
        {.text = "--1", .i64 = 0, .u64 = 0, .real = 0.0},
        {.text = "9007199254740993", .i64 = 9007199254740993, .u64 = 9007199254740993u, .real = 9007199254740992.0},
        {.text = "99999999999999999999",
         .i64 = std::numeric_limits<std::int64_t>::max(),
         .u64 = std::numeric_limits<std::uint64_t>::max(),
         .real = 1e20},
        {.text = "-9223372036854775808",
         .i64 = std::numeric_limits<std::int64_t>::min(),
         .u64 = 0,
         .real = -9223372036854775808.0},
        {.text = "-99999999999999999999", .i64 = std::numeric_limits<std::int64_t>::min(), .u64 = 0, .real = -1e20},
        {.text = "1,5", .i64 = 1, .u64 = 1, .real = 1.0},
    };
    for (const auto& c : cases) {
        // Names the input in any failure message, since one loop covers every case.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_i64_prefix(c.text), c.i64);
        EXPECT_EQ(parse_u64_prefix(c.text), c.u64);
        EXPECT_DOUBLE_EQ(parse_double_prefix(c.text), c.real);
    }
    // Out-of-range exponents give infinity upwards and zero downwards rather than an error.
    EXPECT_TRUE(std::isinf(parse_double_prefix("1e999")));
    EXPECT_EQ(parse_double_prefix("1e-999"), 0.0);
}

TEST(Numbers, IgnoreADecimalCommaLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The string setlocale returns may be overwritten by its next call, so it is copied before
    // switching.
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    const std::string fixed = format_fixed(0.7, 6);
    const double parsed = parse_double_prefix("0.5");
    // Restored before the checks, so later tests run in the earlier locale whatever these checks
    // find.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(fixed, "0.700000");
    EXPECT_EQ(parsed, 0.5);
}

}  // namespace
}  // namespace qm::test
