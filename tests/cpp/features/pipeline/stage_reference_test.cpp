// Fitted stages against scikit-learn: each stage is built from the fitted
// state of the matching transformer and replays its transform() row by row,
// and the inverse normal is checked against high-precision references.
// stage_fixtures.inc holds the fitted state, the rows and the expected
// outputs; tests/tools/generate_stage_fixtures.py writes it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "zelk/features/pipeline/stage_math.hpp"
#include "zelk/features/pipeline/stage_runtime.hpp"

namespace zelk {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

#include "stage_fixtures.inc"

std::vector<FeatureId> ids(std::string_view prefix, size_t count) {
    std::vector<FeatureId> out;
    for (size_t i = 0; i < count; ++i) out.push_back(std::string(prefix) + std::to_string(i));
    return out;
}

const std::vector<FeatureId> INPUT_IDS = ids("f", INPUTS);

// Zero: bit for bit (NaN matches NaN). Otherwise the largest difference
// allowed relative to the larger magnitude of the two values.
struct Tolerance {
    double relative;
    const char* reason;
};
constexpr Tolerance EXACT{0.0, "the same operations in the same order"};

struct Case {
    const char* name;
    FittedStage stage;
    const std::vector<double>& input;     // ROWS x INPUTS
    const std::vector<double>& expected;  // ROWS x width
    Tolerance tolerance;
};

// Every digit needed to tell two doubles apart.
std::string text(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return buffer;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

bool close(double actual, double expected, double relative) {
    if (same_bits(actual, expected)) return true;
    if (std::isnan(actual) || std::isnan(expected)) return false;
    if (std::isinf(actual) || std::isinf(expected)) return actual == expected;
    return std::fabs(actual - expected) <=
           relative * std::max(std::fabs(actual), std::fabs(expected));
}

// Runs every row through the compiled stage and compares each output.
void replay(const Case& c) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(validate_stage(c.stage, INPUT_IDS), std::nullopt);
    CompiledStage compiled = CompiledStage::create(c.stage, INPUT_IDS);
    const size_t m = compiled.width();
    ASSERT_EQ(c.input.size(), ROWS * INPUTS);
    ASSERT_EQ(c.expected.size(), ROWS * m);
    std::vector<uint8_t> in_mask(INPUTS, 1);
    std::vector<double> out(m);
    std::vector<uint8_t> out_mask(m);
    size_t mismatches = 0;
    for (size_t row = 0; row < ROWS; ++row) {
        compiled.apply({c.input.data() + row * INPUTS, INPUTS}, in_mask, out, out_mask, true);
        for (size_t j = 0; j < m; ++j) {
            const double expected = c.expected[row * m + j];
            if (!close(out[j], expected, c.tolerance.relative) && ++mismatches <= 5) {
                ADD_FAILURE() << "row " << row << " output " << j << ": " << text(out[j])
                              << " != " << text(expected) << " (" << c.tolerance.reason << ")";
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(StageReference, ScalersAndImputerMatchScikitLearn) {
    const std::vector<Case> cases = {
        // StandardScaler divides by the scale; the stage multiplies by the
        // reciprocal computed once, one extra rounding.
        {"StandardScaler", stage::StandardScale{INPUT_IDS, STANDARD_MEAN, STANDARD_SCALE},
         X_MIXED, STANDARD_OUT, {1e-12, "product with the reciprocal instead of a division"}},
        {"MinMaxScaler", stage::MinMaxScale{INPUT_IDS, MIN_MAX_SCALE, MIN_MAX_MIN, std::nullopt},
         X_MIXED, MIN_MAX_OUT, EXACT},
        {"MinMaxScaler with clip",
         stage::MinMaxScale{INPUT_IDS, MIN_MAX_SCALE, MIN_MAX_MIN, MIN_MAX_CLIP}, X_MIXED,
         MIN_MAX_CLIP_OUT, EXACT},
        {"SimpleImputer with indicators",
         stage::SimpleImpute{{"f0", "f1", "f2", "f4", "m0", "m1", "m2", "m3"},
                             IMPUTE_RETAINED,
                             IMPUTE_REPLACEMENTS,
                             IMPUTE_INDICATORS},
         X_MIXED, IMPUTE_OUT, EXACT},
    };
    for (const Case& c : cases) replay(c);
}

TEST(StageReference, PowerTransformsMatchScikitLearn) {
    // The standardisation after the transform divides by the scale offline;
    // the stage multiplies by the reciprocal.
    const Tolerance standardised{1e-12, "product with the reciprocal instead of a division"};
    // Same formula, but NumPy's vectorised log1p and expm1 differ from the C
    // library's in the last place, and subtracting the mean of outputs close
    // to it magnifies that (5.6e-13 at worst on these rows).
    const Tolerance vectorised{1e-12, "vectorised log1p/expm1 offline, then standardised"};
    const std::vector<Case> cases = {
        {"yeo-johnson",
         stage::PowerTransform{INPUT_IDS, "yeo-johnson", YEO_JOHNSON_LAMBDAS, YEO_JOHNSON_MEAN,
                               YEO_JOHNSON_SCALE},
         X_MIXED, YEO_JOHNSON_OUT, vectorised},
        {"box-cox",
         stage::PowerTransform{INPUT_IDS, "box-cox", BOX_COX_LAMBDAS, BOX_COX_MEAN,
                               BOX_COX_SCALE},
         X_POSITIVE, BOX_COX_OUT, standardised},
    };
    for (const Case& c : cases) replay(c);
}

TEST(StageReference, QuantileTransformsMatchScikitLearn) {
    const std::vector<Case> cases = {
        {"uniform",
         stage::QuantileTransform{INPUT_IDS, "uniform", QUANTILE_UNIFORM_QUANTILES,
                                  QUANTILE_UNIFORM_REFERENCES, QUANTILE_UNIFORM_ALL_NAN,
                                  QUANTILE_BOUNDS_THRESHOLD, std::nullopt},
         QUANTILE_UNIFORM_IN, QUANTILE_UNIFORM_OUT, EXACT},
        // The offline inverse normal is a different rational approximation
        // from AS 241; both are accurate to a few units in the last place.
        {"normal",
         stage::QuantileTransform{INPUT_IDS, "normal", QUANTILE_NORMAL_QUANTILES,
                                  QUANTILE_NORMAL_REFERENCES, QUANTILE_NORMAL_ALL_NAN,
                                  QUANTILE_BOUNDS_THRESHOLD, QUANTILE_NORMAL_CLIP},
         QUANTILE_NORMAL_IN, QUANTILE_NORMAL_OUT,
         {1e-12, "a different approximation of the inverse normal offline"}},
    };
    for (const Case& c : cases) replay(c);
}

TEST(StageReference, PcaMatchesScikitLearn) {
    // The offline projection is a matrix product whose summation order (and
    // use of fused multiply-add) is the linear-algebra library's, not the
    // left-to-right sum here.
    const Tolerance projection{1e-12, "matrix-product summation order offline"};
    const std::vector<FeatureId> outputs = {"pc0", "pc1", "pc2"};
    const std::vector<Case> cases = {
        {"plain", stage::Pca{outputs, PCA_MEAN, PCA_COMPONENTS, PCA_OUTPUT_SCALE}, X_FINITE,
         PCA_OUT, projection},
        {"whitened",
         stage::Pca{outputs, PCA_WHITE_MEAN, PCA_WHITE_COMPONENTS, PCA_WHITE_OUTPUT_SCALE},
         X_FINITE, PCA_WHITE_OUT, projection},
    };
    for (const Case& c : cases) replay(c);
}

TEST(InverseNormal, MatchesHighPrecisionReferences) {
    // AS 241 is accurate to about 1e-16 relative; allow four units in the
    // last place.
    constexpr double ulps = 4 * std::numeric_limits<double>::epsilon();
    for (const auto& [p, z] : INVERSE_NORMAL) {
        const double actual = inverse_normal(p);
        if (z == 0.0) {
            EXPECT_EQ(actual, 0.0) << "p = " << p;
        } else {
            EXPECT_LE(std::fabs(actual - z), ulps * std::fabs(z))
                << "p = " << text(p) << ": " << text(actual) << " != " << text(z);
        }
    }
}

}  // namespace
}  // namespace zelk
