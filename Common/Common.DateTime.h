#pragma once
// Local date and time as the program stores and compares it: a double holding whole days since
// 30 December 1899 plus the elapsed fraction of the day (one hour is 1/24). Values are local time.
#include <cstdint>
#include <string>

namespace echoplot {

using TDateTime = double;

constexpr double kMsPerDay = 86400000.0;
constexpr double kOneHour = 1.0 / 24.0;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

// True when the date exists (proleptic Gregorian calendar, years 1..9999).
bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int millisecond);

// Encodes a date and time; invalid parts give false and leave `out` untouched.
bool TryEncodeDateTime(const TDateTimeParts& parts, TDateTime& out);
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);  // invalid parts give 0

// Decodes to the nearest millisecond, so a value computed as day + hour / 24 reads back as that
// exact hour ("14:00:00", never "13:59:59").
TDateTimeParts DecodeDateTime(TDateTime value);

// Current local date and time (millisecond resolution).
TDateTime Now();

// Converts between the wall clock (Unix time in milliseconds) and local TDateTime.
TDateTime UnixMsToLocalDateTime(int64_t unixMs);

// Start of the hour that holds `value`: whole days plus the hour of the day divided by 24.
TDateTime HourStartOf(TDateTime value);

// Database text form "yyyy-mm-dd hh:nn:ss" (24-hour, always "-" and ":").
std::string DateTimeToDbText(TDateTime value);

// Reads a database text: 19 characters give date and time, 10 characters give midnight of the date;
// any other length, a part that is not a number, or a date or time that does not exist give 0.
TDateTime DbTextToDateTime(const std::string& text);

}  // namespace echoplot
