// Python binding of FeatureExtractor: a thin shell over the runtime driver
// whose core is the compiled feature extractor.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "zelk-python/arguments.hpp"
#include "zelk-python/docstrings/feature_extractor.hpp"
#include "zelk-python/feature_extractor_spec.hpp"
#include "zelk-python/module.hpp"
#include "zelk-python/runtime.hpp"
#include "zelk-python/runtime_class.hpp"
#include "zelk/features/artifacts/feature_extractor_spec.hpp"

namespace zelk::python {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// The feature extractor as a driver core: its raw vector is the output.
class ExtractorCore {
  public:
    // spec_json is the artifact text when it is already at hand; build_driver passes none.
    ExtractorCore(FeatureExtractor extractor, FeatureExtractorSpec spec,
                  std::optional<std::string> spec_json = std::nullopt)
        : extractor_(std::move(extractor)),
          spec_(std::move(spec)),
          spec_json_(std::move(spec_json)) {}

    Status handle_event(const Event& event) { return extractor_.handle_event(event); }
    Status update_context(std::span<const ContextUpdate> updates) {
        return extractor_.update_context(updates);
    }
    Status validate_context(std::span<const ContextUpdate> updates) const {
        return extractor_.validate_context(updates);
    }
    // output and raw_output return the same vector, so both views a driver reads hold the same
    // values, just as layout_of makes raw_names a copy of names.
    std::span<const double> output() const { return extractor_.vector().values(); }
    std::span<const double> raw_output() const { return extractor_.vector().values(); }
    const FeatureExtractor& extractor() const { return extractor_; }

    // The checkpoint joins the spec's JSON with the extractor's state and the host state handed in
    // by the driver.
    std::vector<uint8_t> checkpoint(const HostState& host) const {
        return save_checkpoint(spec_json(spec_, spec_json_), extractor_, host);
    }
    // The bytes go through restore_extractor and the result is wrapped as a core, or the
    // checkpoint error is returned instead.
    static std::expected<RestoredCore<ExtractorCore>, CheckpointError> restore(
        std::span<const uint8_t> bytes) {
        return restore_core<ExtractorCore>(restore_extractor(bytes));
    }

    // Names are completed to the full capacity while active_count is the extractor's active
    // length, so a layout can hold more name slots than live features.
    static RuntimeLayout layout_of(const FeatureExtractorSpec& spec,
                                   const FeatureExtractor& extractor) {
        RuntimeLayout layout;
        layout.names = complete_names(extractor.feature_ids(), extractor.capacity());
        layout.raw_names = layout.names;
        layout.active_count = extractor.active_length();
        layout.class_name = "FeatureExtractor";
        layout.label = "extractor";
        layout.checksum = spec.checksum();
        return layout;
    }

  private:
    FeatureExtractor extractor_;
    // The spec it was built from, and its artifact once a checkpoint needed it.
    FeatureExtractorSpec spec_;
    mutable std::optional<std::string> spec_json_;
};

using ExtractorDriver = RuntimeDriver<ExtractorCore>;

// Builds the extractor, then checks the dtype: a bad spec is reported before
// a bad dtype.
ExtractorDriver build_driver(const FeatureExtractorSpec& spec, const DtypeArgument& output_dtype) {
    FeatureExtractor extractor = unwrap(spec.build());
    const OutputDtype dtype = parse_output_dtype(output_dtype);
    // The layout is taken before the extractor is moved into the core, because layout_of reads it;
    // the spec is copied into the core.
    RuntimeLayout layout = ExtractorCore::layout_of(spec, extractor);
    return ExtractorDriver(ExtractorCore(std::move(extractor), spec), dtype, std::move(layout));
}

// A JSON parse error becomes a ValueError carrying the parser's message; a parsed spec then goes
// through build_driver like the constructor's.
ExtractorDriver from_json_text(std::string_view json, const DtypeArgument& output_dtype) {
    auto spec = from_json(json);
    if (!spec) raise_value_error(spec.error().message);
    return build_driver(*spec, output_dtype);
}

}  // namespace

void add_feature_extractor(nb::module_& m) {
    namespace docs = doc::feature_extractor;
    nb::class_<ExtractorDriver> cls(m, "FeatureExtractor", docs::CLASS);
    cls.def(
           "__init__",
           [](ExtractorDriver* self, const SpecBuilder& spec, const DtypeArgument& output_dtype) {
               // nanobind hands __init__ uninitialised storage, so the driver is built in place
               // from the builder's current spec.
               new (self) ExtractorDriver(build_driver(spec.spec(), output_dtype));
           },
           "feature_extractor_spec"_a, "output_dtype"_a = "float64", docs::INIT)
        .def_static("from_json", &from_json_text, "json"_a, "output_dtype"_a = "float64",
                    docs::FROM_JSON)
        .def("__repr__",
             [](const ExtractorDriver& self) { return runtime_repr(self, "FeatureExtractor"); });
    // The remaining runtime members come from define_runtime_members, given this class's text and
    // output_dtype docstrings.
    define_runtime_members(cls, docs::TEXT, docs::OUTPUT_DTYPE);
}

}  // namespace zelk::python
