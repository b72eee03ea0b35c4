// Python bindings of PipelineSpec and ScalarStage.
//
// List arguments are converted through owned snapshots (sequences.hpp), and
// every step validates the whole new spec in the core before replacing the
// old one.
#include "zelk-python/pipeline_spec.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "zelk-python/arguments.hpp"
#include "zelk-python/docstrings/pipeline_spec.hpp"
#include "zelk-python/docstrings/scalar_stage.hpp"
#include "zelk-python/feature_extractor_spec.hpp"
#include "zelk-python/module.hpp"
#include "zelk-python/owned_items.hpp"
#include "zelk-python/repr.hpp"
#include "zelk-python/runtime.hpp"
#include "zelk/features/artifacts/pipeline_spec.hpp"

namespace zelk::python {

namespace nb = nanobind;
using namespace nb::literals;

// Builds pipeline specs step by step for Python: every append copies the current transformations
// or stages, adds one entry and hands the whole list to PipelineSpec::with_stages, and spec_ is
// replaced only by the assignment of what unwrap returns. Base transformations must all come
// before the first stage, and each stage method reads the current output ids as its inputs. When
// the caller gave no capacity, it is derived again on every rebuild from the last stage's width or
// the transformation count. The five transformation methods are shared with ScalarStage through
// one template, which collects them unchecked until scalar_stage appends the stage. Chainable
// methods return the same Python object by reference.
void PipelineSpecBuilder::add_transformation(TransformerDefinition definition) {
    // Once any stage exists the transformation list is frozen, so this check runs before anything
    // is copied or rebuilt.
    if (!spec_.stages().empty()) {
        raise_value_error(
            "cannot append base transformations after stages; use scalar_stage(ScalarStage(...))");
    }
    // A copy, not an edit in place: spec_ changes only through the assignment in rebuild, after
    // the new spec has been built.
    std::vector<TransformerDefinition> transformations = spec_.transformations();
    transformations.push_back(std::move(definition));
    rebuild(std::move(transformations), spec_.stages());
}

// Stages have no ordering rule here; the existing transformations are passed along unchanged.
void PipelineSpecBuilder::add_stage(FittedStage stage) {
    std::vector<FittedStage> stages = spec_.stages();
    stages.push_back(std::move(stage));
    rebuild(spec_.transformations(), std::move(stages));
}

// The raw extractor spec and checksum are always carried over from the current spec; only the
// transformation and stage lists and possibly the capacity change.
void PipelineSpecBuilder::rebuild(std::vector<TransformerDefinition> transformations,
                                  std::vector<FittedStage> stages) {
    size_t capacity = spec_.capacity();
    // An authored capacity is kept as is; otherwise it follows the newest output width. For
    // example, with three transformations and no stages the capacity becomes 3, and after a stage
    // is added it becomes stage_width of that last stage.
    if (!capacity_authored_) {
        capacity = stages.empty() ? transformations.size() : stage_width(stages.back());
    }
    spec_ = unwrap(PipelineSpec::with_stages(spec_.raw(), std::move(transformations),
                                             std::move(stages), capacity, spec_.checksum()));
}

// Copies whether `base` had an authored capacity. When it did not, this builder's spec is left as
// it is and only the flag is cleared, so later rebuilds derive the capacity again.
void PipelineSpecBuilder::finalize_fit(const PipelineSpecBuilder& base) {
    if (!base.capacity_authored_) {
        capacity_authored_ = false;
        return;
    }
    // The spec is rebuilt with base's capacity before the flag is set, so a failing rebuild leaves
    // the flag untouched.
    spec_ = unwrap(PipelineSpec::with_stages(spec_.raw(), spec_.transformations(), spec_.stages(),
                                             base.spec_.capacity(), spec_.checksum()));
    capacity_authored_ = true;
}

namespace {

using FloatSequence = SequenceArgument<double>;
using IndexSequence = SequenceArgument<uint64_t>;
using StringSequence = SequenceArgument<std::string>;
using FloatRows = SequenceArgument<SequenceArgument<double>>;

// A `clip` or `normal_clip` argument: None or a tuple of two real numbers
// (a tuple owns its items, so converting them cannot free them).
class FloatPair : public nb::object {
    // Accepts every object, so the binding never rejects a clip argument itself and float_pair can
    // raise its own message that names the argument.
    static constexpr bool any(PyObject*) { return true; }

public:
    NB_OBJECT_DEFAULT(FloatPair, nb::object, "tuple[float, float]", any)
};

// None gives no bounds. Any tuple, a subclass included, of exactly two items is read; a list is
// refused.
std::optional<Bounds> float_pair(const FloatPair& value, const char* argument) {
    if (value.is_none()) return std::nullopt;
    PyObject* tuple = value.ptr();
    const auto refuse = [&] {
        throw nb::type_error(
            fmt::format("`{}` must be a tuple of two floats or None", argument).c_str());
    };
    if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) != 2) refuse();
    double pair[2];
    for (Py_ssize_t i = 0; i < 2; ++i) {
        PyObject* item = PyTuple_GET_ITEM(tuple, i);
        // Refused before conversion because PyFloat_AsDouble would read True as 1.0.
        if (PyBool_Check(item)) refuse();
        // Converts through the float protocol, so an int such as 3 becomes 3.0.
        pair[i] = PyFloat_AsDouble(item);
        // -1.0 is also a valid value, so it counts as a failure only when an error is set: (-1.0,
        // 1.0) is accepted.
        if (pair[i] == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            refuse();
        }
    }
    return Bounds{pair[0], pair[1]};
}

