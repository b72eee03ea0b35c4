#include "zelk/order_book/quotient_to_double.hpp"

#include <algorithm>
#include <bit>

#include "zelk/order_book/decimal_to_double.hpp"
#include "zelk/order_book/exact_decimal.hpp"
#include "zelk/order_book/powers_of_ten.hpp"
#include "zelk/order_book/wide_uint.hpp"

// What the exact path computes, for 0 < n <= d < 2^64 at one scale:
//
// checked_div looks for the largest scale t <= 28 at which the quotient has
// at most 29 digits; with n <= d that is t = 28. If n / d has a terminating
// decimal expansion of at most 28 digits, the result is exact, with trailing
// zeros stripped: the coefficient m at the smallest scale s with
// m = n / d * 10^s an integer. Otherwise it is Q = round-half-even(n / d *
// 10^28) at scale 28, and since n / d < 1 (a terminating quotient 1 is the
// exact case), Q <= 10^28.
//
// to_f64 of (Q, 28) with Q < 10^28 has integer part 0 and fraction Q, so it is
// g(Q) = split_to_double(0, Q, 28). Each step of g is monotone nondecreasing:
// the correctly rounded to_double, division and multiplication by the
// positive constant 10^28 rounded to nearest, adding 0.0 to a positive
// value, and round_half_away on nonnegative values. So g is monotone, and
// if L <= Q <= U and g(L) == g(U), then g(Q) == g(L).
//
// The estimate: shift n left by j so that d / 2 <= N = n * 2^j < d, and let
// one hardware division give q = floor(N * 2^64 / d), 2^63 <= q < 2^64. Then
// q <= n / d * 2^(64 + j) < q + 1, and with X = n / d * 10^28 and k = 64 + j,
//     x0 = q * 10^28 / 2^k <= X < (q + 1) * 10^28 / 2^k = x1.
// Rounding to an integer moves by at most one half, X - 1/2 <= Q <= X + 1/2,
// so the integers L = ceil(x0 - 1/2) and U = floor(x1 + 1/2) satisfy
// L <= Q <= U. That is the error bound: U - L <= x1 - x0 + 1 =
// 10^28 / 2^k + 1, under 5.5e8, and below 2 once j >= 30 (quotients below
// 2^-30), where L == U unless X lies within 10^28 / 2^k of a half. A step of
// g is about Q * 2^-53 wide, or 1 where Q < 2^52 and g tells every
// coefficient apart. Both products are exact 158-bit
// integers (10^28 < 2^94), so L and U carry no rounding of their own.
//
// The exact case is told apart first: with d = 2^a * 5^b * d' and d' prime
// to 10, n / d terminates iff d' divides n, tested with a multiplication by
// the inverse of d' modulo 2^64. A terminating quotient is reduced to lowest
// terms x / (2^a' * 5^b'), whose smallest scale is max(a', b'); when that is
// at most 28, the exact path's result (m, s) is built directly and converted
// by to_f64 itself. A terminating quotient needing more than 28 digits is
// rounded like any other and takes the estimate.

