// Scalar transformations: every validation message in check order, the
// average-window bound, and apply() with its mask and observed rules.
#include "zelk/features/transformers/transformer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zelk {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr auto FIRST = WarmupPolicy::FirstValue;
constexpr auto FULL = WarmupPolicy::FullWindow;

using transformation::Ema;
using transformation::Identity;
using transformation::Lagged;
using transformation::Sma;
using transformation::StandardScale;

// The preceding layout the transformers read from: inputs a, b and c at positions 0, 1 and 2; the
// apply tests build rows with only position 0.
const std::vector<FeatureId> PRECEDING = {"a", "b", "c"};

// Empty text for success and the rendered error otherwise, so accepted and refused cases compare
// as plain strings.
std::string rendered(const Status& status) { return status ? "" : to_string(status.error()); }

// The Ema case with the largest uint64_t window shows an overflowing period + 1 reported as the
// ordinary window bound; among scales, 5e-324 (the smallest subnormal) has a reciprocal that
// overflows to infinity while the smallest normal double does not, and -0.0 counts as not
// positive.
TEST(TransformerValidate, EveryMessageInCheckOrder) {
    struct Case {
        const char* name;
        std::vector<TransformerDefinition> definitions;
        const char* expected;  // "" when accepted
    };
    const std::string prefix = "invalid transformation definition at index ";
    // Checks run per definition in this order: input exists, output is outside the reserved
    // namespace, output is not a duplicate, then the kind's own bounds; several cases hold two
    // faults to show which wins. An output may reuse a preceding-layout ID, and the reserved
    // namespace starts at the full prefix __reserved_, so the ten-byte __reserved is allowed.
    const std::vector<Case> cases = {
        {"empty list", {}, ""},
        {"output may repeat a preceding ID", {Identity{"a", "a"}, Identity{"b", "c"}}, ""},
        {"unknown input", {Identity{"a", "x"}, Identity{"z", "y"}},
         "1: input feature ID does not exist in the preceding layout"},
        {"input compared byte for byte", {Identity{"A", "x"}},
         "0: input feature ID does not exist in the preceding layout"},
        {"unknown input before a reserved output", {Identity{"z", "__reserved_0"}},
         "0: input feature ID does not exist in the preceding layout"},
        {"reserved output", {Identity{"a", "__reserved_0"}},
         "0: output feature ID uses the reserved namespace"},
        {"the prefix alone is reserved", {Identity{"a", "__reserved_"}},
         "0: output feature ID uses the reserved namespace"},
        {"ten bytes are never reserved", {Identity{"a", "__reserved"}}, ""},
        {"reserved before duplicate", {Identity{"a", "__reserved_x"}, Identity{"a", "__reserved_x"}},
         "0: output feature ID uses the reserved namespace"},
        {"duplicate output", {Identity{"a", "x"}, Identity{"b", "y"}, Identity{"c", "x"}},
         "2: output feature ID duplicates an earlier output"},
        {"duplicate before the kind's checks", {Identity{"a", "x"}, Lagged{"a", "x", 0}},
         "1: output feature ID duplicates an earlier output"},
        {"sma window 0", {Sma{"a", "x", 0, FIRST}}, "0: average window must be positive"},
        {"ema window 0", {Ema{"a", "x", 0, FULL}}, "0: average window must be positive"},
        {"sma window at the bound", {Sma{"a", "x", MAX_AVERAGE_WINDOW, FIRST}}, ""},
        {"sma window above the bound", {Sma{"a", "x", MAX_AVERAGE_WINDOW + 1, FIRST}},
         "0: average window exceeds the maximum of 1000000 observations"},
        {"ema window whose period + 1 overflows",
         {Ema{"a", "x", std::numeric_limits<uint64_t>::max(), FIRST}},
         "0: average window exceeds the maximum of 1000000 observations"},
        {"lag 0", {Lagged{"a", "x", 0}}, "0: lag window must be positive"},
        {"lag at the bound", {Lagged{"a", "x", 10000}}, ""},
        {"lag above the bound", {Lagged{"a", "x", 10001}},
         "0: lag window exceeds the maximum of 10000 values"},
        {"mean NaN before a bad scale", {StandardScale{"a", "x", NaN, 0.0}},
         "0: standard-scaler mean must be finite"},
        {"mean infinite", {StandardScale{"a", "x", -Inf, 1.0}},
         "0: standard-scaler mean must be finite"},
        {"scale infinite", {StandardScale{"a", "x", 0.0, Inf}},
         "0: standard-scaler scale must be finite"},
        {"scale NaN", {StandardScale{"a", "x", 0.0, NaN}},
         "0: standard-scaler scale must be finite"},
        {"scale 0", {StandardScale{"a", "x", 0.0, 0.0}},
         "0: standard-scaler scale must be positive"},
        {"scale -0", {StandardScale{"a", "x", 0.0, -0.0}},
         "0: standard-scaler scale must be positive"},
        {"scale negative", {StandardScale{"a", "x", 0.0, -2.0}},
         "0: standard-scaler scale must be positive"},
        {"scale whose reciprocal overflows", {StandardScale{"a", "x", 0.0, 5e-324}},
         "0: standard-scaler inverse scale must be finite"},
        {"smallest normal scale", {StandardScale{"a", "x", 0.0, 2.2250738585072014e-308}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only refused cases get the index prefix; an empty expectation stays empty to match
        // rendered().
        const std::string expected = *c.expected ? prefix + c.expected : "";
        EXPECT_EQ(rendered(validate(c.definitions, PRECEDING)), expected);
    }
}

TEST(TransformerValidate, AtMostSixteenAveragesShareOneCalculator) {
    // Builds 17 definitions from make(i), one more than a shared calculator holds, so the 17th, at
    // index 16, is the one refused.
    const auto averages = [](auto make) {
        std::vector<TransformerDefinition> list;
        for (int i = 0; i < 17; ++i) list.push_back(make(i));
        return list;
    };
    const std::string too_many =
        "invalid transformation definition at index 16: too many compatible average outputs "
        "(maximum 16)";
    // Windows need not differ.
    EXPECT_EQ(rendered(validate(averages([](int i) -> TransformerDefinition {
                                    return Sma{"a", "s" + std::to_string(i), 3, FIRST};
                                }),
                                PRECEDING)),
              too_many);
    // EMA windows 2 to 18 are all distinct and the group still overflows: the limit counts
    // outputs, not distinct windows.
    EXPECT_EQ(rendered(validate(averages([](int i) -> TransformerDefinition {
                                    return Ema{"b", "e" + std::to_string(i), uint64_t(2 + i), FULL};
                                }),
                                PRECEDING)),
              too_many);
    // A window of 0 at the 17th position reports its own check first.
    auto zero_last = averages([](int i) -> TransformerDefinition {
        return Sma{"a", "s" + std::to_string(i), i == 16 ? 0u : 3u, FIRST};
    });
    EXPECT_EQ(rendered(validate(zero_last, PRECEDING)),
              "invalid transformation definition at index 16: average window must be positive");
    // Split across warm-up policies, kinds or inputs, no group exceeds 16.
    for (const auto& split : {
             averages([](int i) -> TransformerDefinition {
                 // Alternating policies split the outputs into 8 FirstValue and 9 FullWindow.
                 return Sma{"a", "s" + std::to_string(i), 3, i % 2 ? FIRST : FULL};
             }),
             averages([](int i) -> TransformerDefinition {
                 // One EMA at index 5 leaves exactly 16 SMAs, the limit itself.
                 if (i == 5) return Ema{"a", "s5", 3, FIRST};
                 return Sma{"a", "s" + std::to_string(i), 3, FIRST};
             }),
             averages([](int i) -> TransformerDefinition {
                 // Moving index 0 to input b leaves 16 averages on a.
                 return Sma{i == 0 ? "b" : "a", "s" + std::to_string(i), 3, FIRST};
             }),
         }) {
        EXPECT_EQ(rendered(validate(split, PRECEDING)), "");
    }
}

// One row of the preceding layout with its mask, and an output row.
struct Rows {
    std::vector<double> in;
    std::vector<uint8_t> in_mask;
    std::vector<double> out;
    std::vector<uint8_t> out_mask;

    // Every cell starts as NaN with mask 0, the state before any refresh.
    Rows(size_t inputs, size_t outputs)
        : in(inputs, NaN), in_mask(inputs, 0), out(outputs, NaN), out_mask(outputs, 0) {}

    // Sets input 0 and its mask byte, clears the output row as a pipeline
    // refresh does, and applies every transformer.
    void refresh(std::vector<Transformer>& transformers, double x, uint8_t written,
                 bool observed = true) {
        in[0] = x;
        in_mask[0] = written;
        std::fill(out.begin(), out.end(), NaN);
        std::fill(out_mask.begin(), out_mask.end(), uint8_t{0});
        for (Transformer& t : transformers) t.apply(in, in_mask, out, out_mask, observed);
    }
};

// Compares bit patterns with memcmp so an expected NaN matches a NaN result with the same bits,
// which EXPECT_EQ on doubles never does; it also tells 0.0 from -0.0.
void expect_row(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(double)), 0)
            << "output " << i << ": " << actual[i] << " != " << expected[i];
    }
}