// The converted items are copied out of the argument; the argument and its snapshot stay owned by
// the call.
std::vector<double> floats(const FloatSequence& values) { return values.items; }
std::vector<uint64_t> indices(const IndexSequence& values) { return values.items; }
// Each inner row is copied in turn, keeping rows in order; ragged lengths are not checked here.
std::vector<std::vector<double>> rows(const FloatRows& values) {
    std::vector<std::vector<double>> out;
    out.reserve(values.size());
    for (const auto& row : values) out.push_back(row.items);
    return out;
}

// Without `output`, the result takes the input's name: input "mid" with no output gives output
// "mid".
std::string output_or_input(const std::string& input, const std::optional<std::string>& output) {
    return output ? *output : input;
}

struct TransformationDocs {
    const char* ema;
    const char* sma;
    const char* identity;
    const char* lagged;
    const char* standard_scale;
};

// The five base transformations, shared by PipelineSpec (validated on
// append) and ScalarStage (collected as given). `Add` appends one definition
// to a target and returns nothing. Their numbers refuse a bool, as every
// number argument of the module does.
template <typename Target, void (*Add)(Target&, TransformerDefinition)>
struct Transformations {
    static Target& ema(Target& self, const std::string& input, NotBool<uint64_t> window,
                       const WarmupPolicyArgument& warmup,
                       const std::optional<std::string>& output) {
        Add(self, transformation::Ema{input, output_or_input(input, output), window.value,
                                      warmup.value});
        return self;
    }
    static Target& sma(Target& self, const std::string& input, NotBool<uint64_t> window,
                       const WarmupPolicyArgument& warmup,
                       const std::optional<std::string>& output) {
        Add(self, transformation::Sma{input, output_or_input(input, output), window.value,
                                      warmup.value});
        return self;
    }
    static Target& identity(Target& self, const std::string& input,
                            const std::optional<std::string>& output) {
        Add(self, transformation::Identity{input, output_or_input(input, output)});
        return self;
    }
    static Target& lagged(Target& self, const std::string& input, NotBool<uint64_t> lag_window,
                          const std::optional<std::string>& output) {
        Add(self,
            transformation::Lagged{input, output_or_input(input, output), lag_window.value});
        return self;
    }
    static Target& standard_scale(Target& self, const std::string& input, NotBool<double> mean,
                                  NotBool<double> scale,
                                  const std::optional<std::string>& output) {
        Add(self, transformation::StandardScale{input, output_or_input(input, output), mean.value,
                                                scale.value});
        return self;
    }

