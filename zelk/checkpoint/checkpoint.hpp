// Checkpoints of a running feature extractor or pipeline: everything that
// influences a later output, as versioned bytes that restore into an object
// continuing exactly as the original would have.
//
// Layout (every number little-endian):
//     "ZELKCKPT"                      8 bytes
//     format version                  u32 (CHECKPOINT_VERSION)
//     class                           u8  (CheckpointClass)
//     payload length                  u64
//     payload:
//         spec artifact               text (the JSON the spec writes)
//         host state                  output dtype u8, locked u8, handle
//                                     count u32, handle symbol names
//         runtime state               the extractor (and for a pipeline,
//                                     its final vector, transformers, stages)
//     CRC-32 of all bytes before it   u32
//
// Restoring parses the artifact, builds a new object from it, fills its state
// while checking every invariant, and hands it back only when all of it is
// valid; symbol names are interned only then. Nothing else is touched on a
// refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/checkpoint/checkpoint_error.hpp"
#include "zelk/checkpoint/checkpoint_format.hpp"
#include "zelk/features/feature_extractor.hpp"
#include "zelk/features/pipeline/specs.hpp"
#include "zelk/features/spec.hpp"

namespace zelk {

// What the owner of a runtime object keeps beside it: the output dtype (a
// byte the owner defines, at most HOST_DTYPE_LIMIT), whether a context
// update has locked it, and its table of symbol handles (handle i is
// handles[i]).
struct HostState {
    static constexpr uint8_t DTYPE_LIMIT = 1;
    uint8_t output_dtype = 0;
    bool locked = false;
    std::vector<Symbol> handles;
};

template <typename Runtime, typename Spec>
struct Restored {
    Spec spec;
    std::string spec_json;  // the embedded artifact, as stored
    Runtime runtime;
    HostState host;
};
using RestoredExtractor = Restored<FeatureExtractor, FeatureExtractorSpec>;
using RestoredPipeline = Restored<Pipeline, PipelineSpec>;

// The checkpoint of `extractor`, which was built from the spec whose
// artifact is `spec_json`. REQUIRES: spec_json is that spec's to_json().
std::vector<uint8_t> save_checkpoint(std::string_view spec_json, const FeatureExtractor& extractor,
                                     const HostState& host);
std::vector<uint8_t> save_checkpoint(std::string_view spec_json, const Pipeline& pipeline,
                                     const HostState& host);

// A new object from a checkpoint of its class, or why the bytes are refused.
std::expected<RestoredExtractor, CheckpointError> restore_extractor(
    std::span<const uint8_t> bytes);
std::expected<RestoredPipeline, CheckpointError> restore_pipeline(std::span<const uint8_t> bytes);

}  // namespace zelk
