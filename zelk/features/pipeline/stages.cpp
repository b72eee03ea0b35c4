/*
 * Checks each fitted stage against the layout it reads and reports its outputs and width.
 * validate_stage first applies rules common to every stage (nonempty layouts, unique outputs that
 * are not reserved, a size cap) and then hands the stage to CaseCheck, which applies the rules of
 * its variant. The first rule that fails yields its reason as a string; nullopt means every check
 * passed. The compiler in the runtime relies on these checks, for example on indices below the
 * input count and on positive scales.
 */
#include "zelk/features/pipeline/stages.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "zelk/features/artifacts/serialization.hpp"
#include "zelk/features/pipeline/stage_math.hpp"
#include "zelk/transformation_definition_error.hpp"

namespace zelk {

namespace {

// The largest element count of one stage table: the runtime stores tables
// contiguously and indexes them with products of their dimensions.
constexpr uint64_t MAX_TABLE_SIZE = (uint64_t{1} << 60) - 1;

using Reason = std::optional<std::string>;

// True only for equal lengths with equal elements in the same order.
bool same_ids(std::span<const FeatureId> a, std::span<const FeatureId> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Every index below n and each greater than the one before.
bool increasing_below(std::span<const uint64_t> indices, size_t n) {
    // An empty list passes; Select gets its nonemptiness from the output count check in
    // validate_stage.
    for (size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] >= n) return false;
        if (i > 0 && indices[i - 1] >= indices[i]) return false;
    }
    return true;
}

// Prefixes a reason with the quoted ID of the input it concerns.
std::string input_reason(const FeatureId& id, std::string_view reason) {
    return fmt::format("input {}: {}", quoted(id), reason);
}

// The four checks of a standardising (mean, scale) pair, as the standard-scale
// transformation words them.
std::optional<InvalidTransformationDefinitionError> check_mean_scale(double mean, double scale) {
    using E = InvalidTransformationDefinitionError;
    // The first failing check wins, in this order.
    if (!std::isfinite(mean)) return E::MeanNotFinite;
    if (!std::isfinite(scale)) return E::ScaleNotFinite;
    if (!(scale > 0.0)) return E::ScaleNotPositive;
    // Catches scales that are positive and finite but whose reciprocal overflows: 1e-310 gives
    // roughly 1e310, which is infinite as a double.
    if (!std::isfinite(1.0 / scale)) return E::InverseScaleNotFinite;
    return std::nullopt;
}

struct CaseCheck {
    std::span<const FeatureId> preceding;

    size_t n() const { return preceding.size(); }

    // The transformations' own error, rendered in full, becomes the stage's
    // reason, so the pipeline error nests it after the stage prefix.
    Reason operator()(const stage::Scalar& s) const {
        if (auto valid = validate(s.transformations, preceding); !valid) {
            return to_string(valid.error());
        }
        return std::nullopt;
    }

    Reason operator()(const stage::Select& s) const {
        // Strictly increasing indices are also unique, so equal counts plus this test give a
        // one-to-one selection.
        if (s.input_indices.size() != s.outputs.size() || !increasing_below(s.input_indices, n())) {
            return fmt::format(
                "selection indices must be nonempty, unique, increasing, and below {}", n());
        }
        for (size_t i = 0; i < s.outputs.size(); ++i) {
            // Each output keeps the ID of the input it copies.
            if (s.outputs[i] != preceding[s.input_indices[i]]) {
                return "selected output IDs must match their input IDs";
            }
        }
        return std::nullopt;
    }

    Reason operator()(const stage::StandardScale& s) const {
        // Identical IDs keep the scaler elementwise: output i is input i.
        if (!same_ids(s.outputs, preceding) || s.mean.size() != n() || s.scale.size() != n()) {
            return fmt::format(
                "scaler must preserve {} input IDs and have matching mean/scale lengths", n());
        }
        for (size_t i = 0; i < n(); ++i) {
            if (const auto e = check_mean_scale(s.mean[i], s.scale[i])) {
                return input_reason(preceding[i], to_string(*e));
            }
        }
        return std::nullopt;
    }

