// Sequence and dict arguments read through snapshots that own their items.
//
// Converting an item can run Python code: an item's __index__ or __float__,
// a row's __getitem__. That code may mutate or empty the container the item
// came from, which frees the container's item array and, with it, every item
// no one else holds. Reading a list's items through borrowed pointers while
// converting them is therefore a use-after-free. Every sequence and dict
// argument is first copied into a container that owns a reference to each
// item (a tuple, or a vector of owned references), and only that copy is
// read. Running Python code to take the copy is fine: the copy owns what it
// returns.
//
// Every function runs under the interpreter lock.
#pragma once

#include <Python.h>

#include <type_traits>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

namespace zelk::python {

namespace nb = nanobind;

// A tuple owning the items of `object`: the object itself when it is an
// exact tuple, else a new tuple of its items. Null, with no Python error
// set, when `object` is not a sequence (a str or bytes counts as none) or
// reading it raised.
nb::object snapshot_sequence(nb::handle object) noexcept;

// The (key, value) pairs of `dict`, in iteration order, each owned.
// REQUIRES: `dict` is a dict (or a subclass of one).
std::vector<std::pair<nb::object, nb::object>> snapshot_dict(nb::handle dict);

// A sequence argument: its items converted as T, one by one, from an owned
// snapshot. The snapshot stays alive with the argument, so anything a T
// refers to inside an item (a pointer to a bound object) stays valid for the
// whole call even when Python code changes the original sequence. Bound as
// `Sequence[T]`; anything else, and a bool item where T is a number, is the
// binding's TypeError.
template <typename T>
struct SequenceArgument {
    nb::object snapshot;
    std::vector<T> items;

    size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    const T& operator[](size_t i) const { return items[i]; }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }
};

}  // namespace zelk::python

namespace nanobind::detail {

template <typename T>
struct type_caster<zelk::python::SequenceArgument<T>> {
    using Caster = make_caster<T>;
    NB_TYPE_CASTER(zelk::python::SequenceArgument<T>,
                   io_name("collections.abc.Sequence", "list") + const_name("[") + Caster::Name +
                       const_name("]"))

    bool from_python(handle src, uint32_t flags, cleanup_list* cleanup) noexcept {
        value.items.clear();
        value.snapshot = zelk::python::snapshot_sequence(src);
        if (!value.snapshot.is_valid()) return false;
        const Py_ssize_t size = PyTuple_GET_SIZE(value.snapshot.ptr());
        value.items.reserve(static_cast<size_t>(size));
        flags = flags_for_local_caster<T>(flags);
        for (Py_ssize_t i = 0; i < size; ++i) {
            PyObject* item = PyTuple_GET_ITEM(value.snapshot.ptr(), i);
            // The binding would take a bool as the number 0 or 1.
            if constexpr (std::is_arithmetic_v<T>) {
                if (PyBool_Check(item)) return false;
            }
            Caster caster;
            if (!caster.from_python(item, flags, cleanup) ||
                !caster.template can_cast<T>()) {
                return false;
            }
            value.items.push_back(caster.operator cast_t<T>());
        }
        return true;
    }
};

}  // namespace nanobind::detail
