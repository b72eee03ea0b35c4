#include "zelk/features/pipeline/stage_math.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelk {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// 2^-52, the spacing of doubles at 1.0: lambdas closer than this to their
// singular value take the limiting (logarithmic) form.
constexpr double LAMBDA_EPS = 0x1p-52;

// Horner evaluation of c[0] + c[1] r + ... + c[7] r^7.
double poly7(const double (&c)[8], double r) {
    double v = c[7];
    for (int k = 6; k >= 0; --k) v = v * r + c[k];
    return v;
}

// Wichura's coefficients (Applied Statistics 37, 1988, algorithm AS 241,
// PPND16). Numerators A, C, E; denominators B, D, F with leading term 1.
constexpr double A[8] = {3.3871328727963666080e0, 1.3314166789178437745e+2,
                         1.9715909503065514427e+3, 1.3731693765509461125e+4,
                         4.5921953931549871457e+4, 6.7265770927008700853e+4,
                         3.3430575583588128105e+4, 2.5090809287301226727e+3};
constexpr double B[8] = {1.0,
                         4.2313330701600911252e+1,
                         6.8718700749205790830e+2,
                         5.3941960214247511077e+3,
                         2.1213794301586595867e+4,
                         3.9307895800092710610e+4,
                         2.8729085735721942674e+4,
                         5.2264952788528545610e+3};
constexpr double C[8] = {1.42343711074968357734e0, 4.63033784615654529590e0,
                         5.76949722146069140550e0, 3.64784832476320460504e0,
                         1.27045825245236838258e0, 2.41780725177450611770e-1,
                         2.27238449892691845833e-2, 7.74545014278341407640e-4};
constexpr double D[8] = {1.0,
                         2.05319162663775882187e0,
                         1.67638483018380384940e0,
                         6.89767334985100004550e-1,
                         1.48103976427480074590e-1,
                         1.51986665636164571966e-2,
                         5.47593808499534494600e-4,
                         1.05075007164441684324e-9};
constexpr double E[8] = {6.65790464350110377720e0, 5.46378491116411436990e0,
                         1.78482653991729133580e0, 2.96560571828504891230e-1,
                         2.65321895265761230930e-2, 1.24266094738807843860e-3,
                         2.71155556874348757815e-5, 2.01033439929228813265e-7};
constexpr double F[8] = {1.0,
                         5.99832206555887937690e-1,
                         1.36929880922735805310e-1,
                         1.48753612908506148525e-2,
                         7.86869131145613259100e-4,
                         1.84631831751005468180e-5,
                         1.42151175831644588870e-7,
                         2.04426310338993978564e-15};

// The number of leading values of a nonempty column for which `before`
// holds (a prefix), by a binary search whose steps depend on the comparisons
// only through a conditional add: inputs land anywhere in a column, so
// branches on them would be mispredicted half the time.
template <typename Before>
size_t partition_point(std::span<const double> column, Before before) {
    const double* first = column.data();
    size_t length = column.size();
    while (length > 1) {
        const size_t half = length / 2;
        first += before(first[half - 1]) ? half : 0;
        length -= half;
    }
    return static_cast<size_t>(first - column.data()) + (before(*first) ? 1 : 0);
}

}  // namespace

double dot(std::span<const double> a, std::span<const double> b) {
    const size_t n = std::min(a.size(), b.size());
    double sum = -0.0;
    for (size_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

double power_transform(bool box_cox, double x, double lambda) {
    if (std::isnan(x)) return NaN;
    if (box_cox) {
        if (x <= 0.0) return NaN;
        const double r = std::log(x);
        return std::fabs(lambda) < LAMBDA_EPS ? r : std::expm1(r * lambda) / lambda;
    }
    if (x >= 0.0) {
        const double r = std::log1p(x);
        return std::fabs(lambda) < LAMBDA_EPS ? r : std::expm1(r * lambda) / lambda;
    }
    if (std::fabs(lambda - 2.0) > LAMBDA_EPS) {
        const double t = 2.0 - lambda;
        return -std::expm1(std::log1p(-x) * t) / t;
    }
    return -std::log1p(-x);
}

double inverse_normal(double p) {
    const double d = p - 0.5;
    if (std::fabs(d) <= 0.425) {
        const double r = 0.180625 - d * d;
        return d * poly7(A, r) / poly7(B, r);
    }
    double r = std::sqrt(-std::log(std::min(p, 1.0 - p)));
    double z;
    if (r <= 5.0) {
        r -= 1.6;
        z = poly7(C, r) / poly7(D, r);
    } else {
        r -= 5.0;
        z = poly7(E, r) / poly7(F, r);
    }
    return d < 0.0 ? -z : z;
}

namespace {

// Interpolates x on the segment between quantiles p - 1 and p, taking the
// offset from its lower end, or from its upper end when `from_upper`; the two
// round differently.
double interpolate(size_t position, bool from_upper, std::span<const double> column,
                   std::span<const double> references, double x) {
    const size_t j = column.size();
    if (position == 0) return references[0];
    if (position == j) return references[j - 1];
    const size_t p = position;
    const size_t base = from_upper ? p : p - 1;
    return (x - column[base]) *
               ((references[p] - references[p - 1]) / (column[p] - column[p - 1])) +
           references[base];
}

}  // namespace

double interpolate_at(size_t position, std::span<const double> column,
                      std::span<const double> references, double x) {
    return interpolate(position, false, column, references, x);
}

double interpolate_down_at(size_t position, std::span<const double> column,
                           std::span<const double> references, double x) {
    return interpolate(position, true, column, references, x);
}

double quantile_transform(std::span<const double> column, std::span<const double> references,
                          const std::optional<Bounds>& normal_clip, double x,
                          double bounds_threshold) {
    if (std::isnan(x)) return NaN;
    const size_t j = column.size();
    double y;
    if (normal_clip && column[0] > x - bounds_threshold) {
        y = -INF;
    } else if (normal_clip && column[j - 1] < x + bounds_threshold) {
        y = INF;
    } else {
        if (!normal_clip) {
            if (x == column[0]) return 0.0;
            if (x == column[j - 1]) return 1.0;
        }
        // Upper: one past the last quantile <= x. Lower: the first quantile
        // >= x. Over a run of equal quantiles the two land at opposite ends,
        // and their mean is the middle of the run's references. They differ
        // only when x equals a quantile, so the second search is rare.
        const size_t lower = partition_point(column, [x](double q) { return q < x; });
        size_t upper = lower;
        if (lower < j && column[lower] == x) {
            upper += partition_point(column.subspan(lower), [x](double q) { return q <= x; });
        }
        const double f = interpolate_at(upper, column, references, x);
        const double g = lower < j && x == column[lower]
                             ? references[lower]
                             : interpolate_down_at(lower, column, references, x);
        y = (f + g) * 0.5;
        if (!normal_clip) return y;
    }
    double z;
    if (y <= 0.0) {
        z = -INF;
    } else if (y >= 1.0) {
        z = INF;
    } else {
        z = inverse_normal(y);
    }
    const auto [lower, upper] = *normal_clip;
    if (z < lower) return lower;
    if (z > upper) return upper;
    return z;
}

double all_nan_quantile_transform(size_t reference_count,
                                  const std::optional<Bounds>& normal_clip, double x) {
    if (reference_count > 1 || std::isnan(x)) return NaN;
    return normal_clip ? normal_clip->first : 0.0;
}

}  // namespace zelk
