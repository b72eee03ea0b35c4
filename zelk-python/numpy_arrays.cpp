/*
 * Wraps the NumPy C API for the bindings. import_numpy loads the API table, and the module calls
 * it before anything else here is used. new_vector allocates a fresh 1-D array and hands back its
 * data pointer for the caller to fill. wrap_matrix exposes an existing buffer as a 2-D array
 * without copying, and a capsule keeps that buffer alive. exact_column and writable_vector check
 * incoming arrays: the first returns null on any mismatch, and the second raises an error that
 * names the first thing wrong.
 */
#include "zelk-python/numpy_arrays.hpp"

#define NPY_NO_DEPRECATED_API NPY_1_23_API_VERSION
// This translation unit defines the shared API table under this symbol, because NO_IMPORT_ARRAY is
// not set before the include.
#define PY_ARRAY_UNIQUE_SYMBOL zelk_numpy_api
#include <numpy/arrayobject.h>

#include <fmt/format.h>

namespace zelk::python {

namespace {

// Maps an element type to its NumPy type number; only the five listed types are instantiated
// below.
template <typename T>
constexpr int type_number() {
    if constexpr (std::is_same_v<T, uint8_t>) return NPY_UINT8;
    if constexpr (std::is_same_v<T, int32_t>) return NPY_INT32;
    if constexpr (std::is_same_v<T, int64_t>) return NPY_INT64;
    if constexpr (std::is_same_v<T, float>) return NPY_FLOAT32;
    if constexpr (std::is_same_v<T, double>) return NPY_FLOAT64;
}

}  // namespace

void import_numpy() {
    if (_import_array() < 0) throw nb::python_error();
}

template <typename T>
nb::object new_vector(size_t size, T*& data) {
    // NumPy takes its dimensions as npy_intp, so the size_t length is cast.
    npy_intp dims[1] = {static_cast<npy_intp>(size)};
    // PyArray_SimpleNew leaves the contents uninitialised, so the caller must write every element
    // through data.
    PyObject* array = PyArray_SimpleNew(1, dims, type_number<T>());
    if (array == nullptr) throw nb::python_error();
    data = static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array)));
    // steal adopts the new reference without adding one, so the array is released exactly once.
    return nb::steal(array);
}

template <typename T>
nb::object wrap_matrix(T* data, size_t rows, size_t width, nb::capsule owner) {
    npy_intp dims[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(width)};
    // A null strides argument means C order is derived from the dims: rows 3 and width 4 give
    // shape (3, 4) with 4 elements per row. No copy is made, and NPY_ARRAY_CARRAY marks the buffer
    // contiguous, aligned and writeable.
    PyObject* array = PyArray_New(&PyArray_Type, 2, dims, type_number<T>(), nullptr, data, 0,
                                  NPY_ARRAY_CARRAY, nullptr);
    if (array == nullptr) throw nb::python_error();
    // Steals the reference to the owner, even on failure.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner.release().ptr()) < 0) {
        // The base was never set, so only the array is dropped; the owner was already consumed.
        Py_DECREF(array);
        throw nb::python_error();
    }
    return nb::steal(array);
}

bool is_numpy_array(PyObject* object) { return PyArray_Check(object); }

template <typename T>
const T* exact_column(PyObject* object, size_t& size) {
    // Only plain ndarrays are accepted, not subclasses.
    if (!PyArray_CheckExact(object)) return nullptr;
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    constexpr int REQUIRED = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED;
    if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != type_number<T>() ||
        !PyArray_ISNOTSWAPPED(array) || (PyArray_FLAGS(array) & REQUIRED) != REQUIRED) {
        // Any mismatch returns null without touching size, so the caller can fall back to a slower
        // general path.
        return nullptr;
    }
    size = static_cast<size_t>(PyArray_DIM(array, 0));
    return static_cast<const T*>(PyArray_DATA(array));
}

template <typename T>
T* writable_vector(PyObject* out, size_t size, const char* dtype_name) {
    // The common case in one test; the checks below, in their documented
    // order, only run to name what is wrong.
    constexpr int REQUIRED = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE;
    // Subclasses skip the fast path but can still pass the checks below.
    if (PyArray_CheckExact(out)) {
        auto* array = reinterpret_cast<PyArrayObject*>(out);
        if (PyArray_TYPE(array) == type_number<T>() && PyArray_ISNOTSWAPPED(array) &&
            PyArray_NDIM(array) == 1 && static_cast<size_t>(PyArray_DIM(array, 0)) == size &&
            (PyArray_FLAGS(array) & REQUIRED) == REQUIRED) {
            return static_cast<T*>(PyArray_DATA(array));
        }
    }
    if (!PyArray_Check(out)) {
        throw nb::type_error(fmt::format("out must be a NumPy array of dtype {}, got {}",
                                         dtype_name, nb::inst_name(out).c_str())
                                 .c_str());
    }
    auto* array = reinterpret_cast<PyArrayObject*>(out);
    // A non-native byte order is reported as a dtype error, since NumPy prints the descriptor with
    // its byte order.
    if (PyArray_TYPE(array) != type_number<T>() || !PyArray_ISNOTSWAPPED(array)) {
        const nb::str given =
            nb::str(nb::handle(reinterpret_cast<PyObject*>(PyArray_DESCR(array))));
        throw nb::type_error(fmt::format("out must have dtype {} (the output_dtype), got {}",
                                         dtype_name, given.c_str())
                                 .c_str());
    }
    if (PyArray_NDIM(array) != 1 || static_cast<size_t>(PyArray_DIM(array, 0)) != size) {
        const nb::object shape = nb::handle(out).attr("shape");
        const nb::str given = nb::str(shape);
        // With size 5 and an out of shape (5, 1), this reads "out must have shape (5,), got (5,
        // 1)".
        throw nb::value_error(
            fmt::format("out must have shape ({},), got {}", size, given.c_str()).c_str());
    }
    if (!PyArray_IS_C_CONTIGUOUS(array)) throw nb::value_error("out must be contiguous");
    if (!PyArray_ISALIGNED(array)) throw nb::value_error("out must be aligned");
    if (!PyArray_ISWRITEABLE(array)) throw nb::value_error("out must be writable");
    return static_cast<T*>(PyArray_DATA(array));
}

// Only these instantiations are linked, so other element types fail at link time.
template nb::object new_vector<float>(size_t, float*&);
template nb::object new_vector<double>(size_t, double*&);
template nb::object new_vector<int32_t>(size_t, int32_t*&);
template nb::object new_vector<int64_t>(size_t, int64_t*&);
template nb::object wrap_matrix<float>(float*, size_t, size_t, nb::capsule);
template nb::object wrap_matrix<double>(double*, size_t, size_t, nb::capsule);
template const uint8_t* exact_column<uint8_t>(PyObject*, size_t&);
template const int64_t* exact_column<int64_t>(PyObject*, size_t&);
template const double* exact_column<double>(PyObject*, size_t&);
template float* writable_vector<float>(PyObject*, size_t, const char*);
template double* writable_vector<double>(PyObject*, size_t, const char*);

}  // namespace zelk::python
