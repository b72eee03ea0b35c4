// The double of an exact decimal quotient, without the decimal division.
//
// For two coefficients n and d at one scale, the book's ratios (an
// imbalance (B - A) / (B + A) over size sums) are computed as
// ExactDecimal::checked_div, then ExactDecimal::to_f64. Both steps are
// deterministic functions of n / d alone, so the double can be found from the
// integers directly: an estimate of the quotient with a proven error bound
// decides the result whenever the whole interval the bound allows converts to
// one double, and the exact decimal division runs only when it does not
// (an estimate within its bound of a rounding boundary of the rule).
// Stateless and allocation-free; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace zelk {

// What ExactDecimal::checked_div then to_f64 gives for n / d, both taken at
// one scale (the scale cancels). REQUIRES: 0 < n <= d.
double quotient_to_double(uint64_t n, uint64_t d);

// The fast path alone: the same double, or nullopt when the estimate lies
// within its error bound of a rounding boundary of the rule (the caller then
// takes the exact path). Never a different value. REQUIRES: 0 < n <= d.
std::optional<double> quotient_to_double_fast(uint64_t n, uint64_t d);

// The exact path: decimal division, then the conversion. REQUIRES: 0 < n <= d.
double quotient_to_double_exact(uint64_t n, uint64_t d);

}  // namespace zelk
