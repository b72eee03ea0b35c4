/*
 * Converts Python arguments into C++ values. owned_items first copies a sequence into a tuple, and
 * convert_items then applies one item converter to every element of that tuple. float_item,
 * index_item and the str converter in string_list check each item, and float_rows nests float_list
 * once per row. Every refusal goes through refuse, which raises TypeError naming the argument, the
 * expected kind and the value's type name.
 */
#include "zelk-python/sequences.hpp"

#include <fmt/format.h>

namespace zelk::python {

namespace {

// For example, refuse("clip", "a real number", True) raises "`clip` must be a real number, not
// bool".
[[noreturn]] void refuse(std::string_view argument, std::string_view expected, nb::handle value) {
    throw nb::type_error(fmt::format("`{}` must be {}, not {}", argument, expected,
                                     Py_TYPE(value.ptr())->tp_name)
                             .c_str());
}

template <typename Convert>
auto convert_items(nb::handle sequence, std::string_view argument, Convert&& convert) {
    // Iterating the owned tuple rather than the original sequence keeps every item alive while
    // converters run arbitrary Python code.
    const nb::tuple items = owned_items(sequence, argument);
    std::vector<decltype(convert(nb::handle()))> out;
    out.reserve(items.size());
    for (nb::handle item : items) out.push_back(convert(item));
    return out;
}

}  // namespace

nb::tuple owned_items(nb::handle sequence, std::string_view argument) {
    PyObject* object = sequence.ptr();
    // str, bytes and bytearray pass PySequence_Check but are refused, so "abc" is never read as
    // three one-character items.
    if (PyUnicode_Check(object) || PyBytes_Check(object) || PyByteArray_Check(object) ||
        !PySequence_Check(object)) {
        refuse(argument, "a sequence", sequence);
    }
    PyObject* tuple = PySequence_Tuple(object);
    if (tuple == nullptr) throw nb::python_error();
    return nb::steal<nb::tuple>(tuple);
}

double float_item(nb::handle value, std::string_view argument) {
    PyObject* object = value.ptr();
    if (PyFloat_Check(object)) return PyFloat_AS_DOUBLE(object);
    // bool is tested after float but before PyFloat_AsDouble, because bool is an int subclass and
    // would otherwise convert to 0.0 or 1.0.
    if (PyBool_Check(object)) refuse(argument, "a real number", value);
    const double converted = PyFloat_AsDouble(object);
    // -1.0 is also a valid result, so only PyErr_Occurred marks a failure; the Python error is
    // cleared and replaced by the TypeError.
    if (converted == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        refuse(argument, "a real number", value);
    }
    return converted;
}

uint64_t index_item(nb::handle value, std::string_view argument) {
    PyObject* object = value.ptr();
    // True would pass PyNumber_Index as 1, so bool is refused first; float is refused with the
    // same message.
    if (PyBool_Check(object) || PyFloat_Check(object)) {
        refuse(argument, "a nonnegative integer", value);
    }
    PyObject* index = PyNumber_Index(object);
    if (index == nullptr) {
        PyErr_Clear();
        refuse(argument, "a nonnegative integer", value);
    }
    const unsigned long long converted = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    // A negative int or one of 2**64 or more makes the conversion fail with all bits set; both -1
    // and 2**64 end here.
    if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        throw nb::type_error(
            fmt::format("`{}` must hold nonnegative integers below 2**64", argument).c_str());
    }
    return converted;
}

std::vector<double> float_list(nb::handle sequence, std::string_view argument) {
    return convert_items(sequence, argument,
                         [&](nb::handle item) { return float_item(item, argument); });
}

std::vector<uint64_t> index_list(nb::handle sequence, std::string_view argument) {
    return convert_items(sequence, argument,
                         [&](nb::handle item) { return index_item(item, argument); });
}

std::vector<std::string> string_list(nb::handle sequence, std::string_view argument) {
    return convert_items(sequence, argument, [&](nb::handle item) {
        if (!PyUnicode_Check(item.ptr())) refuse(argument, "a sequence of str", item);
        Py_ssize_t size = 0;
        // The UTF-8 buffer belongs to the str and is copied at once with its size, so embedded NUL
        // characters are kept; a str that cannot be encoded, such as one holding a lone surrogate,
        // raises the pending Python error.
        const char* text = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
        if (text == nullptr) throw nb::python_error();
        return std::string(text, static_cast<size_t>(size));
    });
}

std::vector<std::vector<double>> float_rows(nb::handle sequence, std::string_view argument) {
    return convert_items(sequence, argument,
                         [&](nb::handle row) { return float_list(row, argument); });
}

std::optional<std::pair<double, double>> float_pair(nb::handle value, std::string_view argument) {
    if (value.is_none()) return std::nullopt;
    // PyTuple_Check also accepts tuple subclasses; a list such as [1.0, 2.0] is refused, as is a
    // tuple of any length other than two.
    if (!PyTuple_Check(value.ptr()) || PyTuple_GET_SIZE(value.ptr()) != 2) {
        refuse(argument, "a tuple of two floats or None", value);
    }
    // A tuple is immutable and owns its two items.
    return std::pair{float_item(PyTuple_GET_ITEM(value.ptr(), 0), argument),
                     float_item(PyTuple_GET_ITEM(value.ptr(), 1), argument)};
}

}  // namespace zelk::python
