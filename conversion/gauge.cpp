#include "gauge.h"

#include <climits>
#include <cstdint>
#include <string>

namespace tabrino::conv {

namespace {

[[noreturn]] void foraDaFaixa(long long menor, long long maior) {
    throw RangeError("Value must be between " + std::to_string(menor) + " and " + std::to_string(maior));
}

}  // namespace

// The message names the bounds the new value itself must lie in: a minimum
// may go from INT_MIN up to the maximum, a maximum from the minimum up to
// INT_MAX. Equal bounds are allowed.
void Gauge::SetMinValue(int v) {
    if (v == min_) return;
    if (v > max_) foraDaFaixa(INT_MIN, max_);
    const int antes = PercentDone();
    min_ = v;
    if (progress_ < min_) progress_ = min_;
    changed(antes, true);
}

void Gauge::SetMaxValue(int v) {
    if (v == max_) return;
    if (v < min_) foraDaFaixa(min_, INT_MAX);
    const int antes = PercentDone();
    max_ = v;
    if (progress_ > max_) progress_ = max_;
    changed(antes, true);
}

void Gauge::SetProgress(int v) {
    if (v < min_) v = min_;
    if (v > max_) v = max_;
    if (v == progress_) return;
    const int antes = PercentDone();
    progress_ = v;
    changed(antes, false);
}

int Gauge::PercentDone() const {
    const std::int64_t faixa = static_cast<std::int64_t>(max_) - min_;
    if (faixa == 0) return 0;
    const std::int64_t feito = static_cast<std::int64_t>(progress_) - min_;
    return static_cast<int>(feito * 100 / faixa);
}

void Gauge::changed(int oldPercent, bool rangeChanged) {
    if ((rangeChanged || PercentDone() != oldPercent) && onChange) onChange();
}

}  // namespace tabrino::conv
