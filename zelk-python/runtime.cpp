// The non-template parts of the runtime driver: output dtypes, names,
// context conversion and snapshot arrays.
#include "zelk-python/runtime.hpp"

#include <Python.h>
#include <sys/mman.h>

#include <new>

#include "zelk/features/feature_id.hpp"

namespace zelk::python {

// Every value other than Float32 reads as "float64"; both results view string literals, so their
// data() is null-terminated, which snapshot_array relies on.
std::string_view to_string(OutputDtype dtype) {
    return dtype == OutputDtype::Float32 ? "float32" : "float64";
}

// A str is compared by its text; any other object only by identity with the NumPy scalar types, so
// a numpy.dtype or a scalar instance is refused.
OutputDtype parse_output_dtype(nb::handle value) {
    if (nb::isinstance<nb::str>(value)) {
        const std::string_view text = nb::borrow<nb::str>(value).c_str();
        if (text == "float32") return OutputDtype::Float32;
        if (text == "float64") return OutputDtype::Float64;
    } else {
        nb::module_ numpy = nb::module_::import_("numpy");
        if (value.is(numpy.attr("float32"))) return OutputDtype::Float32;
        if (value.is(numpy.attr("float64"))) return OutputDtype::Float64;
    }
    raise_value_error(
        "output_dtype must be \"float32\", \"float64\", numpy.float32, or numpy.float64");
}

// Each reserved cell keeps its index in its name: three IDs and capacity 5 give the IDs, then the
// prefix with 3 and with 4; a capacity at or below ids.size() adds nothing.
std::vector<std::string> complete_names(std::span<const std::string> ids, size_t capacity) {
    std::vector<std::string> names(ids.begin(), ids.end());
    names.reserve(capacity);
    for (size_t i = names.size(); i < capacity; ++i) {
        names.push_back(fmt::format("{}{}", RESERVED_FEATURE_ID_PREFIX, i));
    }
    return names;
}

ContextBatch ContextBatch::from_dict(nb::handle dict, std::string_view argument) {
    if (!nb::isinstance<nb::dict>(dict)) {
        throw nb::type_error(
            fmt::format("{}: expected a dict of feature ID to float or None, got {}", argument,
                        nb::inst_name(dict).c_str())
                .c_str());
    }
    ContextBatch batch;
    // A value's __float__ may change the dict or drop its keys: the items are
    // owned first, so every key read stays alive and the batch is the dict
    // as it was passed.
    const auto items = snapshot_dict(dict);
    batch.names_.reserve(items.size());
    batch.updates_.reserve(items.size());
    for (const auto& [key, value] : items) {
        if (!nb::isinstance<nb::str>(key)) {
            throw nb::type_error(fmt::format("{}: feature IDs must be str, got {}", argument,
                                             nb::inst_name(key).c_str())
                                     .c_str());
        }
        Py_ssize_t size = 0;
        // The explicit size keeps embedded NUL characters; a null result means the str could not
        // be encoded, and its pending Python error is rethrown.
        const char* utf8 = PyUnicode_AsUTF8AndSize(key.ptr(), &size);
        if (utf8 == nullptr) throw nb::python_error();
        std::optional<double> number;
        if (!value.is_none()) {
            // Any real number converts (float, int, NumPy scalars); other
            // objects are a type error.
            const double converted = PyFloat_AsDouble(value.ptr());
            // -1.0 is also a valid float, so only a pending error marks a failed conversion; it is
            // cleared before the TypeError replaces it.
            if (converted == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                throw nb::type_error(
                    fmt::format("{}: the value of {} must be a float or None, got {}", argument,
                                nb::repr(key).c_str(), nb::inst_name(value).c_str())
                        .c_str());
            }
            number = converted;
        }
        // Each name is boxed so that growing names_ moves only the pointers; the ContextUpdate
        // pushed next refers to the string itself, whose address must not change.
        batch.names_.push_back(std::make_unique<std::string>(utf8, static_cast<size_t>(size)));
        batch.updates_.push_back(ContextUpdate{*batch.names_.back(), number});
    }
    return batch;
}

size_t context_row_index(nb::handle key, size_t rows) {
    // bool is a subclass of int in Python, so True and False are refused explicitly.
    if (!PyLong_Check(key.ptr()) || PyBool_Check(key.ptr())) {
        raise_value_error("context row index must be an integer");
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw nb::python_error();
    // overflow is -1 or 1 when the int does not fit a long long: negative overflow is reported
    // like any negative index, positive overflow is always past rows; with rows 10, key 10 fails
    // the >= test.
    if (overflow < 0 || (overflow == 0 && value < 0)) {
        raise_value_error("context row index must be nonnegative");
    }
    if (overflow > 0 || static_cast<unsigned long long>(value) >= rows) {
        raise_value_error(
            fmt::format("context row {} is outside this replay", nb::str(key).c_str()));
    }
    return static_cast<size_t>(value);
}

namespace {

// 2 MiB, the alignment of large blocks and half the size threshold below.
constexpr size_t HUGE_PAGE = size_t{2} << 20;

// Each release matches its allocation: memory from the aligned operator new[] must be freed by the
// aligned operator delete[] with the same alignment.
void release_plain(void* data) noexcept {
    ::operator delete[](data);
}
void release_huge(void* data) noexcept {
    ::operator delete[](data, std::align_val_t{HUGE_PAGE});
}

}  // namespace

BlockStorage allocate_block(size_t bytes) {
    // Blocks under 4 MiB take a plain allocation; the size is raised to one byte, so a zero-row
    // block still has a non-null pointer.
    if (bytes < 2 * HUGE_PAGE)
        return BlockStorage{::operator new[](std::max<size_t>(bytes, 1)), &release_plain};
    // madvise covers whole huge pages only: a 5 MiB block advises its first 4 MiB.
    void* data = ::operator new[](bytes, std::align_val_t{HUGE_PAGE});
    // Advice only: without huge pages the block works the same, just slower.
    madvise(data, bytes / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
    return BlockStorage{data, &release_huge};
}

FloatArray snapshot_array(std::span<const double> values, OutputDtype dtype, nb::handle out) {
    if (!out.is_none()) {
        const char* name = to_string(dtype).data();  // a string literal's
        if (dtype == OutputDtype::Float32) {
            copy_snapshot(values, writable_vector<float>(out.ptr(), values.size(), name));
        } else {
            copy_snapshot(values, writable_vector<double>(out.ptr(), values.size(), name));
        }
        // The caller's own array is returned as a new reference, not a copy.
        return nb::borrow<FloatArray>(out);
    }
    // The null pointer argument only selects T; steal passes the array's single reference into the
    // result without another increment.
    const auto make = [&]<typename T>(T* data) {
        nb::object array = new_vector(values.size(), data);
        copy_snapshot(values, data);
        return nb::steal<FloatArray>(array.release());
    };
    if (dtype == OutputDtype::Float32) return make(static_cast<float*>(nullptr));
    return make(static_cast<double*>(nullptr));
}

// length is inserted as given into the shape "(length,)".
std::string snapshot_doc(std::string_view summary, std::string_view length) {
    return fmt::format(
        "{}\n"
        "\n"
        "Parameters\n"
        "----------\n"
        "out : numpy.ndarray, optional\n"
        "    Keyword-only. An array to write the snapshot into instead of allocating a\n"
        "    new one, which is then returned: of dtype output_dtype, of shape\n"
        "    ({},), contiguous and writable.\n"
        "\n"
        "Returns\n"
        "-------\n"
        "numpy.ndarray\n"
        "    The snapshot in output_dtype: `out` when given, else a new array.\n"
        "\n"
        "Raises\n"
        "------\n"
        "TypeError\n"
        "    If `out` is not a NumPy array or its dtype is not output_dtype (nothing is\n"
        "    converted).\n"
        "ValueError\n"
        "    If `out` has another shape, is strided, misaligned or read-only. A refused\n"
        "    `out` is left unchanged.",
        summary, length);
}

}  // namespace zelk::python
