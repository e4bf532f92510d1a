/*
 * Checks a progress gauge's arithmetic and its change notices without any window. The tests rely
 * on a new gauge covering 0 to 100, then move its bounds and progress and look at the clamped
 * value, the truncated percentage, the text of a refused bound and the number of onChange calls.
 */
#include <gtest/gtest.h>

#include <climits>

#include "conversion/gauge.h"

namespace tabrino::conv {
namespace {

struct CasoPercentual {
    int min, max, progresso, esperado;
};

class GaugePercentual : public ::testing::TestWithParam<CasoPercentual> {};

TEST_P(GaugePercentual, TruncatesTowardZeroAndIsZeroForAnEmptyRange) {
    const auto c = GetParam();
    Gauge g;
    // The maximum goes first, while the minimum is still 0, so a case with a negative maximum
    // would throw here.
    g.SetMaxValue(c.max);
    g.SetMinValue(c.min);
    g.SetProgress(c.progresso);
    EXPECT_EQ(g.PercentDone(), c.esperado);
}

// 218 of 223 is 97.7 and must give 97, not 98. The INT_MIN to INT_MAX rows span 4294967295, more
// than a 32-bit int holds.
INSTANTIATE_TEST_SUITE_P(Casos, GaugePercentual,
                         ::testing::Values(CasoPercentual{0, 100, 0, 0}, CasoPercentual{0, 223, 218, 97},
                                           CasoPercentual{0, 223, 223, 100}, CasoPercentual{0, 3, 2, 66},
                                           CasoPercentual{0, 1, 0, 0}, CasoPercentual{5, 5, 5, 0},
                                           CasoPercentual{-10, 10, 0, 50}, CasoPercentual{0, 121, 120, 99},
                                           CasoPercentual{INT_MIN, INT_MAX, INT_MAX, 100},
                                           CasoPercentual{INT_MIN, INT_MAX, 0, 50}));

TEST(Gauge, ProgressIsClampedToTheRangeAndNeverFails) {
    Gauge g;
    g.SetMaxValue(10);
    g.SetProgress(11);
    EXPECT_EQ(g.Progress(), 10);
    g.SetProgress(-1);
    EXPECT_EQ(g.Progress(), 0);
    g.SetProgress(7);
    g.SetMaxValue(5);  // a smaller range pulls the progress with it
    EXPECT_EQ(g.Progress(), 5);
    // Minimum and maximum are now both 5, an empty range, so the percentage is 0 although the
    // progress stands at the maximum.
    g.SetMinValue(5);
    EXPECT_EQ(g.Progress(), 5);
    EXPECT_EQ(g.PercentDone(), 0);
}

TEST(Gauge, AnInvertedRangeFailsWithTheBoundsTheNewValueMustLieIn) {
    Gauge g;  // 0..100
    try {
        g.SetMinValue(101);
        FAIL() << "no failure";
    } catch (const RangeError& e) {
        // The lower limit is the smallest int, since only the current maximum restricts a new
        // minimum.
        EXPECT_STREQ(e.what(), "Value must be between -2147483648 and 100");
    }
    g.SetMinValue(20);
    try {
        g.SetMaxValue(19);
        FAIL() << "no failure";
    } catch (const RangeError& e) {
        EXPECT_STREQ(e.what(), "Value must be between 20 and 2147483647");
    }
    // Nothing changed by the failures; equal bounds are allowed.
    EXPECT_EQ(g.MinValue(), 20);
    EXPECT_EQ(g.MaxValue(), 100);
    g.SetMaxValue(20);
    EXPECT_EQ(g.MaxValue(), 20);
}

TEST(Gauge, RepaintsOnlyWhenTheRangeOrTheWholePercentageChanges) {
    Gauge g;
    int avisos = 0;
    g.onChange = [&] { ++avisos; };
    // The percentage is 0 before and after, so this notice comes from the range alone.
    g.SetMaxValue(1000);  // range
    EXPECT_EQ(avisos, 1);
    for (int i = 1; i <= 9; ++i) g.SetProgress(i);  // 0.1% .. 0.9%: still 0
    EXPECT_EQ(avisos, 1);
    g.SetProgress(10);  // 1%
    EXPECT_EQ(avisos, 2);
    g.SetProgress(10);  // nothing changes
    g.SetMaxValue(1000);
    g.SetMinValue(0);
    EXPECT_EQ(avisos, 2);
    g.SetProgress(5000);  // clamped to 1000: 100%
    EXPECT_EQ(avisos, 3);
    g.SetMinValue(1);  // range changes, percentage stays 100
    EXPECT_EQ(avisos, 4);
    // A refused bound must give no notice.
    EXPECT_THROW(g.SetMinValue(1001), RangeError);
    EXPECT_EQ(avisos, 4);
}

}  // namespace
}  // namespace tabrino::conv
