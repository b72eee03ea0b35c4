// Fitted stages: output IDs, and every validation message in check order,
// with IDs quoted and escaped.
#include "zelk/features/pipeline/stages.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace zelk {
namespace {

// Non-finite values for the validation cases; each message below names the first input or output
// that holds one.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

using transformation::Identity;
using transformation::Lagged;
using transformation::Sma;

// The preceding layout for most cases; stages that must preserve their inputs have to list these
// IDs in this order.
const std::vector<FeatureId> ABC = {"a", "b", "c"};

// Each case holds one stage, the layout before it and the exact message expected.
struct Case {
    const char* name;
    FittedStage stage;
    std::vector<FeatureId> preceding;
    const char* expected;  // nullptr when accepted
};

// validate_stage returns nothing when it accepts a stage and the reason string otherwise.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reason = validate_stage(c.stage, c.preceding);
        if (c.expected == nullptr) {
            EXPECT_EQ(reason, std::nullopt);
        } else {
            // value_or turns an unexpected acceptance into a readable string mismatch rather than
            // a thrown bad_optional_access.
            EXPECT_EQ(reason.value_or("(accepted)"), c.expected);
        }
    }
}

// A scalar stage's outputs are its transformations' output IDs in definition order; other kinds
// take their outputs field, and the width is their count.
TEST(StageOutputs, ScalarNamesItsDefinitionsOthersTheirField) {
    const FittedStage scalar = stage::Scalar{{Identity{"a", "x"}, Lagged{"a", "y", 2}}};
    EXPECT_EQ(stage_outputs(scalar), (std::vector<FeatureId>{"x", "y"}));
    EXPECT_EQ(stage_width(scalar), 2u);
    const FittedStage pca = stage::Pca{{"pc0"}, {0, 0}, {{1, 0}}, {1}};
    EXPECT_EQ(stage_outputs(pca), (std::vector<FeatureId>{"pc0"}));
    EXPECT_EQ(stage_width(pca), 1u);
}

TEST(StageValidate, CommonChecksComeFirst) {
    // Emptiness of either layout is checked first, then duplicated or reserved outputs, before the
    // kind's own checks: the Select with indices {2, 0} and the PCA with an empty mean would
    // otherwise fail their shape checks. Both "__reserved_1" and the bare prefix are reserved,
    // while repeating an ID of an earlier layer is allowed. The escaped ID appears twice, so it is
    // reported as a duplicate. A scalar stage's transformation errors carry the transformation's
    // index, and its inputs resolve against the preceding layout.
    check({
        {"no inputs", stage::Select{{"a"}, {0}}, {}, "input and output layouts must be nonempty"},
        {"no outputs", stage::Select{{}, {}}, ABC, "input and output layouts must be nonempty"},
        {"empty scalar stage", stage::Scalar{}, ABC, "input and output layouts must be nonempty"},
        {"duplicate output before the case's checks",
         stage::Select{{"a", "a"}, {2, 0}}, ABC, "output \"a\" is reserved or duplicated"},
        {"reserved output", stage::Pca{{"pc", "__reserved_1"}, {}, {}, {}}, ABC,
         "output \"__reserved_1\" is reserved or duplicated"},
        {"the reserved prefix alone", stage::Pca{{"__reserved_"}, {}, {}, {}}, ABC,
         "output \"__reserved_\" is reserved or duplicated"},
        {"outputs may repeat IDs of earlier layers", stage::Pca{{"c"}, {0, 0, 0}, {{1, 1, 1}}, {1}},
         ABC, nullptr},
        // Quoting: a backslash before quotes and backslashes, \t \r \n by
        // name, other control characters by code point.
        {"quoted and escaped ID",
         stage::Pca{{"x", "q\"b\\t\tr\rn\n\x01\x7f", "q\"b\\t\tr\rn\n\x01\x7f"}, {}, {}, {}}, ABC,
         "output \"q\\\"b\\\\t\\tr\\rn\\n\\u{1}\\u{7f}\" is reserved or duplicated"},
        {"scalar outputs are checked by the stage first",
         stage::Scalar{{Identity{"a", "x"}, Identity{"b", "x"}}}, ABC,
         "output \"x\" is reserved or duplicated"},
        {"scalar transformations nest their own message",
         stage::Scalar{{Identity{"a", "x"}, Lagged{"b", "y", 10001}}}, ABC,
         "invalid transformation definition at index 1: lag window exceeds the maximum of 10000 "
         "values"},
        {"scalar inputs resolve against the preceding layout",
         stage::Scalar{{Identity{"a", "x"}, Sma{"pc0", "y", 3, WarmupPolicy::FirstValue}}}, ABC,
         "invalid transformation definition at index 1: input feature ID does not exist in the "
         "preceding layout"},
        {"valid scalar stage", stage::Scalar{{Identity{"c", "a"}, Lagged{"a", "b", 3}}}, ABC,
         nullptr},
    });
}