// A validation failure is recorded with EXPECT rather than stopping the test, and compile then
// runs on the same preceding layout.
std::vector<Transformer> compiled(const std::vector<TransformerDefinition>& definitions) {
    EXPECT_EQ(rendered(validate(definitions, PRECEDING)), "");
    return compile(definitions, PRECEDING);
}

TEST(TransformerApply, SmaWindowsShareOneHistory) {
    auto transformers = compiled({Sma{"a", "s3", 3, FIRST}, Identity{"a", "x"},
                                  Sma{"a", "s5", 5, FIRST}, Sma{"a", "s3_full", 3, FULL}});
    // The identity, then one calculator per warm-up policy.
    ASSERT_EQ(transformers.size(), 3u);
    // transformers[1] is the FirstValue calculator serving s3 and s5 at output positions 0 and 2;
    // its one history holds 5 values, the largest of its windows.
    const auto& shared = std::get<std::unique_ptr<AverageTransformer>>(transformers[1].get());
    EXPECT_EQ(shared->output_positions(), (std::vector<size_t>{0, 2}));
    const auto& sma = std::get<SimpleMovingAverage>(shared->calculator());
    EXPECT_EQ(sma.history().capacity(), 5u);

    Rows rows(1, 4);
    // Inputs are 1, 2, 3 and so on; at the fifth refresh s3 averages 3, 4, 5 to 4 and s5 averages
    // 1 to 5 to 3, while the full-window s3 stays NaN for two refreshes yet still has mask 1.
    const std::vector<std::vector<double>> expected = {
        {1.0, 1.0, 1.0, NaN},  // warm-up: the mean of what was seen
        {1.5, 2.0, 1.5, NaN},
        {2.0, 3.0, 2.0, 2.0},  // the full-window average is ready at 3
        {3.0, 4.0, 2.5, 3.0},
        {4.0, 5.0, 3.0, 4.0},
        {5.0, 6.0, 4.0, 5.0},  // 1 has left the largest window
    };
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        rows.refresh(transformers, double(k + 1), 1);
        expect_row(rows.out, expected[k]);
        EXPECT_EQ(rows.out_mask, (std::vector<uint8_t>{1, 1, 1, 1}));
    }
}

