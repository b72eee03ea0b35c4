// The transformation and stage objects of the model-input pipeline artifact.
//
// Both are internally tagged: a "type" member names the case and the case's
// members follow in a fixed order. The tags are listed in the order of the
// TransformerDefinition and FittedStage cases, so a case's index is its tag's
// index. Reading checks structure only (members, types, pair lengths); what
// the values mean is validated afterwards, with the whole spec.
#pragma once

#include <string_view>

#include "zelk/features/artifacts/json_strict.hpp"
#include "zelk/features/artifacts/json_value.hpp"
#include "zelk/features/pipeline/stages.hpp"
#include "zelk/features/transformers/transformer_definition.hpp"

namespace zelk::artifact {

// One element of the array member `field` ("transformations" at the top of
// the model input or inside a scalar stage).
json::Read<TransformerDefinition> read_transformation(const json::Value& value,
                                                      std::string_view field);
// One element of "stages".
json::Read<FittedStage> read_stage(const json::Value& value);

// The tree of one transformation or stage, "type" first. A non-finite float,
// which no validated spec holds, becomes a literal the writer refuses.
json::Value transformation_value(const TransformerDefinition& definition);
json::Value stage_value(const FittedStage& stage);

}  // namespace zelk::artifact
