// The steps of the decimal-to-double conversion rule, shared by
// ExactDecimal::to_f64 and the direct quotient conversion, so both run the
// very same floating-point operations and give the same bits.
#pragma once

#include <array>
#include <bit>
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

// Correctly rounded, like the plain conversion, but with the one signed
// 64-bit instruction whenever it serves: below 2^63 that is the whole
// conversion.
inline double to_double(uint64_t value) {
    if (static_cast<int64_t>(value) >= 0) return static_cast<double>(static_cast<int64_t>(value));
    return static_cast<double>(value);
}

// The same for wider values (REQUIRES value < 2^126, which every coefficient
// and part of one is). Above 2^63 the value is shifted right until 63 bits
// remain, every dropped bit folded into the last one ("round to odd"): with
// 10 bits to spare below the double's 53, that one rounding is the correct
// rounding of the whole value. The power-of-two scaling back is exact.
inline double to_double(unsigned __int128 value) {
    const auto high = static_cast<uint64_t>(value >> 64);
    const auto low = static_cast<uint64_t>(value);
    if (high == 0) return to_double(low);
    // 2 to 63 bits above the kept 63, so every shift stays within 64 bits.
    const int shift = 65 - std::countl_zero(high);
    const uint64_t top = (low >> shift) | (high << (64 - shift));
    const bool dropped = (low << (64 - shift)) != 0;
    const double scale = std::bit_cast<double>(static_cast<uint64_t>(1023 + shift) << 52);
    return static_cast<double>(static_cast<int64_t>(top | (dropped ? 1 : 0))) * scale;
}

// std::round (half away from zero) of x >= 0, without the library call:
// below 2^52 the fraction x - trunc(x) is exact, and from 2^52 on every
// double is whole. The conversion rounds magnitudes only; the sign comes
// after.
inline double round_half_away(double x) {
    if (!(x < 4503599627370496.0)) return x;
    const double whole = static_cast<double>(static_cast<int64_t>(x));
    return x - whole >= 0.5 ? whole + 1.0 : whole;
}

// The conversion of the magnitude integer + fraction / 10^scale (REQUIRES
// scale <= 28, fraction < 10^scale; at scale 0 it is the integer's): whole
// and fraction parts are converted separately and recombined; the final
// rounding at the value's own scale keeps short decimals such as 100.5 exact
// and 0.1 at the double nearest 0.1. Integer and Fraction are uint64_t or
// unsigned __int128, whichever holds the part.
template <typename Integer, typename Fraction>
inline double split_to_double(Integer integer, Fraction fraction, uint32_t scale) {
    // POW10_F64[s] is the double nearest to 10^s, i.e. double(10^s).
    const double f = to_double(fraction) / POW10_F64[scale];
    if (f == 0.0) return to_double(integer);
    const double v = f + to_double(integer);
    const double q = POW10_F64[scale];
    return round_half_away(v * q) / q;
}

}  // namespace zelk::detail
