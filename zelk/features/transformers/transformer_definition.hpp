// TransformerDefinition: one authored scalar transformation of a model-input
// pipeline, and the validation of a list of them against a preceding layout.
//
// A list stays in authored order; definition i writes output position i, so
// the output layout of a list is its `output` IDs in list order. The case
// order (Ema, Sma, Identity, Lagged, StandardScale) is the case number used
// by the artifact and by compile().
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/features/feature_id.hpp"
#include "zelk/types.hpp"

namespace zelk {

namespace transformation {

// Exponential moving average over the finite observations of `input`.
struct Ema {
    FeatureId input;
    FeatureId output;
    uint64_t window = 0;  // observations; alpha = 2 / (window + 1)
    WarmupPolicy warmup = WarmupPolicy::FirstValue;
    friend bool operator==(const Ema&, const Ema&) = default;
};
// Simple moving average over the last `window` finite observations.
struct Sma {
    FeatureId input;
    FeatureId output;
    uint64_t window = 0;
    WarmupPolicy warmup = WarmupPolicy::FirstValue;
    friend bool operator==(const Sma&, const Sma&) = default;
};
// A copy of the input cell.
struct Identity {
    FeatureId input;
    FeatureId output;
    friend bool operator==(const Identity&, const Identity&) = default;
};
// The input value of `lag_window` accepted events ago.
struct Lagged {
    FeatureId input;
    FeatureId output;
    uint64_t lag_window = 0;
    friend bool operator==(const Lagged&, const Lagged&) = default;
};
// (input - mean) / scale, computed as a product with 1 / scale.
struct StandardScale {
    FeatureId input;
    FeatureId output;
    double mean = 0.0;
    double scale = 1.0;
    friend bool operator==(const StandardScale&, const StandardScale&) = default;
};

}  // namespace transformation

using TransformerDefinition =
    std::variant<transformation::Ema, transformation::Sma, transformation::Identity,
                 transformation::Lagged, transformation::StandardScale>;

// The largest lag a Lagged definition may ask for.
inline constexpr uint64_t MAX_LAG_WINDOW = 10000;
// The largest window an Sma or Ema definition may ask for. An Sma group keeps
// a history as long as its largest window, so the bound caps that allocation
// (8 MB per group) and keeps window + 1 of an Ema far from overflow.
inline constexpr uint64_t MAX_AVERAGE_WINDOW = 1000000;

const FeatureId& input_of(const TransformerDefinition& definition);
const FeatureId& output_of(const TransformerDefinition& definition);

// The output IDs of a list, in list order.
std::vector<FeatureId> output_ids(std::span<const TransformerDefinition> definitions);

// Checks every definition in list order against the IDs of the preceding
// layout; the first failure is InvalidTransformationDefinition with the
// definition's 0-based index and the reason of its first failing check.
// An empty list is valid.
Status validate(std::span<const TransformerDefinition> definitions,
                std::span<const FeatureId> preceding_ids);

}  // namespace zelk
