/*
 * Reads and writes the transformation and stage objects of the pipeline artifact, using one table
 * of members per case. Each case's MEMBERS tuple pairs a JSON name with a pointer to the case's
 * field. read_case opens the object with "type" plus those names and fills each field through the
 * read_member overload for the field's type, while tagged_value writes "type" and then each field
 * through write_member. read_tagged and tagged_value map a tag's index in TRANSFORMATION_TAGS or
 * STAGE_TAGS to the variant index, so both arrays must stay in the variants' case order. The
 * transformation lists inside scalar stages go through read_transformations and
 * transformation_value.
 */
#include "zelk/features/artifacts/pipeline_document.hpp"

#include <array>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "zelk/features/artifacts/serialization.hpp"

namespace zelk::artifact {

namespace {

using json::Error;
using json::Read;
using json::StrictObject;
using json::Value;

// ---- The members of each case ----------------------------------------------
//
// One table per case lists its members after "type", in the artifact's
// order, each with the field it carries. Reading and writing both walk the
// same table, so they cannot disagree on names or order.

template <typename Case, typename T>
struct Member {
    // The JSON key, used both in the allowed list for open and as the field name in error
    // messages.
    std::string_view name;
    // A pointer to the case's field. Its type T picks the read_member and write_member overloads.
    T Case::*field;
};

// A case without a specialization passes nullptr_t to std::apply, which is not tuple-like, so the
// mistake fails to compile instead of reading an empty object.
template <typename Case>
constexpr auto MEMBERS = nullptr;  // every case below has its table

// Ema and Sma share this one layout, which keeps their member names identical. The JSON key
// warmup_policy maps to the field warmup.
template <typename Average>
constexpr auto AVERAGE_MEMBERS = std::tuple{
    Member{"input", &Average::input}, Member{"output", &Average::output},
    Member{"window", &Average::window}, Member{"warmup_policy", &Average::warmup}};
template <>
constexpr auto MEMBERS<transformation::Ema> = AVERAGE_MEMBERS<transformation::Ema>;
template <>
constexpr auto MEMBERS<transformation::Sma> = AVERAGE_MEMBERS<transformation::Sma>;
template <>
constexpr auto MEMBERS<transformation::Identity> =
    std::tuple{Member{"input", &transformation::Identity::input},
               Member{"output", &transformation::Identity::output}};
template <>
constexpr auto MEMBERS<transformation::Lagged> =
    std::tuple{Member{"input", &transformation::Lagged::input},
               Member{"output", &transformation::Lagged::output},
               Member{"lag_window", &transformation::Lagged::lag_window}};
template <>
constexpr auto MEMBERS<transformation::StandardScale> =
    std::tuple{Member{"input", &transformation::StandardScale::input},
               Member{"output", &transformation::StandardScale::output},
               Member{"mean", &transformation::StandardScale::mean},
               Member{"scale", &transformation::StandardScale::scale}};

// A scalar stage holds a nested transformation list, which read_member reads through
// read_transformations under the name "transformations".
template <>
constexpr auto MEMBERS<stage::Scalar> =
    std::tuple{Member{"transformations", &stage::Scalar::transformations}};
template <>
constexpr auto MEMBERS<stage::Select> =
    std::tuple{Member{"outputs", &stage::Select::outputs},
               Member{"input_indices", &stage::Select::input_indices}};
template <>
constexpr auto MEMBERS<stage::StandardScale> =
    std::tuple{Member{"outputs", &stage::StandardScale::outputs},
               Member{"mean", &stage::StandardScale::mean},
               Member{"scale", &stage::StandardScale::scale}};
template <>
constexpr auto MEMBERS<stage::MinMaxScale> =
    std::tuple{Member{"outputs", &stage::MinMaxScale::outputs},
               Member{"scale", &stage::MinMaxScale::scale}, Member{"min", &stage::MinMaxScale::min},
               Member{"clip", &stage::MinMaxScale::clip}};
template <>
constexpr auto MEMBERS<stage::PowerTransform> =
    std::tuple{Member{"outputs", &stage::PowerTransform::outputs},
               Member{"method", &stage::PowerTransform::method},
               Member{"lambdas", &stage::PowerTransform::lambdas},
               Member{"mean", &stage::PowerTransform::mean},
               Member{"scale", &stage::PowerTransform::scale}};
template <>
constexpr auto MEMBERS<stage::QuantileTransform> =
    std::tuple{Member{"outputs", &stage::QuantileTransform::outputs},
               Member{"output_distribution", &stage::QuantileTransform::output_distribution},
               Member{"quantiles", &stage::QuantileTransform::quantiles},
               Member{"references", &stage::QuantileTransform::references},
               Member{"all_nan_input_indices", &stage::QuantileTransform::all_nan_input_indices},
               Member{"bounds_threshold", &stage::QuantileTransform::bounds_threshold},
               Member{"normal_clip", &stage::QuantileTransform::normal_clip}};
template <>
constexpr auto MEMBERS<stage::SimpleImpute> = std::tuple{
    Member{"outputs", &stage::SimpleImpute::outputs},
    Member{"retained_input_indices", &stage::SimpleImpute::retained_input_indices},
    Member{"replacement_values", &stage::SimpleImpute::replacement_values},
    Member{"indicator_input_indices", &stage::SimpleImpute::indicator_input_indices}};
template <>
constexpr auto MEMBERS<stage::Pca> =
    std::tuple{Member{"outputs", &stage::Pca::outputs}, Member{"mean", &stage::Pca::mean},
               Member{"components", &stage::Pca::components},
               Member{"output_scale", &stage::Pca::output_scale}};

// Tags in case order: index i names case i of the variant.
constexpr std::array<std::string_view, 5> TRANSFORMATION_TAGS = {
    "ema", "sma", "identity", "lagged", "standard_scale"};
constexpr std::array<std::string_view, 8> STAGE_TAGS = {
    "scalar",      "select",           "standard_scale", "min_max_scale", "power_transform",
    "quantile_transform", "simple_impute", "pca"};
// These checks catch a missing or extra tag, but not two tags in swapped order.
static_assert(TRANSFORMATION_TAGS.size() == std::variant_size_v<TransformerDefinition>);
static_assert(STAGE_TAGS.size() == std::variant_size_v<FittedStage>);

// ---- Reading ---------------------------------------------------------------

// Reads the member `name` into `out` by the field's type; nullopt on success.
using Fault = std::optional<Error>;

// On failure `out` is left untouched, so a Case being filled keeps its value-initialized fields.
template <typename T>
Fault assign(Read<T> read, T& out) {
    if (!read) return std::move(read.error());
    out = std::move(*read);
    return std::nullopt;
}
// Used for reads that return Located values; the position is dropped and only the value is stored.
template <typename T>
Fault assign(Read<json::Located<T>> read, T& out) {
    if (!read) return std::move(read.error());
    out = std::move(read->value);
    return std::nullopt;
}

Fault read_member(const StrictObject& obj, std::string_view name, std::string& out) {
    return assign(obj.string(name), out);
}
Fault read_member(const StrictObject& obj, std::string_view name, uint64_t& out) {
    return assign(obj.u64(name), out);
}
Fault read_member(const StrictObject& obj, std::string_view name, double& out) {
    return assign(obj.f64(name), out);
}
Fault read_member(const StrictObject& obj, std::string_view name, std::vector<std::string>& out) {
    return assign(obj.string_list(name), out);
}
Fault read_member(const StrictObject& obj, std::string_view name, std::vector<uint64_t>& out) {
    return assign(obj.u64_list(name), out);
}
Fault read_member(const StrictObject& obj, std::string_view name, std::vector<double>& out) {
    return assign(obj.f64_list(name), out);
}
Fault read_member(const StrictObject& obj, std::string_view name,
                  std::vector<std::vector<double>>& out) {
    return assign(obj.f64_rows(name), out);
}
Fault read_member(const StrictObject& obj, std::string_view name, WarmupPolicy& out) {
    auto value = obj.require(name);
    if (!value) return std::move(value.error());
    auto policy = json::read_variant(**value, name, WARMUP_POLICY_NAMES);
    if (!policy) return std::move(policy.error());
    // The stored enum value is the name's index in WARMUP_POLICY_NAMES, so that list must follow
    // the enum's order.
    out = static_cast<WarmupPolicy>(policy->value);
    return std::nullopt;
}
// Optional pairs: absent and null both mean none.
Fault read_member(const StrictObject& obj, std::string_view name, std::optional<Bounds>& out) {
    // When the member is absent or null, `out` is not assigned. read_case starts from a
    // value-initialized Case, so the optional stays empty there.
    const Value* value = obj.find_non_null(name);
    if (value == nullptr) return std::nullopt;
    auto pair = json::read_f64_pair(*value, name);
    if (!pair) return std::move(pair.error());
    out = *pair;
    return std::nullopt;
}
Fault read_member(const StrictObject& obj, std::string_view name,
                  std::vector<TransformerDefinition>& out) {
    auto value = obj.require(name);
    if (!value) return std::move(value.error());
    // A nested list is named by this member's name, so a fault inside a scalar stage's list reads
    // as a fault in "transformations".
    return assign(read_transformations(**value, name), out);
}

// One case: the object may hold "type" and the case's members, each of
// which is read in table order; the first fault is returned.
template <typename Case>
Read<Case> read_case(const Value& value, std::string_view field) {
    return std::apply(
        [&](const auto&... member) -> Read<Case> {
            // "type" is allowed here but not read again, because read_tagged has already resolved
            // it.
            const std::array<std::string_view, sizeof...(member) + 1> names = {"type",
                                                                               member.name...};
            auto obj = StrictObject::open(value, field, names);
            if (!obj) return std::unexpected(std::move(obj.error()));
            Case out{};
            Fault fault;
            (void)(... || (fault = read_member(*obj, member.name, out.*member.field)).has_value());
            if (fault) return std::unexpected(std::move(*fault));
            return out;
        },
        MEMBERS<Case>);
}

// The case of a tagged object, read as the alternative its tag names.
template <typename Variant, size_t N>
Read<Variant> read_tagged(const Value& value, std::string_view field,
                          const std::array<std::string_view, N>& tags) {
    // The tag is checked first, so an unknown tag fails before any of the object's other member
    // names are checked.
    auto tag = json::read_tag(value, field, tags);
    if (!tag) return std::unexpected(std::move(tag.error()));
    // The default holds a default-built Variant. read_tag guarantees an index below N, so one
    // alternative below always overwrites it.
    Read<Variant> out;
    const auto read_alternative = [&]<size_t I>() {
        auto read = read_case<std::variant_alternative_t<I, Variant>>(value, field);
        if (read) {
            out = Variant(std::in_place_index<I>, std::move(*read));
        } else {
            out = std::unexpected(std::move(read.error()));
        }
    };
    // This expands to tag==0 && read<0>, then || tag==1 && read<1>, and so on. || stops after the
    // matching index, so exactly one read_case runs; for example, the stage tag "pca" is index 7
    // and reads alternative 7.
    [&]<size_t... I>(std::index_sequence<I...>) {
        (void)(... || (tag->value == I && (read_alternative.template operator()<I>(), true)));
    }(std::make_index_sequence<N>{});
    return out;
}

// ---- Writing ---------------------------------------------------------------

Value write_member(const std::string& s) {
    return Value::from_string(s);
}
Value write_member(uint64_t n) {
    return Value::from_u64(n);
}
Value write_member(double d) {
    if (auto v = Value::from_double(d)) return std::move(*v);
    // Unreachable for a validated spec; write_pretty refuses this literal
    // instead of writing a document that could not be read back.
    Value v;
    v.type = json::Type::Number;
    // fmt writes an infinity as inf or a NaN as nan, which is not a JSON number, so the writer can
    // refuse it.
    v.text = fmt::format("{}", d);
    return v;
}
Value write_member(WarmupPolicy policy) {
    return Value::from_string(std::string(to_string(policy)));
}
Value write_member(const Bounds& pair) {
    // Written as a two-element array, which is the shape read_f64_pair reads back.
    Value v = Value::array();
    v.push(write_member(pair.first));
    v.push(write_member(pair.second));
    return v;
}
Value write_member(const TransformerDefinition& definition) {
    return transformation_value(definition);
}
// The element overload is chosen by T. So rows become nested arrays, and a vector of
// TransformerDefinition becomes an array of tagged objects.
template <typename T>
Value write_member(const std::vector<T>& items) {
    Value v = Value::array();
    for (const T& item : items) v.push(write_member(item));
    return v;
}

// For an optional<Bounds> field, the non-template overload below is an exact match and is chosen
// over this template.
void add_member(Value& obj, std::string_view name, const auto& field) {
    obj.add(std::string(name), write_member(field));
}
// An absent optional member is left out.
void add_member(Value& obj, std::string_view name, const std::optional<Bounds>& field) {
    // An absent pair is left out of the object. The reader treats a missing member the same as a
    // null one.
    if (field) obj.add(std::string(name), write_member(*field));
}

// An object holding "type" and then the case's members in table order.
template <typename Variant, size_t N>
Value tagged_value(const Variant& value, const std::array<std::string_view, N>& tags) {
    Value v = Value::object();
    // The tag comes from the variant's index, the same mapping that read_tagged inverts.
    v.add("type", Value::from_string(std::string(tags[value.index()])));
    std::visit(
        [&]<typename Case>(const Case& c) {
            // The comma fold adds the members in table order, after "type", which matches the
            // order read_case reads them in.
            std::apply(
                [&](const auto&... member) {
                    (add_member(v, member.name, c.*member.field), ...);
                },
                MEMBERS<Case>);
        },
        value);
    return v;
}

}  // namespace

Read<std::vector<TransformerDefinition>> read_transformations(const Value& list,
                                                              std::string_view field) {
    // Every element must be a tagged transformation, and the first bad one stops the list. Element
    // faults are named by `field`, and tag faults are named by "type".
    auto items = json::read_items<TransformerDefinition>(list, field, [&](const Value& t) {
        return read_tagged<TransformerDefinition>(t, field, TRANSFORMATION_TAGS);
    });
    if (!items) return std::unexpected(std::move(items.error()));
    return std::move(items->value);
}

Read<std::vector<FittedStage>> read_stages(const Value& list) {
    // Stage arrays are always named "stages" in messages, whatever key they were found under.
    auto items = json::read_items<FittedStage>(list, "stages", [](const Value& s) {
        return read_tagged<FittedStage>(s, "stages", STAGE_TAGS);
    });
    if (!items) return std::unexpected(std::move(items.error()));
    return std::move(items->value);
}

Value transformation_value(const TransformerDefinition& definition) {
    return tagged_value(definition, TRANSFORMATION_TAGS);
}

Value stage_value(const FittedStage& stage) {
    return tagged_value(stage, STAGE_TAGS);
}

}  // namespace zelk::artifact