// Each rejected case holds a single fault, so its message shows which rule fired.
TEST(StageValidate, SelectAndScalers) {
    // Select indices must be nonempty, unique, strictly increasing, below the input count and one
    // per output, and each output ID must equal the input ID at its index.
    const std::string select_indices =
        "selection indices must be nonempty, unique, increasing, and below 3";
    // Standard scaling must keep ABC in order; per input the mean must be finite, the scale finite
    // and positive, and its reciprocal finite: 1 / 5e-324 overflows to infinity, so that scale is
    // rejected.
    const std::string scaler_shape =
        "scaler must preserve 3 input IDs and have matching mean/scale lengths";
    // Min-max has no reciprocal check, so a scale of 5e-324 is accepted; -0.0 fails as not
    // positive, and per-input values are checked before the clipping bounds.
    const std::string min_max_shape =
        "MinMaxScaler must preserve 3 input IDs and have matching scale/min lengths";
    const std::string min_max_value =
        "input \"b\": MinMaxScaler scale must be positive and finite and min must be finite";
    // Clip bounds need finite ends with the lower strictly below the upper, so {0, 0} fails just
    // as {1, 0} does.
    const std::string clip = "MinMaxScaler clipping bounds must be finite and strictly increasing";
    const std::vector<double> ones = {1, 1, 1}, zeros = {0, 0, 0};
    // The "standard mean" case puts an infinite mean and a zero scale on b; the mean is reported,
    // so within one input the mean is checked first.
    check({
        {"select", stage::Select{{"a", "c"}, {0, 2}}, ABC, nullptr},
        {"select out of order", stage::Select{{"c", "a"}, {2, 0}}, ABC, select_indices.c_str()},
        {"select repeated", stage::Select{{"b", "c"}, {1, 1}}, ABC, select_indices.c_str()},
        {"select index n", stage::Select{{"a", "x"}, {0, 3}}, ABC, select_indices.c_str()},
        {"select count mismatch", stage::Select{{"a", "b"}, {0}}, ABC, select_indices.c_str()},
        {"select renames", stage::Select{{"a", "x"}, {0, 2}}, ABC,
         "selected output IDs must match their input IDs"},

        {"standard", stage::StandardScale{ABC, zeros, ones}, ABC, nullptr},
        {"standard reordered", stage::StandardScale{{"b", "a", "c"}, zeros, ones}, ABC,
         scaler_shape.c_str()},
        {"standard short mean", stage::StandardScale{ABC, {0, 0}, ones}, ABC,
         scaler_shape.c_str()},
        {"standard long scale", stage::StandardScale{ABC, zeros, {1, 1, 1, 1}}, ABC,
         scaler_shape.c_str()},
        {"standard mean", stage::StandardScale{ABC, {0, Inf, 0}, {1, 0, 1}}, ABC,
         "input \"b\": standard-scaler mean must be finite"},
        {"standard scale NaN", stage::StandardScale{ABC, zeros, {1, 1, NaN}}, ABC,
         "input \"c\": standard-scaler scale must be finite"},
        {"standard scale 0", stage::StandardScale{{"a"}, {0}, {0}}, {"a"},
         "input \"a\": standard-scaler scale must be positive"},
        {"standard scale 5e-324", stage::StandardScale{ABC, zeros, {5e-324, 1, 1}}, ABC,
         "input \"a\": standard-scaler inverse scale must be finite"},

        {"min-max", stage::MinMaxScale{ABC, {1, 5e-324, 1}, {-1, 0, 1}, Bounds{0, 1}}, ABC,
         nullptr},
        {"min-max reordered", stage::MinMaxScale{{"a", "c", "b"}, ones, zeros, {}}, ABC,
         min_max_shape.c_str()},
        {"min-max short min", stage::MinMaxScale{ABC, ones, {0}, {}}, ABC, min_max_shape.c_str()},
        {"min-max scale 0", stage::MinMaxScale{ABC, {1, 0, 1}, zeros, {}}, ABC,
         min_max_value.c_str()},
        {"min-max scale -0", stage::MinMaxScale{ABC, {1, -0.0, 1}, zeros, {}}, ABC,
         min_max_value.c_str()},
        {"min-max scale infinite", stage::MinMaxScale{ABC, {1, Inf, 1}, zeros, {}}, ABC,
         min_max_value.c_str()},
        {"min-max min NaN", stage::MinMaxScale{ABC, ones, {0, NaN, 0}, {}}, ABC,
         min_max_value.c_str()},
        {"min-max value before clip", stage::MinMaxScale{ABC, {1, 0, 1}, zeros, Bounds{1, 0}},
         ABC, min_max_value.c_str()},
        {"clip empty", stage::MinMaxScale{ABC, ones, zeros, Bounds{0, 0}}, ABC, clip.c_str()},
        {"clip reversed", stage::MinMaxScale{ABC, ones, zeros, Bounds{1, 0}}, ABC, clip.c_str()},
        {"clip infinite", stage::MinMaxScale{ABC, ones, zeros, Bounds{-Inf, 1}}, ABC,
         clip.c_str()},
        {"clip NaN", stage::MinMaxScale{ABC, ones, zeros, Bounds{0, NaN}}, ABC, clip.c_str()},
    });
}