TEST(TransformerApply, EmaAlphaAndWarmUp) {
    auto transformers =
        compiled({Ema{"a", "e1", 1, FIRST}, Ema{"a", "e3", 3, FIRST}, Ema{"a", "e3_full", 3, FULL}});
    // transformers[0] holds the FirstValue group e1 and e3; alpha is 2/(window+1), giving 1 and
    // 0.5.
    const auto& first = std::get<std::unique_ptr<AverageTransformer>>(transformers[0].get());
    const auto& ema = std::get<ExponentialMovingAverage>(first->calculator());
    EXPECT_EQ(ema.window(0).alpha, 1.0);
    EXPECT_EQ(ema.window(1).alpha, 0.5);

    Rows rows(1, 3);
    // With alpha 0.5, e3 starts at 2, then 0.5·2 + 0.5·4 = 3, then 0.5·3 + 0.5·10 = 6.5; the
    // full-window output shows that same value once three values are seen, so warm-up only hides
    // it.
    rows.refresh(transformers, 2.0, 1);
    expect_row(rows.out, {2.0, 2.0, NaN});
    rows.refresh(transformers, 4.0, 1);
    expect_row(rows.out, {4.0, 3.0, NaN});
    rows.refresh(transformers, 10.0, 1);
    expect_row(rows.out, {10.0, 6.5, 6.5});  // the full window is ready at the third
}

TEST(TransformerApply, NonFiniteObservationBlanksAveragesUntilTheNextFiniteOne) {
    const std::vector<TransformerDefinition> definitions = {Sma{"a", "s", 2, FIRST},
                                                            Ema{"a", "e", 3, FIRST}};
    // Two copies from the same definitions: one sees the gaps, the other only the finite values,
    // so their outputs must match afterwards.
    auto with_gaps = compiled(definitions);
    auto without = compiled(definitions);
    Rows rows(1, 2), reference(1, 2);
    rows.refresh(with_gaps, 4.0, 1);
    reference.refresh(without, 4.0, 1);
    // NaN and both infinities each blank every average while keeping mask 1.
    for (const double gap : {NaN, Inf, -Inf}) {
        rows.refresh(with_gaps, gap, 1);
        expect_row(rows.out, {NaN, NaN});
        EXPECT_EQ(rows.out_mask, (std::vector<uint8_t>{1, 1}));
    }
    // Resumes from the calculator state as if the gaps had not happened.
    rows.refresh(with_gaps, 8.0, 1);
    reference.refresh(without, 8.0, 1);
    expect_row(rows.out, reference.out);
    // SMA window 2 over 4 and 8 gives 6, and EMA alpha 0.5 gives 0.5·4 + 0.5·8 = 6.
    expect_row(rows.out, {6.0, 6.0});
}

