// Pipeline refresh allocates nothing: every global allocation is counted by
// a replaced operator new, in a process of its own.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/cpp/isolated/counting_new.hpp"
#include "zelk/features/pipeline/specs.hpp"
#include "zelk/symbols.hpp"

namespace zelk {
namespace {

// Builds a two-field raw extractor, five base transformers and one fitted stage of each kind, then
// feeds 1000 events and checks that `refresh` itself allocates nothing, while event handling is
// left uncounted.
TEST(PipelineRefreshAllocation, EveryStageKindRefreshesWithoutAllocating) {
    const Symbol btc = *intern("btc");
    auto raw = *FeatureExtractorSpec::with_metadata(
        {FeatureDefinition::with_default_id(FeatureKey::field_of(btc, ScalarField::Price)),
         FeatureDefinition::with_default_id(FeatureKey::field_of(btc, ScalarField::Volume))},
        2, std::nullopt);
    const auto ids = raw.feature_ids();
    using namespace transformation;
    std::vector<TransformerDefinition> base = {
        Identity{ids[0], "p"},
        Lagged{ids[0], "p_lag", 3},
        Sma{ids[0], "p_sma", 4, WarmupPolicy::FirstValue},
        Ema{ids[1], "v_ema", 4, WarmupPolicy::FullWindow},
        StandardScale{ids[1], "v_z", 1.0, 2.0},
    };
    // The five outputs that the scaling, power and quantile stages work on; each of those stages
    // gives one parameter per name, so their lists hold five values.
    const std::vector<FeatureId> layer = {"p", "p_lag", "p_sma", "v_ema", "v_z"};
    std::vector<FittedStage> stages = {
        stage::SimpleImpute{{"p", "p_lag", "p_sma", "v_ema", "v_z", "lag_missing"},
                            {0, 1, 2, 3, 4}, {0, 0, 0, 0, 0}, {1}},
        stage::Select{{"p", "p_lag", "p_sma", "v_ema", "v_z"}, {0, 1, 2, 3, 4}},
        stage::StandardScale{layer, {0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}},
        stage::MinMaxScale{layer, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, Bounds{-10, 10}},
        stage::PowerTransform{layer, "yeo-johnson", {1, 0.5, 2, 0, 1.5}, {0, 0, 0, 0, 0},
                              {1, 1, 1, 1, 1}},
        stage::QuantileTransform{layer, "normal",
                                 {{-5, -5, -5, -5, -5}, {0, 0, 0, 0, 0}, {5, 5, 5, 5, 5}},
                                 {0, 0.5, 1}, {3}, 1e-7, Bounds{-5.2, 5.2}},
        stage::Scalar{{Lagged{"p", "p2", 2}, Sma{"v_z", "v_z_sma", 3, WarmupPolicy::FirstValue}}},
        stage::Pca{{"pc"}, {0, 0}, {{0.5, 0.5}}, {1}},
    };
    // The literal 4 is passed straight through to `with_stages`; if the spec is refused, the
    // assertion prints the reason.
    auto spec = PipelineSpec::with_stages(raw, base, stages, 4, std::nullopt);
    ASSERT_TRUE(spec) << to_string(spec.error());
    auto pipeline = spec->build();
    ASSERT_TRUE(pipeline);

    // Events feed every transformer and stage with changing, sometimes
    // missing inputs; only the refreshes are counted.
    size_t during_refresh = 0;
    for (int i = 0; i < 1000; ++i) {
        // Every fifth step (i % 5 == 0) sends no event and refreshes with observed false, so the
        // pipeline also runs over missing input.
        const bool observed = i % 5 != 0;
        if (observed) {
            // Inputs vary: i = 14 gives -3.0 (a multiple of 7), i = 3 gives 1.5, and even steps
            // feed price, odd steps volume.
            const double x = (i % 7 == 0) ? -3.0 : 0.5 * (i % 11);
            auto handled = i % 2 == 0 ? pipeline->extractor().handle_event(Event::price(btc, i, x))
                                      : pipeline->extractor().handle_event(Event::volume(btc, i, x));
            ASSERT_TRUE(handled);
        }
        // The counter is read right around `refresh`, so allocations made while building or
        // handling the event never enter the tally.
        const size_t before = allocations.load();
        pipeline->refresh(observed);
        during_refresh += allocations.load() - before;
    }
    // The sum covers all 1000 refreshes, including the early ones while windows are still warming
    // up.
    EXPECT_EQ(during_refresh, 0u);
    // The last rows produced numbers, so the stages really ran.
    EXPECT_FALSE(std::isnan(pipeline->final_vector().values()[0]));
}

}  // namespace
}  // namespace zelk
