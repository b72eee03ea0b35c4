// Runtimes and streams for the checkpoint tests: the realistic extractor
// (sparse or dense book), a pipeline over it with lags, averages and a
// scalar stage, one stepping interface for both, and resealing a mutated
// checkpoint with a fresh CRC.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bench/cpp/realistic_stream.hpp"
#include "zelk/checkpoint/checkpoint.hpp"
#include "zelk/features/artifacts/feature_extractor_spec.hpp"
#include "zelk/features/artifacts/pipeline_spec.hpp"

namespace zelk::testing {

// A pipeline over the realistic spec: identity, lag, SMA, EMA and standard
// scaling of raw cells, then a scalar stage (lag and EMA of base outputs and
// their identities) and a standard-scale stage.
inline PipelineSpec realistic_pipeline_spec(Symbol s, bool dense) {
    using namespace transformation;
    FeatureExtractorSpec raw = bench::realistic_spec(s, dense);
    const std::vector<FeatureId> ids = raw.feature_ids();
    const auto id = [&](std::string_view prefix) {
        for (const FeatureId& candidate : ids) {
            if (candidate.starts_with(prefix)) return candidate;
        }
        std::fprintf(stderr, "no raw feature ID starts with %.*s\n", int(prefix.size()),
                     prefix.data());
        std::abort();
    };
    const FeatureId price = id("field:symbol=4:ckpt:source=field.price");
    std::vector<TransformerDefinition> base = {
        Identity{price, "price"},
        Lagged{price, "price_lag3", 3},
        Sma{id("order_book_mid_price"), "mid_sma5", 5, WarmupPolicy::FullWindow},
        Ema{id("order_book_microprice"), "micro_ema7", 7, WarmupPolicy::FirstValue},
        StandardScale{id("order_book_spread"), "spread_z", 0.02, 0.5},
        Identity{id("order_book_imbalance:symbol=4:ckpt:source=order_book:n_levels=5"),
                 "imbalance"},
    };
    std::vector<TransformerDefinition> scalar = {
        Identity{"price", "price"},           Lagged{"mid_sma5", "mid_sma5_lag2", 2},
        Ema{"imbalance", "imbalance_ema3", 3, WarmupPolicy::FullWindow},
        Sma{"price_lag3", "price_lag3_sma2", 2, WarmupPolicy::FirstValue},
    };
    std::vector<FittedStage> stages = {
        stage::Scalar{scalar},
        stage::StandardScale{{"price", "mid_sma5_lag2", "imbalance_ema3", "price_lag3_sma2"},
                             {100, 100, 0, 100},
                             {2, 2, 1, 2}},
    };
    auto spec = PipelineSpec::with_stages(std::move(raw), std::move(base), std::move(stages), 6,
                                          std::nullopt);
    if (!spec) {
        std::fprintf(stderr, "%s\n", to_string(spec.error()).c_str());
        std::abort();
    }
    return std::move(*spec);
}

// Applies one event the way the Python layer does: a pipeline refreshes
// after an accepted event.
inline bool step(FeatureExtractor& extractor, Event event) {
    return extractor.handle_event(std::move(event)).has_value();
}
inline bool step(Pipeline& pipeline, Event event) {
    if (!pipeline.extractor().handle_event(std::move(event))) return false;
    pipeline.refresh(true);
    return true;
}

inline const FeatureExtractor& extractor_of(const FeatureExtractor& e) { return e; }
inline const FeatureExtractor& extractor_of(const Pipeline& p) { return p.extractor(); }

// Everything a caller can observe, as bytes: the raw cells and mask, and for
// a pipeline the final cells and mask.
inline std::vector<uint8_t> observable(const FeatureExtractor& e) {
    std::vector<uint8_t> out(e.vector().values().size() * sizeof(double));
    std::memcpy(out.data(), e.vector().values().data(), out.size());
    out.insert(out.end(), e.update_mask().begin(), e.update_mask().end());
    return out;
}
inline std::vector<uint8_t> observable(const Pipeline& p) {
    std::vector<uint8_t> out = observable(p.extractor());
    const auto values = p.final_vector().values();
    const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
    out.insert(out.end(), bytes, bytes + values.size() * sizeof(double));
    out.insert(out.end(), p.final_mask().begin(), p.final_mask().end());
    return out;
}

inline std::string artifact(const FeatureExtractorSpec& spec) { return *to_json(spec); }
inline std::string artifact(const PipelineSpec& spec) { return *to_json(spec); }

inline auto restore(std::span<const uint8_t> bytes, const FeatureExtractor*) {
    return restore_extractor(bytes);
}
inline auto restore(std::span<const uint8_t> bytes, const Pipeline*) {
    return restore_pipeline(bytes);
}

// `bytes` with the closing CRC recomputed, so a mutation reaches the
// content checks.
inline void reseal(std::vector<uint8_t>& bytes) {
    if (bytes.size() < CHECKPOINT_TRAILER_SIZE) return;
    const size_t body = bytes.size() - CHECKPOINT_TRAILER_SIZE;
    const uint32_t crc = checkpoint_crc32(std::span(bytes).first(body));
    for (size_t i = 0; i < 4; ++i) bytes[body + i] = static_cast<uint8_t>(crc >> (8 * i));
}

}  // namespace zelk::testing
