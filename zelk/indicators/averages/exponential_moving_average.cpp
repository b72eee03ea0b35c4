/*
 * Builds and advances a bank of exponential moving averages that share one observation count.
 * create() fixes each window's period and alpha. update() blends each new value into every window,
 * and is_ready() applies the warm-up policy.
 */
#include "zelk/indicators/averages/exponential_moving_average.hpp"

#include <limits>

namespace zelk {

std::optional<ExponentialMovingAverage> ExponentialMovingAverage::create(
    std::span<const uint64_t> periods, WarmupPolicy warmup) {
    if (periods.empty() || periods.size() > MAX_WINDOWS) return std::nullopt;
    for (const uint64_t period : periods) {
        // A period of 2^64 - 1 would make period + 1 wrap to 0 and divide by zero.
        if (period == 0 || period == std::numeric_limits<uint64_t>::max()) return std::nullopt;
    }
    ExponentialMovingAverage average(warmup);
    for (const uint64_t period : periods) {
        // The sum is formed in integers, so only the division rounds.
        const double alpha = 2.0 / static_cast<double>(period + 1);
        average.windows_[average.window_count_++] = Window{false, 0.0, period, alpha};
    }
    return average;
}

void ExponentialMovingAverage::update(double x) {
    ++observation_count_;
    for (size_t w = 0; w < window_count_; ++w) {
        Window& window = windows_[w];
        if (window.initialized) {
            window.value = (1.0 - window.alpha) * window.value + window.alpha * x;
        } else {
            window.value = x;
            window.initialized = true;
        }
    }
}

bool ExponentialMovingAverage::is_ready(size_t w) const {
    const Window& window = windows_[w];
    if (!window.initialized) return false;
    if (warmup_ == WarmupPolicy::FirstValue) return observation_count_ >= 1;
    // Under FullWindow, a window with period 10 becomes ready on the tenth update.
    return observation_count_ >= window.period;
}

}  // namespace zelk
