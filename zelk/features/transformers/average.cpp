/*
 * Turns one input cell into several moving averages that share one calculator, either the simple
 * or the exponential kind. apply() feeds each finite observed value to the calculator and caches
 * every window's output in values_. It writes those cached values to the output positions on every
 * refresh, so an unobserved refresh repeats the last outputs.
 */
#include "zelk/features/transformers/average.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace zelk {

namespace {

// Gives both calculator kinds one accessor name, so the generic lambda in apply() can read window
// w from whichever kind the variant holds.
double current(const SimpleMovingAverage& calculator, size_t w) { return calculator.average(w); }
double current(const ExponentialMovingAverage& calculator, size_t w) {
    return calculator.value(w);
}

}  // namespace

AverageTransformer::AverageTransformer(size_t input_position, std::vector<size_t> output_positions,
                                       Calculator calculator)
    : input_position_(input_position),
      output_positions_(std::move(output_positions)),
      values_(output_positions_.size(), std::numeric_limits<double>::quiet_NaN()),
      calculator_(std::move(calculator)) {}

void AverageTransformer::apply(std::span<const double> input_values,
                               std::span<const uint8_t> input_mask,
                               std::span<double> output_values, std::span<uint8_t> output_mask) {
    const uint8_t observed = input_mask[input_position_];
    if (observed != 0) {
        const double x = input_values[input_position_];
        if (!std::isfinite(x)) {
            // The calculator keeps its state, so the next finite observation
            // resumes as if this one had not happened.
            for (double& value : values_) value = std::numeric_limits<double>::quiet_NaN();
        } else {
            std::visit(
                [&](auto& calculator) {
                    calculator.update(x);
                    for (size_t k = 0; k < values_.size(); ++k) {
                        values_[k] = calculator.is_ready(k)
                                         ? current(calculator, k)
                                         : std::numeric_limits<double>::quiet_NaN();
                    }
                },
                calculator_);
        }
    }
    for (size_t k = 0; k < output_positions_.size(); ++k) {
        output_values[output_positions_[k]] = values_[k];
        // Each output mask byte copies the input byte, so values repeated on an unobserved refresh
        // carry the input's mask.
        output_mask[output_positions_[k]] = observed;
    }
}

}  // namespace zelk
