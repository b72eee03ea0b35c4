// The double of an exact decimal quotient, without the decimal division.
//
// The book's ratios and weighted prices (an imbalance (B - A) / (B + A) over
// size sums, a microprice (pb * sa + pa * sb) / (sb + sa)) are computed as
// ExactDecimal::checked_div, then ExactDecimal::to_f64. Both steps are
// functions of the operands' integers and scales, so the double is found
// from them directly: hardware divisions (one for the integer part, one per
// 19 fraction digits) give the very coefficient the decimal division would
// keep, split into the integer and fraction parts the conversion takes, and
// the conversion's own floating-point steps run on them. Operands outside
// that path take the decimal division.
// Stateless and allocation-free; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "zelk/order_book/exact_decimal.hpp"

namespace zelk {

// numerator.checked_div(denominator) converted by to_f64, bit for bit;
// nullopt exactly where checked_div has no value (a zero denominator, a
// quotient beyond the coefficient's range). Any operands and signs. The
// direct path takes a denominator coefficient below 2^64 at a scale no
// larger than the numerator's, with the quotient of the two coefficients
// below 2^64: a weighted price (p1 * s1 + p2 * s2) / (s1 + s2), a mid
// (pb + pa) / 2, a ratio. Other operands, and quotients whose rounding
// reaches the coefficient's limit, take the decimal division.
std::optional<double> quotient_to_double(const ExactDecimal& numerator,
                                         const ExactDecimal& denominator);

// The direct path alone: the same double, or nullopt when the operands lie
// outside it (then only the decimal division decides). Never a different
// value.
std::optional<double> quotient_to_double_fast(const ExactDecimal& numerator,
                                              const ExactDecimal& denominator);

// The decimal division itself, then the conversion: the reference the direct
// path is checked against.
std::optional<double> quotient_to_double_exact(const ExactDecimal& numerator,
                                               const ExactDecimal& denominator);

// What checked_div then to_f64 gives for n / d, both coefficients taken at
// one scale (the scale cancels). REQUIRES: d > 0.
double quotient_to_double(uint64_t n, uint64_t d);

// The same through the decimal division. REQUIRES: d > 0.
double quotient_to_double_exact(uint64_t n, uint64_t d);

}  // namespace zelk
