#include "zelk/features/transformers/lagged.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zelk {

namespace {

[[noreturn]] void broken_invariant(const char* message) {
    std::fprintf(stderr, "zelk: %s\n", message);
    std::abort();
}

}  // namespace

LaggedFeature::LaggedFeature(size_t input_position, std::vector<std::pair<uint64_t, size_t>> pairs,
                             size_t history_capacity)
    : input_position_(input_position),
      pairs_(std::move(pairs)),
      values_(pairs_.size(), std::numeric_limits<double>::quiet_NaN()),
      history_(history_capacity) {
    if (pairs_.empty()) broken_invariant("At least one lag window is required");
    for (const auto& [lag, output] : pairs_) {
        if (lag == 0) broken_invariant("Lag windows must be positive");
        // A lag beyond the history could never be served.
        if (lag > history_capacity) broken_invariant("Lag window exceeds the history capacity");
    }
}

void LaggedFeature::apply(std::span<const double> input_values,
                          std::span<const uint8_t> /*input_mask*/,
                          std::span<double> output_values, std::span<uint8_t> output_mask,
                          bool observed) {
    if (!observed) {
        // A context update is not an accepted event: the history stays, and
        // the outputs repeat what the last accepted event produced.
        for (size_t k = 0; k < pairs_.size(); ++k) output_values[pairs_[k].second] = values_[k];
        return;
    }
    const size_t n = history_.len();
    for (size_t k = 0; k < pairs_.size(); ++k) {
        const auto [lag, output] = pairs_[k];
        output_mask[output] = 1;
        // A lag longer than the history leaves the cell as the caller set it.
        if (lag > n) continue;
        values_[k] = history_.get(n - lag);
        output_values[output] = values_[k];
    }
    // Every accepted event advances the history, whatever the input holds.
    history_.push_back(input_values[input_position_]);
}

}  // namespace zelk
