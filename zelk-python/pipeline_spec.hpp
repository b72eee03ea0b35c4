// The Python PipelineSpec and ScalarStage builders.
//
// PipelineSpecBuilder owns one validated core PipelineSpec and replaces it
// with a new one on every successful step; a failed step raises ValueError
// and leaves it as it was. ScalarStageBuilder collects scalar
// transformations without validating them: they are checked when the stage
// is appended, against the layout current then.
#pragma once

#include <vector>

#include "zelk/features/pipeline/specs.hpp"
#include "zelk/features/pipeline/stages.hpp"
#include "zelk/features/transformers/transformer_definition.hpp"

namespace zelk::python {

class PipelineSpecBuilder {
public:
    PipelineSpecBuilder(PipelineSpec spec, bool capacity_authored)
        : spec_(std::move(spec)), capacity_authored_(capacity_authored) {}

    const PipelineSpec& spec() const { return spec_; }
    // True when the final capacity was fixed by the user or an artifact;
    // otherwise every step sets it to the new active width.
    bool capacity_authored() const { return capacity_authored_; }

    // Appends one base transformation. Refused once there are stages.
    void add_transformation(TransformerDefinition definition);
    // Appends one fitted stage.
    void add_stage(FittedStage stage);
    // The same content whose capacity follows the active width, so fitted
    // intermediate layers may be wider than the authored final width.
    PipelineSpecBuilder fit_candidate() const { return {spec_, false}; }
    // Restores `base`'s authored capacity on this candidate.
    void finalize_fit(const PipelineSpecBuilder& base);

private:
    // Rebuilds the spec with these lists; capacity by the capacity rule.
    void rebuild(std::vector<TransformerDefinition> transformations,
                 std::vector<FittedStage> stages);

    PipelineSpec spec_;
    bool capacity_authored_;
};

struct ScalarStageBuilder {
    std::vector<TransformerDefinition> transformations;
};

}  // namespace zelk::python
