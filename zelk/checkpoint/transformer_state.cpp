// Checkpoint state of the pipeline's scalar transformers and fitted stages.
//
// Lagged features keep their history and last outputs; averages their
// calculator and last outputs. Identity and standard-scale transformers are
// stateless, and so are the fitted stages apart from the scalar
// transformers inside a Scalar stage: their memos (a power or quantile
// column's last input, PCA's last row) are caches that a fresh stage
// rebuilds with identical results.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "zelk/checkpoint/checkpoint_access.hpp"
#include "zelk/checkpoint/ring_state.hpp"
#include "zelk/checkpoint/state_checks.hpp"
#include "zelk/features/pipeline/stage_runtime.hpp"
#include "zelk/features/transformers/transformer.hpp"

namespace zelk {

namespace {

// Writes the output count ahead of the values, so take_values can refuse a stored list whose
// length differs from the one the spec built.
void put_values(ByteWriter& w, const std::vector<double>& values) {
    w.u32(static_cast<uint32_t>(values.size()));
    w.f64s(values);
}

// The spec has already sized values, so the loader never resizes it: a stored count that differs
// is refused, and otherwise each value is overwritten in place in the order put_values wrote it.
CheckStatus take_values(ByteReader& r, std::vector<double>& values, const std::string& what) {
    const uint32_t count = r.u32();
    if (count != values.size()) {
        return r.fail(fmt::format("{}: {} outputs do not match the spec's {}", what, count,
                                  values.size()));
    }
    for (double& v : values) v = r.f64();
    // The reader's status after all the reads is the result, so a read that ran out of data is
    // reported once, after the loop.
    return r.check();
}

}  // namespace

// A lag's output is the input `lag` observed refreshes before the last one:
// still in the history, except for the longest lag once the history is full
// (it saw the value that was then evicted), and NaN while the history was
// shorter than the lag.
CheckStatus CheckpointAccess::check_lagged(const ByteReader& r, const LaggedFeature& lagged,
                                           const std::string& what) {
    // get(len - 1) is the newest input and lag 0 reads it. Example with capacity 3: at len 3, lag
    // 2 must equal get(0); a lag of 3 is accepted unchecked because its input was evicted. At len
    // 1, lag 2 must be NaN.
    const HeapRingBuffer<double>& history = lagged.history_;
    const size_t len = history.len();
    for (size_t k = 0; k < lagged.pairs_.size(); ++k) {
        const uint64_t lag = lagged.pairs_[k].first;
        const double value = lagged.values_[k];
        const bool consistent = lag < len    ? same_value(value, history.get(len - 1 - lag))
                                : len < history.capacity() ? std::isnan(value)
                                                           : true;
        if (!consistent) {
            return r.fail(fmt::format("{}: lag {} does not output the input it lags", what, lag));
        }
    }
    // An empty status means every lag passed.
    return {};
}

// Each window's average is its sum over the values it holds, and until a
// value leaves it (the window or the history is full) the sum has added
// every buffered value in turn, from 0.0. Observations are finite.
CheckStatus CheckpointAccess::check_simple_average(const ByteReader& r,
                                                   const SimpleMovingAverage& sma,
                                                   const std::string& what) {
    // Every buffered observation must be finite before any window is checked, so a non-finite
    // value is refused here rather than as a wrong sum.
    const HeapRingBuffer<double>& history = sma.history_;
    const size_t len = history.len();
    for (size_t i = 0; i < len; ++i) {
        if (!std::isfinite(history.get(i))) {
            return r.fail(fmt::format("{}: observation {} is {}", what, i, history.get(i)));
        }
    }
    for (size_t w = 0; w < sma.window_count_; ++w) {
        const SimpleMovingAverage::Window& window = sma.windows_[w];
        bool consistent = true;
        // With no observations, sum and average must both be +0.0 exactly, and is_plain_zero also
        // refuses -0.0.
        if (len == 0) {
            consistent = is_plain_zero(window.sum) && is_plain_zero(window.average);
        } else {
            // A window averages over at most its period. Example: period 5 with 3 values divides
            // the sum by 3.
            const uint64_t count = std::min<uint64_t>(window.period, len);
            consistent = same_value(window.average, window.sum / static_cast<double>(count));
            // The sum can be recomputed only while nothing has left, meaning the history is not
            // full and holds no more values than the period. Example: period 4, len 3, capacity 10
            // recomputes a three-term sum.
            if (consistent && len < history.capacity() && len <= window.period) {
                double sum = 0.0;
                // Values are added oldest first, starting from +0.0. same_value compares bits, so
                // changing this order or the expression's form can change the rounding and refuse
                // a sum that was produced legitimately.
                for (size_t i = 0; i < len; ++i) sum = (history.get(i) - 0.0) + sum;
                consistent = same_value(window.sum, sum);
            }
        }
        if (!consistent) {
            return r.fail(fmt::format("{}: average window {} does not hold the mean of its values",
                                      what, w));
        }
    }
    return {};
}

// The outputs of an average: all NaN after a non-finite observation, else
// each window's current value where it is ready and NaN where not.
template <typename Calculator>
CheckStatus CheckpointAccess::check_outputs(const ByteReader& r, const AverageTransformer& a,
                                            const Calculator& calculator,
                                            const std::string& what) {
    // An empty output list also passes this test, since all_of over no elements is true.
    if (std::ranges::all_of(a.values_, [](double v) { return std::isnan(v); })) return {};
    for (size_t k = 0; k < a.values_.size(); ++k) {
        double expected = std::numeric_limits<double>::quiet_NaN();
        // A window that is not ready must output NaN. same_value treats two NaNs as equal, so such
        // an output passes below.
        if (calculator.is_ready(k)) {
            if constexpr (std::is_same_v<Calculator, SimpleMovingAverage>) {
                expected = calculator.average(k);
            } else {
                expected = calculator.value(k);
            }
        }
        if (!same_value(a.values_[k], expected)) {
            return r.fail(fmt::format("{}: output {} is not its window's current value", what, k));
        }
    }
    return {};
}

// Layout: the variant index comes first. A lag writes its outputs, then its history. An average
// writes its outputs and its calculator index, then, for SMA, the history, the window count and
// each window's sum and average. For EMA it writes the observation count, the window count and
// each window's flag and value. Every other kind writes only its index.
void CheckpointAccess::save(ByteWriter& w, const Transformer& transformer) {
    w.u8(static_cast<uint8_t>(transformer.case_.index()));
    if (const auto* lagged = std::get_if<LaggedFeature>(&transformer.case_)) {
        put_values(w, lagged->values_);
        save_doubles(w, lagged->history_);
    } else if (const auto* average =
                   std::get_if<std::unique_ptr<AverageTransformer>>(&transformer.case_)) {
        const AverageTransformer& a = **average;
        put_values(w, a.values_);
        w.u8(static_cast<uint8_t>(a.calculator_.index()));
        if (const auto* sma = std::get_if<SimpleMovingAverage>(&a.calculator_)) {
            save_doubles(w, sma->history_);
            w.u32(static_cast<uint32_t>(sma->window_count_));
            for (size_t i = 0; i < sma->window_count_; ++i) {
                w.f64(sma->windows_[i].sum);
                w.f64(sma->windows_[i].average);
            }
        } else {
            // Any calculator that is not an SMA is taken to be an EMA.
            const auto& ema = std::get<ExponentialMovingAverage>(a.calculator_);
            w.u64(ema.observation_count_);
            w.u32(static_cast<uint32_t>(ema.window_count_));
            for (size_t i = 0; i < ema.window_count_; ++i) {
                w.boolean(ema.windows_[i].initialized);
                w.f64(ema.windows_[i].value);
            }
        }
    }
}

CheckStatus CheckpointAccess::load(ByteReader& r, Transformer& transformer,
                                   const std::string& what, bool has_events) {
    // The section label names this transformer in any failure message that follows.
    r.section(what);
    const uint8_t kind = r.u8();
    // A failed read is reported before the kind is compared, so truncated data never shows up as a
    // kind mismatch.
    ZELK_CHECK(r.check());
    if (kind != transformer.case_.index()) {
        return r.fail(fmt::format("{}: kind {} does not match the spec's kind {}", what, kind,
                                  transformer.case_.index()));
    }
    // Only observed refreshes, one per accepted event, feed a history.
    const auto check_fed = [&](bool fed) -> CheckStatus {
        // A transformer that holds observations while no event was accepted is refused.
        if (fed && !has_events) {
            return r.fail(fmt::format("{}: it holds observations though no event was accepted",
                                      what));
        }
        return {};
    };
    if (auto* lagged = std::get_if<LaggedFeature>(&transformer.case_)) {
        ZELK_CHECK(take_values(r, lagged->values_, what));
        ZELK_CHECK(load_doubles(r, lagged->history_, what));
        // The fed check runs only after the history has been loaded, because it tests whether the
        // loaded history is empty.
        ZELK_CHECK(check_fed(!lagged->history_.empty()));
        return check_lagged(r, *lagged, what);
    }
    auto* average = std::get_if<std::unique_ptr<AverageTransformer>>(&transformer.case_);
    // Transformers other than lags and averages store nothing beyond their kind byte.
    if (average == nullptr) return r.check();
    AverageTransformer& a = **average;
    ZELK_CHECK(take_values(r, a.values_, what));
    const uint8_t calculator = r.u8();
    ZELK_CHECK(r.check());
    if (calculator != a.calculator_.index()) {
        return r.fail(fmt::format("{}: average kind {} does not match the spec's kind {}", what,
                                  calculator, a.calculator_.index()));
    }
    const auto take_count = [&](size_t expected) -> CheckStatus {
        const uint32_t count = r.u32();
        if (count != expected) {
            return r.fail(fmt::format("{}: {} windows do not match the spec's {}", what, count,
                                      expected));
        }
        return r.check();
    };
    if (auto* sma = std::get_if<SimpleMovingAverage>(&a.calculator_)) {
        ZELK_CHECK(load_doubles(r, sma->history_, what));
        ZELK_CHECK(take_count(sma->window_count_));
        // The stored count already matched window_count_, so each pair fills an existing slot and
        // no bounds change.
        for (size_t i = 0; i < sma->window_count_; ++i) {
            sma->windows_[i].sum = r.f64();
            sma->windows_[i].average = r.f64();
        }
        ZELK_CHECK(r.check());
        ZELK_CHECK(check_fed(!sma->history_.empty()));
        // The SMA's own consistency is checked before the outputs, because check_outputs reads its
        // averages as the expected values.
        ZELK_CHECK(check_simple_average(r, *sma, what));
        return check_outputs(r, a, *sma, what);
    }
    auto& ema = std::get<ExponentialMovingAverage>(a.calculator_);
    ema.observation_count_ = r.u64();
    ZELK_CHECK(take_count(ema.window_count_));
    for (size_t i = 0; i < ema.window_count_; ++i) {
        ema.windows_[i].initialized = r.boolean();
        ema.windows_[i].value = r.f64();
        // A window marked initialized while the observation count is zero is refused as soon as it
        // is read.
        if (ema.windows_[i].initialized && ema.observation_count_ == 0) {
            return r.fail(fmt::format("{}: an average window is set before any observation", what));
        }
    }
    ZELK_CHECK(r.check());
    ZELK_CHECK(check_fed(ema.observation_count_ > 0));
    // Every observation updates every window; the first sets each to it.
    for (size_t i = 0; i < ema.window_count_; ++i) {
        const auto& window = ema.windows_[i];
        // Counts above 2^53 are refused. An uninitialized window is allowed only at count 0, and
        // only with +0.0. An initialized window must be finite unless the count exceeds 1.
        // Example: at count 0 every window is unset at +0.0, and at count 3 every window is set
        // with any value.
        const bool consistent =
            ema.observation_count_ > CHECKPOINT_COUNT_LIMIT ? false
            : window.initialized ? std::isfinite(window.value) || ema.observation_count_ > 1
                                 : ema.observation_count_ == 0 && is_plain_zero(window.value);
        // After exactly one observation every window holds that observation, so each one must
        // equal window 0's value.
        if (!consistent || (ema.observation_count_ == 1 &&
                            !same_value(window.value, ema.windows_[0].value))) {
            return r.fail(fmt::format(
                "{}: average window {} does not follow from {} observations", what, i,
                ema.observation_count_));
        }
    }
    return check_outputs(r, a, ema, what);
}

// Only a Scalar stage carries state: its transformer count and then each transformer in order.
// Every other stage writes just its kind.
void CheckpointAccess::save(ByteWriter& w, const CompiledStage& stage) {
    w.u8(static_cast<uint8_t>(stage.case_.index()));
    if (const auto* scalar = std::get_if<compiled::Scalar>(&stage.case_)) {
        w.u32(static_cast<uint32_t>(scalar->transformers.size()));
        for (const Transformer& t : scalar->transformers) save(w, t);
    }
}

CheckStatus CheckpointAccess::load(ByteReader& r, CompiledStage& stage, const std::string& what,
                                   bool has_events) {
    r.section(what);
    const uint8_t kind = r.u8();
    ZELK_CHECK(r.check());
    if (kind != stage.case_.index()) {
        return r.fail(fmt::format("{}: kind {} does not match the spec's kind {}", what, kind,
                                  stage.case_.index()));
    }
    auto* scalar = std::get_if<compiled::Scalar>(&stage.case_);
    // Non-Scalar stages have nothing more to read.
    if (scalar == nullptr) return r.check();
    const uint32_t count = r.u32();
    ZELK_CHECK(r.check());
    if (count != scalar->transformers.size()) {
        return r.fail(fmt::format("{}: {} transformers do not match the spec's {}", what, count,
                                  scalar->transformers.size()));
    }
    for (size_t i = 0; i < count; ++i) {
        // Each transformer gets its own label, such as "<what> transformer 2", so a failure names
        // its position in the stage.
        ZELK_CHECK(load(r, scalar->transformers[i], fmt::format("{} transformer {}", what, i),
                        has_events));
    }
    return {};
}

}  // namespace zelk
