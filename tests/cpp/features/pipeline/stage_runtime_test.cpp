// The stage runtime: mask propagation per stage kind, the scalar stage's
// transformations, buffer widths, and the numeric kernels' edge rules.
#include "zelk/features/pipeline/stage_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "zelk/features/pipeline/stage_math.hpp"

namespace zelk {
namespace {

// Every comparison below goes through memcmp, so an expected NaN matches only an output NaN with
// the same bit pattern, and 0.0 never matches -0.0.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

using transformation::Identity;
using transformation::Lagged;
using transformation::Sma;

// The preceding layout most compiled stages here are built against; with three inputs, apply_once
// has two spare slots of stale padding.
const std::vector<FeatureId> ABC = {"a", "b", "c"};

// Compares bit patterns rather than values, so a NaN equals a NaN with identical bits and the sign
// of zero matters; a size mismatch stops the check before any element is read.
void expect_bits(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(double)), 0)
            << "output " << i << ": " << actual[i] << " != " << expected[i];
    }
}

// Applies one compiled stage to a row whose buffers are wider than the
// layout (width 5, stale values beyond the three inputs) and returns the
// outputs and their mask bytes.
struct Applied {
    // Only the first width() outputs, copied out of the wider buffer.
    std::vector<double> values;
    std::vector<uint8_t> mask;
};
// x and its mask are padded to five slots with 123.0 and written bytes, and the outputs start at
// 7.0 with mask 9. A stage that reads past its inputs, or leaves an output or mask byte unwritten,
// therefore shows up in the results. Stages passed here must have at most five inputs and five
// outputs.
Applied apply_once(CompiledStage& stage, std::vector<double> x, std::vector<uint8_t> x_mask,
                   bool observed = true) {
    x.resize(5, 123.0);
    x_mask.resize(5, 1);
    std::vector<double> out(5, 7.0);
    std::vector<uint8_t> out_mask(5, 9);
    // observed is passed through unchanged; the scalar test below uses false for a context
    // refresh.
    stage.apply(x, x_mask, out, out_mask, observed);
    const size_t m = stage.width();
    // Beyond the stage's outputs only the mask is cleared.
    EXPECT_EQ(std::vector<uint8_t>(out_mask.begin() + m, out_mask.end()),
              std::vector<uint8_t>(5 - m, 0));
    // Values past width() are not returned, so for those slots only the mask bytes are checked.
    return {{out.begin(), out.begin() + m}, {out_mask.begin(), out_mask.begin() + m}};
}

// Only b is written; each case shows how one stage kind turns that single byte into its output
// mask bytes.
TEST(CompiledStage, MaskBytesFollowEachKindsInputs) {
    const std::vector<uint8_t> written = {0, 1, 0};
    struct Case {
        const char* name;
        FittedStage stage;
        std::vector<uint8_t> expected;
    };
    // A mean of 0 and a scale of 1 leave values as they are, so only the mask bytes differ between
    // cases.
    const std::vector<double> ones = {1, 1, 1}, zeros = {0, 0, 0};
    // Select picks b and c, giving {1, 0}; the elementwise kinds copy each input's byte; the
    // imputer's retained a and c are unwritten while its indicators for b and c follow those
    // inputs, giving {0, 0, 1, 0}; the scalar stage marks the lag of a although a is unwritten.
    const std::vector<Case> cases = {
        {"select", stage::Select{{"b", "c"}, {1, 2}}, {1, 0}},
        {"standard scale", stage::StandardScale{ABC, zeros, ones}, {0, 1, 0}},
        {"min-max", stage::MinMaxScale{ABC, ones, zeros, std::nullopt}, {0, 1, 0}},
        {"power", stage::PowerTransform{ABC, "yeo-johnson", ones, zeros, ones}, {0, 1, 0}},
        {"quantile",
         stage::QuantileTransform{ABC, "uniform", {zeros, ones}, {0, 1}, {2}, 0, std::nullopt},
         {0, 1, 0}},
        {"impute", stage::SimpleImpute{{"a", "c", "mb", "mc"}, {0, 2}, {0, 0}, {1, 2}},
         {0, 0, 1, 0}},
        {"pca: any written input marks every output",
         stage::Pca{{"p0", "p1"}, zeros, {ones, zeros}, {1, 1}}, {1, 1}},
        {"scalar: set by the transformations",
         stage::Scalar{{Identity{"a", "x"}, Identity{"b", "y"}, Lagged{"a", "z", 1}}}, {0, 1, 1}},
    };
    // Each case compiles against ABC and is fed the same values, so only the mask rule varies.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledStage stage = CompiledStage::create(c.stage, ABC);
        EXPECT_EQ(apply_once(stage, {0.5, 0.5, 0.5}, written).mask, c.expected);
    }
    // The converse of the PCA case: with no written input its single output is unwritten too.
    CompiledStage pca =
        CompiledStage::create(stage::Pca{{"p0"}, zeros, {ones}, {1}}, ABC);
    EXPECT_EQ(apply_once(pca, {0.5, 0.5, 0.5}, {0, 0, 0}).mask, (std::vector<uint8_t>{0}));
}

