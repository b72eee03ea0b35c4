// AverageTransformer: up to 16 moving averages of one kind (simple or
// exponential) and one warm-up policy over one input position, sharing one
// calculator.
//
// Only refreshes whose input mask byte is 1 are observations. A finite
// observation updates the calculator and recomputes every output; a
// non-finite one turns every output NaN and leaves the calculator alone, so
// the next finite observation resumes as if it had not happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "zelk/indicators/averages/exponential_moving_average.hpp"
#include "zelk/indicators/averages/simple_moving_average.hpp"

namespace zelk {

class AverageTransformer {
public:
    using Calculator = std::variant<SimpleMovingAverage, ExponentialMovingAverage>;

    // REQUIRES: one output position per window of `calculator`, in order.
    AverageTransformer(size_t input_position, std::vector<size_t> output_positions,
                       Calculator calculator);

    void apply(std::span<const double> input_values, std::span<const uint8_t> input_mask,
               std::span<double> output_values, std::span<uint8_t> output_mask);

    size_t input_position() const { return input_position_; }
    const std::vector<size_t>& output_positions() const { return output_positions_; }
    // The current output of each member, NaN before it is ready.
    const std::vector<double>& values() const { return values_; }
    const Calculator& calculator() const { return calculator_; }

private:
    friend struct CheckpointAccess;  // saves and restores this state
    size_t input_position_;
    std::vector<size_t> output_positions_;
    std::vector<double> values_;
    Calculator calculator_;
};

}  // namespace zelk
