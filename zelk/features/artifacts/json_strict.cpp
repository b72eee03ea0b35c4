/*
 * Implements the strict readers declared in the header. Each free reader checks the type of one
 * Value and returns its content with its position, or an Error that names the field and points at
 * the offending text. The list readers build on read_items and drop each element's position.
 * read_variant and read_tag turn a string into its index in a caller's table. StrictObject::open
 * checks every member name before any member is read, and its accessors then fetch one member
 * through require or find and pass it to the matching free reader; the first fault ends each read.
 */
#include "zelk/features/artifacts/json_strict.hpp"

#include <fmt/format.h>

namespace zelk::json {

namespace {

// The error points at the enclosing object, because an absent member has no text of its own to
// point at.
Error missing_field(std::string_view name, Position position) {
    return Error{fmt::format("missing field `{}`", name), position};
}

// The elements of an array read with `read_one`, without their positions.
template <typename T, typename F>
Read<std::vector<T>> read_values(const Value& value, std::string_view field, F read_one) {
    // read_items expects a reader that takes one argument, so this lambda binds `field` and drops
    // each element's position. The first element that fails ends the read with an error named by
    // the array's field.
    auto items = read_items<T>(value, field, [&](const Value& item) -> Read<T> {
        auto one = read_one(item, field);
        if (!one) return std::unexpected(one.error());
        return std::move(one->value);
    });
    // The array's position is dropped as well, so callers get a plain vector.
    if (!items) return std::unexpected(items.error());
    return std::move(items->value);
}

// The member `name` of `object`, read with `read` (one of the list readers).
template <typename F>
auto read_member(const StrictObject& object, std::string_view name, F read)
    -> decltype(read(std::declval<const Value&>(), name)) {
    // An absent member gives "missing field" at the object. A present one is read with the
    // member's name as its field.
    auto v = object.require(name);
    if (!v) return std::unexpected(v.error());
    return read(**v, name);
}

}  // namespace

std::string describe_choices(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0:
            return "no fields";
        case 1:
            return fmt::format("`{}`", names[0]);
        case 2:
            return fmt::format("`{}` or `{}`", names[0], names[1]);
        default:
            break;
    }
    // Three or more names reach this point. For example, {"a","b","c"} gives one of `a`, `b`, `c`,
    // while two names get the shorter "or" form above.
    std::string text = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("`{}`", names[i]);
    }
    return text;
}

Error invalid_type(const Value& value, std::string_view field, std::string_view expected) {
    return Error{fmt::format("invalid type for `{}`: expected {}, found {}", field, expected,
                             describe(value.type)),
                 value.position};
}

Read<Located<std::string>> read_string(const Value& value, std::string_view field) {
    // The type is checked before anything else, so a number here gives "invalid type" and never
    // "invalid value".
    if (value.type != Type::String) return std::unexpected(invalid_type(value, field, "a string"));
    return Located<std::string>{value.text, value.position};
}

Read<Located<uint64_t>> read_u64(const Value& value, std::string_view field) {
    if (value.type != Type::Number) {
        return std::unexpected(invalid_type(value, field, "an unsigned integer"));
    }
    // A Number-typed value can still fail here when as_u64 cannot represent its literal, such as
    // -1. The message then quotes the literal text.
    const auto n = value.as_u64();
    if (!n) {
        return std::unexpected(Error{
            fmt::format("invalid value for `{}`: expected an unsigned 64-bit integer, found {}",
                        field, value.text),
            value.position});
    }
    return Located<uint64_t>{*n, value.position};
}

Read<Located<double>> read_f64(const Value& value, std::string_view field) {
    if (value.type != Type::Number) return std::unexpected(invalid_type(value, field, "a number"));
    // A literal outside the double range, such as 1e999, passes the type check but fails here with
    // "invalid value".
    const auto d = value.as_double();
    if (!d) {
        return std::unexpected(
            Error{fmt::format("invalid value for `{}`: expected a 64-bit float, found {}", field,
                              value.text),
                  value.position});
    }
    return Located<double>{*d, value.position};
}

Read<std::span<const Value>> read_array(const Value& value, std::string_view field) {
    if (value.type != Type::Array) return std::unexpected(invalid_type(value, field, "an array"));
    // The span views value.items, so it is valid only while `value` lives.
    return std::span<const Value>(value.items);
}

Read<std::pair<double, double>> read_f64_pair(const Value& value, std::string_view field) {
    auto items = read_array(value, field);
    if (!items) return std::unexpected(items.error());
    // The length is checked before the elements. So [1, "x", 3] reports an invalid length at the
    // array, not a type error on "x".
    if (items->size() != 2) {
        return std::unexpected(
            Error{fmt::format("invalid length for `{}`: expected 2 elements, found {}", field,
                              items->size()),
                  value.position});
    }
    // Both elements are reported under the pair's field, and their positions are left out of the
    // result.
    auto first = read_f64((*items)[0], field);
    if (!first) return std::unexpected(first.error());
    auto second = read_f64((*items)[1], field);
    if (!second) return std::unexpected(second.error());
    return std::pair{first->value, second->value};
}

Read<std::vector<std::string>> read_string_list(const Value& value, std::string_view field) {
    return read_values<std::string>(value, field, read_string);
}

Read<std::vector<uint64_t>> read_u64_list(const Value& value, std::string_view field) {
    return read_values<uint64_t>(value, field, read_u64);
}

