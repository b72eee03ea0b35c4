// The transformation and stage objects of the model-input pipeline artifact.
//
// Both are internally tagged: a "type" member names the case and the case's
// members follow in a fixed order. The tags are listed in the order of the
// TransformerDefinition and FittedStage cases, so a case's index is its tag's
// index. Reading checks structure only (members, types, pair lengths); what
// the values mean is validated afterwards, with the whole spec.
#pragma once

#include <string_view>
#include <vector>

#include "zelk/features/artifacts/json_strict.hpp"
#include "zelk/features/artifacts/json_value.hpp"
#include "zelk/features/pipeline/stages.hpp"
#include "zelk/features/transformers/transformer_definition.hpp"

namespace zelk::artifact {

// The array `list` of transformation objects, named `field` in messages
// ("transformations" at the top of the model input or inside a scalar stage).
json::Read<std::vector<TransformerDefinition>> read_transformations(const json::Value& list,
                                                                    std::string_view field);
// The array of stage objects.
json::Read<std::vector<FittedStage>> read_stages(const json::Value& list);

// The tree of one transformation or stage, "type" first. A non-finite float,
// which no validated spec holds, becomes a literal the writer refuses.
json::Value transformation_value(const TransformerDefinition& definition);
json::Value stage_value(const FittedStage& stage);

}  // namespace zelk::artifact
