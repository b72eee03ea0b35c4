// FittedStage: one vector stage of a model-input pipeline, holding the fitted
// state of an offline preprocessing step, and its validation against the
// layout before it.
//
// The case order (Scalar, Select, StandardScale, MinMaxScale, PowerTransform,
// QuantileTransform, SimpleImpute, Pca) is the order of the artifact's
// variant list. A stage is an immutable value once validated; it holds no
// per-row state. `method` and `output_distribution` keep their artifact texts
// so an unknown text is refused by validation with its own message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zelk/features/feature_id.hpp"
#include "zelk/features/transformers/transformer_definition.hpp"

namespace zelk {

// A (lower, upper) pair of bounds.
using Bounds = std::pair<double, double>;

namespace stage {

// The scalar transformations of the stage, applied to the preceding layout.
struct Scalar {
    std::vector<TransformerDefinition> transformations;
    friend bool operator==(const Scalar&, const Scalar&) = default;
};
// output i = input input_indices[i].
struct Select {
    std::vector<FeatureId> outputs;
    std::vector<uint64_t> input_indices;
    friend bool operator==(const Select&, const Select&) = default;
};
// output i = (input i - mean[i]) / scale[i].
struct StandardScale {
    std::vector<FeatureId> outputs;
    std::vector<double> mean;
    std::vector<double> scale;
    friend bool operator==(const StandardScale&, const StandardScale&) = default;
};
// output i = input i * scale[i] + min[i], then clipped when `clip` is set.
struct MinMaxScale {
    std::vector<FeatureId> outputs;
    std::vector<double> scale;
    std::vector<double> min;
    std::optional<Bounds> clip;
    friend bool operator==(const MinMaxScale&, const MinMaxScale&) = default;
};
// output i = (power transform of input i with lambdas[i] - mean[i]) / scale[i].
struct PowerTransform {
    std::vector<FeatureId> outputs;
    std::string method;  // "yeo-johnson" or "box-cox"
    std::vector<double> lambdas;
    std::vector<double> mean;
    std::vector<double> scale;
    friend bool operator==(const PowerTransform&, const PowerTransform&) = default;
};
// Each input mapped through its column of quantiles onto the references,
// then for "normal" through the inverse normal, limited by normal_clip.
struct QuantileTransform {
    std::vector<FeatureId> outputs;
    std::string output_distribution;  // "uniform" or "normal"
    std::vector<std::vector<double>> quantiles;  // J rows of n values
    std::vector<double> references;              // J probabilities
    std::vector<uint64_t> all_nan_input_indices;
    double bounds_threshold = 0.0;
    std::optional<Bounds> normal_clip;
    friend bool operator==(const QuantileTransform&, const QuantileTransform&) = default;
};
// Retained inputs with NaN replaced, then one 0/1 missing indicator per entry
// of indicator_input_indices.
struct SimpleImpute {
    std::vector<FeatureId> outputs;
    std::vector<uint64_t> retained_input_indices;
    std::vector<double> replacement_values;
    std::vector<uint64_t> indicator_input_indices;
    friend bool operator==(const SimpleImpute&, const SimpleImpute&) = default;
};
// output j = ((input - mean) . components[j]) / output_scale[j].
struct Pca {
    std::vector<FeatureId> outputs;
    std::vector<double> mean;
    std::vector<std::vector<double>> components;  // one row of n values per output
    std::vector<double> output_scale;
    friend bool operator==(const Pca&, const Pca&) = default;
};

}  // namespace stage

using FittedStage =
    std::variant<stage::Scalar, stage::Select, stage::StandardScale, stage::MinMaxScale,
                 stage::PowerTransform, stage::QuantileTransform, stage::SimpleImpute,
                 stage::Pca>;

// The output IDs of a stage: the transformations' outputs for Scalar, the
// `outputs` field otherwise.
std::vector<FeatureId> stage_outputs(const FittedStage& stage);
// The number of output cells (the length of stage_outputs()).
size_t stage_width(const FittedStage& stage);

// Checks a stage against the IDs of the layout before it. Returns nothing or
// the reason text, which the caller wraps into InvalidPipelineStage.
std::optional<std::string> validate_stage(const FittedStage& stage,
                                          std::span<const FeatureId> preceding_ids);

}  // namespace zelk