namespace zelk {

namespace {

using detail::POW10_U128;

constexpr u128 TEN_28 = POW10_U128[28];
constexpr uint64_t TEN_28_HIGH = static_cast<uint64_t>(TEN_28 >> 64);
constexpr uint64_t TEN_28_LOW = static_cast<uint64_t>(TEN_28);

// g above: to_f64 of the coefficient q at scale 28. REQUIRES 0 < q < 10^28.
double at_scale_28(u128 q) {
    return detail::split_to_double(0, q, 28);
}

// The inverse of an odd x modulo 2^64 by Newton's iteration: 3x ^ 2 is
// correct to 5 bits, and each step doubles the correct bits.
uint64_t inverse_mod_2_64(uint64_t x) {
    uint64_t inverse = (3 * x) ^ 2;
    for (int i = 0; i < 4; ++i) inverse *= 2 - x * inverse;
    return inverse;
}

// The exact path's result for a terminating n / d, or nullopt when n / d
// does not terminate within 28 digits.
std::optional<double> terminating(uint64_t n, uint64_t d) {
    int twos = std::countr_zero(d);
    uint64_t rest = d >> twos;
    int fives = 0;
    while (rest % 5 == 0) {
        rest /= 5;
        ++fives;
    }
    // x * rest == n modulo 2^64 by construction, so rest divides n iff the
    // full product has no high part.
    uint64_t x = n * inverse_mod_2_64(rest);
    if ((u128{x} * rest) >> 64 != 0) return std::nullopt;
    // n / d = x / (2^twos * 5^fives); to lowest terms.
    const int shared = std::min(std::countr_zero(x), twos);
    x >>= shared;
    twos -= shared;
    while (fives > 0 && x % 5 == 0) {
        x /= 5;
        --fives;
    }
    const int scale = std::max(twos, fives);
    if (scale > static_cast<int>(ExactDecimal::MAX_SCALE)) return std::nullopt;
    // m = x * 2^(scale - twos) * 5^(scale - fives) = n / d * 10^scale <= 10^28;
    // 10^k >> k is 5^k. to_f64 of (m, scale): 1 at scale 0 (n == d), else
    // integer part 0 and fraction m, since m < 10^scale.
    if (scale == 0) return 1.0;
    const int five_power = scale - fives;
    const u128 m = (u128{x} << (scale - twos)) * (POW10_U128[five_power] >> five_power);
    return detail::split_to_double(0, m, static_cast<uint32_t>(scale));
}

// For V = high * 2^64 + low and k = 64 + j (j < 64): ceil(V / 2^k - 1/2)
// and floor(V / 2^k + 1/2). REQUIRES V >= 2^(k - 1).
u128 ceil_less_half(u128 high, uint64_t low, int j) {
    constexpr uint64_t HALF = uint64_t{1} << 63;
    if (j == 0) {
        const uint64_t rest = low - HALF;
        const u128 floor = high - (low < HALF ? 1 : 0);
        return floor + (rest != 0 ? 1 : 0);
    }
    const u128 moved = high - (u128{1} << (j - 1));
    const bool whole = (moved & ((u128{1} << j) - 1)) == 0 && low == 0;
    return (moved >> j) + (whole ? 0 : 1);
}
u128 floor_plus_half(u128 high, uint64_t low, int j) {
    constexpr uint64_t HALF = uint64_t{1} << 63;
    if (j == 0) return high + (low >= HALF ? 1 : 0);
    return (high + (u128{1} << (j - 1))) >> j;
}

}  // namespace

std::optional<double> quotient_to_double_fast(uint64_t n, uint64_t d) {
    if (auto exact = terminating(n, d)) return exact;
    // Not terminating within 28 digits, so n < d (n == d terminates).
    int j = std::countl_zero(n) - std::countl_zero(d);
    if ((n << j) >= d) --j;
    const uint64_t shifted = n << j;
    uint64_t remainder;
    const uint64_t q = detail::divide_128_by_64(shifted, 0, d, remainder);
    // q * 10^28 = high * 2^64 + low, high < 2^95; then + 10^28 for (q + 1).
    const u128 low_product = u128{q} * TEN_28_LOW;
    const u128 high = u128{q} * TEN_28_HIGH + (low_product >> 64);
    const auto low = static_cast<uint64_t>(low_product);
    const uint64_t low_next = low + TEN_28_LOW;
    const u128 high_next = high + TEN_28_HIGH + (low_next < low ? 1 : 0);
    const u128 lower = ceil_less_half(high, low, j);
    const u128 upper = floor_plus_half(high_next, low_next, j);
    // g's formula holds only below 10^28; L >= 1 since n / d > 2^-64.
    if (lower == 0 || upper >= TEN_28) return std::nullopt;
    const double value = at_scale_28(lower);
    if (at_scale_28(upper) != value) return std::nullopt;
    return value;
}

double quotient_to_double_exact(uint64_t n, uint64_t d) {
    return ExactDecimal::from_parts(n, 0, false)
        ->checked_div(*ExactDecimal::from_parts(d, 0, false))
        ->to_f64();
}

double quotient_to_double(uint64_t n, uint64_t d) {
    if (auto fast = quotient_to_double_fast(n, d)) return *fast;
    return quotient_to_double_exact(n, d);
}

}  // namespace zelk