    // Registers the five methods with their docstrings.
    template <typename Class>
    static void define(Class& cls, const TransformationDocs& docs) {
        // With the reference policy the returned Target& becomes the same Python object, not a
        // copy, so chained calls keep editing one builder.
        constexpr auto reference = nb::rv_policy::reference;
        // Built by a function so that ema and sma each get their own argument object with the same
        // FullWindow default.
        const auto warmup = [] {
            return nb::arg("warmup") = WarmupPolicyArgument{WarmupPolicy::FullWindow};
        };
        cls.def("ema", &ema, "input"_a, nb::kw_only(), "window"_a, warmup(),
                "output"_a = nb::none(), reference, docs.ema)
            .def("sma", &sma, "input"_a, nb::kw_only(), "window"_a, warmup(),
                 "output"_a = nb::none(), reference, docs.sma)
            .def("identity", &identity, "input"_a, nb::kw_only(), "output"_a = nb::none(),
                 reference, docs.identity)
            .def("lagged", &lagged, "input"_a, nb::kw_only(), "lag_window"_a,
                 "output"_a = nb::none(), reference, docs.lagged)
            .def("standard_scale", &standard_scale, "input"_a, nb::kw_only(), "mean"_a, "scale"_a,
                 "output"_a = nb::none(), reference, docs.standard_scale);
    }
};

// Validated immediately: add_transformation rebuilds the whole spec, and it refuses once a stage
// exists.
void add_base(PipelineSpecBuilder& self, TransformerDefinition definition) {
    self.add_transformation(std::move(definition));
}
// Only collected; nothing is checked until the stage is appended to a PipelineSpec through
// scalar_stage.
void add_collected(ScalarStageBuilder& self, TransformerDefinition definition) {
    self.transformations.push_back(std::move(definition));
}

using Builder = PipelineSpecBuilder;

// The outputs of the spec as built so far; the stages below that keep their features take these
// ids as their own.
std::vector<FeatureId> current_ids(const Builder& self) { return self.spec().output_ids(); }

// Only the values are passed; their lengths against the current outputs are left to the core's
// validation in rebuild.
Builder& scale_stage(Builder& self, const FloatSequence& mean, const FloatSequence& scale) {
    self.add_stage(stage::StandardScale{current_ids(self), floats(mean),
                                        floats(scale)});
    return self;
}

Builder& min_max_scale_stage(Builder& self, const FloatSequence& scale, const FloatSequence& min,
                             const FloatPair& clip) {
    self.add_stage(stage::MinMaxScale{current_ids(self), floats(scale),
                                      floats(min), float_pair(clip, "clip")});
    return self;
}

Builder& power_transform_stage(Builder& self, std::string method, const FloatSequence& lambdas,
                               const FloatSequence& mean, const FloatSequence& scale) {
    self.add_stage(stage::PowerTransform{current_ids(self), std::move(method),
                                         floats(lambdas), floats(mean),
                                         floats(scale)});
    return self;
}

Builder& quantile_transform_stage(Builder& self, std::string output_distribution,
                                  const FloatRows& quantiles, const FloatSequence& references,
                                  const IndexSequence& all_nan_input_indices,
                                  NotBool<double> bounds_threshold,
                                  const FloatPair& normal_clip) {
    self.add_stage(stage::QuantileTransform{
        current_ids(self), std::move(output_distribution), rows(quantiles),
        floats(references),
        indices(all_nan_input_indices), bounds_threshold.value,
        float_pair(normal_clip, "normal_clip")});
    return self;
}