TEST(TransformerApply, UnwrittenInputLeavesAveragesUnchanged) {
    auto transformers = compiled({Sma{"a", "s", 2, FIRST}, Ema{"a", "e", 3, FIRST}});
    Rows rows(1, 2);
    rows.refresh(transformers, NaN, 0);
    expect_row(rows.out, {NaN, NaN});  // nothing observed yet
    rows.refresh(transformers, 2.0, 1);
    rows.refresh(transformers, 4.0, 1);
    expect_row(rows.out, {3.0, 3.0});
    // Mask byte 0: no observation, whatever the cell holds; the stored
    // values are written again with mask byte 0.
    for (const double x : {100.0, NaN}) {
        rows.refresh(transformers, x, 0);
        expect_row(rows.out, {3.0, 3.0});
        EXPECT_EQ(rows.out_mask, (std::vector<uint8_t>{0, 0}));
    }
    rows.refresh(transformers, 6.0, 1);
    // SMA over 4 and 6 gives 5 and EMA 0.5·3 + 0.5·6 gives 4.5, so neither 100 nor NaN entered
    // either calculator.
    expect_row(rows.out, {5.0, 4.5});
}

TEST(TransformerApply, LagHistoryAdvancesOnlyOnObservedRefreshes) {
    auto transformers = compiled({Lagged{"a", "l2", 2}, Lagged{"a", "l1", 1}});
    // Both lags read one history whose capacity is the largest lag, 2.
    ASSERT_EQ(transformers.size(), 1u);  // one history per input
    EXPECT_EQ(std::get<LaggedFeature>(transformers[0].get()).history().capacity(), 2u);
    Rows rows(1, 2);
    rows.refresh(transformers, 10.0, 1);
    expect_row(rows.out, {NaN, NaN});
    EXPECT_EQ(rows.out_mask, (std::vector<uint8_t>{1, 1}));  // set even without history
    // A context refresh repeats the stored values with mask byte 0 and does
    // not push.
    rows.refresh(transformers, 99.0, 1, false);
    expect_row(rows.out, {NaN, NaN});
    EXPECT_EQ(rows.out_mask, (std::vector<uint8_t>{0, 0}));
    // Values are pushed whatever the mask byte says, NaN included.
    rows.refresh(transformers, NaN, 0);
    expect_row(rows.out, {NaN, 10.0});
    rows.refresh(transformers, 30.0, 1);
    expect_row(rows.out, {10.0, NaN});
    rows.refresh(transformers, 77.0, 1, false);
    expect_row(rows.out, {10.0, NaN});
    EXPECT_EQ(rows.out_mask, (std::vector<uint8_t>{0, 0}));
    // The unobserved 77 was never pushed, so lag 1 reads 30 and lag 2 reads the earlier NaN.
    rows.refresh(transformers, 40.0, 1);
    expect_row(rows.out, {NaN, 30.0});
}

TEST(TransformerApply, LongestLagIsServedAtTheBound) {
    auto transformers = compiled({Lagged{"a", "l", MAX_LAG_WINDOW}});
    Rows rows(1, 1);
    // Pushes 0 to MAX_LAG_WINDOW − 1; every output stays NaN until some value is MAX_LAG_WINDOW
    // refreshes old.
    for (size_t k = 0; k < MAX_LAG_WINDOW; ++k) {
        rows.refresh(transformers, double(k), 1);
        ASSERT_TRUE(std::isnan(rows.out[0])) << k;
    }
    // The next two refreshes return the first two pushed values, 0 and 1, so the largest lag is
    // served at the bound.
    rows.refresh(transformers, -1.0, 1);
    EXPECT_EQ(rows.out[0], 0.0);
    rows.refresh(transformers, -2.0, 1);
    EXPECT_EQ(rows.out[0], 1.0);
}

TEST(TransformerApply, IdentityAndStandardScaleCopyTheMaskByte) {
    // Scale 1e-300 has a large but finite reciprocal; the expected value is written as x times
    // that reciprocal and compared bit for bit.
    auto transformers = compiled({StandardScale{"a", "z", 1.0, 4.0}, Identity{"a", "x"},
                                  StandardScale{"a", "tiny", 0.0, 1e-300}});
    Rows rows(1, 3);
    // (3 − 1) / 4 = 0.5 for z, and the identity copies 3.
    rows.refresh(transformers, 3.0, 1);
    expect_row(rows.out, {0.5, 3.0, 3.0 * (1.0 / 1e-300)});
    EXPECT_EQ(rows.out_mask, (std::vector<uint8_t>{1, 1, 1}));
    // Unlike the averages, these pass a non-finite value through and copy mask byte 0 rather than
    // repeating a stored value.
    rows.refresh(transformers, -Inf, 0);
    expect_row(rows.out, {-Inf, -Inf, -Inf});
    EXPECT_EQ(rows.out_mask, (std::vector<uint8_t>{0, 0, 0}));
}

}  // namespace
}  // namespace zelk
