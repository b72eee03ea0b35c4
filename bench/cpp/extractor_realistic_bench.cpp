// handle_event throughput for the realistic spec and streams of
// realistic_stream.hpp.
#include <benchmark/benchmark.h>

#include "bench/cpp/build_type_warning.hpp"

#include <optional>

#include "realistic_stream.hpp"

namespace zelk {
namespace {

using bench::Mix;
using bench::mixed_stream;
using bench::realistic_extractor;

void BM_HandleEventRealisticSpec(benchmark::State& state) {
    const Symbol s = *intern("bench-realistic");
    // The stream of 65536 events is generated once; argument 0 to 3 picks the Mix, as the ArgName
    // spells out.
    const std::vector<Event> stream = mixed_stream(s, 1 << 16, static_cast<Mix>(state.range(0)));
    for (auto _ : state) {
        // Each iteration needs a fresh extractor and a fresh copy of the stream, because
        // handle_event takes each event by move and changes the extractor's state. Building them
        // is kept out of the timing.
        state.PauseTiming();
        std::optional<FeatureExtractor> extractor = realistic_extractor(s);
        std::vector<Event> events = stream;
        state.ResumeTiming();
        for (Event& e : events) {
            if (!extractor->handle_event(std::move(e))) state.SkipWithError("event refused");
        }
        benchmark::DoNotOptimize(extractor->vector().values()[0]);
        // Freeing the consumed events and the extractor is not dispatch.
        state.PauseTiming();
        events.clear();
        extractor.reset();
        state.ResumeTiming();
    }
    // Items counts events, so items_per_second reads as events handled per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_HandleEventRealisticSpec)
    ->ArgName("mix_all0_prices1_trades2_deltas3")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk
