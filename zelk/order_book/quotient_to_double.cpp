#include "zelk/order_book/quotient_to_double.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "zelk/order_book/decimal_to_double.hpp"
#include "zelk/order_book/powers_of_ten.hpp"
#include "zelk/order_book/wide_uint.hpp"

// What the decimal division keeps, for magnitudes a at scale sa and b > 0 at
// scale sb, u = sa - sb >= 0, value V = a / b / 10^u:
//
// checked_div returns the coefficient C_t = round-half-even(V * 10^t) at the
// largest scale t <= 28 whose C_t fits 96 bits (C_t grows with t, and its
// starting scale is never below that one). If V * 10^t is an integer, the
// quotient is exact and its trailing zeros are stripped while the scale stays
// at least u. Its short cases (a quotient exact within three digits of u)
// give that same result. to_f64 then splits C at scale t into
// I = C div 10^t and F = C mod 10^t.
//
// The direct path: with z = floor(a / b) and r = a mod b (one hardware
// division; z < 2^64 is required), V * 10^t = (z + r / b) * 10^k for
// k = t - u, so
//     floor(V * 10^t) = z * 10^k + floor(r * 10^k / b),
// and, with z = zi * 10^u + zf, I = zi and F = zf * 10^k + the fraction
// digits (plus one unit of rounding, carried into I when F reaches 10^t).
// floor(r * 10^k / b) takes one hardware division per 19 digits: for
// r < b and j <= 19, r * 10^j < b * 2^64, so each quotient fits 64 bits and
// its remainder is again below b. No estimate is involved: C, I and F are
// the decimal division's own integers, and the conversion runs on them with
// the very floating-point steps to_f64 runs.
//
// The scale: z * 10^k <= C <= (z + 1) * 10^k, so t is u + k with k the
// largest value <= 28 - u with z * 10^k <= 2^96 - 1, unless the rounded
// quotient itself passes 2^96 - 1 there (then t is one lower, and the
// decimal division decides). For z with n digits, z * 10^(29 - n) < 10^29,
// so k is 29 - n or 28 - n, told apart by one comparison with a table;
// k >= 28 - n >= 8 for z < 2^64. For z = 0, C <= 10^k and k = 28 - u.

