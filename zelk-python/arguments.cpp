/*
 * Converts Python call arguments into core values and turns every rejection into a ValueError
 * through raise_value_error. Book values go through read_book_value, and parse_book_value raises
 * that function's message. Integer arguments go through IntArgument, which reads any Python int
 * through __index__ before checking its range.
 */
#include "zelk-python/arguments.hpp"

#include <limits>

#include <fmt/format.h>

#include "zelk/argument_error.hpp"
#include "zelk/symbols.hpp"

namespace zelk::python {

void raise_value_error(const std::string& message) { throw nb::value_error(message.c_str()); }

void raise(const ZelkError& error) { raise_value_error(to_string(error)); }

Symbol intern_symbol(std::string_view name) { return unwrap(intern(name)); }

std::expected<ExactDecimal, std::string> read_book_value(std::string_view text) {
    auto parsed = ExactDecimal::parse(text);
    if (!parsed) return std::unexpected("invalid exact decimal: " + to_string(parsed.error()));
    if (parsed->is_negative()) return std::unexpected(std::string(NEGATIVE_BOOK_VALUE));
    return *parsed;
}

ExactDecimal parse_book_value(std::string_view text) {
    auto value = read_book_value(text);
    if (!value) raise_value_error(value.error());
    return *value;
}

Side parse_book_side_argument(std::string_view text) {
    if (auto side = parse_side(text)) return *side;
    raise_value_error("book side must be bid or ask");
}

// bool is an int subclass, so PyIndex_Check alone would accept True and False.
bool is_int_argument(PyObject* object) { return !PyBool_Check(object) && PyIndex_Check(object); }

nb::object IntArgument::as_int() const {
    PyObject* value = PyNumber_Index(ptr());
    if (value == nullptr) throw nb::python_error();
    // PyNumber_Index returns a new reference, and steal hands it to the nb::object without adding
    // another.
    return nb::steal(value);
}

std::optional<long long> IntArgument::value_in(long long low, long long high) const {
    const nb::object value = as_int();
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // -1 is also a valid result, so only a pending Python error marks a failure; a value too large
    // for long long sets overflow instead.
    if (number == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow != 0 || number < low || number > high) return std::nullopt;
    return number;
}

std::string IntArgument::text() const { return nb::str(as_int()).c_str(); }

size_t capacity_argument(const std::optional<IntArgument>& capacity) {
    if (!capacity) return 0;
    // Only the long long range is checked here: -1 or 2**64 raise, while 2**40 passes through
    // unchanged.
    const auto bounded = capacity->value_in(0, std::numeric_limits<long long>::max());
    if (!bounded) {
        raise_value_error(fmt::format("capacity must be an integer from 0 to {}, got {}",
                                      MAX_FEATURE_VECTOR_CAPACITY, capacity->text()));
    }
    return static_cast<size_t>(*bounded);
}

}  // namespace zelk::python
