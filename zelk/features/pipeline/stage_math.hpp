// The numeric kernels of the fitted stages, one row value at a time. Each
// replays the arithmetic of the matching offline transform in the same order
// of operations, so results agree value for value.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "zelk/features/pipeline/stages.hpp"

namespace zelk {

// Sum of a[i] * b[i] over the shorter length, left to right, starting from
// -0.0 (so an empty product is -0.0).
double dot(std::span<const double> a, std::span<const double> b);

// Box-Cox (box_cox true) or Yeo-Johnson transform of x with `lambda`; NaN for
// NaN, and for x <= 0 under Box-Cox.
double power_transform(bool box_cox, double x, double lambda);

// The inverse of the standard normal distribution function at p in (0, 1),
// by Wichura's AS 241 (PPND16), accurate to about 1e-16 relative.
double inverse_normal(double p);

// Interpolates x between quantiles p - 1 and p of `column` onto the
// references; r[0] at p = 0 and r[J - 1] at p = J.
double interpolate_at(size_t position, std::span<const double> column,
                      std::span<const double> references, double x);

// The same interpolation taken from the upper end of the segment:
// (x - q[p]) * slope + r[p]. Interpolating a descending pass over the column
// (the lower position's side) rounds this way, and so must the replay.
double interpolate_down_at(size_t position, std::span<const double> column,
                           std::span<const double> references, double x);

// x mapped through one column of nondecreasing quantiles onto the references
// (uniform output), or further through the inverse normal limited to
// `normal_clip` (normal output, when set).
double quantile_transform(std::span<const double> column, std::span<const double> references,
                          const std::optional<Bounds>& normal_clip, double x,
                          double bounds_threshold);

// The output for an input whose training values were all NaN: NaN when there
// is more than one reference or x is NaN; else 0.0 (uniform) or the lower
// bound of `normal_clip` (normal).
double all_nan_quantile_transform(size_t reference_count,
                                  const std::optional<Bounds>& normal_clip, double x);

}  // namespace zelk