// The ids are read before the stage is added, so indices refer to the outputs of the previous
// step.
Builder& select_stage(Builder& self, const IndexSequence& input_indices) {
    const std::vector<FeatureId> ids = current_ids(self);
    std::vector<FeatureId> outputs;
    outputs.reserve(input_indices.size());
    for (uint64_t index : input_indices) {
        // Checked here so the message names the index: with three outputs, index 3 raises
        // "selection index 3 is out of bounds for 3 inputs".
        if (index >= ids.size()) {
            raise_value_error(fmt::format("selection index {} is out of bounds for {} inputs",
                                          index, ids.size()));
        }
        outputs.push_back(ids[index]);
    }
    self.add_stage(stage::Select{std::move(outputs), indices(input_indices)});
    return self;
}

// Unlike the scaling stages, imputation and PCA take their output names from the caller rather
// than from the current outputs.
Builder& simple_impute_stage(Builder& self, const StringSequence& outputs,
                             const IndexSequence& retained_input_indices,
                             const FloatSequence& replacement_values,
                             const IndexSequence& indicator_input_indices) {
    self.add_stage(stage::SimpleImpute{
        outputs.items, indices(retained_input_indices),
        floats(replacement_values),
        indices(indicator_input_indices)});
    return self;
}

Builder& pca_stage(Builder& self, const StringSequence& outputs, const FloatSequence& mean,
                   const FloatRows& components, const FloatSequence& output_scale) {
    self.add_stage(stage::Pca{outputs.items, floats(mean),
                              rows(components),
                              floats(output_scale)});
    return self;
}

// The ScalarStage's transformations are copied into the stage, so the Python ScalarStage can still
// be changed or reused afterwards without affecting this spec.
Builder& scalar_stage(Builder& self, const ScalarStageBuilder& stage) {
    self.add_stage(stage::Scalar{stage.transformations});
    return self;
}

// Constructs into nanobind's storage with placement new. The spec starts with no transformations
// or stages, and the capacity counts as authored only when the caller passed one.
void construct(Builder* self, const SpecBuilder& raw, const std::optional<IntArgument>& capacity,
               std::optional<std::string> checksum) {
    PipelineSpec spec = unwrap(PipelineSpec::with_stages(raw.spec(), {}, {},
                                                         capacity_argument(capacity),
                                                         std::move(checksum)));
    new (self) Builder(std::move(spec), capacity.has_value());
}

// A spec read from JSON always counts as having an authored capacity, so later appends never
// derive it again.
Builder pipeline_from_json(std::string_view json) {
    auto spec = pipeline_spec_from_json(json);
    if (!spec) raise_value_error(spec.error().message);
    return Builder(std::move(*spec), true);
}

std::string pipeline_to_json(const Builder& self) {
    auto text = to_json(self.spec());
    if (!text) raise_value_error(text.error().message);
    return std::move(*text);
}

// Shows the final vector length and capacity along with the step counts and the raw spec's active
// feature count.
std::string pipeline_repr(const Builder& self) {
    const PipelineSpec& spec = self.spec();
    return describe("PipelineSpec", spec.feature_vector_length(), spec.capacity(),
                    spec.output_ids(), spec.checksum(),
                    fmt::format(" transformations={} stages={} raw_active={}",
                                spec.transformations().size(), spec.stages().size(),
                                spec.raw().active_feature_count()));
}

// Lists at most REPR_IDS output names; with REPR_IDS + 2 transformations the first REPR_IDS are
// shown followed by ", ... 2 more".
std::string scalar_stage_repr(const ScalarStageBuilder& self) {
    std::string out = fmt::format("<ScalarStage transformations={} outputs=[",
                                  self.transformations.size());
    for (size_t i = 0; i < self.transformations.size() && i < REPR_IDS; ++i) {
        if (i > 0) out += ", ";
        out += python_literal(output_of(self.transformations[i]));
    }
    if (self.transformations.size() > REPR_IDS) {
        out += fmt::format(", ... {} more", self.transformations.size() - REPR_IDS);
    }
    return out + "]>";
}

}  // namespace

