// SimpleMovingAverage: up to 16 simple moving averages over the last `period`
// observations, sharing one history as long as the largest period.
//
// Each window keeps a running sum (never recomputed, so rounding accumulates
// as in any incremental mean) and its current average; during warm-up the
// average is the mean of the values seen so far. update() allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zelk/ring_buffer.hpp"
#include "zelk/types.hpp"

namespace zelk {

class SimpleMovingAverage {
public:
    static constexpr size_t MAX_WINDOWS = 16;

    struct Window {
        uint64_t period = 0;
        double sum = 0.0;
        double average = 0.0;
    };

    // One window per period, in order; the history holds the largest period.
    // nullopt when `periods` is empty or longer than 16, a period is 0, or
    // the history cannot be allocated.
    static std::optional<SimpleMovingAverage> create(std::span<const uint64_t> periods,
                                                     WarmupPolicy warmup);

    // Adds one observation to every window.
    void update(double x);

    size_t window_count() const { return window_count_; }
    const Window& window(size_t w) const { return windows_[w]; }
    // FirstValue: at least one value seen; FullWindow: at least `period`.
    bool is_ready(size_t w) const;
    double average(size_t w) const { return windows_[w].average; }
    const HeapRingBuffer<double>& history() const { return history_; }
    WarmupPolicy warmup() const { return warmup_; }

private:
    friend struct CheckpointAccess;  // saves and restores this state
    SimpleMovingAverage(HeapRingBuffer<double> history, WarmupPolicy warmup)
        : history_(std::move(history)), warmup_(warmup) {}

    HeapRingBuffer<double> history_;
    std::array<Window, MAX_WINDOWS> windows_{};
    size_t window_count_ = 0;
    WarmupPolicy warmup_;
};

}  // namespace zelk
