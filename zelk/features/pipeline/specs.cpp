/*
 * Validates a pipeline recipe, turns it into a running pipeline, and recomputes the model row
 * after each change. with_stages checks the capacity limits, then the transformations against the
 * raw extractor's IDs, then each stage against the IDs of the layer before it. Only then does it
 * move the lists into a spec. build checks the model vector's shape, builds the extractor from the
 * raw spec, compiles the transformations against its active IDs and fills the model vector with
 * NaN. refresh reads the extractor's raw vector and update mask and writes either through the
 * stage runtime's input buffers or straight into the final vector.
 */
#include "zelk/features/pipeline/specs.hpp"

#include <algorithm>
#include <limits>

namespace zelk {

namespace {

// The active length the lists imply: the transformation count without
// stages, else the width of the last stage.
size_t implied_length(std::span<const TransformerDefinition> transformations,
                      std::span<const FittedStage> stages) {
    // Example: three transformations and a last stage of width 5 give 5; the same three with no
    // stages give 3.
    return stages.empty() ? transformations.size() : stage_width(stages.back());
}

}  // namespace

Result<PipelineSpec> PipelineSpec::with_stages(FeatureExtractorSpec raw,
                                               std::vector<TransformerDefinition> transformations,
                                               std::vector<FittedStage> stages, size_t capacity,
                                               std::optional<std::string> checksum) {
    if (capacity > MAX_FEATURE_VECTOR_CAPACITY) {
        return std::unexpected(
            ZelkError{arg::FeatureVectorCapacityTooLarge{capacity, MAX_FEATURE_VECTOR_CAPACITY}});
    }
    // Capacity is checked before any ID, so a capacity that is too small is reported even when the
    // definitions are also invalid.
    const size_t active_length = implied_length(transformations, stages);
    if (capacity < active_length) {
        return std::unexpected(
            ZelkError{arg::FeatureVectorCapacityTooSmall{capacity, active_length}});
    }
    const std::vector<FeatureId> raw_ids = raw.feature_ids();
    if (auto valid = validate(transformations, raw_ids); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    std::vector<FeatureId> ids = zelk::output_ids(transformations);
    // ids starts as the transformations' outputs and becomes each stage's outputs after it, so
    // stage k is checked only against the layer directly before it, and a refusal carries k.
    for (size_t k = 0; k < stages.size(); ++k) {
        if (auto reason = validate_stage(stages[k], ids)) {
            return std::unexpected(ZelkError{err::InvalidPipelineStage{k, std::move(*reason)}});
        }
        ids = stage_outputs(stages[k]);
    }
    PipelineSpec spec;
    spec.raw_ = std::move(raw);
    spec.transformations_ = std::move(transformations);
    spec.stages_ = std::move(stages);
    spec.checksum_ = std::move(checksum);
    spec.capacity_ = capacity;
    return spec;
}

size_t PipelineSpec::feature_vector_length() const {
    return implied_length(transformations_, stages_);
}

std::vector<FeatureId> PipelineSpec::output_ids() const {
    return stages_.empty() ? zelk::output_ids(transformations_) : stage_outputs(stages_.back());
}

Result<Pipeline> PipelineSpec::build(VecFeatureVector raw_storage,
                                     VecFeatureVector model_storage) const {
    // Both shape checks run before the extractor is built, so a refused call builds nothing.
    if (model_storage.capacity() != capacity_) {
        return std::unexpected(
            ZelkError{err::ModelVectorCapacityMismatch{capacity_, model_storage.capacity()}});
    }
    const size_t length = feature_vector_length();
    if (model_storage.active_length() != length) {
        return std::unexpected(
            ZelkError{err::ModelVectorLengthMismatch{length, model_storage.active_length()}});
    }
    auto extractor = raw_.build(std::move(raw_storage));
    if (!extractor) return std::unexpected(std::move(extractor.error()));
    const std::span<const std::string> raw_ids = extractor->feature_ids();
    // compile sees only the first active_length raw IDs, not the reserved cells past them.
    std::vector<Transformer> transformers =
        compile(transformations_, raw_ids.first(extractor->active_length()));
    // Final cells start as NaN and keep it until a transformer or stage writes them.
    model_storage.fill(std::numeric_limits<double>::quiet_NaN());
    return Pipeline(std::move(*extractor), std::move(transformers),
                    StageRuntime::create(transformations_, stages_), std::move(model_storage),
                    output_ids());
}

Result<Pipeline> PipelineSpec::build() const {
    return build(VecFeatureVector::new_of_length(raw_.capacity(), raw_.active_feature_count()),
                 VecFeatureVector::new_of_length(capacity_, feature_vector_length()));
}

Pipeline::Pipeline(FeatureExtractor extractor, std::vector<Transformer> transformers,
                   std::optional<StageRuntime> stage_runtime, VecFeatureVector final_vector,
                   std::vector<FeatureId> output_ids)
    : extractor_(std::move(extractor)),
      transformers_(std::move(transformers)),
      stage_runtime_(std::move(stage_runtime)),
      final_vector_(std::move(final_vector)),
      final_mask_(final_vector_.capacity(), 0),
      output_ids_(std::move(output_ids)) {}

void Pipeline::refresh(bool observed) {
    // The whole mask is zeroed first, so after refresh a byte of 1 means this call wrote the cell.
    std::fill(final_mask_.begin(), final_mask_.end(), uint8_t{0});
    const std::span<const double> raw = extractor_.vector().values();
    const std::span<const uint8_t> raw_mask = extractor_.update_mask();
    const std::span<double> final_values(final_vector_.data(), final_vector_.capacity());
    if (stage_runtime_) {
        // With stages, the transformations write into the runtime's input buffer and mask, not the
        // final vector, and the runtime then maps that buffer into the final cells. prepare_input
        // runs before the transformations write.
        stage_runtime_->prepare_input();
        const std::span<double> base = stage_runtime_->input_values();
        const std::span<uint8_t> base_mask = stage_runtime_->input_mask();
        for (Transformer& t : transformers_) t.apply(raw, raw_mask, base, base_mask, observed);
        stage_runtime_->apply(final_values, final_mask_, observed);
    } else {
        for (Transformer& t : transformers_) {
            t.apply(raw, raw_mask, final_values, final_mask_, observed);
        }
    }
}

}  // namespace zelk
