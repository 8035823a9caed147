/*
 * Converts between calendar parts and the day-count double, and between that double and Unix time
 * or the database's text form. Encoding checks the parts, turns the date into a day count with the
 * civil-date algorithm moved to the 1899-12-30 epoch, and adds the time as a fraction of a day.
 * Decoding reverses this, rounding to the millisecond. The text and hour helpers go through
 * DecodeDateTime and EncodeDateTime, so invalid input ends as 0.
 */
#include "Common/Common.DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace echoplot {
namespace {

// Days from 1970-01-01 to the given civil date (H. Hinnant's algorithm, proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March so that the leap day falls at its end. Traced for 1970-01-01:
  // doe is 135080, era 4 adds 584388, and the sum less 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30 is day 0 of TDateTime and day -25569 of the Unix epoch.
constexpr int64_t kEpochOffsetDays = 25569;

// Reads digits at fixed positions only; the caller checks the text's length first, so the range
// stays inside the text.
bool ReadNumber(const std::string& text, size_t pos, size_t len, int& out) {
  int value = 0;
  for (size_t i = pos; i < pos + len; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // 1900 is no leap year; 2000 is.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = kDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
  return day <= last;
}

bool IsValidTime(int hour, int minute, int second, int millisecond) {
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         millisecond >= 0 && millisecond < 1000;
}

bool TryEncodeDateTime(const TDateTimeParts& p, TDateTime& out) {
  if (!IsValidDate(p.Year, p.Month, p.Day) || !IsValidTime(p.Hour, p.Minute, p.Second, p.Millisecond))
    return false;
  // For example, 2024-01-01 12:00 gives 19723 + 25569 = 45292 days plus 0.5, which is 45292.5.
  // 1899-12-29 06:00 gives -1 - 0.25 = -1.25.
  const int64_t days = DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) +
                       kEpochOffsetDays;
  const double ms = ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond;
  // Before 1899-12-30 the fraction counts away from zero, as the original double format does.
  out = days >= 0 ? static_cast<double>(days) + ms / kMsPerDay : static_cast<double>(days) - ms / kMsPerDay;
  return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  TDateTime out = 0;
  return TryEncodeDateTime({year, month, day, hour, minute, second, millisecond}, out) ? out : 0;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  TDateTimeParts p;
  // trunc and fabs split a negative value the way it was built, so -1.25 reads as day -1 at 06:00.
  double days = std::trunc(value);
  double frac = std::fabs(value - days);
  int64_t ms = std::llround(frac * kMsPerDay);
  // A fraction within half a millisecond of 1, such as 0.9999999999, rounds to 86400000 and
  // becomes 00:00 of the next day, or of the previous day for negative values.
  if (ms >= static_cast<int64_t>(kMsPerDay)) {  // rounding reached the next day
    ms -= static_cast<int64_t>(kMsPerDay);
    days += value >= 0 ? 1 : -1;
  }
  CivilFromDays(static_cast<int64_t>(days) - kEpochOffsetDays, p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.Second = static_cast<int>(ms % 60);
  ms /= 60;
  p.Minute = static_cast<int>(ms % 60);
  p.Hour = static_cast<int>(ms / 60);
  return p;
}

TDateTime UnixMsToLocalDateTime(int64_t unixMs) {
  const std::time_t secs = static_cast<std::time_t>(unixMs / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // A leap second (tm_sec 60) would fail IsValidTime and turn the whole value into 0, so it is
  // clamped to 59.
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec < 60 ? tm.tm_sec : 59, static_cast<int>(unixMs % 1000));
}

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return UnixMsToLocalDateTime(ms);
}

TDateTime HourStartOf(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  // Minutes, seconds and milliseconds are dropped, so 14:24 of a day becomes day + 14/24.
  return EncodeDateTime(p.Year, p.Month, p.Day, p.Hour);
}

std::string DateTimeToDbText(TDateTime value) {
  // Milliseconds are dropped, not rounded.
  const TDateTimeParts p = DecodeDateTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                p.Second);
  return buf;
}

TDateTime DbTextToDateTime(const std::string& text) {
  TDateTimeParts p;
  // For example, "2024-01-01" gives 45292.0, midnight of that date. "2024-02-30" has the right
  // length but fails TryEncodeDateTime and gives 0.
  if (text.size() != 19 && text.size() != 10) return 0;
  if (!ReadNumber(text, 0, 4, p.Year) || !ReadNumber(text, 5, 2, p.Month) || !ReadNumber(text, 8, 2, p.Day))
    return 0;
  if (text.size() == 19) {
    if (!ReadNumber(text, 11, 2, p.Hour) || !ReadNumber(text, 14, 2, p.Minute) ||
        !ReadNumber(text, 17, 2, p.Second))
      return 0;
  } else {
    p.Hour = p.Minute = p.Second = 0;
  }
  p.Millisecond = 0;
  TDateTime out = 0;
  return TryEncodeDateTime(p, out) ? out : 0;
}

}  // namespace echoplot
