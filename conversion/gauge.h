#pragma once
// The progress model behind a pie gauge: minimum, maximum, progress.

#include <functional>
#include <stdexcept>

namespace tabrino::conv {

// "Value must be between %d and %d": a range that would put the minimum
// above the maximum.
class RangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Gauge {
public:
    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    int Progress() const { return progress_; }

    // Throws RangeError "Value must be between -2147483648 and <max>" when
    // above the maximum; nothing changes then.
    void SetMinValue(int v);
    // Throws RangeError "Value must be between <min> and 2147483647" when
    // below the minimum; nothing changes then.
    void SetMaxValue(int v);
    // Stores the value clamped to [minimum, maximum]; never fails.
    void SetProgress(int v);
    // (progress - min) * 100 / (max - min), truncated; 0 when max == min.
    int PercentDone() const;

    // Called when the range or the whole-number percentage changes (a view
    // repaints at once); not called for a step that leaves both unchanged.
    std::function<void()> onChange;

private:
    void changed(int oldPercent, bool rangeChanged);
    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
};

}  // namespace tabrino::conv