// Each case checks output values bit for bit on a row whose three inputs are all marked written.
TEST(CompiledStage, ValueEdgeRules) {
    struct Case {
        const char* name;
        FittedStage stage;
        std::vector<double> x;
        std::vector<double> expected;
    };
    const std::vector<FeatureId> a = {"a"};
    // Worked numbers: min-max clip takes 4 × 0.5 = 2 down to 1 and -2 × 0.5 = -1 up to 0, while
    // NaN passes through the clip. In the centred projection x·c = 1 - 4 + 6 = 3 and mean·c = 0.5
    // - 2 + 6 = 4.5, so the output is (3 - 4.5) / 3 = -0.5. The lambda 0.5 input -1 goes through
    // -expm1(1.5·log1p(1)) / 1.5, then subtracts the mean 1 and multiplies by 0.5, the reciprocal
    // of scale 2.
    const std::vector<Case> cases = {
        {"min-max clip", stage::MinMaxScale{ABC, {0.5, 0.5, 0.5}, {0, 0, 0}, Bounds{0, 1}},
         {4.0, -2.0, NaN}, {1.0, 0.0, NaN}},
        {"yeo-johnson lambda 1 goes through log1p and expm1",
         stage::PowerTransform{ABC, "yeo-johnson", {1, 0, 1}, {0, 0, 0}, {1, 1, 1}},
         {1.7, 3.0, -2.5}, {1.7000000000000002, std::log1p(3.0), -std::expm1(std::log1p(2.5))}},
        {"yeo-johnson lambda 2 on negatives",
         stage::PowerTransform{ABC, "yeo-johnson", {2, 2, 0.5}, {0, 0, 1}, {1, 1, 2}},
         {-3.0, 3.0, -1.0},
         {-std::log1p(3.0), std::expm1(std::log1p(3.0) * 2) / 2,
          (-std::expm1(std::log1p(1.0) * 1.5) / 1.5 - 1) * 0.5}},
        {"box-cox refuses 0 and negatives",
         stage::PowerTransform{ABC, "box-cox", {1, 0, 0.5}, {0, 0, 0}, {1, 1, 1}},
         {0.0, -1.0, NaN}, {NaN, NaN, NaN}},
        {"impute: only NaN is missing",
         stage::SimpleImpute{{"a", "m"}, {0}, {3.5}, {0}}, {Inf, 0, 0}, {Inf, 0.0}},
        {"impute: NaN replaced and flagged",
         stage::SimpleImpute{{"a", "m"}, {0}, {3.5}, {0}}, {NaN, 0, 0}, {3.5, 1.0}},
        {"pca: a NaN input blanks every output",
         stage::Pca{{"p0", "p1"}, {0, 0, 0}, {{1, 0, 0}, {0, 1, 0}}, {1, 1}}, {1.0, NaN, 2.0},
         {NaN, NaN}},
        {"pca: an infinite input too",
         stage::Pca{{"p0"}, {0, 0, 0}, {{1, 0, 0}}, {1}}, {1.0, 1.0, -Inf}, {NaN}},
        {"pca: centred projection over a true division",
         stage::Pca{{"p0"}, {1, 2, 3}, {{0.5, -1, 2}}, {3}}, {2.0, 4.0, 3.0},
         {((2.0 * 0.5 + 4.0 * -1 + 3.0 * 2) - (0.5 - 2 + 6)) / 3}},
        {"select keeps values as they are",
         stage::Select{{"a", "c"}, {0, 2}}, {NaN, 1.0, -Inf}, {NaN, -Inf}},
    };
    // Every case uses the same all-written mask, so only values are compared here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledStage stage = CompiledStage::create(c.stage, ABC);
        expect_bits(apply_once(stage, c.x, {1, 1, 1}).values, c.expected);
    }
}