// Checks run in this order: shape, then method, then for each input in turn its lambda, mean,
// scale and reciprocal, so a's bad mean is reported before b's bad lambda.
TEST(StageValidate, PowerTransform) {
    const std::string shape =
        "PowerTransformer must preserve 3 input IDs and have matching lambdas/mean/scale lengths";
    const std::vector<double> ones = {1, 1, 1}, zeros = {0, 0, 0};
    // Builds a stage that keeps ABC, so only the method and the arrays vary between cases.
    const auto power = [&](std::string method, std::vector<double> lambdas,
                           std::vector<double> mean, std::vector<double> scale) {
        return stage::PowerTransform{ABC, std::move(method), std::move(lambdas), std::move(mean),
                                     std::move(scale)};
    };
    // The method is matched exactly, so "Box-Cox" and "" both fail, and a shape fault is reported
    // even when the method is also bad. Mean and scale faults reuse the standard scaler's wording.
    // A scale of 1e-320 is positive but subnormal, and its reciprocal overflows.
    check({
        {"yeo-johnson", power("yeo-johnson", {-1, 0, 2}, zeros, ones), ABC, nullptr},
        {"box-cox", power("box-cox", ones, zeros, ones), ABC, nullptr},
        {"reordered", stage::PowerTransform{{"c", "b", "a"}, "box-cox", ones, zeros, ones}, ABC,
         shape.c_str()},
        {"short lambdas", power("box-cox", {1, 1}, zeros, ones), ABC, shape.c_str()},
        {"short mean", power("box-cox", ones, {0}, ones), ABC, shape.c_str()},
        {"short scale", power("box-cox", ones, zeros, {}), ABC, shape.c_str()},
        {"shape before method", power("Box-Cox", {1}, zeros, ones), ABC, shape.c_str()},
        {"method is case-sensitive", power("Box-Cox", ones, zeros, ones), ABC,
         "PowerTransformer method must be yeo-johnson or box-cox"},
        {"method before values", power("", {NaN, 1, 1}, zeros, ones), ABC,
         "PowerTransformer method must be yeo-johnson or box-cox"},
        {"lambda", power("yeo-johnson", {1, Inf, 1}, zeros, ones), ABC,
         "input \"b\": PowerTransformer lambda must be finite"},
        {"lambda before mean of the same input", power("yeo-johnson", {NaN, 1, 1}, {NaN, 0, 0}, ones),
         ABC, "input \"a\": PowerTransformer lambda must be finite"},
        {"mean", power("yeo-johnson", ones, {0, 0, NaN}, ones), ABC,
         "input \"c\": standard-scaler mean must be finite"},
        {"scale infinite", power("yeo-johnson", ones, zeros, {-Inf, 1, 1}), ABC,
         "input \"a\": standard-scaler scale must be finite"},
        {"scale negative", power("yeo-johnson", ones, zeros, {1, -1, 1}), ABC,
         "input \"b\": standard-scaler scale must be positive"},
        {"scale subnormal", power("yeo-johnson", ones, zeros, {1, 1, 1e-320}), ABC,
         "input \"c\": standard-scaler inverse scale must be finite"},
        {"an earlier input's mean before a later lambda",
         power("yeo-johnson", {1, NaN, 1}, {NaN, 0, 0}, ones), ABC,
         "input \"a\": standard-scaler mean must be finite"},
    });
}

