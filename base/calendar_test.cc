/*
 * Pins the Gregorian rule with years that tell its divisors apart, and the month lengths with both
 * February cases.
 */
#include "base/calendar.h"

#include <gtest/gtest.h>

namespace zk {
namespace {

TEST(CalendarTest, LeapYearsFollowTheGregorianRule) {
  EXPECT_TRUE(IsLeapYear(2008));
  EXPECT_TRUE(IsLeapYear(2000));
  // 1900 divides by 4 and by 100 but not by 400, so a test by 4 alone would fail here.
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2009));
}

TEST(CalendarTest, DaysInMonth) {
  const int kDays2009[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int month = 1; month <= 12; ++month) EXPECT_EQ(DaysInMonth(2009, month), kDays2009[month - 1]);
  EXPECT_EQ(DaysInMonth(2008, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2008, 0), 0);
  EXPECT_EQ(DaysInMonth(2008, 13), 0);
}

}  // namespace
}  // namespace zk
