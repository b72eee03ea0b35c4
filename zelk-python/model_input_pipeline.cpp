// Python binding of ModelInputPipeline: the runtime driver over the
// model-input pipeline, which refreshes the final row after every accepted
// event (observed) and every non-empty context update (not observed).
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "zelk-python/arguments.hpp"
#include "zelk-python/docstrings/model_input_pipeline.hpp"
#include "zelk-python/module.hpp"
#include "zelk-python/pipeline_spec.hpp"
#include "zelk-python/runtime.hpp"
#include "zelk-python/runtime_class.hpp"
#include "zelk/features/artifacts/pipeline_spec.hpp"

namespace zelk::python {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

class PipelineCore {
  public:
    PipelineCore(Pipeline pipeline, PipelineSpec spec,
                 std::optional<std::string> spec_json = std::nullopt)
        : pipeline_(std::move(pipeline)),
          spec_(std::move(spec)),
          spec_json_(std::move(spec_json)) {}

    Status handle_event(const Event& event) {
        Status handled = pipeline_.extractor().handle_event(event);
        // The refresh runs only after the extractor accepts the event, so a rejected event leaves
        // both the raw and final rows unchanged.
        if (handled) pipeline_.refresh(true);
        return handled;
    }
    Status update_context(std::span<const ContextUpdate> updates) {
        Status applied = pipeline_.extractor().update_context(updates);
        // An applied but empty update list skips the refresh, so the final row is left as it was.
        if (applied && !updates.empty()) pipeline_.refresh(false);
        return applied;
    }
    // Delegates to the extractor and changes nothing, neither state nor output.
    Status validate_context(std::span<const ContextUpdate> updates) const {
        return pipeline_.extractor().validate_context(updates);
    }
    // Reads the final row, which is the pipeline output after the refresh, whereas raw_output
    // reads the extractor's own vector.
    std::span<const double> output() const { return pipeline_.final_vector().values(); }
    std::span<const double> raw_output() const { return pipeline_.extractor().vector().values(); }
    const FeatureExtractor& extractor() const { return pipeline_.extractor(); }

    std::vector<uint8_t> checkpoint(const HostState& host) const {
        // Records the spec as JSON with the pipeline state and host state; spec_json_ is mutable
        // so that this const method can pass it along.
        return save_checkpoint(spec_json(spec_, spec_json_), pipeline_, host);
    }
    static std::expected<RestoredCore<PipelineCore>, CheckpointError> restore(
        std::span<const uint8_t> bytes) {
        // Rebuilds the pipeline from the bytes alone and does not use a spec supplied by the
        // caller.
        return restore_core<PipelineCore>(restore_pipeline(bytes));
    }

    static RuntimeLayout layout_of(const PipelineSpec& spec, const Pipeline& pipeline) {
        const FeatureExtractor& extractor = pipeline.extractor();
        RuntimeLayout layout;
        // Output names are padded to the spec capacity. Raw names use only the first active_length
        // extractor ids, padded to the extractor capacity.
        layout.names = complete_names(pipeline.output_ids(), spec.capacity());
        layout.raw_names = complete_names(
            extractor.feature_ids().first(extractor.active_length()), extractor.capacity());
        // The active count comes from the spec's feature vector length, not from the extractor's
        // active length.
        layout.active_count = spec.feature_vector_length();
        layout.class_name = "ModelInputPipeline";
        layout.label = "pipeline";
        layout.checksum = spec.checksum();
        return layout;
    }

  private:
    Pipeline pipeline_;
    // The spec it was built from, and its artifact once a checkpoint needed it.
    PipelineSpec spec_;
    mutable std::optional<std::string> spec_json_;
};

using PipelineDriver = RuntimeDriver<PipelineCore>;

// Builds the pipeline, then checks the dtype: a bad spec is reported before
// a bad dtype.
PipelineDriver build_driver(const PipelineSpec& spec, const DtypeArgument& output_dtype) {
    Pipeline pipeline = unwrap(spec.build());
    const OutputDtype dtype = parse_output_dtype(output_dtype);
    RuntimeLayout layout = PipelineCore::layout_of(spec, pipeline);
    // The core gets a copy of the spec and starts with no JSON artifact.
    return PipelineDriver(PipelineCore(std::move(pipeline), spec), dtype, std::move(layout));
}

PipelineDriver from_json_text(std::string_view json, const DtypeArgument& output_dtype) {
    auto spec = pipeline_spec_from_json(json);
    // A parse failure becomes a Python ValueError that carries the parser's message.
    if (!spec) raise_value_error(spec.error().message);
    return build_driver(*spec, output_dtype);
}

}  // namespace

void add_model_input_pipeline(nb::module_& m) {
    namespace docs = doc::model_input_pipeline;
    // Static, so the string behind the c_str() pointer passed to def lives as long as the process.
    static const std::string raw_values_doc =
        snapshot_doc("Current raw feature snapshot for diagnostics.", "len(raw_feature_names())") +
        docs::RAW_VALUES_EXAMPLES;
    nb::class_<PipelineDriver> cls(m, "ModelInputPipeline", docs::CLASS);
    cls.def(
           "__init__",
           [](PipelineDriver* self, const PipelineSpecBuilder& spec,
              const DtypeArgument& output_dtype) {
               // nanobind hands __init__ raw storage, so the driver is constructed in place with
               // placement new.
               new (self) PipelineDriver(build_driver(spec.spec(), output_dtype));
           },
           "pipeline_spec"_a, "output_dtype"_a = "float64", docs::INIT)
        .def_static("from_json", &from_json_text, "json"_a, "output_dtype"_a = "float64",
                    docs::FROM_JSON)
        .def("__repr__",
             [](const PipelineDriver& self) { return runtime_repr(self, "ModelInputPipeline"); })
        .def_prop_ro("_has_events", &PipelineDriver::has_events, docs::HAS_EVENTS)
        .def(
            "raw_feature_names", [](const PipelineDriver& self) { return self.layout().raw_names; },
            docs::RAW_FEATURE_NAMES)
        .def(
            "raw_values",
            [](const PipelineDriver& self, const std::optional<FloatArray>& out) {
                // out_argument turns the optional array into whatever form raw_values expects, so
                // None and an array share one call.
                return self.raw_values(out_argument(out));
            },
            nb::kw_only(), "out"_a = nb::none(), raw_values_doc.c_str());
    // The members shared with the other runtime classes are registered on the same class after its
    // own members.
    define_runtime_members(cls, docs::TEXT, docs::OUTPUT_DTYPE);
}

}  // namespace zelk::python
