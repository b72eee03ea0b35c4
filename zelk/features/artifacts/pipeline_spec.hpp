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

// The artifact text of `spec`: members in the artifact's order, two spaces
// of indentation, floats in the shortest form that reads back unchanged.
// Fails when the embedded raw spec cannot be written (with that writer's
// message) or when a text (ID, checksum) is not valid UTF-8.
ArtifactResult<std::string> to_json(const PipelineSpec& spec);

// The spec an artifact describes. Checks run in this order and the first
// failure is returned: structure, including the embedded raw spec with all
// of its own checks (messages end with " at line {line} column {column}");
// then, without a position, the version, the presence of stages (absent and
// null alike), the length against the content, the capacity against the
// length, and last the validation of PipelineSpec::with_stages (the
// ZelkError's text). Null stands for absent in the optional members.
// Interns the symbols the embedded raw spec names.
ArtifactResult<PipelineSpec> pipeline_spec_from_json(std::string_view text);

}  // namespace zelk