// The buffers start at 7.0 on every call, so any output that carries over between rows comes from
// the stage's own state, not from the previous row's buffer.
TEST(CompiledStage, ScalarStageRunsItsTransformations) {
    CompiledStage stage = CompiledStage::create(
        stage::Scalar{{Sma{"b", "b_sma", 2, WarmupPolicy::FirstValue}, Lagged{"a", "a_lag", 1},
                       Identity{"c", "c"}}},
        ABC);
    ASSERT_EQ(stage.width(), 3u);
    // On the first row the two-value average holds a single value, and the FirstValue warmup gives
    // that value, 10.
    auto first = apply_once(stage, {1.0, 10.0, 5.0}, {1, 1, 1});
    // The lag has no history yet: its output stays NaN, not the stale 7.
    expect_bits(first.values, {10.0, NaN, 5.0});
    EXPECT_EQ(first.mask, (std::vector<uint8_t>{1, 1, 1}));
    auto second = apply_once(stage, {2.0, 20.0, 6.0}, {1, 1, 0});
    // The average is (10 + 20) / 2 = 15, the lag gives the previous row's a, 1.0, and c's
    // unwritten byte carries through to its identity output.
    expect_bits(second.values, {15.0, 1.0, 6.0});
    EXPECT_EQ(second.mask, (std::vector<uint8_t>{1, 1, 0}));
    // A context refresh: the average's input is unwritten, the lag repeats.
    auto context = apply_once(stage, {3.0, 30.0, 7.0}, {0, 0, 1}, false);
    expect_bits(context.values, {15.0, 1.0, 7.0});
    EXPECT_EQ(context.mask, (std::vector<uint8_t>{0, 0, 1}));
}

// The stages that reuse the outputs of unchanged inputs give, row after row,
// the bits a stage without history gives for the same row: unchanged and
// changed columns, -0.0 after 0.0, NaN and infinities in between.
TEST(CompiledStage, ReusedOutputsEqualFreshEvaluation) {
    // Each kind here is one whose compiled stage can reuse outputs for unchanged inputs: both
    // power methods, the normal quantile transform and PCA.
    const std::vector<FittedStage> stages = {
        stage::PowerTransform{ABC, "yeo-johnson", {0.5, 0.0, 2.0}, {0.1, 0.2, 0.3}, {1, 2, 3}},
        stage::PowerTransform{ABC, "box-cox", {0.5, 0.0, 2.0}, {0.1, 0.2, 0.3}, {1, 2, 3}},
        stage::QuantileTransform{ABC, "normal", {{-1, -1, 0}, {0, 0, 0}, {1, 2, 0}},
                                 {0, 0.5, 1}, {2}, 1e-7, Bounds{-5.2, 5.2}},
        stage::Pca{{"p", "q"}, {0.5, 0, -1}, {{1, 2, 3}, {-1, 0.5, 0.25}}, {1, 2}},
    };
    // 0.0 and -0.0 compare equal but differ in bits, and NaN never equals itself, so these values
    // probe the reuse rule exactly where == and bit equality disagree.
    const std::vector<double> palette = {0.0, -0.0, 1.5, -2.0, 0.25, NaN, Inf, 3.0};
    // A fixed seed makes the row sequence the same on every run.
    std::mt19937_64 rng(11);
    for (const auto& fitted : stages) {
        CompiledStage reused = CompiledStage::create(fitted, ABC);
        // The row starts all NaN and persists across steps, so each step differs from the previous
        // one in at most one column.
        std::vector<double> row = {NaN, NaN, NaN};
        for (int step = 0; step < 400; ++step) {
            // Most rows change one column or none, as after one event.
            const size_t column = rng() % 4;
            if (column < 3) row[column] = palette[rng() % palette.size()];
            // a's byte is random, b is always written and c never, so mask changes alone also
            // exercise reuse.
            std::vector<uint8_t> mask = {static_cast<uint8_t>(rng() % 2), 1, 0};
            // A stage compiled anew on each step has no history, which makes its outputs the
            // reference.
            CompiledStage fresh = CompiledStage::create(fitted, ABC);
            const Applied expected = apply_once(fresh, row, mask);
            const Applied actual = apply_once(reused, row, mask);
            expect_bits(actual.values, expected.values);
            ASSERT_EQ(actual.mask, expected.mask);
        }
    }
}

