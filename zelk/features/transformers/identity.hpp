// IdentityTransformer: copies one input cell and its mask byte, whatever the
// value (NaN and infinities included). Stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelk {

struct IdentityTransformer {
    size_t input_position = 0;
    size_t output_position = 0;

    void apply(std::span<const double> input_values, std::span<const uint8_t> input_mask,
               std::span<double> output_values, std::span<uint8_t> output_mask) const {
        output_mask[output_position] = input_mask[input_position];
        output_values[output_position] = input_values[input_position];
    }
};

}  // namespace zelk
