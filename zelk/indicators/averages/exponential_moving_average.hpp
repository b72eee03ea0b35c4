// ExponentialMovingAverage: up to 16 exponential moving averages with
// alpha = 2 / (period + 1), sharing one observation count.
//
// The first observation of a window sets its value; later ones blend with
// (1 - alpha) * value + alpha * x. update() allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zelk/types.hpp"

namespace zelk {

class ExponentialMovingAverage {
public:
    static constexpr size_t MAX_WINDOWS = 16;

    struct Window {
        bool initialized = false;
        double value = 0.0;
        uint64_t period = 0;
        double alpha = 0.0;
    };

    // One window per period, in order. nullopt when `periods` is empty or
    // longer than 16, or a period is 0 or 2^64 - 1 (period + 1 must form).
    static std::optional<ExponentialMovingAverage> create(std::span<const uint64_t> periods,
                                                          WarmupPolicy warmup);

    // Adds one observation to every window.
    void update(double x);

    size_t window_count() const { return window_count_; }
    const Window& window(size_t w) const { return windows_[w]; }
    // Initialized, and FirstValue: count >= 1; FullWindow: count >= period.
    bool is_ready(size_t w) const;
    double value(size_t w) const { return windows_[w].value; }
    uint64_t observation_count() const { return observation_count_; }
    WarmupPolicy warmup() const { return warmup_; }

private:
    friend struct CheckpointAccess;  // saves and restores this state
    explicit ExponentialMovingAverage(WarmupPolicy warmup) : warmup_(warmup) {}

    std::array<Window, MAX_WINDOWS> windows_{};
    size_t window_count_ = 0;
    uint64_t observation_count_ = 0;
    WarmupPolicy warmup_;
};

}  // namespace zelk
