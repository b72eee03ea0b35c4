// LaggedFeature: every lag over one input position, sharing one history of
// the input values seen on observed refreshes.
//
// The history holds as many values as the largest lag of the group. An
// observed refresh writes each lag whose history is long enough, then pushes
// the current input value (finite or not); a context refresh writes the
// stored values again and leaves the history alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zelk/ring_buffer.hpp"

namespace zelk {

class LaggedFeature {
public:
    // REQUIRES: `pairs` non-empty, every lag positive; `history_capacity` is
    // the largest lag.
    LaggedFeature(size_t input_position, std::vector<std::pair<uint64_t, size_t>> pairs,
                  size_t history_capacity);

    void apply(std::span<const double> input_values, std::span<const uint8_t> input_mask,
               std::span<double> output_values, std::span<uint8_t> output_mask, bool observed);

    size_t input_position() const { return input_position_; }
    // (lag, output position) per member, in authored order.
    const std::vector<std::pair<uint64_t, size_t>>& pairs() const { return pairs_; }
    const HeapRingBuffer<double>& history() const { return history_; }
    // The current output of each pair; NaN until its lag has history.
    const std::vector<double>& values() const { return values_; }

private:
    friend struct CheckpointAccess;  // saves and restores this state
    size_t input_position_;
    std::vector<std::pair<uint64_t, size_t>> pairs_;
    std::vector<double> values_;
    HeapRingBuffer<double> history_;
};

}  // namespace zelk
