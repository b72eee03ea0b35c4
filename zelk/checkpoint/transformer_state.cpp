// Checkpoint state of the pipeline's scalar transformers and fitted stages.
//
// Lagged features keep their history and last outputs; averages their
// calculator and last outputs. Identity and standard-scale transformers are
// stateless, and so are the fitted stages apart from the scalar
// transformers inside a Scalar stage: their memos (a power or quantile
// column's last input, PCA's last row) are caches that a fresh stage
// rebuilds with identical results.
#include <fmt/format.h>

#include "zelk/checkpoint/checkpoint_access.hpp"
#include "zelk/checkpoint/ring_state.hpp"
#include "zelk/features/pipeline/stage_runtime.hpp"
#include "zelk/features/transformers/transformer.hpp"

namespace zelk {

namespace {

void put_values(ByteWriter& w, const std::vector<double>& values) {
    w.u32(static_cast<uint32_t>(values.size()));
    w.f64s(values);
}

CheckStatus take_values(ByteReader& r, std::vector<double>& values, const std::string& what) {
    const uint32_t count = r.u32();
    if (count != values.size()) {
        return r.fail(fmt::format("{}: {} outputs do not match the spec's {}", what, count,
                                  values.size()));
    }
    for (double& v : values) v = r.f64();
    return r.check();
}

}  // namespace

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
                                   const std::string& what) {
    r.section(what);
    const uint8_t kind = r.u8();
    ZELK_CHECK(r.check());
    if (kind != transformer.case_.index()) {
        return r.fail(fmt::format("{}: kind {} does not match the spec's kind {}", what, kind,
                                  transformer.case_.index()));
    }
    if (auto* lagged = std::get_if<LaggedFeature>(&transformer.case_)) {
        ZELK_CHECK(take_values(r, lagged->values_, what));
        return load_doubles(r, lagged->history_, what);
    }
    auto* average = std::get_if<std::unique_ptr<AverageTransformer>>(&transformer.case_);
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
        for (size_t i = 0; i < sma->window_count_; ++i) {
            sma->windows_[i].sum = r.f64();
            sma->windows_[i].average = r.f64();
        }
        return r.check();
    }
    auto& ema = std::get<ExponentialMovingAverage>(a.calculator_);
    ema.observation_count_ = r.u64();
    ZELK_CHECK(take_count(ema.window_count_));
    for (size_t i = 0; i < ema.window_count_; ++i) {
        ema.windows_[i].initialized = r.boolean();
        ema.windows_[i].value = r.f64();
        if (ema.windows_[i].initialized && ema.observation_count_ == 0) {
            return r.fail(fmt::format("{}: an average window is set before any observation", what));
        }
    }
    return r.check();
}

void CheckpointAccess::save(ByteWriter& w, const CompiledStage& stage) {
    w.u8(static_cast<uint8_t>(stage.case_.index()));
    if (const auto* scalar = std::get_if<compiled::Scalar>(&stage.case_)) {
        w.u32(static_cast<uint32_t>(scalar->transformers.size()));
        for (const Transformer& t : scalar->transformers) save(w, t);
    }
}

CheckStatus CheckpointAccess::load(ByteReader& r, CompiledStage& stage, const std::string& what) {
    r.section(what);
    const uint8_t kind = r.u8();
    ZELK_CHECK(r.check());
    if (kind != stage.case_.index()) {
        return r.fail(fmt::format("{}: kind {} does not match the spec's kind {}", what, kind,
                                  stage.case_.index()));
    }
    auto* scalar = std::get_if<compiled::Scalar>(&stage.case_);
    if (scalar == nullptr) return r.check();
    const uint32_t count = r.u32();
    ZELK_CHECK(r.check());
    if (count != scalar->transformers.size()) {
        return r.fail(fmt::format("{}: {} transformers do not match the spec's {}", what, count,
                                  scalar->transformers.size()));
    }
    for (size_t i = 0; i < count; ++i) {
        ZELK_CHECK(load(r, scalar->transformers[i], fmt::format("{} transformer {}", what, i)));
    }
    return {};
}

}  // namespace zelk
