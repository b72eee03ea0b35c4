// The Python members shared by the two runtime classes, FeatureExtractor and
// ModelInputPipeline: one table of definitions over RuntimeDriver<Core>, so
// both classes take the same arguments, raise the same errors and run the
// same event path. Only the docstrings differ.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "zelk-python/arguments.hpp"
#include "zelk-python/fast_call.hpp"
#include "zelk-python/order_book.hpp"
#include "zelk-python/owned_items.hpp"
#include "zelk-python/repr.hpp"
#include "zelk-python/runtime.hpp"
#include "zelk-python/table_replay.hpp"

namespace zelk::python {

// The docstrings that differ between the runtime classes.
struct RuntimeDocs {
    const char* output_dtype;
    const char* symbol;
    const char* feature_names;
    const char* n_features;
    const char* active_feature_count;
    const char* values;
    const char* update;
    const char* transform;
    // For the checkpoint docstrings: "FeatureExtractor", "extractor", and
    // the class whose checkpoints this one refuses.
    const char* class_name;
    const char* noun;
    const char* other_class;
};

// `out` as the driver takes it: None when not given.
inline nanobind::handle out_argument(const std::optional<FloatArray>& out) {
    return out ? nanobind::handle(*out) : nanobind::none();
}

inline std::string checkpoint_save_doc(const RuntimeDocs& docs) {
    return fmt::format(
        "Save the complete running state of this {noun} as bytes.\n"
        "\n"
        "The checkpoint holds the spec artifact, every window, book and history, the\n"
        "context values, the timestamp marks, the symbol handles, the output dtype and\n"
        "its lock. {cls}.from_checkpoint (or pickle) restores an object that\n"
        "continues exactly as this one would.\n"
        "\n"
        "Returns\n"
        "-------\n"
        "bytes\n"
        "    A versioned, little-endian checkpoint sealed with a CRC-32.\n"
        "\n"
        "Raises\n"
        "------\n"
        "ValueError\n"
        "    If the spec cannot be written as an artifact.",
        fmt::arg("noun", docs.noun), fmt::arg("cls", docs.class_name));
}

inline std::string checkpoint_restore_doc(const RuntimeDocs& docs) {
    return fmt::format(
        "Restore {article} {noun} from bytes written by to_checkpoint.\n"
        "\n"
        "Parameters\n"
        "----------\n"
        "data : bytes\n"
        "    A checkpoint of a {cls}.\n"
        "\n"
        "Returns\n"
        "-------\n"
        "{cls}\n"
        "    A new object in the saved state, with the same symbol handles and output\n"
        "    dtype.\n"
        "\n"
        "Raises\n"
        "------\n"
        "ValueError\n"
        "    If the bytes are truncated or altered, the checksum or the format version\n"
        "    does not match, the checkpoint holds a {other}, or a value breaks an\n"
        "    invariant. Nothing is built then.\n"
        "\n"
        "Examples\n"
        "--------\n"
        ">>> restored = {cls}.from_checkpoint(original.to_checkpoint())",
        fmt::arg("article", std::string_view("aeiou").find(docs.noun[0]) != std::string_view::npos
                                ? "an"
                                : "a"),
        fmt::arg("noun", docs.noun), fmt::arg("cls", docs.class_name),
        fmt::arg("other", docs.other_class));
}

inline std::optional<double> value_of(const std::optional<NotBool<double>>& argument) {
    if (!argument) return std::nullopt;
    return argument->value;
}

// "<{class_name} active=.. reserved=.. dtype=.. ids=[...] checksum=..>".
template <typename Driver>
std::string runtime_repr(const Driver& self, std::string_view class_name) {
    const RuntimeLayout& layout = self.layout();
    return describe(class_name, layout.active_count, self.width(),
                    std::span(layout.names).first(layout.active_count), layout.checksum,
                    fmt::format(" dtype={}", to_string(self.output_dtype())));
}

// Registers every runtime member on `cls` (constructors and from_json are the
// caller's), installs the vectorcall fast paths and refuses deleting
// output_dtype with TypeError.
template <typename Driver>
void define_runtime_members(nanobind::class_<Driver>& cls, const RuntimeDocs& docs) {
    namespace nb = nanobind;
    using namespace nb::literals;
    const auto column = [](const char* name) { return nb::arg(name).noconvert(); };
    const auto optional_column = [](const char* name) {
        return nb::arg(name).noconvert() = nb::none();
    };
    // One docstring per class, kept for the life of the module.
    static const std::string values_doc = snapshot_doc(docs.values, "n_features()");

    cls.def_prop_rw(
           "output_dtype",
           [](const Driver& self) { return std::string(to_string(self.output_dtype())); },
           [](Driver& self, const DtypeArgument& value) { self.set_output_dtype(value); },
           nb::for_getter(docs.output_dtype),
           nb::for_setter("Change the output dtype before the first event is processed."))
        .def("symbol", &Driver::symbol, "name"_a, docs.symbol)
        .def(
            "feature_names", [](const Driver& self) { return self.layout().names; },
            docs.feature_names)
        .def(
            "n_features", [](const Driver& self) { return self.width(); }, docs.n_features)
        .def(
            "active_feature_count", [](const Driver& self) { return self.layout().active_count; },
            docs.active_feature_count)
        .def(
            "values",
            [](const Driver& self, const std::optional<FloatArray>& out) {
                return self.values(out_argument(out));
            },
            nb::kw_only(), "out"_a = nb::none(), values_doc.c_str())
        .def(
            "update",
            [](Driver& self, const IntArgument& kind, int64_t symbol, Timestamp timestamp,
               std::optional<NotBool<double>> price, std::optional<NotBool<double>> volume,
               const std::optional<IntArgument>& side, std::optional<NotBool<double>>,
               std::optional<NotBool<double>>) {
                self.update(kind, symbol, timestamp, value_of(price), value_of(volume), side);
            },
            "kind"_a, "symbol"_a, "timestamp"_a, nb::kw_only(), "price"_a = nb::none(),
            "volume"_a = nb::none(), "side"_a = nb::none(), "bid"_a = nb::none(),
            "ask"_a = nb::none(), docs.update)
        .def(
            "transform",
            [](Driver& self, const KindColumn& kind, const HandleColumn& symbol,
               const TimestampColumn& timestamp, const std::optional<ValueColumn>& price,
               const std::optional<ValueColumn>& volume, const std::optional<SideColumn>& side,
               const std::optional<ValueColumn>& bid, const std::optional<ValueColumn>& ask,
               const std::optional<RowContextDict>& context_updates) {
                const BatchColumns columns{view_of(kind),  view_of(symbol), view_of(timestamp),
                                           view_of(price), view_of(volume), view_of(side),
                                           view_of(bid),   view_of(ask)};
                return self.transform(
                    columns, context_updates ? nb::handle(*context_updates) : nb::handle(Py_None));
            },
            column("kind"), column("symbol"), column("timestamp"), nb::kw_only(),
            optional_column("price"), optional_column("volume"), optional_column("side"),
            optional_column("bid"), optional_column("ask"), "context_updates"_a = nb::none(),
            docs.transform)
        .def(
            "update_context",
            [](Driver& self, const ContextDict& updates) { self.update_context(updates); },
            "updates"_a, "Replace context values atomically without advancing market-event state.")
        .def("update_order_book", &Driver::update_order_book, "event"_a,
             "Applies a validated snapshot/delta, preserving core synchronization semantics.")
        .def(
            "transform_order_book",
            [](Driver& self, const SequenceArgument<const OrderBookEvent*>& events,
               const std::optional<RowContextDict>& context_updates) {
                return self.transform_order_book(
                    events.items,
                    context_updates ? nb::handle(*context_updates) : nb::handle(Py_None));
            },
            "events"_a, nb::kw_only(), "context_updates"_a = nb::none(),
            "Replay a list of OrderBookEvent objects; returns one row per event. A\n"
            "state-dependent error reports row N: prior rows remain applied, later rows are\n"
            "skipped, and the rejected row keeps the core's resynchronisation effects.");

    define_table_replay(cls);

    // Static: nanobind keeps the docstring pointers; one pair per class.
    static const std::string save_doc = checkpoint_save_doc(docs);
    static const std::string restore_doc = checkpoint_restore_doc(docs);
    cls.def("to_checkpoint", &Driver::to_checkpoint, save_doc.c_str())
        .def_static("from_checkpoint", &Driver::from_checkpoint, "data"_a, restore_doc.c_str())
        // Pickling stores the checkpoint; unpickling restores it in place.
        .def("__getstate__", &Driver::to_checkpoint)
        .def("__setstate__", [](Driver& self, nb::bytes state) {
            new (&self) Driver(Driver::from_checkpoint(state));
        });

    RuntimeFastCalls<Driver>::install(cls);

    // Deleting the dtype is refused with a TypeError rather than Python's
    // default AttributeError for a property without a deleter.
    nb::object property = cls.attr("output_dtype");
    nb::object deleter =
        nb::cpp_function([](nb::handle) { throw nb::type_error("can't delete attribute"); });
    cls.attr("output_dtype") = nb::handle(reinterpret_cast<PyObject*>(&PyProperty_Type))(
        property.attr("fget"), property.attr("fset"), deleter, property.attr("__doc__"));
}

}  // namespace zelk::python
