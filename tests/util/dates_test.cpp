/*
 * Tests the calendar helpers and the functions that turn a range kind and a moment into the first
 * and last local second of that span. A fixture sets TZ to a fixed POSIX rule before each test and
 * restores the earlier value, or its absence, afterwards, so expected local strings hold on any
 * machine. Weeks run Monday to Sunday, and day_of_week numbers Monday 1 through Sunday 7.
 */
#include "util/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qm::test {
namespace {

// Each test runs in a fixed zone given as a POSIX TZ rule (no zone database
// needed) and restores the process zone afterwards.
class Dates : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeping both the text and whether TZ existed lets TearDown tell an unset TZ from one set
        // to an empty value.
        if (const char* tz = std::getenv("TZ")) saved_ = tz, had_tz_ = true;
        use_zone("CST-8");  // UTC+8, no daylight saving
    }
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        // tzset makes the C library reread TZ; without it, localtime and mktime would keep the
        // zone of the earlier setting.
        tzset();
    }
    static void use_zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    // Turns a local calendar time in the current zone into a time_t. tm_isdst = -1 lets mktime
    // decide whether daylight saving applies, which the CET rule test depends on.
    static std::time_t local(int y, int mo, int d, int h, int mi, int s) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }

private:
    std::string saved_;
    bool had_tz_ = false;
};

TEST_F(Dates, DaysInMonth) {
    const struct {
        int year, month, days;
    } cases[] = {
        {.year = 2000, .month = 2, .days = 29}, {.year = 2024, .month = 2, .days = 29},
        {.year = 1900, .month = 2, .days = 28}, {.year = 2023, .month = 2, .days = 28},
        {.year = 2100, .month = 2, .days = 28}, {.year = 2023, .month = 12, .days = 31},
        {.year = 2023, .month = 4, .days = 30}, {.year = 2023, .month = 1, .days = 31},
    };
    // Covers the century rules: 2000 is a leap year, while 1900 and 2100 are not.
    for (const auto& c : cases) EXPECT_EQ(days_in_month(c.year, c.month), c.days) << c.year << "-" << c.month;
}

TEST_F(Dates, DayOfWeekMatchesTheCalendar) {
    EXPECT_EQ(day_of_week(2000, 1, 1), 6);
    EXPECT_EQ(day_of_week(2024, 2, 29), 4);
    // Every day of 1999..2029 against the C library's weekday (0 Sunday).
    for (int y = 1999; y <= 2029; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= days_in_month(y, m); ++d) {
                std::time_t t = local(y, m, d, 12, 0, 0);
                std::tm tm{};
                localtime_r(&t, &tm);
                // tm_wday counts Sunday as 0, so it is mapped to 7 to match day_of_week. Noon
                // keeps each moment well away from midnight.
                const int expected = tm.tm_wday == 0 ? 7 : tm.tm_wday;
                // ASSERT stops at the first wrong day instead of reporting every following one.
                ASSERT_EQ(day_of_week(y, m, d), expected) << y << "-" << m << "-" << d;
            }
}

