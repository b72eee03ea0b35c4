// Checkpoint size and save/restore time for the realistic spec (twenty
// outputs over one symbol, a 20-level book per side), after a given number
// of events of the realistic mixed stream. The book keeps every delta since
// its last snapshot (the stream resends one every 500 deltas), so the
// checkpoint grows with the deltas retained: the counters report both.
#include <benchmark/benchmark.h>

#include "bench/cpp/build_type_warning.hpp"

#include "realistic_stream.hpp"
#include "zelk/checkpoint/checkpoint.hpp"
#include "zelk/features/artifacts/feature_extractor_spec.hpp"

namespace zelk {
namespace {

struct Warm {
    std::string json;
    FeatureExtractor extractor;
};

Warm warm_extractor(size_t events) {
    const Symbol s = *intern("bench-checkpoint");
    const FeatureExtractorSpec spec = bench::realistic_spec(s);
    FeatureExtractor extractor = std::move(*spec.build());
    for (Event& e : bench::mixed_stream(s, events, bench::Mix::All)) {
        (void)extractor.handle_event(std::move(e));
    }
    return {*to_json(spec), std::move(extractor)};
}

void report(benchmark::State& state, const Warm& warm, size_t bytes) {
    const Symbol s = *intern("bench-checkpoint");
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["deltas_kept"] =
        static_cast<double>(warm.extractor.order_book(s)->history().size());
}

void BM_CheckpointSave(benchmark::State& state) {
    const Warm warm = warm_extractor(static_cast<size_t>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> checkpoint = save_checkpoint(warm.json, warm.extractor, {});
        bytes = checkpoint.size();
        benchmark::DoNotOptimize(checkpoint.data());
    }
    report(state, warm, bytes);
}

void BM_CheckpointRestore(benchmark::State& state) {
    const Warm warm = warm_extractor(static_cast<size_t>(state.range(0)));
    const std::vector<uint8_t> checkpoint = save_checkpoint(warm.json, warm.extractor, {});
    for (auto _ : state) {
        auto restored = restore_extractor(checkpoint);
        if (!restored) state.SkipWithError("checkpoint refused");
        benchmark::DoNotOptimize(restored->runtime.vector().values()[0]);
    }
    report(state, warm, checkpoint.size());
}

// 100 events: a few deltas kept; 1400: close to the most the stream keeps.
BENCHMARK(BM_CheckpointSave)->ArgName("events")->Arg(100)->Arg(1400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckpointRestore)
    ->ArgName("events")
    ->Arg(100)
    ->Arg(1400)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelk
