// The model-input pipeline as a strict, versioned JSON artifact ("3.0").
//
// The document embeds the raw feature-extractor artifact whole, then the
// base transformations and the fitted stages as internally tagged objects.
// Writing is deterministic (one spec, one text); reading refuses anything it
// does not fully understand, then validates exactly as building the spec
// does. Nothing partial is ever returned.
#pragma once

#include <string>
#include <string_view>

#include "zelk/features/artifacts/artifact_error.hpp"
#include "zelk/features/pipeline/specs.hpp"

namespace zelk {

// The only version this reader accepts and this writer produces.
inline constexpr std::string_view PIPELINE_SPEC_VERSION = "3.0";

// The artifact text of `spec`. Fails only when the embedded raw spec cannot
// be written (with that writer's message).
ArtifactResult<std::string> to_json(const PipelineSpec& spec);

// The spec an artifact describes. Structural faults end with
// " at line {line} column {column}"; version, length, capacity and
// validation failures carry no position.
ArtifactResult<PipelineSpec> pipeline_spec_from_json(std::string_view text);

}  // namespace zelk
