// The pipeline spec and its runtime: capacity and validation order, build
// checks, the refresh rules after events and context updates, and a staged
// pipeline checked against its layers computed by hand.
#include "zelk/features/pipeline/specs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "zelk/symbols.hpp"

namespace zelk {
namespace {

// Cells are compared with memcmp, so an expected NaN passes only if its bits match those of the
// NaN the pipeline writes.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using transformation::Identity;
using transformation::Lagged;
using transformation::Sma;

// Turns an error into its full text, so tests can compare exact messages.
std::string message(const ZelkError& error) { return to_string(error); }

// A raw spec of btc's price and volume fields and one global context value.
class PipelineTest : public ::testing::Test {
protected:
    Symbol btc = *intern("btc");
    // Three raw features in capacity 4; BuildChecksModelStorage relies on this capacity in its
    // "requires capacity 4" message.
    FeatureExtractorSpec raw = *FeatureExtractorSpec::with_metadata(
        {FeatureDefinition::with_default_id(FeatureKey::field_of(btc, ScalarField::Price)),
         FeatureDefinition::with_default_id(FeatureKey::field_of(btc, ScalarField::Volume)),
         FeatureDefinition::with_default_id(FeatureKey::context(Symbol::global(), "funding"))},
        4, std::nullopt);
    // Filled once at construction; id_of hands out references into this vector, which stay valid
    // for the fixture's lifetime.
    std::vector<FeatureId> ids = raw.feature_ids();

    // Returns the first raw ID that contains the fragment. On no match it records a nonfatal
    // failure and falls back to the first ID so the test can keep going, which needs ids to be
    // nonempty.
    const FeatureId& id_of(std::string_view part) const {
        for (const auto& id : ids) {
            if (id.find(part) != std::string::npos) return id;
        }
        ADD_FAILURE() << "no raw ID contains " << part;
        return ids.front();
    }
    // The "source=field." prefix keeps price and volume apart; "funding" alone is enough because
    // only the context ID contains it.
    const FeatureId& price() const { return id_of("source=field.price"); }
    const FeatureId& volume() const { return id_of("source=field.volume"); }
    const FeatureId& funding() const { return id_of("funding"); }

    // Failures are nonfatal EXPECTs because gtest's ASSERT macros only work in functions that
    // return void.
    Pipeline build(std::vector<TransformerDefinition> transformations,
                   std::vector<FittedStage> stages, size_t capacity) const {
        auto spec = PipelineSpec::with_stages(raw, std::move(transformations), std::move(stages),
                                              capacity, std::nullopt);
        EXPECT_TRUE(spec) << message(spec.error());
        auto pipeline = spec->build();
        EXPECT_TRUE(pipeline) << message(pipeline.error());
        return std::move(*pipeline);
    }

    // Each accepted event is followed by refresh(true). In
    // ContextUpdateReachesIdentityAtOnceButNotAverages, this is the call after which lag histories
    // advance. A failing ASSERT here returns from this helper only, not from the test.
    static void price_event(Pipeline& p, Symbol s, Timestamp t, double x) {
        ASSERT_TRUE(p.extractor().handle_event(Event::price(s, t, x)));
        p.refresh(true);
    }
    // Sends one funding update as a one-element span, then calls refresh(false), which rewrites
    // current values without advancing any history.
    void context(Pipeline& p, std::optional<double> value) const {
        const ContextUpdate update{funding(), value};
        ASSERT_TRUE(p.extractor().update_context(std::span(&update, 1)));
        p.refresh(false);
    }
};

// Copies the final vector, including reserved cells past the active length, so the test checks
// every cell of the capacity.
std::vector<double> cells(const Pipeline& p) {
    return {p.final_vector().values().begin(), p.final_vector().values().end()};
}
std::vector<uint8_t> mask(const Pipeline& p) {
    return {p.final_mask().begin(), p.final_mask().end()};
}
// Bitwise equality so NaN cells compare equal.
void expect_cells(const Pipeline& p, std::vector<double> expected) {
    const auto actual = cells(p);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        // A bitwise check also tells 0.0 from -0.0, which matters for the hand-computed rows
        // below.
        EXPECT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(double)), 0)
            << "cell " << i << ": " << actual[i] << " != " << expected[i];
    }
}

