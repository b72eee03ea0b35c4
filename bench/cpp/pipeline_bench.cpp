// Pipeline refresh: imputer -> standard scaler -> Yeo-Johnson power transform
// -> normal quantile transform -> PCA over 20 raw features, the shape of a
// typical fitted model input.
#include <benchmark/benchmark.h>

#include "bench/cpp/build_type_warning.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "zelk/features/pipeline/specs.hpp"
#include "zelk/symbols.hpp"

namespace zelk {
namespace {

// There are 20 raw inputs, reduced by PCA to 10 outputs.
constexpr size_t RAW = 20;
constexpr size_t COMPONENTS = 10;

// The price of 20 symbols, each one raw cell; every event moves one cell.
struct Fixture {
    std::vector<Symbol> symbols;
    PipelineSpec spec;
};

// The fixed seed makes all fitted parameters identical across runs; quantile_count sets the number
// of rows in the quantile table.
Fixture make_fixture(size_t quantile_count) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.5, 1.5);
    std::vector<Symbol> symbols;
    std::vector<FeatureDefinition> definitions;
    for (size_t i = 0; i < RAW; ++i) {
        // The symbols are pipe0 to pipe19, each contributing one Price feature.
        symbols.push_back(*intern("pipe" + std::to_string(i)));
        definitions.push_back(
            FeatureDefinition::with_default_id(FeatureKey::field_of(symbols.back(), ScalarField::Price)));
    }
    auto raw = *FeatureExtractorSpec::with_metadata(definitions, RAW, std::nullopt);
    const std::vector<FeatureId> ids = raw.feature_ids();
    std::vector<TransformerDefinition> base;
    // Identity transformers map each raw ID to itself, so the stages see the raw values unchanged.
    for (const auto& id : ids) base.push_back(transformation::Identity{id, id});

    std::vector<uint64_t> all(RAW);
    std::vector<double> zeros(RAW, 0.0), ones(RAW, 1.0), lambdas(RAW), means(RAW), scales(RAW);
    for (size_t i = 0; i < RAW; ++i) {
        all[i] = i;
        lambdas[i] = uniform(rng);
        // The means are small (N(0, 0.1)); the lambdas and scales fall in [0.5, 1.5).
        means[i] = normal(rng) * 0.1;
        scales[i] = uniform(rng);
    }
    std::vector<std::vector<double>> columns(RAW);
    for (auto& column : columns) {
        // Each column is sorted, so its values rise down the quantile rows.
        for (size_t r = 0; r < quantile_count; ++r) column.push_back(normal(rng));
        std::sort(column.begin(), column.end());
    }
    std::vector<std::vector<double>> quantiles(quantile_count, std::vector<double>(RAW));
    std::vector<double> references(quantile_count);
    for (size_t r = 0; r < quantile_count; ++r) {
        // References are evenly spaced: with 100 rows, r / 99 gives 0, 0.0101…, 1.
        references[r] = quantile_count == 1 ? 0.0 : double(r) / double(quantile_count - 1);
        for (size_t i = 0; i < RAW; ++i) quantiles[r][i] = columns[i][r];
    }
    // This forces the last reference to exactly 1.0, whether or not r / (n − 1) rounds, and with a
    // single row it turns that row's 0.0 into 1.0.
    references.back() = 1.0;
    std::vector<FeatureId> pcs;
    std::vector<std::vector<double>> components(COMPONENTS, std::vector<double>(RAW));
    std::vector<double> output_scale(COMPONENTS);
    for (size_t j = 0; j < COMPONENTS; ++j) {
        pcs.push_back("pc" + std::to_string(j));
        // The loadings form a 10 × 20 matrix with standard deviation 0.2.
        for (auto& c : components[j]) c = normal(rng) * 0.2;
        output_scale[j] = uniform(rng);
    }
    std::vector<FittedStage> stages = {
        stage::SimpleImpute{ids, all, means, {}},
        stage::StandardScale{ids, means, scales},
        stage::PowerTransform{ids, "yeo-johnson", lambdas, zeros, ones},
        stage::QuantileTransform{ids, "normal", quantiles, references, {}, 1e-7,
                                 Bounds{-5.199337582605575, 5.199337582605575}},
        stage::Pca{pcs, zeros, components, output_scale},
    };
    auto spec = PipelineSpec::with_stages(std::move(raw), std::move(base), std::move(stages),
                                          COMPONENTS, std::nullopt);
    // A rejected spec leaves nothing to measure, so the reason is printed and the process aborts.
    if (!spec) {
        std::fprintf(stderr, "%s\n", to_string(spec.error()).c_str());
        std::abort();
    }
    return Fixture{std::move(symbols), std::move(*spec)};
}

// One price event per iteration, with its refresh or (`refresh` false)
// without: the difference of the two is the cost of a refresh after an event
// that moved one of the 20 inputs. The price walks so every stage sees
// changing values.
void run_events(benchmark::State& state, bool refresh) {
    Fixture fixture = make_fixture(static_cast<size_t>(state.range(0)));
    Pipeline pipeline = *fixture.spec.build();
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    // All 20 inputs are primed at timestamp 0, so every cell holds a value before timing starts.
    for (size_t i = 0; i < RAW; ++i) {
        (void)pipeline.extractor().handle_event(Event::price(fixture.symbols[i], 0, normal(rng)));
    }
    std::vector<double> prices(4096);
    for (auto& p : prices) p = normal(rng);
    Timestamp t = 1;
    size_t k = 0;
    for (auto _ : state) {
        // Symbols are visited round-robin, one input per event.
        const Symbol s = fixture.symbols[k % RAW];
        auto status = pipeline.extractor().handle_event(Event::price(s, t, prices[k & 4095]));
        benchmark::DoNotOptimize(status);
        if (refresh) pipeline.refresh(true);
        ++k;
        // The timestamp moves once per full round of 20 events: k = 0 to 19 use t = 1, then t = 2.
        t += (k % RAW == 0);
    }
    benchmark::DoNotOptimize(pipeline.final_vector().values()[0]);
    state.SetItemsProcessed(state.iterations());
}
void BM_EventAndRefresh(benchmark::State& state) {
    run_events(state, true);
}
void BM_EventOnly(benchmark::State& state) {
    run_events(state, false);
}
BENCHMARK(BM_EventAndRefresh)->Arg(100)->Arg(1000);
// Subtracting BM_EventOnly/100 from BM_EventAndRefresh/100 gives the refresh cost at 100 quantile
// rows.
BENCHMARK(BM_EventOnly)->Arg(100);

// refresh() alone over a fixed raw vector with every input finite.
void BM_Refresh(benchmark::State& state) {
    Fixture fixture = make_fixture(static_cast<size_t>(state.range(0)));
    Pipeline pipeline = *fixture.spec.build();
    // The fixed inputs -1.0, -0.9, …, 0.9 are all finite.
    for (size_t i = 0; i < RAW; ++i) {
        (void)pipeline.extractor().handle_event(
            Event::price(fixture.symbols[i], 0, 0.1 * double(i) - 1.0));
    }
    for (auto _ : state) {
        pipeline.refresh(true);
        // ClobberMemory keeps the refresh's writes from being treated as dead.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(pipeline.final_vector().values()[0]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Refresh)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace zelk
