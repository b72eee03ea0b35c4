/*
 * Builds and advances simple moving averages over one shared history sized to the largest period.
 * update() adjusts each window's running sum by the value entering it and the value leaving it.
 */
#include "zelk/indicators/averages/simple_moving_average.hpp"

#include <algorithm>

namespace zelk {

std::optional<SimpleMovingAverage> SimpleMovingAverage::create(std::span<const uint64_t> periods,
                                                               WarmupPolicy warmup) {
    if (periods.empty() || periods.size() > MAX_WINDOWS) return std::nullopt;
    uint64_t largest = 0;
    for (const uint64_t period : periods) {
        if (period == 0) return std::nullopt;
        largest = std::max(largest, period);
    }
    auto history = HeapRingBuffer<double>::try_new(static_cast<size_t>(largest));
    if (!history) return std::nullopt;
    SimpleMovingAverage average(std::move(*history), warmup);
    for (const uint64_t period : periods) {
        average.windows_[average.window_count_++] = Window{period, 0.0, 0.0};
    }
    return average;
}

void SimpleMovingAverage::update(double x) {
    const size_t capacity = history_.capacity();
    const std::optional<double> evicted = history_.push_back(x);
    // After the push x is the newest value, at logical index n - 1.
    const size_t n = history_.len();
    for (size_t w = 0; w < window_count_; ++w) {
        Window& window = windows_[w];
        double leaving = 0.0;
        // The window that spans the whole history loses the value push_back evicted. A shorter
        // window loses the value one period before the newest, and during warm-up nothing leaves.
        // For example, with periods {2, 3}, pushing 1, 2, 3 and then 4: window 3 drops the evicted
        // 1, giving sum 9 and average 3; window 2 drops get(0) = 2, giving sum 7 and average 3.5.
        if (evicted && window.period == capacity) {
            leaving = *evicted;
        } else if (window.period < n) {
            leaving = history_.get(n - 1 - window.period);
        }
        window.sum = (x - leaving) + window.sum;
        const uint64_t count = std::min<uint64_t>(window.period, n);
        window.average = window.sum / static_cast<double>(count);
    }
}

bool SimpleMovingAverage::is_ready(size_t w) const {
    if (warmup_ == WarmupPolicy::FirstValue) return !history_.empty();
    return history_.len() >= windows_[w].period;
}

}  // namespace zelk