// Methods that return Builder& use the reference policy so the Python object is returned itself;
// copy returns by value and makes an independent builder.
void add_pipeline_spec(nb::module_& m) {
    namespace docs = doc::pipeline_spec;
    constexpr auto reference = nb::rv_policy::reference;
    nb::class_<Builder> cls(m, "PipelineSpec", docs::CLASS);
    cls.def("__init__", &construct, "raw_feature_extractor_spec"_a, nb::kw_only(),
            "capacity"_a = nb::none(), "checksum"_a = nb::none(), docs::INIT)
        .def("__repr__", &pipeline_repr);
    Transformations<Builder, &add_base>::define(
        cls, {docs::EMA, docs::SMA, docs::IDENTITY, docs::LAGGED, docs::STANDARD_SCALE});
    cls.def("scale_stage", &scale_stage, "mean"_a, "scale"_a, reference, docs::SCALE_STAGE)
        .def("min_max_scale_stage", &min_max_scale_stage, "scale"_a, "min"_a, "clip"_a = nb::none(),
             reference, docs::MIN_MAX_SCALE_STAGE)
        .def("power_transform_stage", &power_transform_stage, "method"_a, "lambdas"_a, "mean"_a,
             "scale"_a, reference, docs::POWER_TRANSFORM_STAGE)
        .def("quantile_transform_stage", &quantile_transform_stage, "output_distribution"_a,
             "quantiles"_a, "references"_a, "all_nan_input_indices"_a, "bounds_threshold"_a,
             "normal_clip"_a = nb::none(), reference, docs::QUANTILE_TRANSFORM_STAGE)
        .def("select_stage", &select_stage, "input_indices"_a, reference, docs::SELECT_STAGE)
        .def("simple_impute_stage", &simple_impute_stage, "outputs"_a, "retained_input_indices"_a,
             "replacement_values"_a, "indicator_input_indices"_a, reference,
             docs::SIMPLE_IMPUTE_STAGE)
        .def("pca_stage", &pca_stage, "outputs"_a, "mean"_a, "components"_a, "output_scale"_a,
             reference, docs::PCA_STAGE)
        .def("scalar_stage", &scalar_stage, "stage"_a, reference, docs::SCALAR_STAGE)
        .def(
            "copy", [](const Builder& self) { return Builder(self); }, docs::COPY)
        .def("_fit_candidate", &Builder::fit_candidate, docs::FIT_CANDIDATE)
        .def("_finalize_fit", &Builder::finalize_fit, "base"_a, docs::FINALIZE_FIT)
        .def_static("from_json", &pipeline_from_json, "json"_a, docs::FROM_JSON)
        .def("to_json", &pipeline_to_json, docs::TO_JSON)
        .def("feature_ids", &current_ids, docs::FEATURE_IDS)
        .def(
            "raw_feature_ids", [](const Builder& self) { return self.spec().raw().feature_ids(); },
            docs::RAW_FEATURE_IDS)
        .def_prop_ro(
            "capacity", [](const Builder& self) { return self.spec().capacity(); }, docs::CAPACITY)
        .def_prop_ro(
            "active_feature_count",
            [](const Builder& self) { return self.spec().feature_vector_length(); },
            docs::ACTIVE_FEATURE_COUNT)
        .def_prop_ro(
            "checksum", [](const Builder& self) { return self.spec().checksum(); }, docs::CHECKSUM)
        .def_prop_ro(
            "stage_count", [](const Builder& self) { return self.spec().stages().size(); },
            docs::STAGE_COUNT);
}

// A ScalarStage starts empty and accepts the same five transformations as PipelineSpec, collected
// without validation.
void add_scalar_stage(nb::module_& m) {
    namespace docs = doc::scalar_stage;
    nb::class_<ScalarStageBuilder> cls(m, "ScalarStage", docs::CLASS);
    cls.def(nb::init<>(), docs::INIT).def("__repr__", &scalar_stage_repr);
    Transformations<ScalarStageBuilder, &add_collected>::define(
        cls, {docs::EMA, docs::SMA, docs::IDENTITY, docs::LAGGED, docs::STANDARD_SCALE});
    cls.def(
        "copy", [](const ScalarStageBuilder& self) { return ScalarStageBuilder(self); },
        docs::COPY);
}

}  // namespace zelk::python
