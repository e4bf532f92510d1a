// The calendar and the day counts at their boundaries: the first and last
// days of the years 1 to 9999, the days around 1899-12-30, leap days (1900
// has none, 2000 has one), negative counts with times, and times that round
// up to midnight on both sides of zero.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dataaccess/common/calendar.h"

namespace calendar = tabrino::da::calendar;

namespace {

constexpr std::int64_t kMs = calendar::kMsPerDay;
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kTicks = 864'000'000;  // Firebird's units of a day

std::vector<int> partsOf(const calendar::Date& d) { return {d.year, d.month, d.day}; }

TEST(Calendar, DayNumbersOfTheBoundaryDates) {
    struct Case {
        int year, month, day;
        std::int64_t dayNumber;
    };
    const Case cases[] = {
        {1, 1, 1, -693593},   {1, 12, 31, -693229}, {1899, 12, 29, -1},   {1899, 12, 30, 0},       {1899, 12, 31, 1},
        {1900, 1, 1, 2},      {1900, 2, 28, 60},    {1900, 3, 1, 61},     {1970, 1, 1, 25569},     {2000, 2, 28, 36584},
        {2000, 2, 29, 36585}, {2000, 3, 1, 36586},  {2024, 2, 29, 45351}, {9999, 12, 31, 2958465},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        EXPECT_EQ(calendar::dayNumber(c.year, static_cast<unsigned>(c.month), static_cast<unsigned>(c.day)),
                  c.dayNumber);
        EXPECT_EQ(partsOf(calendar::dateOf(c.dayNumber)), (std::vector<int>{c.year, c.month, c.day}));
    }
    EXPECT_EQ(calendar::dayNumber(1, 1, 1), calendar::kFirstDay);
    EXPECT_EQ(calendar::dayNumber(10000, 1, 1), calendar::kEndDay);
}

// Every day of the years 1 to 9999, one after the other: each is a valid
// date, the day after the one before, and reads back as its number.
TEST(Calendar, EveryDayFollowsTheDayBefore) {
    calendar::Date before = calendar::dateOf(calendar::kFirstDay - 1);
    EXPECT_EQ(partsOf(before), (std::vector<int>{0, 12, 31}));
    for (std::int64_t n = calendar::kFirstDay; n < calendar::kEndDay; ++n) {
        const calendar::Date d = calendar::dateOf(n);
        const bool nextInMonth = d.year == before.year && d.month == before.month && d.day == before.day + 1;
        const bool firstOfNextMonth = d.day == 1 && ((d.year == before.year && d.month == before.month + 1) ||
                                                     (d.year == before.year + 1 && d.month == 1 && before.month == 12));
        ASSERT_TRUE(nextInMonth ||
                    (firstOfNextMonth && !calendar::validDate(before.year, before.month, before.day + 1)))
            << n;
        ASSERT_TRUE(calendar::validDate(d.year, d.month, d.day)) << n;
        ASSERT_EQ(calendar::dayNumber(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day)), n);
        before = d;
    }
    EXPECT_EQ(partsOf(before), (std::vector<int>{9999, 12, 31}));
}

