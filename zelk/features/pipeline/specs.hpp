// PipelineSpec and Pipeline: the validated recipe of a model-input row, and
// its runtime.
//
// A PipelineSpec holds an independent copy of a raw feature-extractor spec,
// the base scalar transformations in authored order, the fitted stages in
// order of application, the final width and an opaque checksum. It is a
// value: with_stages() is the only way to make one, and every builder and the
// artifact reader end in it.
//
// A Pipeline owns the extractor built from the raw spec, the compiled base
// transformations, the stage runtime (absent without stages) and the final
// vector with its mask. The owner runs events and context updates on the
// extractor, then calls refresh(): refresh(true) after every accepted event,
// refresh(false) after every accepted non-empty context update. refresh
// allocates nothing. Single owner, no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/features/feature_extractor.hpp"
#include "zelk/features/pipeline/stage_runtime.hpp"
#include "zelk/features/pipeline/stages.hpp"
#include "zelk/features/spec.hpp"
#include "zelk/features/transformers/transformer.hpp"
#include "zelk/features/transformers/transformer_definition.hpp"
#include "zelk/vectors.hpp"

namespace zelk {

class Pipeline;

class PipelineSpec {
public:
    // Checks, in order: capacity against the active length the lists imply
    // (FeatureVectorCapacityTooSmall), the transformations against the raw
    // spec's active IDs (InvalidTransformationDefinition), each stage against
    // the layer before it (InvalidPipelineStage with the stage's index).
    static Result<PipelineSpec> with_stages(FeatureExtractorSpec raw,
                                            std::vector<TransformerDefinition> transformations,
                                            std::vector<FittedStage> stages, size_t capacity,
                                            std::optional<std::string> checksum);

    const FeatureExtractorSpec& raw() const { return raw_; }
    const std::vector<TransformerDefinition>& transformations() const { return transformations_; }
    const std::vector<FittedStage>& stages() const { return stages_; }
    const std::optional<std::string>& checksum() const { return checksum_; }
    size_t capacity() const { return capacity_; }

    // The number of active final cells: the transformation count without
    // stages, else the width of the last stage.
    size_t feature_vector_length() const;
    // The active final IDs.
    std::vector<FeatureId> output_ids() const;

    // Builds the runtime. `raw_storage` must have the raw spec's capacity and
    // active length, `model_storage` this spec's capacity
    // (ModelVectorCapacityMismatch) and feature_vector_length()
    // (ModelVectorLengthMismatch). Extractor build errors pass unchanged.
    Result<Pipeline> build(VecFeatureVector raw_storage, VecFeatureVector model_storage) const;
    // build() into fresh vectors of the right shapes.
    Result<Pipeline> build() const;

    friend bool operator==(const PipelineSpec&, const PipelineSpec&) = default;

private:
    FeatureExtractorSpec raw_;
    std::vector<TransformerDefinition> transformations_;
    std::vector<FittedStage> stages_;
    std::optional<std::string> checksum_;
    size_t capacity_ = 0;
};

class Pipeline {
public:
    Pipeline(Pipeline&&) noexcept = default;
    Pipeline& operator=(Pipeline&&) noexcept = default;

    // Recomputes the final vector and mask from the extractor's current raw
    // vector and update mask. Never fails, never allocates.
    void refresh(bool observed);

    FeatureExtractor& extractor() { return extractor_; }
    const FeatureExtractor& extractor() const { return extractor_; }
    const VecFeatureVector& final_vector() const { return final_vector_; }
    std::span<const uint8_t> final_mask() const { return final_mask_; }
    const std::vector<FeatureId>& output_ids() const { return output_ids_; }

private:
    friend struct CheckpointAccess;  // saves and restores this state
    friend class PipelineSpec;
    Pipeline(FeatureExtractor extractor, std::vector<Transformer> transformers,
             std::optional<StageRuntime> stage_runtime, VecFeatureVector final_vector,
             std::vector<FeatureId> output_ids);

    FeatureExtractor extractor_;
    std::vector<Transformer> transformers_;
    std::optional<StageRuntime> stage_runtime_;
    VecFeatureVector final_vector_;
    std::vector<uint8_t> final_mask_;
    std::vector<FeatureId> output_ids_;
};

}  // namespace zelk
