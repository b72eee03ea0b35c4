// Argument rules shared by the Python classes: raising core errors as
// ValueError, interning symbols, and the book value rules (exact decimal
// prices and sizes, book sides) used by OrderBookEvent and the order-book
// builder methods.
//
// Every function here either returns a valid value or throws a nanobind
// exception; none of them changes any object state except the process-wide
// symbol interner.
#pragma once

#include <nanobind/nanobind.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zelk/error.hpp"
#include "zelk/order_book/exact_decimal.hpp"
#include "zelk/order_book/side.hpp"
#include "zelk/types.hpp"

namespace zelk::python {

namespace nb = nanobind;

// Raises ValueError carrying `message` unchanged.
[[noreturn]] void raise_value_error(const std::string& message);
// Raises ValueError carrying the error's display text.
[[noreturn]] void raise(const ZelkError& error);

// The value of a core result, or ValueError with its error text.
template <typename T>
T unwrap(Result<T>&& result) {
    if (!result) raise(result.error());
    return std::move(*result);
}
inline void unwrap(Status&& status) {
    if (!status) raise(status.error());
}

// Interns `name` (ASCII lower-cased); the symbol limit raises ValueError.
Symbol intern_symbol(std::string_view name);

// A book price or size: exact parse ("invalid exact decimal: {error}"), then
// refuses negative values ("book prices and sizes must be nonnegative").
// Zero, with or without a sign, is accepted.
ExactDecimal parse_book_value(std::string_view text);
// The same rules without raising: the value, or the message.
std::expected<ExactDecimal, std::string> read_book_value(std::string_view text);
inline constexpr std::string_view NEGATIVE_BOOK_VALUE = "book prices and sizes must be nonnegative";

// "bid" or "ask", case-sensitive; anything else raises
// "book side must be bid or ask".
Side parse_book_side_argument(std::string_view text);

// True for an int or an object with __index__ (a NumPy integer), but not a
// bool.
bool is_int_argument(PyObject* object);

// An integer argument of any size, so that a value out of range gets the
// caller's ValueError rather than a conversion TypeError. Bound as `int`.
class IntArgument : public nb::object {
  public:
    NB_OBJECT_DEFAULT(IntArgument, nb::object, "int", is_int_argument)

    // The value when it lies in [low, high], else nullopt. Raises what the
    // object's __index__ raises.
    std::optional<long long> value_in(long long low, long long high) const;
    // The decimal text of the value.
    std::string text() const;

  private:
    nb::object as_int() const;
};

// A `capacity` argument: 0 when absent. A negative value, or one too large
// for 64 bits, raises ValueError naming the bound; the core refuses one
// above the bound with its own message.
size_t capacity_argument(const std::optional<IntArgument>& capacity);

// A number argument that refuses a bool, which the binding would otherwise
// take as 0 or 1. Bound as T.
template <typename T>
struct NotBool {
    T value{};
};

}  // namespace zelk::python

namespace nanobind::detail {

template <typename T>
struct type_caster<zelk::python::NotBool<T>> {
    using Caster = make_caster<T>;
    NB_TYPE_CASTER(zelk::python::NotBool<T>, Caster::Name)

    bool from_python(handle src, uint32_t flags, cleanup_list* cleanup) noexcept {
        if (PyBool_Check(src.ptr())) return false;
        Caster caster;
        if (!caster.from_python(src, flags_for_local_caster<T>(flags), cleanup) ||
            !caster.template can_cast<T>()) {
            return false;
        }
        value.value = caster.operator cast_t<T>();
        return true;
    }
};

}  // namespace nanobind::detail
