#include "zelk/features/artifacts/pipeline_document.hpp"

#include <array>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "zelk/features/artifacts/early_return.hpp"
#include "zelk/features/artifacts/serialization.hpp"

namespace zelk::artifact {

namespace {

using json::Read;
using json::StrictObject;
using json::Value;

// Tags in case order: index i names case i of the variant.
constexpr std::array<std::string_view, 5> TRANSFORMATION_TAGS = {
    "ema", "sma", "identity", "lagged", "standard_scale"};
constexpr std::array<std::string_view, 8> STAGE_TAGS = {
    "scalar",           "select",        "standard_scale", "min_max_scale", "power_transform",
    "quantile_transform", "simple_impute", "pca"};
static_assert(TRANSFORMATION_TAGS.size() == std::variant_size_v<TransformerDefinition>);
static_assert(STAGE_TAGS.size() == std::variant_size_v<FittedStage>);

// ---- Reading ---------------------------------------------------------------

// An optional pair: absent and null both mean none.
Read<std::optional<Bounds>> optional_pair(const StrictObject& obj, std::string_view name) {
    const Value* v = obj.find_non_null(name);
    if (v == nullptr) return std::optional<Bounds>{};
    ZELK_TRY(pair, json::read_f64_pair(*v, name));
    return std::optional<Bounds>{pair};
}

template <typename Average>
Read<TransformerDefinition> read_average(const Value& v, std::string_view field) {
    ZELK_TRY(obj, StrictObject::open(v, field,
                                     {"type", "input", "output", "window", "warmup_policy"}));
    ZELK_TRY(input, obj.string("input"));
    ZELK_TRY(output, obj.string("output"));
    ZELK_TRY(window, obj.u64("window"));
    ZELK_TRY(policy_value, obj.require("warmup_policy"));
    ZELK_TRY(policy, json::read_variant(*policy_value, "warmup_policy", WARMUP_POLICY_NAMES));
    return Average{std::move(input.value), std::move(output.value), window.value,
                   static_cast<WarmupPolicy>(policy.value)};
}

Read<TransformerDefinition> read_identity(const Value& v, std::string_view field) {
    ZELK_TRY(obj, StrictObject::open(v, field, {"type", "input", "output"}));
    ZELK_TRY(input, obj.string("input"));
    ZELK_TRY(output, obj.string("output"));
    return transformation::Identity{std::move(input.value), std::move(output.value)};
}

Read<TransformerDefinition> read_lagged(const Value& v, std::string_view field) {
    ZELK_TRY(obj, StrictObject::open(v, field, {"type", "input", "output", "lag_window"}));
    ZELK_TRY(input, obj.string("input"));
    ZELK_TRY(output, obj.string("output"));
    ZELK_TRY(lag, obj.u64("lag_window"));
    return transformation::Lagged{std::move(input.value), std::move(output.value), lag.value};
}

Read<TransformerDefinition> read_scale(const Value& v, std::string_view field) {
    ZELK_TRY(obj, StrictObject::open(v, field, {"type", "input", "output", "mean", "scale"}));
    ZELK_TRY(input, obj.string("input"));
    ZELK_TRY(output, obj.string("output"));
    ZELK_TRY(mean, obj.f64("mean"));
    ZELK_TRY(scale, obj.f64("scale"));
    return transformation::StandardScale{std::move(input.value), std::move(output.value),
                                         mean.value, scale.value};
}

Read<FittedStage> read_scalar(const Value& v) {
    ZELK_TRY(obj, StrictObject::open(v, "stages", {"type", "transformations"}));
    ZELK_TRY(list, obj.require("transformations"));
    ZELK_TRY(transformations,
             json::read_items<TransformerDefinition>(*list, "transformations", [](const Value& t) {
                 return read_transformation(t, "transformations");
             }));
    return stage::Scalar{std::move(transformations.value)};
}

Read<FittedStage> read_select(const Value& v) {
    ZELK_TRY(obj, StrictObject::open(v, "stages", {"type", "outputs", "input_indices"}));
    ZELK_TRY(outputs, obj.string_list("outputs"));
    ZELK_TRY(indices, obj.u64_list("input_indices"));
    return stage::Select{std::move(outputs), std::move(indices)};
}

Read<FittedStage> read_standard_scale(const Value& v) {
    ZELK_TRY(obj, StrictObject::open(v, "stages", {"type", "outputs", "mean", "scale"}));
    ZELK_TRY(outputs, obj.string_list("outputs"));
    ZELK_TRY(mean, obj.f64_list("mean"));
    ZELK_TRY(scale, obj.f64_list("scale"));
    return stage::StandardScale{std::move(outputs), std::move(mean), std::move(scale)};
}

Read<FittedStage> read_min_max_scale(const Value& v) {
    ZELK_TRY(obj, StrictObject::open(v, "stages", {"type", "outputs", "scale", "min", "clip"}));
    ZELK_TRY(outputs, obj.string_list("outputs"));
    ZELK_TRY(scale, obj.f64_list("scale"));
    ZELK_TRY(min, obj.f64_list("min"));
    ZELK_TRY(clip, optional_pair(obj, "clip"));
    return stage::MinMaxScale{std::move(outputs), std::move(scale), std::move(min), clip};
}

Read<FittedStage> read_power_transform(const Value& v) {
    ZELK_TRY(obj, StrictObject::open(v, "stages",
                                     {"type", "outputs", "method", "lambdas", "mean", "scale"}));
    ZELK_TRY(outputs, obj.string_list("outputs"));
    ZELK_TRY(method, obj.string("method"));
    ZELK_TRY(lambdas, obj.f64_list("lambdas"));
    ZELK_TRY(mean, obj.f64_list("mean"));
    ZELK_TRY(scale, obj.f64_list("scale"));
    return stage::PowerTransform{std::move(outputs), std::move(method.value), std::move(lambdas),
                                 std::move(mean), std::move(scale)};
}

Read<FittedStage> read_quantile_transform(const Value& v) {
    ZELK_TRY(obj, StrictObject::open(v, "stages",
                                     {"type", "outputs", "output_distribution", "quantiles",
                                      "references", "all_nan_input_indices", "bounds_threshold",
                                      "normal_clip"}));
    ZELK_TRY(outputs, obj.string_list("outputs"));
    ZELK_TRY(distribution, obj.string("output_distribution"));
    ZELK_TRY(quantiles, obj.f64_rows("quantiles"));
    ZELK_TRY(references, obj.f64_list("references"));
    ZELK_TRY(all_nan, obj.u64_list("all_nan_input_indices"));
    ZELK_TRY(threshold, obj.f64("bounds_threshold"));
    ZELK_TRY(clip, optional_pair(obj, "normal_clip"));
    return stage::QuantileTransform{std::move(outputs),    std::move(distribution.value),
                                    std::move(quantiles),  std::move(references),
                                    std::move(all_nan),    threshold.value,
                                    clip};
}

Read<FittedStage> read_simple_impute(const Value& v) {
    ZELK_TRY(obj, StrictObject::open(v, "stages",
                                     {"type", "outputs", "retained_input_indices",
                                      "replacement_values", "indicator_input_indices"}));
    ZELK_TRY(outputs, obj.string_list("outputs"));
    ZELK_TRY(retained, obj.u64_list("retained_input_indices"));
    ZELK_TRY(replacements, obj.f64_list("replacement_values"));
    ZELK_TRY(indicators, obj.u64_list("indicator_input_indices"));
    return stage::SimpleImpute{std::move(outputs), std::move(retained), std::move(replacements),
                               std::move(indicators)};
}

Read<FittedStage> read_pca(const Value& v) {
    ZELK_TRY(obj, StrictObject::open(v, "stages",
                                     {"type", "outputs", "mean", "components", "output_scale"}));
    ZELK_TRY(outputs, obj.string_list("outputs"));
    ZELK_TRY(mean, obj.f64_list("mean"));
    ZELK_TRY(components, obj.f64_rows("components"));
    ZELK_TRY(output_scale, obj.f64_list("output_scale"));
    return stage::Pca{std::move(outputs), std::move(mean), std::move(components),
                      std::move(output_scale)};
}

// ---- Writing ---------------------------------------------------------------

Value text(std::string_view s) {
    return Value::from_string(std::string(s));
}

Value number(double d) {
    if (auto v = Value::from_double(d)) return std::move(*v);
    // Unreachable for a validated spec; write_pretty refuses this literal
    // instead of writing a document that could not be read back.
    Value v;
    v.type = json::Type::Number;
    v.text = fmt::format("{}", d);
    return v;
}

Value strings(std::span<const std::string> items) {
    Value v = Value::array();
    for (const std::string& s : items) v.push(text(s));
    return v;
}

Value counts(std::span<const uint64_t> items) {
    Value v = Value::array();
    for (uint64_t n : items) v.push(Value::from_u64(n));
    return v;
}

Value numbers(std::span<const double> items) {
    Value v = Value::array();
    for (double d : items) v.push(number(d));
    return v;
}

Value rows(std::span<const std::vector<double>> items) {
    Value v = Value::array();
    for (const auto& row : items) v.push(numbers(row));
    return v;
}

void add_pair(Value& obj, std::string_view name, const std::optional<Bounds>& pair) {
    if (!pair) return;
    Value& v = obj.add(std::string(name), Value::array());
    v.push(number(pair->first));
    v.push(number(pair->second));
}

// The members after "type", in the artifact's order.
template <typename Average>
void add_average(Value& v, const Average& t) {
    v.add("input", text(t.input));
    v.add("output", text(t.output));
    v.add("window", Value::from_u64(t.window));
    v.add("warmup_policy", text(to_string(t.warmup)));
}
void add_members(Value& v, const transformation::Ema& t) {
    add_average(v, t);
}
void add_members(Value& v, const transformation::Sma& t) {
    add_average(v, t);
}
void add_members(Value& v, const transformation::Identity& t) {
    v.add("input", text(t.input));
    v.add("output", text(t.output));
}
void add_members(Value& v, const transformation::Lagged& t) {
    v.add("input", text(t.input));
    v.add("output", text(t.output));
    v.add("lag_window", Value::from_u64(t.lag_window));
}
void add_members(Value& v, const transformation::StandardScale& t) {
    v.add("input", text(t.input));
    v.add("output", text(t.output));
    v.add("mean", number(t.mean));
    v.add("scale", number(t.scale));
}

void add_members(Value& v, const stage::Scalar& s) {
    Value& list = v.add("transformations", Value::array());
    for (const TransformerDefinition& t : s.transformations) list.push(transformation_value(t));
}
void add_members(Value& v, const stage::Select& s) {
    v.add("outputs", strings(s.outputs));
    v.add("input_indices", counts(s.input_indices));
}
void add_members(Value& v, const stage::StandardScale& s) {
    v.add("outputs", strings(s.outputs));
    v.add("mean", numbers(s.mean));
    v.add("scale", numbers(s.scale));
}
void add_members(Value& v, const stage::MinMaxScale& s) {
    v.add("outputs", strings(s.outputs));
    v.add("scale", numbers(s.scale));
    v.add("min", numbers(s.min));
    add_pair(v, "clip", s.clip);
}
void add_members(Value& v, const stage::PowerTransform& s) {
    v.add("outputs", strings(s.outputs));
    v.add("method", text(s.method));
    v.add("lambdas", numbers(s.lambdas));
    v.add("mean", numbers(s.mean));
    v.add("scale", numbers(s.scale));
}
void add_members(Value& v, const stage::QuantileTransform& s) {
    v.add("outputs", strings(s.outputs));
    v.add("output_distribution", text(s.output_distribution));
    v.add("quantiles", rows(s.quantiles));
    v.add("references", numbers(s.references));
    v.add("all_nan_input_indices", counts(s.all_nan_input_indices));
    v.add("bounds_threshold", number(s.bounds_threshold));
    add_pair(v, "normal_clip", s.normal_clip);
}
void add_members(Value& v, const stage::SimpleImpute& s) {
    v.add("outputs", strings(s.outputs));
    v.add("retained_input_indices", counts(s.retained_input_indices));
    v.add("replacement_values", numbers(s.replacement_values));
    v.add("indicator_input_indices", counts(s.indicator_input_indices));
}
void add_members(Value& v, const stage::Pca& s) {
    v.add("outputs", strings(s.outputs));
    v.add("mean", numbers(s.mean));
    v.add("components", rows(s.components));
    v.add("output_scale", numbers(s.output_scale));
}

// An object holding "type" and then the case's members.
template <typename Variant, size_t N>
Value tagged_value(const Variant& value, const std::array<std::string_view, N>& tags) {
    Value v = Value::object();
    v.add("type", text(tags[value.index()]));
    std::visit([&](const auto& c) { add_members(v, c); }, value);
    return v;
}

}  // namespace

Read<TransformerDefinition> read_transformation(const Value& value, std::string_view field) {
    ZELK_TRY(tag, json::read_tag(value, field, TRANSFORMATION_TAGS));
    switch (tag.value) {
        case 0:
            return read_average<transformation::Ema>(value, field);
        case 1:
            return read_average<transformation::Sma>(value, field);
        case 2:
            return read_identity(value, field);
        case 3:
            return read_lagged(value, field);
        default:
            return read_scale(value, field);
    }
}

Read<FittedStage> read_stage(const Value& value) {
    ZELK_TRY(tag, json::read_tag(value, "stages", STAGE_TAGS));
    switch (tag.value) {
        case 0:
            return read_scalar(value);
        case 1:
            return read_select(value);
        case 2:
            return read_standard_scale(value);
        case 3:
            return read_min_max_scale(value);
        case 4:
            return read_power_transform(value);
        case 5:
            return read_quantile_transform(value);
        case 6:
            return read_simple_impute(value);
        default:
            return read_pca(value);
    }
}

Value transformation_value(const TransformerDefinition& definition) {
    return tagged_value(definition, TRANSFORMATION_TAGS);
}

Value stage_value(const FittedStage& stage) {
    return tagged_value(stage, STAGE_TAGS);
}

}  // namespace zelk::artifact
