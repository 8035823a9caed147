/*
 * Checks conversion between TDateTime day counts and the database text form YYYY-MM-DD hh:mm:ss:
 * rejection of malformed or impossible dates, the zero point, and exact hour boundaries. Text that
 * cannot be read gives 0.0, which is also the value of the zero day, so only the table says
 * whether a row was meant to be valid.
 */
#include "Common/Common.DateTime.h"

#include <gtest/gtest.h>

namespace echoplot {
namespace {

struct TextCase {
  const char* name;
  const char* text;
  bool valid;
  TDateTimeParts parts;
};

TEST(DateTimeText, ReadsOnlyWellFormedDates) {
  const TextCase cases[] = {
      {"full date and time", "2024-03-05 14:07:09", true, {2024, 3, 5, 14, 7, 9, 0}},
      {"ten characters give midnight", "2024-03-05", true, {2024, 3, 5, 0, 0, 0, 0}},
      {"eight characters are not a date", "2024-3-5", false, {}},
      {"month 13 does not exist", "2024-13-05 00:00:00", false, {}},
      {"hour 25 does not exist", "2024-03-05 25:00:00", false, {}},
      {"29 February of a non-leap year", "2023-02-29 00:00:00", false, {}},
      {"29 February of a leap year", "2024-02-29 23:59:59", true, {2024, 2, 29, 23, 59, 59, 0}},
      {"letters in a number", "2024-0a-05 00:00:00", false, {}},
      {"empty text", "", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TDateTime v = DbTextToDateTime(c.text);
    if (!c.valid) {
      // An unreadable text yields 0.0, the same value as midnight of 1899-12-30, so the result
      // alone cannot tell the two apart.
      EXPECT_EQ(v, 0.0);
      continue;
    }
    const auto p = DecodeDateTime(v);
    EXPECT_EQ(p.Year, c.parts.Year);
    EXPECT_EQ(p.Month, c.parts.Month);
    EXPECT_EQ(p.Day, c.parts.Day);
    EXPECT_EQ(p.Hour, c.parts.Hour);
    EXPECT_EQ(p.Minute, c.parts.Minute);
    EXPECT_EQ(p.Second, c.parts.Second);
    // Only a prefix as long as the input is compared, so a ten-character date is matched against
    // the date part of the full text written back.
    EXPECT_EQ(DateTimeToDbText(v).substr(0, std::string(c.text).size()), c.text);
  }
}

TEST(DateTimeText, ZeroIsTheEpochDay) {
  EXPECT_EQ(DateTimeToDbText(0), "1899-12-30 00:00:00");
  EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  // 1 January 1900 is two days after 30 December 1899, so a whole day adds exactly 1.0 to the
  // value.
  EXPECT_EQ(EncodeDateTime(1900, 1, 1), 2.0);
}

TEST(DateTimeText, EveryHourStartReadsBackAsTheSameHour) {
  const TDateTime day = EncodeDateTime(2024, 3, 5);
  for (int hour = 0; hour < 24; ++hour) {
    const TDateTime start = day + hour / 24.0;  // computed as the hourly statistics compute it
    char expected[32];
    std::snprintf(expected, sizeof expected, "2024-03-05 %02d:00:00", hour);
    EXPECT_EQ(DateTimeToDbText(start), expected);
    // A time 59 minutes into the hour (59/1440 of a day) must come back to that hour's start, even
    // though hour/24.0 is not exact in floating point.
    EXPECT_EQ(DateTimeToDbText(HourStartOf(start + 59.0 / 1440)), expected);
    EXPECT_EQ(DbTextToDateTime(expected), EncodeDateTime(2024, 3, 5, hour));
  }
}

}  // namespace
}  // namespace echoplot