// The base layer of five identities is wider than the select (4), PCA (2) and imputer (3) outputs,
// so width() and base_width() are both 5.
TEST(StageRuntime, BuffersAreAsWideAsTheWidestLayer) {
    std::vector<TransformerDefinition> base;
    for (const char* id : {"a", "b", "c", "d", "e"}) base.push_back(Identity{id, id});
    const std::vector<FittedStage> stages = {
        stage::Select{{"a", "b", "c", "d"}, {0, 1, 2, 3}},
        stage::Pca{{"p0", "p1"}, {0, 0, 0, 0}, {{1, 1, 0, 0}, {0, 0, 1, 1}}, {1, 1}},
        stage::SimpleImpute{{"p0", "p1", "m"}, {0, 1}, {0, 0}, {1}},
    };
    auto runtime = StageRuntime::create(base, stages);
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->width(), 5u);
    EXPECT_EQ(runtime->base_width(), 5u);
    EXPECT_EQ(runtime->input_values().size(), 5u);
    // Creation with no stages fails.
    EXPECT_FALSE(StageRuntime::create(base, {}));

    // Expected outputs: the select keeps 1 to 4, PCA gives p0 = 1 + 2 = 3 and p1 = 3 + 4 = 7, and
    // the imputer keeps both and flags p1 with 0 since 7 is not NaN. Only e is written and the
    // select drops it, so every mask byte is 0.
    runtime->prepare_input();
    const double row[5] = {1, 2, 3, 4, 5};
    std::copy(std::begin(row), std::end(row), runtime->input_values().begin());
    runtime->input_mask()[4] = 1;  // only the cell the select drops was written
    std::vector<double> final_values(3);
    // Starting the mask at 1 shows that apply overwrites each byte.
    std::vector<uint8_t> final_mask(3, 1);
    runtime->apply(final_values, final_mask, true);
    expect_bits(final_values, {3.0, 7.0, 0.0});
    EXPECT_EQ(final_mask, (std::vector<uint8_t>{0, 0, 0}));
    // The next refresh starts again from NaN.
    runtime->prepare_input();
    // Only a is set, so b to e stay NaN and both PCA outputs become NaN; a being written marks
    // every PCA output written, and through the imputer all three final outputs.
    runtime->input_values()[0] = 1.0;
    runtime->input_mask()[0] = 1;
    runtime->apply(final_values, final_mask, true);
    // The projection of a row with NaN is NaN, which the imputer replaces
    // and flags.
    expect_bits(final_values, {0.0, 0.0, 1.0});
    EXPECT_EQ(final_mask, (std::vector<uint8_t>{1, 1, 1}));
}