namespace zelk {

namespace {

using detail::POW10_U128;
using detail::POW10_U64;

constexpr uint32_t MAX_SCALE = ExactDecimal::MAX_SCALE;
constexpr u128 MAX_COEFFICIENT = ExactDecimal::MAX_COEFFICIENT;

// Marks a quotient the direct path leaves to the decimal division; every
// double the conversion gives is finite.
constexpr double UNDECIDED = std::numeric_limits<double>::quiet_NaN();

// For z of n digits (1 <= n <= 20), the largest z with z * 10^(29 - n)
// within the coefficient's range, capped at 2^64 - 1.
constexpr std::array<uint64_t, 21> FIT_LIMIT = [] {
    std::array<uint64_t, 21> table{};
    for (uint32_t n = 1; n <= 20; ++n) {
        const u128 limit = MAX_COEFFICIENT / POW10_U128[29 - n];
        table[n] = limit > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(limit);
    }
    return table;
}();

// Number of decimal digits of x > 0.
uint32_t digit_count(uint64_t x) {
    // bit length * log10(2), rounded down, is the digit count or one less.
    const uint32_t t = static_cast<uint32_t>(std::bit_width(x)) * 1233 >> 12;
    return t + (x >= POW10_U64[t] ? 1 : 0);
}

// x * 10^k in two 64-bit products. REQUIRES the result below 2^128.
u128 times_pow10(uint64_t x, uint32_t k) {
    const u128 p = POW10_U128[k];
    const u128 low = u128{x} * static_cast<uint64_t>(p);
    return low + (u128{x * static_cast<uint64_t>(p >> 64)} << 64);
}

// Removes the trailing decimal zeros of x > 0; returns how many went.
uint32_t strip_zeros(uint64_t& x) {
    // At most 19 zeros, so each step size is taken at most once; and no more
    // than the trailing binary zeros (each decimal zero is also one), which
    // skips the tests a short quotient's digits cannot pass.
    auto room = static_cast<uint32_t>(std::countr_zero(x));
    uint32_t zeros = 0;
    for (const uint32_t step : {16u, 8u, 4u, 2u, 1u}) {
        if (room >= step && x % POW10_U64[step] == 0) {
            x /= POW10_U64[step];
            zeros += step;
            room -= step;
        }
    }
    return zeros;
}

// floor(r * 10^k / b) = high * 10^low_digits + low, with the remainder:
// up to 19 digits in one division, otherwise the first k - 19 digits, then
// 19 more. Short exact fractions (a half, a quarter, a third of 3) end in
// the first division, which leaves zeros for the rest. REQUIRES r < b,
// k <= 38.
struct FractionDigits {
    uint64_t high;
    uint64_t low;
    uint32_t low_digits;  // 0 or 19
    uint64_t remainder;
};
FractionDigits fraction_digits(uint64_t r, uint64_t b, uint32_t k) {
    FractionDigits out{};
    out.low_digits = k > 19 ? 19 : 0;
    const u128 scaled = u128{r} * POW10_U64[k - out.low_digits];
    out.high = detail::divide_128_by_64(static_cast<uint64_t>(scaled >> 64),
                                        static_cast<uint64_t>(scaled), b, out.remainder);
    if (out.low_digits != 0 && out.remainder != 0) {
        const u128 rest = u128{out.remainder} * POW10_U64[19];
        out.low = detail::divide_128_by_64(static_cast<uint64_t>(rest >> 64),
                                           static_cast<uint64_t>(rest), b, out.remainder);
    }
    return out;
}

// The fraction digits rounded half to even. The floor quotient's last digit
// is the fraction's own unless there are none (k = 0), when it is z's.
u128 rounded(const FractionDigits& digits, uint64_t b, uint64_t z, uint32_t k) {
    const uint64_t last = k == 0 ? z : (digits.low_digits != 0 ? digits.low : digits.high);
    const uint64_t rest = b - digits.remainder;
    const bool up = digits.remainder > rest || (digits.remainder == rest && (last & 1) != 0);
    return u128{digits.high} * POW10_U64[digits.low_digits] + digits.low + (up ? 1 : 0);
}

// to_f64 of an exact quotient whose coefficient at scale u + k is
// integer * 10^(u + k) + fraction * 10^k + the fraction digits (not all
// zero), with the trailing zeros stripped down to scale u. REQUIRES that
// coefficient within range, fraction < 10^u, digits.remainder == 0.
double exact(uint64_t integer, uint64_t fraction, FractionDigits digits, uint32_t u,
             uint32_t k) {
    // The digits are below 10^k and not all zero, so the run of trailing
    // zeros ends inside them.
    uint32_t zeros;
    u128 tail;
    if (digits.low_digits != 0 && digits.low == 0) {
        zeros = digits.low_digits + strip_zeros(digits.high);
        tail = digits.high;
    } else if (digits.low_digits != 0) {
        zeros = strip_zeros(digits.low);
        tail = u128{digits.high} * POW10_U64[digits.low_digits - zeros] + digits.low;
    } else {
        zeros = strip_zeros(digits.high);
        tail = digits.high;
    }
    return detail::split_to_double(integer, times_pow10(fraction, k - zeros) + tail,
                                   u + k - zeros);
}

// to_f64 of a.checked_div(b) for magnitudes a at scale sa and b at sb, or
// UNDECIDED outside the direct path. REQUIRES b > 0.
double magnitude_quotient(u128 a, uint32_t sa, uint64_t b, uint32_t sb) {
    if (sa < sb) return UNDECIDED;
    const uint32_t u = sa - sb;
    uint64_t z;
    uint64_t r;
    const auto a_high = static_cast<uint64_t>(a >> 64);
    const auto a_low = static_cast<uint64_t>(a);
    if (a_high == 0 && a_low < b) {
        z = 0;
        r = a_low;
    } else if (a_high < b) {
        z = detail::divide_128_by_64(a_high, a_low, b, r);
    } else {
        return UNDECIDED;
    }
    // I and the leading fraction digits from z.
    uint64_t z_fraction = z;
    uint64_t z_integer = 0;
    if (u < POW10_U64.size()) z_integer = detail::divide_by_pow10(z, u, z_fraction);
    // Exact at scale u: the coefficient is z itself.
    if (r == 0) return detail::split_to_double(z_integer, z_fraction, u);
    // Exact within three more digits (a halved price, sizes in halves): at
    // scale u + 3 the coefficient is below 2^74 and fits, so the division,
    // from whichever larger scale it starts, strips it to the shortest scale
    // of at least u.
    if (u + 3 <= MAX_SCALE) {
        const u128 scaled = u128{r} * 1000;
        uint64_t rest;
        uint64_t digits = detail::divide_128_by_64(static_cast<uint64_t>(scaled >> 64),
                                                   static_cast<uint64_t>(scaled), b, rest);
        if (rest == 0) {
            // digits * b = r * 1000 > 0, so the loop ends.
            uint32_t s = u + 3;
            while (digits % 10 == 0) {
                digits /= 10;
                --s;
            }
            return detail::split_to_double(z_integer, times_pow10(z_fraction, s - u) + digits,
                                           s);
        }
    }

    uint32_t k = MAX_SCALE - u;
    // The digits can carry the coefficient past the range only at k = 29 - n
    // with z = FIT_LIMIT[n] exactly: for a smaller z, (z + 1) * 10^k <=
    // FIT_LIMIT[n] * 10^k is within it; at k = 28 - n, (z + 1) * 10^k <=
    // 10^28; at a lower k, (z + 1) * 10^k <= z * 10^(k + 1).
    bool at_limit = false;
    if (z != 0) {
        const uint32_t n = digit_count(z);
        const uint32_t fits = 29 - n - (z > FIT_LIMIT[n] ? 1 : 0);
        at_limit = k >= fits && z == FIT_LIMIT[n];
        k = std::min(k, fits);
    }
    const FractionDigits digits = fraction_digits(r, b, k);
    const bool is_exact = digits.remainder == 0;
    const u128 fraction = is_exact ? u128{digits.high} * POW10_U64[digits.low_digits] + digits.low
                                   : rounded(digits, b, z, k);
    if (at_limit && times_pow10(z, k) + fraction > MAX_COEFFICIENT) return UNDECIDED;
    if (is_exact) return exact(z_integer, z_fraction, digits, u, k);
    const uint32_t t = u + k;
    const u128 f = times_pow10(z_fraction, k) + fraction;
    // The rounding may carry into the integer part.
    if (f == POW10_U128[t]) return detail::split_to_double(u128{z_integer} + 1, uint64_t{0}, t);
    return detail::split_to_double(z_integer, f, t);
}

// The direct path on signed decimals, or UNDECIDED.
double direct_quotient(const ExactDecimal& numerator, const ExactDecimal& denominator) {
    const u128 b = denominator.coefficient();
    if (b == 0 || (b >> 64) != 0) return UNDECIDED;
    const double v = magnitude_quotient(numerator.coefficient(), numerator.scale(),
                                        static_cast<uint64_t>(b), denominator.scale());
    // A quotient that rounds to zero keeps no sign; any other converts to a
    // nonzero double.
    const bool negative = numerator.sign_negative() != denominator.sign_negative();
    return negative && v != 0.0 ? -v : v;
}

}  // namespace

std::optional<double> quotient_to_double_fast(const ExactDecimal& numerator,
                                              const ExactDecimal& denominator) {
    const double v = direct_quotient(numerator, denominator);
    if (std::isnan(v)) return std::nullopt;
    return v;
}

std::optional<double> quotient_to_double_exact(const ExactDecimal& numerator,
                                               const ExactDecimal& denominator) {
    return numerator.checked_div(denominator).transform(&ExactDecimal::to_f64);
}

std::optional<double> quotient_to_double(const ExactDecimal& numerator,
                                         const ExactDecimal& denominator) {
    const double v = direct_quotient(numerator, denominator);
    if (!std::isnan(v)) return v;
    return quotient_to_double_exact(numerator, denominator);
}

double quotient_to_double_exact(uint64_t n, uint64_t d) {
    return *quotient_to_double_exact(*ExactDecimal::from_parts(n, 0, false),
                                     *ExactDecimal::from_parts(d, 0, false));
}

double quotient_to_double(uint64_t n, uint64_t d) {
    if (n < d) {
        // The usual ratio: z = 0, so the scale is 28, the coefficient is at
        // most 10^28 and never carries into an integer part (n / d is at
        // least 1 / d below one, far more than 10^-28).
        if (n == 0) return 0.0;
        const FractionDigits digits = fraction_digits(n, d, MAX_SCALE);
        if (digits.remainder == 0) return exact(0, 0, digits, 0, MAX_SCALE);
        return detail::split_to_double(uint64_t{0}, rounded(digits, d, 0, MAX_SCALE), MAX_SCALE);
    }
    // Off the direct path only when the rounded quotient passes 2^96 - 1 at
    // the scale z * 10^k allows (n / d of 19 or 20 integer digits).
    const double v = magnitude_quotient(n, 0, d, 0);
    if (!std::isnan(v)) return v;
    return quotient_to_double_exact(n, d);
}

}  // namespace zelk