TEST(Calendar, ValidDatesAndLeapYears) {
    EXPECT_FALSE(calendar::validDate(1900, 2, 29));
    EXPECT_TRUE(calendar::validDate(2000, 2, 29));
    EXPECT_FALSE(calendar::validDate(2023, 4, 31));
    EXPECT_FALSE(calendar::validDate(0, 1, 1));
    EXPECT_FALSE(calendar::validDate(10000, 1, 1));
    const struct {
        int year, month, day;
        bool valid;
    } cases[] = {
        {1, 1, 1, true},     {9999, 12, 31, true}, {1600, 2, 29, true},   {2100, 2, 29, false},
        {2024, 2, 29, true}, {2023, 2, 29, false}, {2023, 2, 28, true},   {2023, 1, 0, false},
        {2023, 0, 1, false}, {2023, 13, 1, false}, {2023, 12, 32, false}, {-1, 1, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calendar::validDate(c.year, c.month, c.day), c.valid) << c.year << "-" << c.month << "-" << c.day;
    for (auto [year, leap] : {std::pair{1900, false},
                              {2000, true},
                              {1600, true},
                              {2100, false},
                              {2024, true},
                              {2023, false},
                              {4, true},
                              {1, false}})
        EXPECT_EQ(calendar::isLeapYear(year), leap) << year;
}

// Before 1899-12-30 the day is the whole part and the time counts away from
// zero; a time that rounds up to 24:00 is the next calendar day's midnight,
// on either side of zero.
TEST(DayCount, SplitsIntoDayAndTimeOfDay) {
    struct Case {
        double days;
        std::int64_t unitsPerDay;
        std::int64_t day, time;
    };
    const Case cases[] = {
        {0, kMs, 0, 0},
        {1.5, kMs, 1, 12 * kHour},
        {-1.25, kMs, -1, 6 * kHour},  // 1899-12-29 06:00
        {-0.25, kMs, 0, 6 * kHour},   // 1899-12-30 06:00: the day of -0.25 is 0
        {-1.5, kMs, -1, 12 * kHour},
        {-2.0, kMs, -2, 0},
        {44999.9999999999, kMs, 45000, 0},
        {-1.9999999999, kMs, 0, 0},  // 1899-12-29 23:59:59.99999 -> 1899-12-30 00:00
        {-0.9999999999, kMs, 1, 0},  // 1899-12-30 23:59:59.99999 -> 1899-12-31 00:00
        {-1.0 - 0.4 / kMs, kMs, -1, 0},
        {-1.0 - 0.6 / kMs, kMs, -1, 1},
        {-693593.5, kMs, -693593, 12 * kHour},
        {2958465.999999997, kMs, 2958466, 0},  // past 9999-12-31: the caller's range check
        {2958465 + 86'399'999.0 / kMs, kMs, 2958465, 86'399'999},
        {-1.25, kTicks, -1, kTicks / 4},
        {-1.999999999, kMs, 0, 0},               // 0.0864 ms before midnight
        {-1.999999999, kTicks, -1, kTicks - 1},  // 0.864 ticks before midnight: the last tick
        {-1.9999999999, kTicks, 0, 0},
    };
    for (const Case& c : cases) {
        const auto [day, time] = calendar::splitDayCount(c.days, c.unitsPerDay);
        EXPECT_EQ(day, c.day) << c.days << " in " << c.unitsPerDay;
        EXPECT_EQ(time, c.time) << c.days << " in " << c.unitsPerDay;
    }
}

TEST(DayCount, JoinsDayAndTimeOfDay) {
    struct Case {
        std::int64_t day, time, unitsPerDay;
        double days;
    };
    const Case cases[] = {
        {0, 0, kMs, 0.0},
        {0, 6 * kHour, kMs, 0.25},
        {-1, 6 * kHour, kMs, -1.25},
        {-1, 0, kMs, -1.0},
        {1, 12 * kHour, kMs, 1.5},
        {-693593, 0, kMs, -693593.0},
        {-693593, kMs - 1, kMs, -693593.0 - (kMs - 1.0) / kMs},
        {-1, kMs - 1, kMs, -1.0 - (kMs - 1.0) / kMs},  // 1899-12-29 23:59:59.999
        {2958465, 0, kMs, 2958465.0},
        {-1, kTicks / 4, kTicks, -1.25},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(calendar::joinDayCount(c.day, c.time, c.unitsPerDay), c.days)
            << c.day << " + " << c.time << " in " << c.unitsPerDay;
}

TEST(DayCount, SplitAndJoinRoundTrip) {
    for (double days : {-693593.999, -693593.5, -1.75, -1.0, 0.0, 0.001, 1.0 / 3, 36585.123, 2958465.999}) {
        const auto [day, ms] = calendar::splitDayCount(days, kMs);
        EXPECT_NEAR(calendar::joinDayCount(day, ms, kMs), days, 0.5 / kMs) << days;
    }
    // Between -1 and 0 the day is 1899-12-30, as between 0 and 1: -0.5 is
    // the same moment as 0.5 and comes back as 0.5.
    const auto [day, ms] = calendar::splitDayCount(-0.5, kMs);
    EXPECT_EQ(calendar::joinDayCount(day, ms, kMs), 0.5);
}

TEST(DayCount, MomentsOfTheBoundaryDays) {
    struct Case {
        std::int64_t day, ms;
        std::vector<int> moment;
    };
    const Case cases[] = {
        {0, 0, {1899, 12, 30, 0, 0, 0, 0}},
        {-1, 6 * kHour, {1899, 12, 29, 6, 0, 0, 0}},
        {1, kMs - 1, {1899, 12, 31, 23, 59, 59, 999}},
        {60, 0, {1900, 2, 28, 0, 0, 0, 0}},
        {61, 0, {1900, 3, 1, 0, 0, 0, 0}},
        {36585, 12 * kHour + 34 * 60'000 + 56'789, {2000, 2, 29, 12, 34, 56, 789}},
        {-693593, 0, {1, 1, 1, 0, 0, 0, 0}},
        {2958465, kMs - 1, {9999, 12, 31, 23, 59, 59, 999}},
    };
    for (const Case& c : cases) {
        const calendar::Moment m = calendar::momentOf(c.day, c.ms);
        EXPECT_EQ((std::vector<int>{m.year, m.month, m.day, m.hour, m.minute, m.second, m.millisecond}), c.moment)
            << c.day << " + " << c.ms << " ms";
    }
}

}  // namespace