// Quantiles are stored one row per reference, each row holding one value per input.
TEST(StageValidate, QuantileTransform) {
    const std::string shape =
        "QuantileTransformer must preserve 3 input IDs and have matching quantile/reference "
        "dimensions";
    const std::string quantiles =
        "QuantileTransformer quantiles must be finite and nondecreasing per column";
    const std::string all_nan =
        "QuantileTransformer all-NaN input indices must be unique, increasing, and below 3";
    const std::string references =
        "QuantileTransformer references must run from 0 to 1 in strictly increasing finite "
        "probabilities";
    const std::string threshold =
        "QuantileTransformer bounds threshold must be finite and nonnegative";
    const std::string normal_clip =
        "normal QuantileTransformer requires finite increasing clipping bounds";
    // Read by column: a is 0, 1, 2, b is 1, 1, 3 and c is 1, 2, 2, each nondecreasing with repeats
    // allowed.
    const std::vector<std::vector<double>> q = {{0, 1, 1}, {1, 1, 2}, {2, 3, 2}};
    const std::vector<double> r = {0, 0.5, 1};
    // The defaults form a valid uniform stage, so each case overrides only the field under test.
    const auto uniform = [&](std::vector<std::vector<double>> quantiles,
                             std::vector<double> references = {0, 0.5, 1},
                             std::vector<uint64_t> all_nan = {}, double threshold = 1e-7) {
        return stage::QuantileTransform{ABC,        "uniform", std::move(quantiles),
                                        std::move(references), std::move(all_nan),
                                        threshold,  std::nullopt};
    };
    // Copies a stage and replaces only its distribution and normal clip.
    const auto with = [](stage::QuantileTransform s, std::string distribution,
                         std::optional<Bounds> clip) {
        s.output_distribution = std::move(distribution);
        s.normal_clip = clip;
        return s;
    };
    // Shape requires at least one quantile row, one row per reference and three values per row;
    // quantiles must be finite even for inputs listed as all-NaN; references start at 0, end at 1
    // and strictly increase, and a single reference of 0 passes while one of 1 fails; -0.0 counts
    // as a nonnegative threshold. Normal output needs finite increasing clip bounds, uniform
    // output must have none, and distribution names are case-sensitive.
    check({
        {"uniform", uniform(q), ABC, nullptr},
        {"single reference 0", uniform({{5, 5, 5}}, {0}), ABC, nullptr},
        {"normal", with(uniform(q), "normal", Bounds{-5, 5}), ABC, nullptr},
        {"reordered", stage::QuantileTransform{{"a", "c", "b"}, "uniform", q, r, {}, 0, {}}, ABC,
         shape.c_str()},
        {"no quantile rows", uniform({}, {}), ABC, shape.c_str()},
        {"rows and references differ", uniform(q, {0, 1}), ABC, shape.c_str()},
        {"short row", uniform({{0, 1, 1}, {1, 1}, {2, 3, 2}}), ABC, shape.c_str()},
        {"decreasing column", uniform({{0, 2, 1}, {1, 1, 2}, {2, 3, 3}}), ABC, quantiles.c_str()},
        {"infinite quantile", uniform({{0, 1, 1}, {1, 1, 2}, {2, 3, Inf}}), ABC,
         quantiles.c_str()},
        {"NaN quantile of an all-NaN input", uniform({{0, NaN, 1}, {1, 1, 2}, {2, 3, 3}}, r, {1}),
         ABC, quantiles.c_str()},
        {"all-NaN indices", uniform(q, r, {0, 2}), ABC, nullptr},
        {"all-NaN index n", uniform(q, r, {3}), ABC, all_nan.c_str()},
        {"all-NaN repeated", uniform(q, r, {1, 1}), ABC, all_nan.c_str()},
        {"all-NaN out of order", uniform(q, r, {2, 1}), ABC, all_nan.c_str()},
        {"references start above 0", uniform(q, {0.1, 0.5, 1}), ABC, references.c_str()},
        {"references end below 1", uniform(q, {0, 0.5, 0.9}), ABC, references.c_str()},
        {"references repeat", uniform(q, {0, 1, 1}), ABC, references.c_str()},
        {"reference above 1", uniform(q, {0, 1.5, 1}), ABC, references.c_str()},
        {"reference NaN", uniform(q, {0, NaN, 1}), ABC, references.c_str()},
        {"single reference not 0", uniform({{5, 5, 5}}, {1}), ABC, references.c_str()},
        {"threshold -0", uniform(q, r, {}, -0.0), ABC, nullptr},
        {"threshold negative", uniform(q, r, {}, -1e-9), ABC, threshold.c_str()},
        {"threshold infinite", uniform(q, r, {}, Inf), ABC, threshold.c_str()},
        {"threshold NaN", uniform(q, r, {}, NaN), ABC, threshold.c_str()},
        {"normal without clip", with(uniform(q), "normal", std::nullopt), ABC,
         normal_clip.c_str()},
        {"normal clip reversed", with(uniform(q), "normal", Bounds{5, -5}), ABC,
         normal_clip.c_str()},
        {"normal clip infinite", with(uniform(q), "normal", Bounds{-Inf, 5}), ABC,
         normal_clip.c_str()},
        {"uniform with clip", with(uniform(q), "uniform", Bounds{-5, 5}), ABC,
         "uniform QuantileTransformer must not define normal clipping bounds"},
        {"other distribution", with(uniform(q), "Normal", Bounds{-5, 5}), ABC,
         "QuantileTransformer output distribution must be uniform or normal"},
    });
}