TEST_F(PipelineTest, EmptySpecHasNoOutputsAndAllNaNCells) {
    // With no transformations and no stages the vector is zero-length, yet all three capacity
    // cells exist and stay NaN even after a refresh. The metadata string comes back as the
    // checksum.
    auto spec = PipelineSpec::with_stages(raw, {}, {}, 3, "model-7");
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->feature_vector_length(), 0u);
    EXPECT_TRUE(spec->output_ids().empty());
    EXPECT_EQ(spec->checksum(), "model-7");
    auto pipeline = spec->build();
    ASSERT_TRUE(pipeline);
    expect_cells(*pipeline, {NaN, NaN, NaN});
    pipeline->refresh(true);
    expect_cells(*pipeline, {NaN, NaN, NaN});
}

TEST_F(PipelineTest, ReservedCellsStayNaN) {
    Pipeline p = build({Identity{price(), "p"}, Identity{volume(), "v"}}, {}, 5);
    // Only price has been seen, so "v" stays NaN with mask 0, and cells 2 to 4 lie past the two
    // active outputs.
    price_event(p, btc, 1, 2.5);
    expect_cells(p, {2.5, NaN, NaN, NaN, NaN});
    EXPECT_EQ(mask(p), (std::vector<uint8_t>{1, 0, 0, 0, 0}));
    EXPECT_EQ(p.output_ids(), (std::vector<FeatureId>{"p", "v"}));
}

TEST_F(PipelineTest, WithStagesChecksInOrder) {
    const auto select_both = FittedStage{stage::Select{{"a", "b"}, {0, 1}}};
    const auto select_first = FittedStage{stage::Select{{"a"}, {0}}};
    // Five outputs from two inputs; the active length becomes 5 even though the base layer is 2
    // wide.
    const auto five_wide = FittedStage{stage::Scalar{
        {Identity{"a", "a"}, Identity{"b", "b"}, Lagged{"a", "a1", 1}, Lagged{"b", "b1", 1},
         Lagged{"a", "a2", 2}}}};
    struct Case {
        const char* name;
        std::vector<TransformerDefinition> transformations;
        std::vector<FittedStage> stages;
        size_t capacity;
        // A null expected message means the case must be accepted.
        const char* expected;  // nullptr: accepted
    };
    // The cases check that the capacity limit comes before transformation checks. Transformations
    // are checked against the raw IDs, and each stage is checked against the outputs of the
    // previous layer. For example, select_both's index 1 is not below select_first's single
    // output, so it is rejected as stage 1.
    const std::vector<Case> cases = {
        {"capacity below the transformation count",
         {Identity{price(), "a"}, Identity{volume(), "b"}, Identity{funding(), "c"},
          Lagged{price(), "d", 1}},
         {}, 3, "invalid argument: feature vector capacity 3 is smaller than active length 4"},
        // Capacity is checked before the transformations, so the bad lag
        // below is not reported.
        {"capacity before transformations",
         {Identity{price(), "a"}, Lagged{price(), "b", 0}}, {}, 1,
         "invalid argument: feature vector capacity 1 is smaller than active length 2"},
        {"a stage wider than the base layer needs its width",
         {Identity{price(), "a"}, Identity{volume(), "b"}}, {five_wide}, 4,
         "invalid argument: feature vector capacity 4 is smaller than active length 5"},
        {"the same stage fits in capacity 5",
         {Identity{price(), "a"}, Identity{volume(), "b"}}, {five_wide}, 5, nullptr},
        {"transformations are validated against the raw IDs",
         {Identity{price(), "a"}, Identity{"nope", "b"}}, {}, 2,
         "invalid transformation definition at index 1: input feature ID does not exist in "
         "the preceding layout"},
        {"the second stage is validated against the first one's outputs",
         {Identity{price(), "a"}, Identity{volume(), "b"}}, {select_first, select_both}, 2,
         "invalid pipeline stage 1: selection indices must be nonempty, unique, increasing, "
         "and below 1"},
        {"capacity above the bound",
         {Identity{price(), "a"}}, {}, 65536,
         "invalid argument: feature vector capacity 65536 exceeds the maximum of 65535"},
        {"capacity at the bound", {Identity{price(), "a"}}, {}, 65535, nullptr},
    };
    for (const auto& c : cases) {
        // Labels each failure with its case name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        auto spec = PipelineSpec::with_stages(raw, c.transformations, c.stages, c.capacity,
                                              std::nullopt);
        if (c.expected == nullptr) {
            EXPECT_TRUE(spec) << message(spec.error());
        } else {
            ASSERT_FALSE(spec);
            EXPECT_EQ(message(spec.error()), c.expected);
        }
    }
}