    Reason operator()(const stage::MinMaxScale& s) const {
        if (!same_ids(s.outputs, preceding) || s.scale.size() != n() || s.min.size() != n()) {
            return fmt::format(
                "MinMaxScaler must preserve {} input IDs and have matching scale/min lengths",
                n());
        }
        for (size_t i = 0; i < n(); ++i) {
            // Written as !(scale > 0.0) so that a NaN scale also fails.
            if (!(s.scale[i] > 0.0) || !std::isfinite(s.scale[i]) || !std::isfinite(s.min[i])) {
                return input_reason(preceding[i],
                                    "MinMaxScaler scale must be positive and finite and min "
                                    "must be finite");
            }
        }
        if (s.clip) {
            const auto [lower, upper] = *s.clip;
            // !(lower < upper) also rejects equal or NaN bounds.
            if (!std::isfinite(lower) || !std::isfinite(upper) || !(lower < upper)) {
                return "MinMaxScaler clipping bounds must be finite and strictly increasing";
            }
        }
        return std::nullopt;
    }

    Reason operator()(const stage::PowerTransform& s) const {
        if (!same_ids(s.outputs, preceding) || s.lambdas.size() != n() || s.mean.size() != n() ||
            s.scale.size() != n()) {
            return fmt::format(
                "PowerTransformer must preserve {} input IDs and have matching "
                "lambdas/mean/scale lengths",
                n());
        }
        // The runtime treats the exact string "box-cox" as Box-Cox and anything else as
        // Yeo-Johnson, so only these two values are admitted.
        if (s.method != "yeo-johnson" && s.method != "box-cox") {
            return "PowerTransformer method must be yeo-johnson or box-cox";
        }
        for (size_t i = 0; i < n(); ++i) {
            if (!std::isfinite(s.lambdas[i])) {
                return input_reason(preceding[i], "PowerTransformer lambda must be finite");
            }
            if (const auto e = check_mean_scale(s.mean[i], s.scale[i])) {
                return input_reason(preceding[i], to_string(*e));
            }
        }
        return std::nullopt;
    }

    Reason operator()(const stage::QuantileTransform& s) const {
        const size_t j = s.quantiles.size();
        // One row of n quantiles per reference probability, with at least one row.
        bool shaped = same_ids(s.outputs, preceding) && j == s.references.size() && j >= 1;
        for (const auto& row : s.quantiles) shaped = shaped && row.size() == n();
        if (!shaped) {
            return fmt::format(
                "QuantileTransformer must preserve {} input IDs and have matching "
                "quantile/reference dimensions",
                n());
        }
        // J * n + J, without overflowing on the way.
        if (n() >= MAX_TABLE_SIZE || j > MAX_TABLE_SIZE / (n() + 1)) {
            return "QuantileTransformer dimensions exceed addressable storage";
        }
        for (size_t r = 0; r < j; ++r) {
            for (size_t i = 0; i < n(); ++i) {
                const double q = s.quantiles[r][i];
                // Checked down each column: row r may equal row r - 1 but not be smaller.
                if (!std::isfinite(q) || (r > 0 && s.quantiles[r - 1][i] > q)) {
                    return "QuantileTransformer quantiles must be finite and nondecreasing per "
                           "column";
                }
            }
        }
        if (!increasing_below(s.all_nan_input_indices, n())) {
            return fmt::format(
                "QuantileTransformer all-NaN input indices must be unique, increasing, and "
                "below {}",
                n());
        }
        // The first reference must be 0 and, with more than one, the last must be 1; a single
        // reference is {0}.
        bool references_ok = s.references[0] == 0.0 && (j == 1 || s.references[j - 1] == 1.0);
        for (size_t r = 0; r < j && references_ok; ++r) {
            const double p = s.references[r];
            // A NaN fails p >= 0.0, so this also ensures every reference is finite.
            references_ok = p >= 0.0 && p <= 1.0 && (r == 0 || s.references[r - 1] < p);
        }
        if (!references_ok) {
            return "QuantileTransformer references must run from 0 to 1 in strictly increasing "
                   "finite probabilities";
        }
        // !(>= 0.0) also rejects NaN.
        if (!std::isfinite(s.bounds_threshold) || !(s.bounds_threshold >= 0.0)) {
            return "QuantileTransformer bounds threshold must be finite and nonnegative";
        }
        // Must agree with Compile, which copies the clipping bounds only for "normal".
        if (s.output_distribution == "normal") {
            if (!s.normal_clip || !std::isfinite(s.normal_clip->first) ||
                !std::isfinite(s.normal_clip->second) ||
                !(s.normal_clip->first < s.normal_clip->second)) {
                return "normal QuantileTransformer requires finite increasing clipping bounds";
            }
        } else if (s.output_distribution == "uniform") {
            if (s.normal_clip) {
                return "uniform QuantileTransformer must not define normal clipping bounds";
            }
        } else {
            return "QuantileTransformer output distribution must be uniform or normal";
        }
        return std::nullopt;
    }