// The runtime applies runs of elementwise stages column by column with one
// memo per column. Row after row it must give the bits and mask bytes of the
// same stages applied one after another without any history, for runs of
// every kind, runs cut by a non-elementwise stage, an imputer that keeps
// only leading columns, and one with indicators (not elementwise).
TEST(StageRuntime, ColumnRunsEqualStageByStageEvaluation) {
    // The cases below all share one base of four identities and differ only in their stage
    // sequences.
    const std::vector<FeatureId> abcd = {"a", "b", "c", "d"};
    const std::vector<FeatureId> abc = {"a", "b", "c"};
    // Column i gets lambda 0.5·i, mean 0.1·i and scale 1 + i, so column 0 has lambda 0 and column
    // 2 lambda 1.
    const auto power = [](const std::vector<FeatureId>& ids, const char* method) {
        std::vector<double> lambdas, means, scales;
        for (size_t i = 0; i < ids.size(); ++i) {
            lambdas.push_back(0.5 * double(i));
            means.push_back(0.1 * double(i));
            scales.push_back(1.0 + double(i));
        }
        return stage::PowerTransform{ids, method, lambdas, means, scales};
    };
    // Three quantile rows at -1, 0 and 2 for every column against references 0, 0.5 and 1, no
    // all-NaN inputs, and clipping to ±5.2 for the normal output.
    const auto quantile = [](const std::vector<FeatureId>& ids) {
        std::vector<std::vector<double>> q = {std::vector<double>(ids.size(), -1.0),
                                              std::vector<double>(ids.size(), 0.0),
                                              std::vector<double>(ids.size(), 2.0)};
        return stage::QuantileTransform{ids, "normal", q, {0, 0.5, 1}, {}, 1e-7,
                                        Bounds{-5.2, 5.2}};
    };
    const stage::StandardScale scale4{abcd, {0.5, -1, 0, 2}, {2, 0.5, 1, 3}};
    const stage::MinMaxScale minmax4{abcd, {0.5, 2, 1, 0.25}, {0.1, -1, 0, 0}, Bounds{0, 1}};
    const stage::SimpleImpute impute4{abcd, {0, 1, 2, 3}, {9, 8, 7, 6}, {}};
    // Keeps a, b and c and drops d, so a stage after it must be built on three IDs.
    const stage::SimpleImpute keep3{abc, {0, 1, 2}, {9, 8, 7}, {}};
    // The indicator for b adds a fifth output, m, which is what makes this imputer not
    // elementwise.
    const stage::SimpleImpute flags{{"a", "b", "c", "d", "m"}, {0, 1, 2, 3}, {9, 8, 7, 6}, {1}};
    const stage::Pca pca{{"p", "q"}, {0.5, 0, -1, 0}, {{1, 2, 3, 4}, {-1, 0.5, 0.25, 0}}, {1, 2}};
    const stage::Select swap{{"b", "a", "c", "d"}, {1, 0, 2, 3}};
    struct Case {
        const char* name;
        std::vector<FittedStage> stages;
    };
    // Each case's last stage sets the output width the runtime writes and the reference is trimmed
    // to.
    const std::vector<Case> cases = {
        {"one run then PCA", {impute4, scale4, power(abcd, "yeo-johnson"), quantile(abcd), pca}},
        {"a run is the last stage", {scale4, minmax4, power(abcd, "box-cox")}},
        {"runs cut by a select", {scale4, swap, quantile(abcd), minmax4}},
        {"an imputer keeping leading columns", {scale4, keep3, power(abc, "yeo-johnson")}},
        {"an imputer with indicators", {scale4, flags, quantile({"a", "b", "c", "d", "m"})}},
        {"a single stage", {power(abcd, "yeo-johnson")}},
    };
    std::vector<TransformerDefinition> base;
    for (const auto& id : abcd) base.push_back(Identity{id, id});
    // The earlier palette plus -Inf.
    const std::vector<double> palette = {0.0, -0.0, 1.5, -2.0, 0.25, NaN, Inf, -Inf, 3.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto runtime = StageRuntime::create(base, c.stages);
        ASSERT_TRUE(runtime);
        const size_t out_width = stage_width(c.stages.back());
        // Reseeded per case, so every case sees the same sequence of rows and masks.
        std::mt19937_64 rng(5);
        std::vector<double> row = {NaN, NaN, NaN, NaN};
        for (int step = 0; step < 300; ++step) {
            // Most rows change one column or none, as after one event.
            const size_t column = rng() % 5;
            if (column < 4) row[column] = palette[rng() % palette.size()];
            std::vector<uint8_t> mask(4);
            // Unlike the compiled-stage test above, every column's byte is random here.
            for (auto& b : mask) b = static_cast<uint8_t>(rng() % 2);

            // The reference: fresh stages, applied one after another.
            std::vector<double> x(runtime->width(), NaN), next(runtime->width());
            std::vector<uint8_t> x_mask(runtime->width(), 0), next_mask(runtime->width());
            std::copy(row.begin(), row.end(), x.begin());
            std::copy(mask.begin(), mask.end(), x_mask.begin());
            std::vector<FeatureId> ids = abcd;
            for (const auto& fitted : c.stages) {
                CompiledStage fresh = CompiledStage::create(fitted, ids);
                // Each stage reads x and writes next; the swaps make its outputs the next stage's
                // inputs, and ids follows so each stage compiles against its actual preceding
                // layout.
                fresh.apply(x, x_mask, next, next_mask, true);
                std::swap(x, next);
                std::swap(x_mask, next_mask);
                ids = stage_outputs(fitted);
            }
            // Trailing slots hold leftovers of wider layers, so only the last stage's outputs are
            // compared.
            x.resize(out_width);
            x_mask.resize(out_width);

            // The runtime receives the same row and mask through its input buffers after
            // prepare_input.
            runtime->prepare_input();
            std::copy(row.begin(), row.end(), runtime->input_values().begin());
            std::copy(mask.begin(), mask.end(), runtime->input_mask().begin());
            // Sentinels 7.0 and 9 expose any output or mask byte the runtime leaves unwritten.
            std::vector<double> actual(out_width, 7.0);
            std::vector<uint8_t> actual_mask(out_width, 9);
            runtime->apply(actual, actual_mask, true);
            expect_bits(actual, x);
            // The step number locates the first row where the masks diverge.
            ASSERT_EQ(actual_mask, x_mask) << "step " << step;
        }
    }
}

