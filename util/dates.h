#pragma once
// Calendar arithmetic for the history window's date presets and the display
// of stored times. Calendar dates are local time.
#include <ctime>
#include <string>

namespace qm {

enum DateRangeKind { ThisWeek = 1, LastWeek = 2, ThisMonth = 3, LastMonth = 4 };

int days_in_month(int year, int month);
// 1 Monday ... 7 Sunday.
int day_of_week(int year, int month, int day);
// Start (first day 00:00:00) and end (last day 23:59:59) of the range around
// the current local time. Returns false and leaves both untouched for a kind
// outside 1..4.
bool date_range(int kind, std::time_t& start, std::time_t& end);
// Same, with "now" given, so callers and tests can fix the clock.
bool date_range_at(int kind, std::time_t now, std::time_t& start, std::time_t& end);
// A local calendar day and clock time as time_t; the day may lie outside the
// month (mktime carries it over) and daylight saving is left to the system.
std::time_t local_time_of(int year, int month, int day, int hour, int minute, int second);
// "YYYY-MM-DD hh:mm:ss" in local time; a negative time counts as 0.
std::string format_time(std::time_t t);

}  // namespace qm
