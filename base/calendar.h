// The Gregorian calendar, for the dates people type and the dates a run
// shows.
#ifndef ZK_BASE_CALENDAR_H_
#define ZK_BASE_CALENDAR_H_

namespace zk {

// Divisible by 400, or by 4 and not by 100.
constexpr bool IsLeapYear(int year) {
  return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

// The number of days of month 1 to 12 of a year; 0 for any other month.
constexpr int DaysInMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace zk

#endif  // ZK_BASE_CALENDAR_H_