// PCA sums its outputs in blocks of 8, 4 and 2 and one by one; every output
// count must give exactly (dot(x, component) - dot(mean, component)) / scale.
TEST(CompiledStage, PcaOutputsEqualTheirDotsForEveryBlockSplit) {
    // The counts sit on and around the block sizes; for example 15 splits as 8 + 4 + 2 + 1.
    const std::vector<FeatureId> ids = {"a", "b", "c", "d", "e"};
    std::mt19937_64 rng(3);
    std::normal_distribution<double> normal;
    for (const size_t m : {1u, 2u, 3u, 4u, 7u, 8u, 9u, 14u, 15u, 17u}) {
        SCOPED_TRACE(m);
        // Five inputs with random normal components; output j has scale 0.5 + j, so no output
        // scale is 1 and the division always matters.
        stage::Pca pca;
        pca.mean = {0.5, -0.25, 0, 1, 2};
        for (size_t j = 0; j < m; ++j) {
            pca.outputs.push_back("p" + std::to_string(j));
            pca.components.emplace_back();
            for (size_t i = 0; i < ids.size(); ++i) pca.components[j].push_back(normal(rng));
            pca.output_scale.push_back(0.5 + double(j));
        }
        CompiledStage stage = CompiledStage::create(pca, ids);
        std::vector<double> x(ids.size());
        // Inputs around 1e3 in magnitude.
        for (auto& v : x) v = normal(rng) * 1e3;
        std::vector<double> out(m), expected(m);
        std::vector<uint8_t> x_mask(ids.size(), 1), out_mask(m);
        stage.apply(x, x_mask, out, out_mask, true);
        for (size_t j = 0; j < m; ++j) {
            // The reference uses the two dots from stage_math and a true division, so bit equality
            // requires the stage to keep the same summation order for each output and to divide
            // rather than multiply by a reciprocal.
            expected[j] =
                (dot(x, pca.components[j]) - dot(pca.mean, pca.components[j])) / pca.output_scale[j];
        }
        expect_bits(out, expected);
    }
}

// Four quantiles with a run of two equal values at 1, against evenly spaced references.
TEST(StageMath, QuantileTransformEdges) {
    const std::vector<double> q = {0, 1, 1, 2};
    const std::vector<double> r = {0, 1.0 / 3, 2.0 / 3, 1};
    struct Case {
        double x;
        double expected;
    };
    // A run of equal quantiles maps to the middle of its references.
    for (const auto [x, expected] : std::vector<Case>{
             {1, 0.5}, {0, 0}, {2, 1}, {-5, 0}, {7, 1}, {0.5, 0.5 * (1.0 / 3)}}) {
        // x = 1 hits the run at indices 1 and 2 and gives the midpoint of 1/3 and 2/3, 0.5; x =
        // 0.5 lies halfway between quantiles 0 and 1 and gives half of 1/3; values beyond either
        // end map to 0 or 1.
        SCOPED_TRACE(x);
        EXPECT_EQ(quantile_transform(q, r, std::nullopt, x, 1e-7), expected);
    }
    EXPECT_TRUE(std::isnan(quantile_transform(q, r, std::nullopt, NaN, 1e-7)));
    const std::vector<double> constant = {3, 3}, ends = {0, 1};
    // A constant column whose first and last quantiles are both 3 gives 0 for x = 3.
    EXPECT_EQ(quantile_transform(constant, ends, std::nullopt, 3, 0), 0.0);

    // With clipping bounds the result goes through the inverse normal: the middle quantile maps to
    // 0, inputs at or near an end quantile come out as a clipping bound, ±5.2, and y = 0 with
    // threshold 0 is clipped as well.
    const Bounds clip{-5.2, 5.2};
    const std::vector<double> q3 = {0, 1, 2}, r3 = {0, 0.5, 1};
    EXPECT_EQ(quantile_transform(q3, r3, clip, 1.0, 1e-7), 0.0);
    EXPECT_EQ(quantile_transform(q3, r3, clip, 2.0 - 1e-8, 1e-7), 5.2);  // within the margin
    EXPECT_EQ(quantile_transform(q3, r3, clip, 1e-8, 1e-7), -5.2);
    EXPECT_EQ(quantile_transform(q3, r3, clip, 0.0, 0.0), -5.2);  // y = 0

    // A first argument of 1 gives 0 for a finite input, or the lower bound -5.2 when clipping; a
    // first argument of 2, or a NaN input, gives NaN.
    EXPECT_EQ(all_nan_quantile_transform(1, std::nullopt, 4.0), 0.0);
    EXPECT_EQ(all_nan_quantile_transform(1, clip, 4.0), -5.2);
    EXPECT_TRUE(std::isnan(all_nan_quantile_transform(2, std::nullopt, 4.0)));
    EXPECT_TRUE(std::isnan(all_nan_quantile_transform(1, clip, NaN)));
}

