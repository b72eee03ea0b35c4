// The steps of the decimal-to-double conversion rule, shared by
// ExactDecimal::to_f64 and the fast quotient conversion, so both run the
// very same floating-point operations and give the same bits.
//
// Every function here is monotone nondecreasing in its argument (for
// nonnegative values), which the fast quotient conversion relies on.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "zelk/order_book/powers_of_ten.hpp"

namespace zelk::detail {

// The double nearest to 10^s for every decimal scale (0 .. 28). For these
// scales this is also exactly what binary powering in doubles (square and
// multiply) produces.
inline constexpr std::array<double, 29> POW10_F64 = [] {
    std::array<double, 29> table{};
    for (size_t s = 0; s < table.size(); ++s) table[s] = static_cast<double>(POW10_U128[s]);
    return table;
}();

// Correctly rounded, like the plain conversion, but with the cheap 64-bit
// instruction sequence when the value allows it.
// Above 64 bits, the top 64 bits are converted with every lower bit folded
// into their last bit ("round to odd"): with 11 bits to spare below the
// double's 53, that one rounding is the correct rounding of the whole value.
// The power-of-two scaling back is exact.
inline double to_double(unsigned __int128 value) {
    const auto high = static_cast<uint64_t>(value >> 64);
    if (high == 0) return static_cast<double>(static_cast<uint64_t>(value));
    const int shift = 64 - std::countl_zero(high);
    const auto top = static_cast<uint64_t>(value >> shift);
    const bool dropped = (value & ((static_cast<unsigned __int128>(1) << shift) - 1)) != 0;
    const double scale = std::bit_cast<double>(static_cast<uint64_t>(1023 + shift) << 52);
    return static_cast<double>(top | (dropped ? 1 : 0)) * scale;
}

// std::round (half away from zero), without the library call: below 2^52 the
// fraction x - trunc(x) is exact, and from 2^52 on every double is whole.
inline double round_half_away(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return x;
    const double whole = static_cast<double>(static_cast<int64_t>(x));
    const double fraction = x - whole;
    double rounded = whole;
    if (fraction >= 0.5) rounded = whole + 1.0;
    if (fraction <= -0.5) rounded = whole - 1.0;
    return std::copysign(rounded, x);
}

// The conversion of the magnitude integer + fraction / 10^scale (REQUIRES
// 0 < scale <= 28, fraction < 10^scale): whole and fraction parts are
// converted separately and recombined; the final rounding at the value's own
// scale keeps short decimals such as 100.5 exact and 0.1 at the double
// nearest 0.1.
inline double split_to_double(unsigned __int128 integer, unsigned __int128 fraction,
                              uint32_t scale) {
    // POW10_F64[s] is the double nearest to 10^s, i.e. double(10^s).
    const double f = to_double(fraction) / POW10_F64[scale];
    if (f == 0.0) return to_double(integer);
    const double v = f + to_double(integer);
    const double q = POW10_F64[scale];
    return round_half_away(v * q) / q;
}

}  // namespace zelk::detail
