#include "zelk-python/owned_items.hpp"

namespace zelk::python {

nb::object snapshot_sequence(nb::handle object) noexcept {
    PyObject* source = object.ptr();
    if (PyTuple_CheckExact(source)) return nb::borrow(source);
    if (PyUnicode_Check(source) || PyBytes_Check(source) || !PySequence_Check(source)) {
        return {};
    }
    // For a list this copies the item pointers and takes a reference to each
    // without running Python code; any other sequence is read through its
    // own protocol, which may run Python code but returns owned items.
    PyObject* tuple = PySequence_Tuple(source);
    if (tuple == nullptr) PyErr_Clear();  // reported as the binding's TypeError
    return nb::steal(tuple);
}

std::vector<std::pair<nb::object, nb::object>> snapshot_dict(nb::handle dict) {
    std::vector<std::pair<nb::object, nb::object>> items;
    items.reserve(static_cast<size_t>(PyDict_Size(dict.ptr())));
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next runs no Python code, so the dict cannot change during the
    // loop; the references are taken before anything else runs.
    while (PyDict_Next(dict.ptr(), &position, &key, &value)) {
        items.emplace_back(nb::borrow(key), nb::borrow(value));
    }
    return items;
}

}  // namespace zelk::python