// The positions of the literal definition, found by linear scans: upper is
// the largest p with q[p] <= x (0 when none) plus 1 when x >= q[p]; lower the
// largest c with q[c] < x (0 when none) plus 1 when x > q[c].
double naive_uniform(const std::vector<double>& q, const std::vector<double>& r, double x) {
    // Trace for q = {0, 1, 1, 2} and x = 1: p = 2 and c = 0, so upper = 3 and lower = 1; x equals
    // q[1], so g is r[1] = 1/3, and averaging with f gives the run's midpoint, 0.5.
    const size_t j = q.size();
    // Exact hits on the first and last quantiles return the ends of the reference range before any
    // scan.
    if (x == q[0]) return 0.0;
    if (x == q[j - 1]) return 1.0;
    size_t p = 0, c = 0;
    for (size_t k = 0; k < j; ++k) {
        // Each scan keeps the last index whose test holds; with sorted q that is the largest such
        // index, and 0 when none holds.
        if (q[k] <= x) p = k;
        if (q[k] < x) c = k;
    }
    const size_t upper = p + (x >= q[p] ? 1 : 0);
    const size_t lower = c + (x > q[c] ? 1 : 0);
    const double f = interpolate_at(upper, q, r, x);
    // lower reaches j when x exceeds every quantile, and the && keeps q[lower] from being read
    // then.
    const double g = lower < j && x == q[lower] ? r[lower] : interpolate_down_at(lower, q, r, x);
    return (f + g) * 0.5;
}

TEST(StageMath, QuantileSearchAgreesWithLinearScans) {
    // Short columns with long runs of equal quantiles, probed at every
    // quantile, between them and beyond both ends.
    std::mt19937_64 rng(11);
    // Quantile values are drawn from 0 to 4 and sorted, so short columns get long runs of equal
    // values; references are evenly spaced, a single 0 when J is 1.
    for (size_t j = 1; j <= 9; ++j) {
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<double> q(j), r(j);
            for (auto& v : q) v = double(rng() % 5);
            std::sort(q.begin(), q.end());
            for (size_t k = 0; k < j; ++k) r[k] = j == 1 ? 0.0 : double(k) / double(j - 1);
            // Steps of 0.25 are exact in binary, so x lands exactly on each integer quantile as
            // well as between them and past both ends; the threshold is 0 throughout.
            for (double x = -1.0; x <= 5.0; x += 0.25) {
                const double actual = quantile_transform(q, r, std::nullopt, x, 0.0);
                const double expected = naive_uniform(q, r, x);
                ASSERT_EQ(std::memcmp(&actual, &expected, sizeof(double)), 0)
                    << "J " << j << " x " << x << ": " << actual << " != " << expected;
            }
        }
    }
}

// Starting the sum from -0.0 keeps a sum of negative zeros negative: -0.0 × 1 + -0.0 is -0.0,
// where a start of +0.0 would give +0.0.
TEST(StageMath, DotStartsFromNegativeZero) {
    EXPECT_TRUE(std::signbit(dot({}, {})));
    const std::vector<double> zero = {-0.0}, one = {1.0};
    EXPECT_TRUE(std::signbit(dot(zero, one)));
    // Lengths differ and only the shorter length is summed: 1 × 4 + 2 × 5 = 14.
    EXPECT_EQ(dot(std::vector<double>{1, 2, 3}, std::vector<double>{4, 5}), 14.0);
}

}  // namespace
}  // namespace zelk
