#include "zelk/order_book/quotient_to_double.hpp"

#include <algorithm>
#include <bit>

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
// The scale: z * 10^k <= C < (z + 1) * 10^k, so t is u + k with k the
// largest value <= 28 - u with z * 10^k <= 2^96 - 1, unless the rounded
// quotient itself passes 2^96 - 1 there (then t is one lower, and the
// decimal division decides). For z with n digits, z * 10^(29 - n) < 10^29
// fits 128 bits, so the test is one product; k >= 28 - n >= 8 for z < 2^64.
// For z = 0, C <= 10^k and k = 28 - u.

namespace zelk {

namespace {

using detail::POW10_U128;
using detail::POW10_U64;

constexpr uint32_t MAX_SCALE = ExactDecimal::MAX_SCALE;
constexpr u128 MAX_COEFFICIENT = ExactDecimal::MAX_COEFFICIENT;

// Number of decimal digits of x > 0.
uint32_t digit_count(uint64_t x) {
    // bit length * log10(2), rounded down, is the digit count or one less.
    const uint32_t t = static_cast<uint32_t>(std::bit_width(x)) * 1233 >> 12;
    return t + (x >= POW10_U64[t] ? 1 : 0);
}

// Removes the trailing decimal zeros of x > 0; returns how many went.
uint32_t strip_zeros(uint64_t& x) {
    uint32_t zeros = 0;
    // At most 19 zeros: each step size is taken at most once.
    for (const uint32_t step : {16u, 8u, 4u, 2u, 1u}) {
        if (x % POW10_U64[step] == 0) {
            x /= POW10_U64[step];
            zeros += step;
        }
    }
    return zeros;
}

// floor(r * 10^k / b) = high * 10^low_digits + low, with the remainder.
// REQUIRES r < b, k <= 38.
struct FractionDigits {
    uint64_t high;
    uint64_t low;
    uint32_t low_digits;
    uint64_t remainder;
};
FractionDigits fraction_digits(uint64_t r, uint64_t b, uint32_t k) {
    FractionDigits out{};
    const uint32_t first = std::min<uint32_t>(k, 19);
    const u128 scaled = u128{r} * POW10_U64[first];
    out.high = detail::divide_128_by_64(static_cast<uint64_t>(scaled >> 64),
                                        static_cast<uint64_t>(scaled), b, out.remainder);
    if (k > first) {
        out.low_digits = k - first;
        const u128 rest = u128{out.remainder} * POW10_U64[out.low_digits];
        out.low = detail::divide_128_by_64(static_cast<uint64_t>(rest >> 64),
                                           static_cast<uint64_t>(rest), b, out.remainder);
    }
    return out;
}

// to_f64 of a.checked_div(b) for magnitudes a at scale sa and b at sb, or
// nullopt outside the direct path. REQUIRES b > 0.
std::optional<double> magnitude_quotient(u128 a, uint32_t sa, uint64_t b, uint32_t sb) {
    if (sa < sb) return std::nullopt;
    const uint32_t u = sa - sb;
    uint64_t z;
    uint64_t r;
    const auto a_high = static_cast<uint64_t>(a >> 64);
    const auto a_low = static_cast<uint64_t>(a);
    if (a_high == 0 && a_low < b) {
        z = 0;  // a ratio: the usual case, no division needed
        r = a_low;
    } else if (a_high < b) {
        z = detail::divide_128_by_64(a_high, a_low, b, r);
    } else {
        return std::nullopt;
    }
    uint32_t k = MAX_SCALE - u;
    if (z != 0) {
        uint32_t fits = 29 - digit_count(z);
        if (u128{z} * POW10_U128[fits] > MAX_COEFFICIENT) --fits;
        k = std::min(k, fits);
    }
    const uint32_t t = u + k;
    const FractionDigits digits = fraction_digits(r, b, k);

    // I and the leading fraction digits from z.
    uint64_t z_fraction = z;
    uint64_t z_integer = 0;
    if (u < POW10_U64.size()) z_integer = detail::divide_by_pow10(z, u, z_fraction);
    const u128 head = u128{z_fraction} * POW10_U128[k];

    if (digits.remainder == 0) {
        // Exact: strip trailing zeros down to scale u. The fraction digits
        // are below 10^k, so when they are not all zero the run of zeros
        // ends inside them.
        uint64_t high = digits.high;
        uint64_t low = digits.low;
        if (high == 0 && low == 0) {
            // V * 10^u = z: no digits beyond scale u. C = z * 10^k fits.
            return detail::split_to_double(z_integer, z_fraction, u);
        }
        const u128 coefficient =
            u128{z} * POW10_U128[k] + u128{high} * POW10_U64[digits.low_digits] + low;
        if (coefficient > MAX_COEFFICIENT) return std::nullopt;
        uint32_t zeros;
        u128 fraction;
        if (digits.low_digits != 0 && low == 0) {
            zeros = digits.low_digits + strip_zeros(high);
            fraction = high;
        } else if (digits.low_digits != 0) {
            zeros = strip_zeros(low);
            fraction = u128{high} * POW10_U64[digits.low_digits - zeros] + low;
        } else {
            zeros = strip_zeros(high);
            fraction = high;
        }
        return detail::split_to_double(
            z_integer, u128{z_fraction} * POW10_U128[k - zeros] + fraction, t - zeros);
    }

    // Rounded half to even; the parity is that of the floor quotient's last
    // digit, which is the fraction's unless k = 0.
    const uint64_t last = k == 0 ? z : (digits.low_digits != 0 ? digits.low : digits.high);
    const uint64_t rest = b - digits.remainder;
    const bool up = digits.remainder > rest || (digits.remainder == rest && (last & 1) != 0);
    const u128 fraction = u128{digits.high} * POW10_U64[digits.low_digits] + digits.low + up;
    if (u128{z} * POW10_U128[k] + fraction > MAX_COEFFICIENT) return std::nullopt;
    u128 integer = z_integer;
    u128 f = head + fraction;
    if (f == POW10_U128[t]) {
        ++integer;
        f = 0;
    }
    return detail::split_to_double(integer, f, t);
}

}  // namespace

std::optional<double> quotient_to_double_fast(const ExactDecimal& numerator,
                                              const ExactDecimal& denominator) {
    const u128 b = denominator.coefficient();
    if (b == 0 || (b >> 64) != 0) return std::nullopt;
    const auto v = magnitude_quotient(numerator.coefficient(), numerator.scale(),
                                      static_cast<uint64_t>(b), denominator.scale());
    if (!v) return std::nullopt;
    // A quotient that rounds to zero keeps no sign; any other converts to a
    // nonzero double.
    const bool negative = numerator.sign_negative() != denominator.sign_negative();
    return negative && *v != 0.0 ? -*v : *v;
}

std::optional<double> quotient_to_double_exact(const ExactDecimal& numerator,
                                               const ExactDecimal& denominator) {
    return numerator.checked_div(denominator).transform(&ExactDecimal::to_f64);
}

std::optional<double> quotient_to_double(const ExactDecimal& numerator,
                                         const ExactDecimal& denominator) {
    if (const auto fast = quotient_to_double_fast(numerator, denominator)) return fast;
    return quotient_to_double_exact(numerator, denominator);
}

double quotient_to_double_exact(uint64_t n, uint64_t d) {
    return *quotient_to_double_exact(*ExactDecimal::from_parts(n, 0, false),
                                     *ExactDecimal::from_parts(d, 0, false));
}

double quotient_to_double(uint64_t n, uint64_t d) {
    // Off the direct path only when the rounded quotient passes 2^96 - 1 at
    // the scale z * 10^k allows (n / d of 19 or 20 integer digits).
    if (const auto v = magnitude_quotient(n, 0, d, 0)) return *v;
    return quotient_to_double_exact(n, d);
}

}  // namespace zelk
