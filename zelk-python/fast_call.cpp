/*
 * Installs fast call paths and reports their errors. install() first interns the keyword names
 * that read_keywords compares by pointer. It then swaps one nanobind method object's vectorcall
 * slot for a fast function and returns the old one, which the fast path keeps as the dispatcher
 * for every call it does not parse. set_error_from_exception() turns a caught C++ exception into
 * the pending Python error that a null return reports.
 */
#include "zelk-python/fast_call.hpp"

namespace zelk::python::fast_call {

// Made by the first install(), at module initialisation, and kept for the
// life of the process. A plain array rather than a function-local static, so
// that a call reads it without an initialisation guard.
std::array<PyObject*, KEYWORD_COUNT> keyword_names{};

namespace {

// Names already interned are skipped, so only the first install does work here. A failure part way
// leaves the earlier names set, and a later call resumes at the first null one.
void intern_keyword_names() {
    static constexpr std::array<const char*, KEYWORD_COUNT> TEXT = {
        "price", "volume", "side", "bid", "ask", "context_updates", "out"};
    for (size_t i = 0; i < TEXT.size(); ++i) {
        if (keyword_names[i] != nullptr) continue;
        keyword_names[i] = PyUnicode_InternFromString(TEXT[i]);
        if (keyword_names[i] == nullptr) throw nb::python_error();
    }
}

}  // namespace

vectorcallfunc install(nb::handle cls, const char* name, vectorcallfunc fast) {
    intern_keyword_names();  // up front, so a call never fails making them
    PyObject* method =
        PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name);
    if (method == nullptr) throw std::logic_error("fast call: method not defined");
    PyTypeObject* type = Py_TYPE(method);
    // The offset says where, inside each instance of that type, its vectorcall function pointer
    // lives; with no flag or a non-positive offset there is nothing to replace.
    if (!PyType_HasFeature(type, Py_TPFLAGS_HAVE_VECTORCALL) || type->tp_vectorcall_offset <= 0) {
        throw std::logic_error("fast call: method without a vectorcall entry");
    }
    auto* entry = reinterpret_cast<vectorcallfunc*>(reinterpret_cast<char*>(method) +
                                                    type->tp_vectorcall_offset);
    const vectorcallfunc replaced = *entry;
    *entry = fast;
    return replaced;
}

void set_error_from_exception() noexcept {
    try {
        throw;
    } catch (nb::python_error& error) {
        error.restore();
    } catch (const nb::builtin_exception& error) {
        PyObject* type = PyExc_RuntimeError;
        // Only four nanobind exception kinds get their own Python type; any other builtin kind
        // falls back to RuntimeError.
        switch (error.type()) {
            case nb::exception_type::value_error:
                type = PyExc_ValueError;
                break;
            case nb::exception_type::type_error:
                type = PyExc_TypeError;
                break;
            case nb::exception_type::index_error:
                type = PyExc_IndexError;
                break;
            case nb::exception_type::key_error:
                type = PyExc_KeyError;
                break;
            default:
                break;
        }
        PyErr_SetString(type, error.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

}  // namespace zelk::python::fast_call