// Each build supplies its own raw and model-input storage. The first two calls pass correct raw
// storage, so only the model-input capacity (4 vs 3) and then its active count (1 vs 2) are at
// fault. The third call has a correct model input, so the raw capacity mismatch (5 vs 4) is the
// one reported.
TEST_F(PipelineTest, BuildChecksModelStorage) {
    auto spec = PipelineSpec::with_stages(raw, {Identity{price(), "a"}, Identity{volume(), "b"}},
                                          {}, 3, std::nullopt);
    ASSERT_TRUE(spec);
    // Makes fresh raw storage on each call, with capacity 4 and 3 active cells, because each build
    // takes its storage by value.
    const auto raw_storage = [&] {
        return VecFeatureVector::new_of_length(raw.capacity(), raw.active_feature_count());
    };
    auto wrong_capacity = spec->build(raw_storage(), VecFeatureVector::new_of_length(4, 2));
    ASSERT_FALSE(wrong_capacity);
    EXPECT_EQ(message(wrong_capacity.error()),
              "model-input storage has capacity 4, but the model-input spec requires capacity 3");
    auto short_length = spec->build(raw_storage(), VecFeatureVector::new_of_length(3, 1));
    ASSERT_FALSE(short_length);
    EXPECT_EQ(message(short_length.error()),
              "model-input storage has 1 active cells, but the model-input spec requires "
              "exactly 2");
    auto wrong_raw = spec->build(VecFeatureVector::new_of_length(5, 3),
                                 VecFeatureVector::new_of_length(3, 2));
    ASSERT_FALSE(wrong_raw);
    EXPECT_EQ(message(wrong_raw.error()),
              "output storage has capacity 5, but the feature-vector spec requires capacity 4");
}

// Trace: the first context write sets "f" to 4 but leaves every mask byte 0. The event at t=1
// pushes 4 into the lag history. The write of 6 then rewrites "f" only. The event at t=2 finally
// shows the lag as 4. The average stays NaN throughout, because the context cell never gets mask
// 1.
TEST_F(PipelineTest, ContextUpdateReachesIdentityAtOnceButNotAverages) {
    Pipeline p = build({Identity{funding(), "f"}, Sma{funding(), "f_sma", 2, WarmupPolicy::FirstValue},
                        Lagged{funding(), "f_lag", 1}},
                       {}, 3);
    context(p, 4.0);
    // Context writes leave the mask byte at 0: the average sees no
    // observation and the lag history does not advance.
    expect_cells(p, {4.0, NaN, NaN});
    EXPECT_EQ(mask(p), (std::vector<uint8_t>{0, 0, 0}));
    price_event(p, btc, 1, 100.0);
    // An accepted event pushes the current context value into the lag
    // history; the mask byte of the context cell is still 0, so the average
    // keeps waiting.
    expect_cells(p, {4.0, NaN, NaN});
    EXPECT_EQ(mask(p), (std::vector<uint8_t>{0, 0, 1}));
    context(p, 6.0);
    expect_cells(p, {6.0, NaN, NaN});  // the lag's stored value is rewritten, still NaN
    price_event(p, btc, 2, 101.0);
    expect_cells(p, {6.0, NaN, 4.0});
}

