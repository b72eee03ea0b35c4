// The Python members shared by the two runtime classes, FeatureExtractor and
// ModelInputPipeline: one table of definitions over RuntimeDriver<Core>, so
// both classes take the same arguments, raise the same errors and run the
// same event path. Only the docstrings differ: the templates of
// docstrings/runtime.hpp, formatted with each class's text.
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
#include "zelk-python/docstrings/runtime.hpp"
#include "zelk-python/fast_call.hpp"
#include "zelk-python/order_book.hpp"
#include "zelk-python/owned_items.hpp"
#include "zelk-python/repr.hpp"
#include "zelk-python/runtime.hpp"
#include "zelk-python/table_replay.hpp"

namespace zelk::python {

// `out` as the driver takes it: None when not given.
inline nanobind::handle out_argument(const std::optional<FloatArray>& out) {
    // An empty optional becomes Python None, so the driver receives the same value whether `out`
    // was omitted or given as None; a present array is passed as a non-owning handle to the
    // caller's object.
    return out ? nanobind::handle(*out) : nanobind::none();
}

// Unwraps NotBool so the driver gets a plain optional double; a missing argument stays nullopt and
// is not replaced by any default number.
inline std::optional<double> value_of(const std::optional<NotBool<double>>& argument) {
    if (!argument) return std::nullopt;
    return argument->value;
}

// "<{class_name} active=.. reserved=.. dtype=.. ids=[...] checksum=..>".
template <typename Driver>
std::string runtime_repr(const Driver& self, std::string_view class_name) {
    // std::span::first limits the ids to the active names: with five names and active_count 3,
    // only the first three are listed. first() requires active_count to be no larger than
    // names.size().
    const RuntimeLayout& layout = self.layout();
    return describe(class_name, layout.active_count, self.width(),
                    std::span(layout.names).first(layout.active_count), layout.checksum,
                    fmt::format(" dtype={}", to_string(self.output_dtype())));
}

// Registers every runtime member on `cls` (constructors and from_json are the
// caller's), installs the vectorcall fast paths and refuses deleting
// output_dtype with TypeError.
template <typename Driver>
void define_runtime_members(nanobind::class_<Driver>& cls, const doc::runtime::RuntimeText& text,
                            const char* output_dtype_doc) {
    namespace nb = nanobind;
    using namespace nb::literals;
    // noconvert turns off nanobind's implicit-conversion pass for these arguments, so an argument
    // binds only if the column caster accepts it as given.
    const auto column = [](const char* name) { return nb::arg(name).noconvert(); };
    // Same as `column`, but defaulting to None, so an omitted optional column arrives as an empty
    // std::optional.
    const auto optional_column = [](const char* name) {
        return nb::arg(name).noconvert() = nb::none();
    };
    // One set of docstrings per class, kept for the life of the module
    // (nanobind keeps the pointers).
    static const doc::runtime::RuntimeDocs docs = doc::runtime::runtime_docs(text);
    // Static locals are initialised once per template instantiation, on the first call for that
    // Driver; a second call for the same Driver reuses the first call's text. The strings must
    // outlive the c_str() pointers given to nanobind, so they cannot be ordinary locals.
    static const std::string values_doc =
        snapshot_doc(text.values, "n_features()") + docs.values_examples;

    // The getter returns the dtype's name as a new std::string; the setter takes a DtypeArgument
    // and leaves both the value check and any rule on when a change is allowed to
    // set_output_dtype.
    cls.def_prop_rw(
           "output_dtype",
           [](const Driver& self) { return std::string(to_string(self.output_dtype())); },
           [](Driver& self, const DtypeArgument& value) { self.set_output_dtype(value); },
           nb::for_getter(output_dtype_doc),
           nb::for_setter("Change the output dtype before the first event is processed."))
        .def("symbol", &Driver::symbol, "name"_a, docs.symbol.c_str())
        .def(
            "feature_names", [](const Driver& self) { return self.layout().names; },
            docs.feature_names.c_str())
        .def(
            "n_features", [](const Driver& self) { return self.width(); }, docs.n_features.c_str())
        .def(
            "active_feature_count", [](const Driver& self) { return self.layout().active_count; },
            docs.active_feature_count.c_str())
        .def(
            "values",
            [](const Driver& self, const std::optional<FloatArray>& out) {
                // out_argument maps an omitted `out` to None, so values() always takes one handle.
                return self.values(out_argument(out));
            },
            nb::kw_only(), "out"_a = nb::none(), values_doc.c_str())
        .def(
            "update",
            [](Driver& self, const IntArgument& kind, int64_t symbol, Timestamp timestamp,
               std::optional<NotBool<double>> price, std::optional<NotBool<double>> volume,
               const std::optional<IntArgument>& side, std::optional<NotBool<double>>,
               std::optional<NotBool<double>>) {
                // price and volume go through value_of, so None arrives as nullopt; side is
                // forwarded as the optional IntArgument without unwrapping.
                self.update(kind, symbol, timestamp, value_of(price), value_of(volume), side);
            },
            "kind"_a, "symbol"_a, "timestamp"_a, nb::kw_only(), "price"_a = nb::none(),
            "volume"_a = nb::none(), "side"_a = nb::none(), "bid"_a = nb::none(),
            "ask"_a = nb::none(), docs.update.c_str())
        .def(
            "transform",
            [](Driver& self, const KindColumn& kind, const HandleColumn& symbol,
               const TimestampColumn& timestamp, const std::optional<ValueColumn>& price,
               const std::optional<ValueColumn>& volume, const std::optional<SideColumn>& side,
               const std::optional<ValueColumn>& bid, const std::optional<ValueColumn>& ask,
               const std::optional<RowContextDict>& context_updates) {
                // Every column, given or not, becomes a view through view_of and is stored in the
                // fixed order kind, symbol, timestamp, price, volume, side, bid, ask that
                // BatchColumns is built from.
                const BatchColumns columns{view_of(kind),  view_of(symbol), view_of(timestamp),
                                           view_of(price), view_of(volume), view_of(side),
                                           view_of(bid),   view_of(ask)};
                // An omitted context_updates is passed as Py_None, so transform always receives a
                // handle and decides itself what None means.
                return self.transform(
                    columns, context_updates ? nb::handle(*context_updates) : nb::handle(Py_None));
            },
            column("kind"), column("symbol"), column("timestamp"), nb::kw_only(),
            optional_column("price"), optional_column("volume"), optional_column("side"),
            optional_column("bid"), optional_column("ask"), "context_updates"_a = nb::none(),
            docs.transform.c_str())
        .def(
            "update_context",
            [](Driver& self, const ContextDict& updates) { self.update_context(updates); },
            "updates"_a, docs.update_context.c_str())
        .def("update_order_book", &Driver::update_order_book, "event"_a,
             docs.update_order_book.c_str())
        .def(
            "transform_order_book",
            [](Driver& self, const SequenceArgument<const OrderBookEvent*>& events,
               const std::optional<RowContextDict>& context_updates) {
                // events.items is the converted sequence of OrderBookEvent pointers; as in
                // transform, a missing context_updates is passed as None.
                return self.transform_order_book(
                    events.items,
                    context_updates ? nb::handle(*context_updates) : nb::handle(Py_None));
            },
            "events"_a, nb::kw_only(), "context_updates"_a = nb::none(),
            docs.transform_order_book.c_str());

    // The replay members and their docstrings come from this same per-class table, so both classes
    // get them with identical arguments.
    define_table_replay(cls, docs.replay.c_str(), docs.replay_parquet.c_str());

    // These two functions back both the public checkpoint API and the pickle hooks below, so a
    // pickle's state is exactly a checkpoint.
    cls.def("to_checkpoint", &Driver::to_checkpoint, docs.to_checkpoint.c_str())
        .def_static("from_checkpoint", &Driver::from_checkpoint, "data"_a,
                    docs.from_checkpoint.c_str())
        // Pickling stores the checkpoint; unpickling restores it in place.
        .def("__getstate__", &Driver::to_checkpoint)
        .def("__setstate__", [](Driver& self, nb::bytes state) {
            // nanobind hands __setstate__ uninitialised storage, so the driver is built in place
            // with placement new from the checkpoint; if from_checkpoint throws, nothing is
            // constructed.
            new (&self) Driver(Driver::from_checkpoint(state));
        });

    // Installs the vectorcall fast paths from fast_call.hpp over the members defined above.
    RuntimeFastCalls<Driver>::install(cls);

    // Deleting the dtype is refused with a TypeError rather than Python's
    // default AttributeError for a property without a deleter.
    nb::object property = cls.attr("output_dtype");
    // The deleter ignores the instance handle and always raises TypeError.
    nb::object deleter =
        nb::cpp_function([](nb::handle) { throw nb::type_error("can't delete attribute"); });
    // Calls the builtin property type as property(fget, fset, fdel, doc) to build a replacement
    // that keeps the existing getter, setter and docstring and adds the deleter, then stores it
    // over the old attribute.
    cls.attr("output_dtype") = nb::handle(reinterpret_cast<PyObject*>(&PyProperty_Type))(
        property.attr("fget"), property.attr("fset"), deleter, property.attr("__doc__"));
}

}  // namespace zelk::python