TEST_F(Dates, RangesAroundAFixedNow) {
    const struct {
        const char* zone;
        std::time_t now;
        int kind;
        const char* start;
        const char* end;
    } cases[] = {
        // Sunday: the week began the Monday six days before.
        {.zone = "CST-8",
         .now = local(2024, 3, 10, 15, 0, 0),
         .kind = ThisWeek,
         .start = "2024-03-04 00:00:00",
         .end = "2024-03-10 23:59:59"},
        // Monday at midnight starts its own week.
        {.zone = "CST-8",
         .now = local(2024, 3, 4, 0, 0, 0),
         .kind = ThisWeek,
         .start = "2024-03-04 00:00:00",
         .end = "2024-03-10 23:59:59"},
        {.zone = "CST-8",
         .now = local(2024, 3, 6, 9, 0, 0),
         .kind = LastWeek,
         .start = "2024-02-26 00:00:00",
         .end = "2024-03-03 23:59:59"},
        {.zone = "CST-8",
         .now = local(2028, 2, 10, 9, 0, 0),
         .kind = ThisMonth,
         .start = "2028-02-01 00:00:00",
         .end = "2028-02-29 23:59:59"},
        {.zone = "CST-8",
         .now = local(2024, 1, 15, 9, 0, 0),
         .kind = LastMonth,
         .start = "2023-12-01 00:00:00",
         .end = "2023-12-31 23:59:59"},
        {.zone = "CST-8",
         .now = local(2024, 3, 31, 23, 59, 59),
         .kind = LastMonth,
         .start = "2024-02-01 00:00:00",
         .end = "2024-02-29 23:59:59"},
        // A week across the new year.
        {.zone = "CST-8",
         .now = local(2025, 1, 1, 8, 0, 0),
         .kind = ThisWeek,
         .start = "2024-12-30 00:00:00",
         .end = "2025-01-05 23:59:59"},
    };
    // The now values were computed when the array was built, in the SetUp zone and before use_zone
    // runs, so a case in another zone would get a now reckoned in CST-8.
    for (const auto& c : cases) {
        use_zone(c.zone);
        std::time_t start = 0, end = 0;
        // A false result means the kind was refused; the case then stops without checking the
        // outputs.
        ASSERT_TRUE(date_range_at(c.kind, c.now, start, end));
        EXPECT_EQ(format_time(start), c.start) << format_time(c.now) << " kind " << c.kind;
        EXPECT_EQ(format_time(end), c.end) << format_time(c.now) << " kind " << c.kind;
    }
}

TEST_F(Dates, DaylightSavingChangeKeepsCalendarDays) {
    // Clocks go forward on the last Sunday of March and back on the last Sunday of October. The
    // weeks checked are 167 and 169 hours long, yet each range must still run from a local
    // midnight to 23:59:59.
    use_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Late on the Sunday clocks went forward, and just after midnight on the
    // Monday after they went back.
    const struct {
        std::time_t now;
        int kind;
        const char* start;
        const char* end;
    } cases[] = {
        {.now = local(2024, 3, 31, 23, 30, 0),
         .kind = ThisWeek,
         .start = "2024-03-25 00:00:00",
         .end = "2024-03-31 23:59:59"},
        {.now = local(2024, 10, 28, 0, 30, 0),
         .kind = LastWeek,
         .start = "2024-10-21 00:00:00",
         .end = "2024-10-27 23:59:59"},
    };
    for (const auto& c : cases) {
        std::time_t start = 0, end = 0;
        ASSERT_TRUE(date_range_at(c.kind, c.now, start, end));
        EXPECT_EQ(format_time(start), c.start);
        EXPECT_EQ(format_time(end), c.end);
    }
}

TEST_F(Dates, UnknownKindLeavesOutputsUntouched) {
    // 0, 5 and -1 are not accepted kinds. Both the explicit-moment and the current-time forms must
    // return false and leave start and end unwritten.
    for (int kind : {0, 5, -1}) {
        std::time_t start = 111, end = 222;
        EXPECT_FALSE(date_range_at(kind, local(2024, 3, 10, 0, 0, 0), start, end));
        EXPECT_FALSE(date_range(kind, start, end));
        EXPECT_EQ(start, 111);
        EXPECT_EQ(end, 222);
    }
    // date_range reads the current time, so only the bracket start <= now <= end can be checked.
    std::time_t start = 0, end = 0;
    ASSERT_TRUE(date_range(ThisMonth, start, end));
    EXPECT_LE(start, std::time(nullptr));
    EXPECT_GE(end, std::time(nullptr));
}

TEST_F(Dates, FormatTimeInLocalTime) {
    // In CST-8 the epoch falls at 08:00 local time.
    EXPECT_EQ(format_time(0), "1970-01-01 08:00:00");
    // A negative time prints the same as the epoch.
    EXPECT_EQ(format_time(-5), format_time(0));
    EXPECT_EQ(format_time(local(2024, 2, 29, 7, 5, 9)), "2024-02-29 07:05:09");
    use_zone("UTC0");
    EXPECT_EQ(format_time(0), "1970-01-01 00:00:00");
    EXPECT_EQ(format_time(1700000000), "2023-11-14 22:13:20");
}

}  // namespace
}  // namespace qm::test