Read<std::vector<double>> read_f64_list(const Value& value, std::string_view field) {
    return read_values<double>(value, field, read_f64);
}

Read<std::vector<std::vector<double>>> read_f64_rows(const Value& value, std::string_view field) {
    // Each row goes through read_f64_list under the outer field, so a bad number in any row is
    // named by the table's field. Row lengths are not compared with each other.
    auto rows = read_items<std::vector<double>>(
        value, field, [&](const Value& row) { return read_f64_list(row, field); });
    if (!rows) return std::unexpected(rows.error());
    return std::move(rows->value);
}

Read<Located<size_t>> read_variant(const Value& value, std::string_view field,
                                   std::span<const std::string_view> variants) {
    // A value that is not a string fails as an invalid type before any matching is tried.
    auto text = read_string(value, field);
    if (!text) return std::unexpected(text.error());
    // A linear scan where the first equal name wins. For example, variants {"a","b"} with the text
    // "b" yield 1 at the string's position.
    for (size_t i = 0; i < variants.size(); ++i) {
        if (variants[i] == text->value) return Located<size_t>{i, value.position};
    }
    // The unknown text goes through printable before it is put into the message.
    return std::unexpected(
        Error{fmt::format("unknown variant `{}` for `{}`, expected {}", printable(text->value),
                          field, describe_choices(variants)),
              value.position});
}

Read<Located<size_t>> read_tag(const Value& value, std::string_view field,
                               std::span<const std::string_view> tags) {
    if (value.type != Type::Object) {
        return std::unexpected(invalid_type(value, field, "an object"));
    }
    // Only "type" is looked at here. Unknown members are not rejected, so the caller still has to
    // open the object with the case's own list.
    const Value* type = value.find("type");
    if (type == nullptr) return std::unexpected(missing_field("type", value.position));
    // The field becomes "type", so a bad tag is named by its member rather than by the outer
    // field.
    return read_variant(*type, "type", tags);
}

Read<StrictObject> StrictObject::open(const Value& value, std::string_view field,
                                      std::span<const std::string_view> allowed) {
    if (value.type != Type::Object) {
        return std::unexpected(invalid_type(value, field, "an object"));
    }
    // Every member name is checked before any member is read. An unknown name therefore fails even
    // when all the known members are well formed, and the error points at the position of that
    // member.
    for (const Member& member : value.members) {
        bool known = false;
        for (std::string_view name : allowed) known = known || name == member.name;
        if (!known) {
            return std::unexpected(
                Error{fmt::format("unknown field `{}`, expected {}", printable(member.name),
                                  describe_choices(allowed)),
                      member.position});
        }
    }
    // The result keeps only a pointer to `value`, so `value` must outlive the result.
    return StrictObject(&value);
}

Read<const Value*> StrictObject::require(std::string_view name) const {
    if (const Value* v = find(name)) return v;
    return std::unexpected(missing_field(name, position()));
}

const Value* StrictObject::find_non_null(std::string_view name) const {
    const Value* v = find(name);
    // This is the only lookup where null counts as absent; the typed accessors below refuse a
    // present null.
    return v != nullptr && v->type != Type::Null ? v : nullptr;
}

Read<Located<std::string>> StrictObject::string(std::string_view name) const {
    auto v = require(name);
    if (!v) return std::unexpected(v.error());
    return read_string(**v, name);
}

Read<std::optional<Located<std::string>>> StrictObject::optional_string(
    std::string_view name) const {
    const Value* v = find(name);
    // Only an absent member gives an empty optional. A present null goes on to read_string and
    // fails as an invalid type.
    if (v == nullptr) return std::optional<Located<std::string>>{};
    auto s = read_string(*v, name);
    if (!s) return std::unexpected(s.error());
    return std::optional<Located<std::string>>{std::move(*s)};
}

Read<Located<uint64_t>> StrictObject::u64(std::string_view name) const {
    auto v = require(name);
    if (!v) return std::unexpected(v.error());
    return read_u64(**v, name);
}

Read<std::optional<Located<uint64_t>>> StrictObject::optional_u64(std::string_view name) const {
    const Value* v = find(name);
    // Absence is judged by find alone, so a present null fails in read_u64.
    if (v == nullptr) return std::optional<Located<uint64_t>>{};
    auto n = read_u64(*v, name);
    if (!n) return std::unexpected(n.error());
    return std::optional<Located<uint64_t>>{*n};
}

Read<Located<double>> StrictObject::f64(std::string_view name) const {
    auto v = require(name);
    if (!v) return std::unexpected(v.error());
    return read_f64(**v, name);
}

Read<std::vector<std::string>> StrictObject::string_list(std::string_view name) const {
    // read_member either passes on the "missing field" error or returns the list reader's result
    // unchanged.
    return read_member(*this, name, read_string_list);
}

Read<std::vector<uint64_t>> StrictObject::u64_list(std::string_view name) const {
    return read_member(*this, name, read_u64_list);
}

Read<std::vector<double>> StrictObject::f64_list(std::string_view name) const {
    return read_member(*this, name, read_f64_list);
}

Read<std::vector<std::vector<double>>> StrictObject::f64_rows(std::string_view name) const {
    return read_member(*this, name, read_f64_rows);
}

}  // namespace zelk::json
