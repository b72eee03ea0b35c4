/*
 * Converts a PipelineSpec to and from its JSON artifact text. Reading happens in two passes.
 * read_pipeline_document checks only structure and gathers the members into a PipelineDocument,
 * and its errors gain a position through at and located. read_pipeline_spec then checks the
 * version, the stages, the length and the capacity, with no position, and hands the content to
 * PipelineSpec::with_stages. Writing builds a Value tree in the artifact's member order and
 * pretty-prints it; on either path the first failure is returned.
 */
#include "zelk/features/artifacts/pipeline_spec.hpp"

#include <fmt/format.h>

#include "zelk/features/artifacts/early_return.hpp"
#include "zelk/features/artifacts/feature_extractor_spec.hpp"
#include "zelk/features/artifacts/json_reader.hpp"
#include "zelk/features/artifacts/json_strict.hpp"
#include "zelk/features/artifacts/json_writer.hpp"
#include "zelk/features/artifacts/pipeline_document.hpp"
#include "zelk/features/artifacts/serialization.hpp"

namespace zelk {

namespace {

using namespace artifact;
using json::StrictObject;
using json::Value;

// Builds the failure for content checks, which carry no position in the text.
std::unexpected<ArtifactError> refuse(std::string message) {
    return std::unexpected(ArtifactError{std::move(message)});
}

// A structural result with its position suffix on failure.
template <typename T>
ArtifactResult<T> at(json::Read<T> read) {
    // On failure the structural error gets its position suffix from located; on success the read
    // value is moved out.
    if (!read) return std::unexpected(located(read.error()));
    return std::move(*read);
}

// The document as read, before anything but its structure is checked.
struct PipelineDocument {
    std::string version;
    std::optional<std::string> checksum;
    FeatureExtractorSpec raw;
    uint64_t capacity = 0;
    uint64_t length = 0;
    std::vector<TransformerDefinition> transformations;
    // Absent when the member is absent or null; refused after the version.
    std::optional<std::vector<FittedStage>> stages;
};

// Reads every member in document order; the embedded raw spec is read and
// validated by its own reader, whose messages point into this text.
ArtifactResult<PipelineDocument> read_pipeline_document(const Value& root) {
    // The four listed names are the members the strict object is opened with; they are then read
    // in document order, so structural failures surface in that order.
    ZELK_TRY(top,
             at(StrictObject::open(root, "document",
                                   {"version", "checksum", "feature_extractor", "model_input"})));
    ZELK_TRY(version, at(top.string("version")));
    std::optional<std::string> checksum;
    // find_non_null makes a null checksum read like an absent one, leaving checksum empty.
    if (const Value* c = top.find_non_null("checksum")) {
        ZELK_TRY(text, at(json::read_string(*c, "checksum")));
        checksum = std::move(text.value);
    }
    ZELK_TRY(raw_value, at(top.require("feature_extractor")));
    // The type is tested here so that a non-object fails with a positioned message.
    // from_json_value is not wrapped in at, because its messages already point into this text.
    if (raw_value->type != json::Type::Object) {
        return std::unexpected(
            located(json::invalid_type(*raw_value, "feature_extractor", "an object")));
    }
    ZELK_TRY(raw, from_json_value(*raw_value));

    ZELK_TRY(model_value, at(top.require("model_input")));
    ZELK_TRY(model, at(StrictObject::open(*model_value, "model_input",
                                          {"capacity", "length", "transformations", "stages"})));
    ZELK_TRY(capacity, at(model.u64("capacity")));
    ZELK_TRY(length, at(model.u64("length")));
    ZELK_TRY(list, at(model.require("transformations")));
    ZELK_TRY(transformations, at(read_transformations(*list, "transformations")));
    std::optional<std::vector<FittedStage>> stages;
    // Absent or null stages stay nullopt; the refusal is left to read_pipeline_spec so that a
    // wrong version is reported first.
    if (const Value* s = model.find_non_null("stages")) {
        ZELK_TRY(read, at(read_stages(*s)));
        stages = std::move(read);
    }
    return PipelineDocument{std::move(version.value), std::move(checksum),
                            std::move(raw),           capacity.value,
                            length.value,             std::move(transformations),
                            std::move(stages)};
}

ArtifactResult<PipelineSpec> read_pipeline_spec(PipelineDocument doc) {
    // The version comes first, so an old document gets the migration advice rather than a stages
    // or length error.
    if (doc.version != PIPELINE_SPEC_VERSION) {
        return refuse(fmt::format(
            "unsupported model-input spec version {}; expected {}; migrate sample averages to "
            "field extraction plus sma/ema transformations and re-export",
            quoted(doc.version), PIPELINE_SPEC_VERSION));
    }
    if (!doc.stages) return refuse("missing field model_input.stages");
    // With an empty stage list, the expected length is one cell per base transformation: 5
    // transformations give width 5. Otherwise it is the width of the last stage.
    const uint64_t width = doc.stages->empty() ? doc.transformations.size()
                                               : stage_width(doc.stages->back());
    if (doc.length != width) {
        return refuse(fmt::format(
            "model_input.length {} does not match transformation count or final stage width {}",
            doc.length, width));
    }
    // Equal values pass; capacity 8 with length 10 is refused.
    if (doc.capacity < doc.length) {
        return refuse(fmt::format("model_input.capacity {} is smaller than model_input.length {}",
                                  doc.capacity, doc.length));
    }
    // *doc.stages is present here because of the missing-stages check above.
    auto spec = PipelineSpec::with_stages(std::move(doc.raw), std::move(doc.transformations),
                                          std::move(*doc.stages), doc.capacity,
                                          std::move(doc.checksum));
    // The ZelkError's text becomes the message, with no position added.
    if (!spec) return refuse(to_string(spec.error()));
    return std::move(*spec);
}

}  // namespace

ArtifactResult<std::string> to_json(const PipelineSpec& spec) {
    Value doc = Value::object();
    doc.add("version", Value::from_string(std::string(PIPELINE_SPEC_VERSION)));
    // Checksum is written only when the spec has one, so reading the text back gives no checksum
    // again.
    if (spec.checksum()) doc.add("checksum", Value::from_string(*spec.checksum()));
    ZELK_TRY(raw, to_json_value(spec.raw()));
    doc.add("feature_extractor", std::move(raw));
    Value& model = doc.add("model_input", Value::object());
    model.add("capacity", Value::from_u64(spec.capacity()));
    // The feature-vector length is written, which the reader compares with the final stage width
    // or the transformation count.
    model.add("length", Value::from_u64(spec.feature_vector_length()));
    Value& transformations = model.add("transformations", Value::array());
    for (const TransformerDefinition& t : spec.transformations()) {
        transformations.push(transformation_value(t));
    }
    // Stages are written even when empty, because the reader refuses a document without them.
    Value& stages = model.add("stages", Value::array());
    for (const FittedStage& s : spec.stages()) stages.push(stage_value(s));
    auto written = json::write_pretty(doc);
    // The writer's message is passed on unchanged, for example when a text is not valid UTF-8.
    if (!written) return refuse(std::move(written.error()));
    return std::move(*written);
}

ArtifactResult<PipelineSpec> pipeline_spec_from_json(std::string_view text) {
    auto tree = json::parse(text);
    // Parse errors get their position suffix just as the structural ones do.
    if (!tree) return std::unexpected(located(tree.error()));
    ZELK_TRY(doc, read_pipeline_document(*tree));
    return read_pipeline_spec(std::move(doc));
}

}  // namespace zelk