TEST_F(PipelineTest, StagedPipelineMatchesItsLayers) {
    // Base: price, lagged price and volume; then impute, scale, and a
    // two-component projection.
    const std::vector<TransformerDefinition> base = {
        Identity{price(), "p"}, Lagged{price(), "p1", 1}, Identity{volume(), "v"}};
    const std::vector<FittedStage> stages = {
        stage::SimpleImpute{{"p", "p1", "v", "p1_missing"}, {0, 1, 2}, {10.0, 20.0, 30.0}, {1}},
        stage::StandardScale{{"p", "p1", "v", "p1_missing"}, {1.0, 2.0, 3.0, 0.5},
                             {2.0, 4.0, 8.0, 0.5}},
        stage::Pca{{"pc0", "pc1"},
                   {0.1, 0.2, 0.3, 0.4},
                   {{0.5, 0.5, 0.5, 0.5}, {1.0, -1.0, 0.0, 0.25}},
                   {1.0, 2.0}},
    };
    Pipeline p = build(base, stages, 3);
    // Rebuilds each layer by hand. Scaling multiplies by the reciprocal instead of dividing,
    // because the cells are compared bit for bit and the two can round differently.
    const auto expected_row = [](double price, double lag, double volume) {
        const double imputed[4] = {std::isnan(price) ? 10.0 : price, std::isnan(lag) ? 20.0 : lag,
                                   std::isnan(volume) ? 30.0 : volume, std::isnan(lag) ? 1.0 : 0.0};
        const double mean[4] = {1.0, 2.0, 3.0, 0.5};
        const double scale[4] = {2.0, 4.0, 8.0, 0.5};
        double scaled[4];
        for (int i = 0; i < 4; ++i) scaled[i] = (imputed[i] - mean[i]) * (1.0 / scale[i]);
        const double comp[2][4] = {{0.5, 0.5, 0.5, 0.5}, {1.0, -1.0, 0.0, 0.25}};
        const double pca_mean[4] = {0.1, 0.2, 0.3, 0.4};
        const double out_scale[2] = {1.0, 2.0};
        std::vector<double> row;
        for (int j = 0; j < 2; ++j) {
            // Sums start at -0.0 so that a sum of only -0.0 terms stays -0.0 and matches bitwise.
            double dot = -0.0, projected = -0.0;
            for (int i = 0; i < 4; ++i) {
                dot += scaled[i] * comp[j][i];
                projected += pca_mean[i] * comp[j][i];
            }
            // Example for the first event (price 3, lag and volume missing): imputed {3,20,30,1},
            // scaled {1,4.5,3.375,1}. pc0 is then 0.5·9.875 − 0.5·1.0 = 4.4375.
            row.push_back((dot - projected) / out_scale[j]);
        }
        row.push_back(NaN);
        return row;
    };
    price_event(p, btc, 1, 3.0);
    expect_cells(p, expected_row(3.0, NaN, NaN));
    // Imputation fills the missing inputs, so both projections count as present after the first
    // event; cell 2 lies past the two outputs.
    EXPECT_EQ(mask(p), (std::vector<uint8_t>{1, 1, 0}));
    price_event(p, btc, 2, 5.0);
    expect_cells(p, expected_row(5.0, 3.0, NaN));
    // A volume event also advances the lag, so p1 becomes 5, the previous price, while p stays 5.
    ASSERT_TRUE(p.extractor().handle_event(Event::volume(btc, 3, 7.0)));
    p.refresh(true);
    expect_cells(p, expected_row(5.0, 5.0, 7.0));
}

}  // namespace
}  // namespace zelk
