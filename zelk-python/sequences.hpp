// Converting Python sequences and their items without trusting them.
//
// Every list argument is first copied into a tuple that owns its items, and
// only then are the items converted. An item's __float__ or __index__ is
// arbitrary Python code: it may clear or refill the container it came from,
// which would free the item array a borrowed-pointer walk is reading.
//
// Every function returns a complete value or throws nanobind's TypeError
// naming `argument`; none changes any object state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

namespace zelk::python {

namespace nb = nanobind;

// A tuple owning the items of `sequence`. A str, bytes or a non-sequence
// raises TypeError.
// A `clip` or `normal_clip` argument, checked by float_pair; the type only
// names it in signatures and stubs.
class FloatPair : public nb::object {
    static constexpr bool any(PyObject*) { return true; }
    NB_OBJECT_DEFAULT(FloatPair, nb::object, "tuple[float, float]", any)
};

nb::tuple owned_items(nb::handle sequence, std::string_view argument);

// A real number: a float, an int or anything with __float__, but not a bool.
double float_item(nb::handle value, std::string_view argument);
// A nonnegative integer that fits 64 bits: an int or anything with
// __index__, but not a bool.
uint64_t index_item(nb::handle value, std::string_view argument);

std::vector<double> float_list(nb::handle sequence, std::string_view argument);
std::vector<uint64_t> index_list(nb::handle sequence, std::string_view argument);
std::vector<std::string> string_list(nb::handle sequence, std::string_view argument);
// A sequence of sequences of real numbers (a matrix given row by row).
std::vector<std::vector<double>> float_rows(nb::handle sequence, std::string_view argument);
// None, or a tuple of exactly two real numbers.
std::optional<std::pair<double, double>> float_pair(nb::handle value, std::string_view argument);

}  // namespace zelk::python
