// Indicator updates with 1, 4 and 16 windows: one input per iteration, then
// every window's value read, which is what a derivation does per event.
// Timed indicators advance 37 ms per input over 100 ms buckets, so the mix
// holds merges into the current bucket, new buckets and expiries.
#include <benchmark/benchmark.h>

#include "bench/cpp/build_type_warning.hpp"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "zelk/indicators/averages/sma.hpp"
#include "zelk/indicators/counts/trade_count.hpp"
#include "zelk/indicators/returns.hpp"
#include "zelk/indicators/timed_sum.hpp"
#include "zelk/indicators/volatility/rolling_volatility.hpp"
#include "zelk/indicators/volatility/rolling_volatility_timed.hpp"
#include "zelk/indicators/volume/cvd.hpp"
#include "zelk/indicators/volume/obv.hpp"
#include "zelk/indicators/volume/vpt.hpp"

namespace zelk {
namespace {

constexpr size_t INPUTS = 4096;  // power of two: cycled with a mask
constexpr Duration AGGREGATION{0, 100'000'000};
// Inputs arrive 37 ms apart, so each 100 ms span holds two or three of them. The timestamps run 0,
// 37, 74, 111, …
constexpr Timestamp STEP_MS = 37;

// This is a geometric random walk from 100 with a fixed seed. Each step multiplies the price by 1
// + N(0, 0.001). It is built once, on the first call in run before the timed loop, and all
// benchmarks share the same series.
const std::vector<double>& prices() {
    static const std::vector<double> values = [] {
        std::mt19937_64 rng(7);
        std::normal_distribution<double> step(0.0, 0.001);
        std::vector<double> v;
        double price = 100.0;
        for (size_t i = 0; i < INPUTS; ++i) v.push_back(price *= 1.0 + step(rng));
        return v;
    }();
    return values;
}

// Sample windows 5, 10, 15, ...; timed periods 4, 8, 12, ... buckets.
std::vector<uint64_t> periods(const benchmark::State& state, uint64_t unit) {
    // There is one period per window: range(0) = 16 with unit 4 gives 4, 8, …, 64.
    std::vector<uint64_t> p;
    for (int64_t i = 1; i <= state.range(0); ++i) p.push_back(static_cast<uint64_t>(i) * unit);
    return p;
}

template <typename Update>
void run(benchmark::State& state, Update&& update) {
    const auto& x = prices();
    size_t i = 0;
    Timestamp t = 0;
    for (auto _ : state) {
        // The index goes to the lambda too, so a benchmark can vary its input by parity or phase.
        // Lambdas ignore the arguments they do not need.
        update(t, x[i & (INPUTS - 1)], i);
        ++i;
        t += STEP_MS;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SimpleReturns(benchmark::State& state) {
    // With unit 1, the lags are 1 to N; Arg(4) gives lags 1, 2, 3, 4.
    auto r = *Returns::create(ReturnKind::Simple, periods(state, 1));
    run(state, [&](Timestamp, double x, size_t) {
        r.update(x);
        for (size_t w = 0; w < r.lag_count(); ++w) benchmark::DoNotOptimize(r.value(w));
    });
}

void BM_LogReturns(benchmark::State& state) {
    auto r = *Returns::create(ReturnKind::Log, periods(state, 1));
    run(state, [&](Timestamp, double x, size_t) {
        r.update(x);
        for (size_t w = 0; w < r.lag_count(); ++w) benchmark::DoNotOptimize(r.value(w));
    });
}

void BM_RollingVolatility(benchmark::State& state) {
    // The windows are 5, 10, … samples; the result of create is dereferenced without a check.
    auto v = *RollingVolatility::create(periods(state, 5), WarmupPolicy::FirstValue);
    run(state, [&](Timestamp, double x, size_t) {
        v.update(x);
        for (size_t w = 0; w < v.window_count(); ++w) benchmark::DoNotOptimize(v.value(w));
    });
}

void BM_CumulativeVolumeDelta(benchmark::State& state) {
    auto cvd = *CumulativeVolumeDelta::create(periods(state, 5), WarmupPolicy::FirstValue);
    run(state, [&](Timestamp, double x, size_t i) {
        // The flag flips between consecutive inputs, so both branches of the update run equally
        // often.
        cvd.update_inner((i & 1) != 0, x);
        for (size_t w = 0; w < cvd.window_count(); ++w) benchmark::DoNotOptimize(cvd.value(w));
    });
}

void BM_VolumePriceTrend(benchmark::State& state) {
    VolumePriceTrend vpt;
    run(state, [&](Timestamp, double x, size_t) {
        // VPT has no windows: a constant second argument of 2.0 goes with each price, and a single
        // value is read back.
        vpt.update(x, 2.0);
        benchmark::DoNotOptimize(vpt.value());
    });
}

void BM_TimedTradeVolume(benchmark::State& state) {
    auto sum = *RollingTimedSum<1>::create(IndicatorKind::TradeVolumeTimed, AGGREGATION,
                                           periods(state, 4), WarmupPolicy::FirstValue);
    run(state, [&](Timestamp t, double x, size_t) {
        // Each bucket sums a one-element array holding the price.
        sum.update(t, {x});
        for (size_t w = 0; w < sum.window_count(); ++w) benchmark::DoNotOptimize(sum.sums(w));
    });
}

void BM_TimedVwap(benchmark::State& state) {
    auto sum = *RollingTimedSum<2>::create(IndicatorKind::VwapTimed, AGGREGATION,
                                           periods(state, 4), WarmupPolicy::FirstValue);
    run(state, [&](Timestamp t, double x, size_t) {
        // The pair sums price × 2 and 2, so the read ratio is the plain mean price of each window:
        // the 2s cancel.
        sum.update(t, {x * 2.0, 2.0});
        for (size_t w = 0; w < sum.window_count(); ++w) {
            benchmark::DoNotOptimize(sum.sums(w)[0] / sum.sums(w)[1]);
        }
    });
}

void BM_TimedTradeCount(benchmark::State& state) {
    // The window is given as one Duration rather than as bucket counts, so this benchmark takes no
    // argument and reads a single count.
    auto count = *TradeCountTimed::create(AGGREGATION, Duration{2, 0}, WarmupPolicy::FirstValue);
    run(state, [&](Timestamp t, double, size_t) {
        count.update(t);
        benchmark::DoNotOptimize(count.count());
    });
}

void BM_TimedSma(benchmark::State& state) {
    auto sma = *SimpleMovingAverageTimed::create(AGGREGATION, periods(state, 4),
                                                 WarmupPolicy::FirstValue);
    run(state, [&](Timestamp t, double x, size_t) {
        sma.update(t, x);
        for (size_t w = 0; w < sma.window_count(); ++w) benchmark::DoNotOptimize(sma.average(w));
    });
}

void BM_TimedVolatility(benchmark::State& state) {
    auto v = *RollingVolatilityTimed::create(AGGREGATION, periods(state, 4),
                                             WarmupPolicy::FirstValue);
    run(state, [&](Timestamp t, double x, size_t) {
        v.update(t, x);
        for (size_t w = 0; w < v.window_count(); ++w) benchmark::DoNotOptimize(v.volatility(w));
    });
}

void BM_TimedObv(benchmark::State& state) {
    auto obv = *OnBalanceVolumeTimed::create(AGGREGATION, periods(state, 4),
                                             WarmupPolicy::FirstValue);
    run(state, [&](Timestamp t, double x, size_t) {
        obv.update(t, x, 2.0);
        for (size_t w = 0; w < obv.window_count(); ++w) {
            benchmark::DoNotOptimize(obv.signed_volume(w));
        }
    });
}

// Three observes (time passing without input) for every update.
void BM_TimedSmaMostlyObserve(benchmark::State& state) {
    auto sma = *SimpleMovingAverageTimed::create(AGGREGATION, periods(state, 4),
                                                 WarmupPolicy::FirstValue);
    run(state, [&](Timestamp t, double x, size_t i) {
        // An update goes in on inputs 0, 4, 8, …; the three inputs between them only observe the
        // advancing timestamp, which exercises expiry without new data.
        if (i % 4 == 0) {
            sma.update(t, x);
        } else {
            benchmark::DoNotOptimize(sma.observe(t));
        }
        for (size_t w = 0; w < sma.window_count(); ++w) benchmark::DoNotOptimize(sma.average(w));
    });
}

// Arg is the number of windows; VPT and the timed trade count have a single value, so they are
// registered without arguments.
BENCHMARK(BM_SimpleReturns)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_LogReturns)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_RollingVolatility)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_CumulativeVolumeDelta)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_VolumePriceTrend);
BENCHMARK(BM_TimedTradeVolume)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_TimedVwap)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_TimedTradeCount);
BENCHMARK(BM_TimedSma)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_TimedVolatility)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_TimedObv)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_TimedSmaMostlyObserve)->Arg(1)->Arg(4)->Arg(16);

}  // namespace
}  // namespace zelk
