// StandardScaleTransformer: (x - mean) * inverse_scale on one cell, with the
// reciprocal of the scale computed once. Stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelk {

struct StandardScaleTransformer {
    size_t input_position = 0;
    size_t output_position = 0;
    double mean = 0.0;
    double inverse_scale = 1.0;

    void apply(std::span<const double> input_values, std::span<const uint8_t> input_mask,
               std::span<double> output_values, std::span<uint8_t> output_mask) const {
        output_mask[output_position] = input_mask[input_position];
        output_values[output_position] = (input_values[input_position] - mean) * inverse_scale;
    }
};

}  // namespace zelk
