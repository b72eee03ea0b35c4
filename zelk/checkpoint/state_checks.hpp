// Value tests shared by the checkpoint loaders when they check a stored
// state against what the code that wrote it can have produced.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace zelk {

// No stream reaches 2^53 events: a larger count is refused, and below it a
// count read as a double, and a sum of whole counts, is exact.
inline constexpr uint64_t CHECKPOINT_COUNT_LIMIT = uint64_t{1} << 53;

// Equal as stored: the same bits, or both NaN (a NaN's payload carries no
// meaning). What a value recomputed from the stored inputs must be.
inline bool same_value(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

// +0.0: what a running sum starts from and is reset to.
inline bool is_plain_zero(double v) { return std::bit_cast<uint64_t>(v) == 0; }

}  // namespace zelk