// Outputs must number the retained indices plus the indicators, and replacements one per retained
// index.
TEST(StageValidate, SimpleImputeAndPca) {
    const std::string lengths =
        "SimpleImputer outputs, retained indices, replacements, and indicators have inconsistent "
        "lengths";
    // Retained and indicator indices are each held to this rule, and before the replacement values
    // are checked.
    const std::string impute_indices =
        "SimpleImputer input indices must be unique, increasing, and below 3";
    // This message is named by output and covers components, projected mean and output scale; a
    // bad mean alone is named by its input.
    const std::string pca_value =
        "output \"pc1\": PCA components/projected mean must be finite and output scale positive "
        "and finite";
    const std::vector<FeatureId> pcs = {"pc0", "pc1"};
    const std::vector<std::vector<double>> components = {{1, 0, 0}, {0, 1, 0}};
    // Retained outputs must keep their input IDs, while indicator outputs may take any ID. The PCA
    // shape message states the expected sizes from the preceding layout and the output count, and
    // three outputs from two inputs fail. In the projected-mean case pc0's dot is 1e308, still
    // finite, but pc1's is 1e308 + 1e308, which overflows, so pc1 is named.
    check({
        {"impute", stage::SimpleImpute{{"a", "c", "anything"}, {0, 2}, {1, 2}, {1}}, ABC, nullptr},
        {"impute renames a retained input", stage::SimpleImpute{{"a", "b", "x"}, {0, 2}, {1, 2}, {1}},
         ABC, "SimpleImputer retained output IDs must match their input IDs"},
        {"impute short replacements", stage::SimpleImpute{{"a", "c", "m"}, {0, 2}, {1}, {1}}, ABC,
         lengths.c_str()},
        {"impute output count", stage::SimpleImpute{{"a", "c"}, {0, 2}, {1, 2}, {1}}, ABC,
         lengths.c_str()},
        {"impute retained out of order", stage::SimpleImpute{{"c", "a", "m"}, {2, 0}, {1, 2}, {1}},
         ABC, impute_indices.c_str()},
        {"impute indicator index n", stage::SimpleImpute{{"a", "m"}, {0}, {1}, {3}}, ABC,
         impute_indices.c_str()},
        {"impute indicators repeated", stage::SimpleImpute{{"a", "m", "n"}, {0}, {1}, {1, 1}}, ABC,
         impute_indices.c_str()},
        {"impute indices before replacements",
         stage::SimpleImpute{{"a", "m"}, {0}, {NaN}, {3}}, ABC, impute_indices.c_str()},
        {"impute replacement infinite", stage::SimpleImpute{{"a", "c"}, {0, 2}, {1, Inf}, {}}, ABC,
         "SimpleImputer replacement values must be finite"},

        {"pca", stage::Pca{pcs, {0, 0, 0}, components, {1, 2}}, ABC, nullptr},
        {"pca more outputs than inputs",
         stage::Pca{{"x", "y", "z"}, {0, 0}, {{1, 0}, {0, 1}, {1, 1}}, {1, 1, 1}}, {"a", "b"},
         "PCA requires mean[2], components[3][2], output_scale[3], and outputs <= inputs"},
        {"pca short mean", stage::Pca{pcs, {0, 0}, components, {1, 1}}, ABC,
         "PCA requires mean[3], components[2][3], output_scale[2], and outputs <= inputs"},
        {"pca short component row", stage::Pca{pcs, {0, 0, 0}, {{1, 0, 0}, {0, 1}}, {1, 1}}, ABC,
         "PCA requires mean[3], components[2][3], output_scale[2], and outputs <= inputs"},
        {"pca missing output scale", stage::Pca{pcs, {0, 0, 0}, components, {1}}, ABC,
         "PCA requires mean[3], components[2][3], output_scale[2], and outputs <= inputs"},
        {"pca mean", stage::Pca{pcs, {0, 0, NaN}, components, {1, 1}}, ABC,
         "input \"c\": PCA mean must be finite"},
        {"pca component", stage::Pca{pcs, {0, 0, 0}, {{1, 0, 0}, {0, Inf, 0}}, {1, 1}}, ABC,
         pca_value.c_str()},
        {"pca output scale 0", stage::Pca{pcs, {0, 0, 0}, components, {1, 0}}, ABC,
         pca_value.c_str()},
        {"pca output scale infinite", stage::Pca{pcs, {0, 0, 0}, components, {1, Inf}}, ABC,
         pca_value.c_str()},
        // Finite mean and components whose dot product overflows.
        {"pca projected mean", stage::Pca{pcs, {1e308, 1e308, 0}, {{1, 0, 0}, {1, 1, 0}}, {1, 1}},
         ABC, pca_value.c_str()},
    });
}

}  // namespace
}  // namespace zelk