    Reason operator()(const stage::SimpleImpute& s) const {
        const size_t r = s.retained_input_indices.size();
        // One replacement per retained input; the outputs list the retained columns, then the
        // indicators.
        if (s.replacement_values.size() != r ||
            r + s.indicator_input_indices.size() != s.outputs.size()) {
            return "SimpleImputer outputs, retained indices, replacements, and indicators have "
                   "inconsistent lengths";
        }
        if (!increasing_below(s.retained_input_indices, n()) ||
            !increasing_below(s.indicator_input_indices, n())) {
            return fmt::format(
                "SimpleImputer input indices must be unique, increasing, and below {}", n());
        }
        // Replacements are written in place of NaN inputs, so a NaN replacement would leave a
        // missing value.
        for (const double v : s.replacement_values) {
            if (!std::isfinite(v)) return "SimpleImputer replacement values must be finite";
        }
        for (size_t i = 0; i < r; ++i) {
            // Retained outputs keep their input IDs, as in Select.
            if (s.outputs[i] != preceding[s.retained_input_indices[i]]) {
                return "SimpleImputer retained output IDs must match their input IDs";
            }
        }
        return std::nullopt;
    }

    Reason operator()(const stage::Pca& s) const {
        const size_t m = s.outputs.size();
        // No more outputs than inputs, one component of n weights and one scale per output.
        bool shaped = m <= n() && s.mean.size() == n() && s.components.size() == m &&
                      s.output_scale.size() == m;
        for (const auto& row : s.components) shaped = shaped && row.size() == n();
        if (!shaped) {
            return fmt::format(
                "PCA requires mean[{0}], components[{1}][{0}], output_scale[{1}], and outputs "
                "<= inputs",
                n(), m);
        }
        for (size_t i = 0; i < n(); ++i) {
            if (!std::isfinite(s.mean[i])) {
                return input_reason(preceding[i], "PCA mean must be finite");
            }
        }
        for (size_t j = 0; j < m; ++j) {
            const double scale = s.output_scale[j];
            bool ok = scale > 0.0 && std::isfinite(scale);
            for (const double c : s.components[j]) ok = ok && std::isfinite(c);
            // The projected mean is checked on its own since a dot product of finite numbers can
            // still overflow; the runtime divides by the scale, hence the positivity check.
            if (!ok || !std::isfinite(dot(s.mean, s.components[j]))) {
                return fmt::format(
                    "output {}: PCA components/projected mean must be finite and output scale "
                    "positive and finite",
                    quoted(s.outputs[j]));
            }
        }
        return std::nullopt;
    }
};

}  // namespace

std::vector<FeatureId> stage_outputs(const FittedStage& stage) {
    return std::visit(
        [](const auto& s) -> std::vector<FeatureId> {
            // A stage that lists its outputs reports them; otherwise the IDs come from its
            // transformations.
            if constexpr (requires { s.outputs; }) {
                return s.outputs;
            } else {
                return output_ids(s.transformations);
            }
        },
        stage);
}

size_t stage_width(const FittedStage& stage) {
    return std::visit(
        [](const auto& s) -> size_t {
            if constexpr (requires { s.outputs; }) {
                return s.outputs.size();
            } else {
                // One output per transformation, matching stage_outputs.
                return s.transformations.size();
            }
        },
        stage);
}

std::optional<std::string> validate_stage(const FittedStage& stage,
                                          std::span<const FeatureId> preceding_ids) {
    const size_t n = preceding_ids.size();
    const std::vector<FeatureId> outputs = stage_outputs(stage);
    const size_t m = outputs.size();
    // Nonempty inputs here also keep the division below from dividing by zero.
    if (n == 0 || m == 0) return "input and output layouts must be nonempty";

    std::unordered_set<std::string_view> seen;
    seen.reserve(m);
    for (const auto& id : outputs) {
        // Reports the first output that is reserved or repeats an earlier one.
        if (is_reserved_feature_id(id) || !seen.insert(id).second) {
            return fmt::format("output {} is reserved or duplicated", quoted(id));
        }
    }

    const bool pca = std::holds_alternative<stage::Pca>(stage);
    // For PCA, m > MAX_TABLE_SIZE / n means m * n would exceed the cap, tested without computing
    // the product.
    if (n > MAX_TABLE_SIZE || (pca && m > MAX_TABLE_SIZE / n)) {
        return "stage dimensions exceed addressable storage";
    }
    // Only stages that pass the common checks reach the variant's own rules.
    return std::visit(CaseCheck{preceding_ids}, stage);
}

}  // namespace zelk
