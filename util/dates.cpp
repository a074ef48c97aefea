/*
 * Works out leap years, month lengths and weekdays by formula. date_range_at turns a preset into
 * calendar dates around a given moment and passes them to local_time_of, where mktime normalises
 * days outside the month and decides daylight saving. format_time prints through localtime_r, so
 * both directions use the process's local time zone.
 */
#include "util/dates.h"

#include <cstdio>

namespace qm {

namespace {

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::time_t local_time_of(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

int days_in_month(int year, int month) {
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && is_leap_year(year)) return 29;
    return lengths[month - 1];
}

// January and February count as months 13 and 14 of the previous year. For 2024-01-01: 1 + 26 + 8
// + 2023 + 505 - 20 + 5 = 2548, and 2548 % 7 = 0, so the result is 1, Monday.
int day_of_week(int year, int month, int day) {
    if (month == 1 || month == 2) {
        month += 12;
        year -= 1;
    }
    return (day + 2 * month + (3 * month + 3) / 5 + year + year / 4 - year / 100 + year / 400) % 7 + 1;
}

bool date_range(int kind, std::time_t& start, std::time_t& end) {
    return date_range_at(kind, std::time(nullptr), start, end);
}

bool date_range_at(int kind, std::time_t now, std::time_t& start, std::time_t& end) {
    // The kind is rejected before localtime_r runs, so start and end keep their values on any
    // failure.
    if (kind < ThisWeek || kind > LastMonth) return false;
    std::tm today{};
    if (!localtime_r(&now, &today)) return false;
    const int year = today.tm_year + 1900;
    const int month = today.tm_mon + 1;
    const int day = today.tm_mday;

    // Days are counted on the calendar rather than in 86400-second steps, so a
    // daylight-saving change inside the range cannot shift a date.
    int first_year = year, first_month = month, first_day = 1;
    int last_year = year, last_month = month, last_day = 1;
    switch (kind) {
    case ThisWeek:
    case LastWeek: {
        const int w = day_of_week(year, month, day);
        const int back = kind == LastWeek ? 7 : 0;
        // The start can fall before the 1st. On Wednesday 2024-01-03 (w = 3), last week gives
        // first_day 3 - 2 - 7 = -6 and last_day 0, which mktime turns into 2023-12-25 and
        // 2023-12-31.
        first_day = day - (w - 1) - back;
        last_day = day + (7 - w) - back;
        break;
    }
    case ThisMonth:
        last_day = days_in_month(year, month);
        break;
    case LastMonth:
        if (month == 1) {
            first_year = last_year = year - 1;
            first_month = last_month = 12;
        } else {
            first_month = last_month = month - 1;
        }
        // For January the year has already stepped back, so the length comes from the previous
        // year's December.
        last_day = days_in_month(last_year, last_month);
        break;
    }
    start = local_time_of(first_year, first_month, first_day, 0, 0, 0);
    end = local_time_of(last_year, last_month, last_day, 23, 59, 59);
    return true;
}

std::string format_time(std::time_t t) {
    if (t < 0) t = 0;
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::string();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace qm
