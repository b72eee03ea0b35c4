// RuntimeDriver<Core>: the engine behind the Python runtime classes.
//
// It turns Python scalars and NumPy columns into core events, keeps the
// object-local table of symbol handles, and runs single events (live
// stepping) and whole batches (replay) through the same core call, so both
// modes agree exactly. `Core` adapts one core runtime (the feature extractor,
// or a pipeline wrapping one) to the small interface of `DriverCore` below.
//
// Validation happens before anything is dispatched: a batch is built into a
// list of events and every context batch is checked before the first row
// runs. The only partial application is a core refusal in the middle of a
// replay: earlier rows stay applied and the error names the failing row.
//
// The replay loop makes no Python calls between rows; the output block is
// allocated once and handed to NumPy without a copy.
//
// Not thread-safe; every call runs under the interpreter lock.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>

#include "zelk-python/arguments.hpp"
#include "zelk-python/numpy_arrays.hpp"
#include "zelk-python/order_book.hpp"
#include "zelk-python/owned_items.hpp"
#include "zelk/checkpoint/checkpoint.hpp"
#include "zelk/event.hpp"
#include "zelk/features/feature_extractor.hpp"
#include "zelk/symbols.hpp"

namespace zelk::python {

namespace nb = nanobind;

// What the driver needs from a core runtime. `handle_event` and
// `update_context` include whatever refresh the runtime does after an
// accepted event or a non-empty context batch.
template <typename Core>
concept DriverCore = requires(Core core, const Core& view, Event event,
                              std::span<const ContextUpdate> updates) {
    { core.handle_event(std::move(event)) } -> std::same_as<Status>;
    { core.update_context(updates) } -> std::same_as<Status>;
    { view.validate_context(updates) } -> std::same_as<Status>;
    // The values snapshot: every output cell, reserved ones included.
    { view.output() } -> std::same_as<std::span<const double>>;
    // The raw extractor vector (the same as output() for the extractor).
    { view.raw_output() } -> std::same_as<std::span<const double>>;
    { view.extractor() } -> std::same_as<const FeatureExtractor&>;
};

namespace detail {
constexpr bool any_object(PyObject*) {
    return true;
}
}  // namespace detail

// A NumPy array of float32 or float64 handed back to Python. The type only
// names the result in signatures and stubs.
class FloatArray : public nb::object {
    NB_OBJECT_DEFAULT(FloatArray, nb::object, "numpy.typing.NDArray[numpy.floating]",
                      detail::any_object)
};

// An output_dtype argument: a string or a NumPy scalar type, checked by
// parse_output_dtype.
class DtypeArgument : public nb::object {
    NB_OBJECT_DEFAULT(DtypeArgument, nb::object, "str | type[numpy.floating]", detail::any_object)
};

// The argument of update_context, and one value of context_updates.
using ContextDict = nb::typed<nb::dict, nb::str, std::optional<double>>;
// The context_updates argument of the batch methods: row index -> batch.
using RowContextDict = nb::typed<nb::dict, int, ContextDict>;

enum class OutputDtype : uint8_t { Float32, Float64 };

// "float32" / "float64".
std::string_view to_string(OutputDtype dtype);
// Accepts the strings "float32" and "float64" and the objects numpy.float32
// and numpy.float64; anything else raises ValueError.
OutputDtype parse_output_dtype(nb::handle value);

// `ids` followed by "__reserved_{i}" for every cell index i from ids.size()
// up to `capacity`.
std::vector<std::string> complete_names(std::span<const std::string> ids, size_t capacity);

// The artifact of `spec` (its to_json()), written on first use and kept in
// `cache`. Raises ValueError when the spec has no artifact form.
template <typename Spec>
std::string_view spec_json(const Spec& spec, std::optional<std::string>& cache) {
    if (!cache) {
        auto json = to_json(spec);
        if (!json) {
            raise_value_error(
                to_string(CheckpointError{CheckpointFault::SpecNotWritable, json.error().message}));
        }
        cache = std::move(*json);
    }
    return *cache;
}

// Names and labels of one runtime class.
struct RuntimeLayout {
    std::vector<std::string> names;      // complete output names
    std::vector<std::string> raw_names;  // complete raw extractor names
    size_t active_count = 0;
    std::string_view class_name;  // "FeatureExtractor", used in messages
    std::string_view label;       // "extractor", used in messages
    std::optional<std::string> checksum;  // the spec's, shown by repr
};

// What a core's restore() returns: the core and the driver settings.
template <typename Core>
struct RestoredCore {
    Core core;
    RuntimeLayout layout;
    HostState host;
};

// A restored core from the core library's restore result: `Core` is built
// from the runtime, the spec and its artifact, and lays out its names with
// Core::layout_of.
template <typename Core, typename Restored>
std::expected<RestoredCore<Core>, CheckpointError> restore_core(
    std::expected<Restored, CheckpointError>&& restored) {
    if (!restored) return std::unexpected(std::move(restored.error()));
    RuntimeLayout layout = Core::layout_of(restored->spec, restored->runtime);
    return RestoredCore<Core>{Core(std::move(restored->runtime), std::move(restored->spec),
                                   std::move(restored->spec_json)),
                              std::move(layout), std::move(restored->host)};
}

// Batch columns: one-dimensional NumPy arrays of exactly this dtype. Bound
// with noconvert, so another dtype is a TypeError instead of a silent cast;
// any other object exporting a buffer (bytes, memoryview) is a TypeError as
// well. Contiguity is checked by require_contiguous rather than in the type,
// so a strided column is refused with its own message, in the documented
// order.
template <typename T>
struct Column {
    nb::ndarray<const T, nb::ndim<1>, nb::device::cpu> array;
};
using KindColumn = Column<uint8_t>;
using HandleColumn = Column<int64_t>;
using TimestampColumn = Column<int64_t>;
using ValueColumn = Column<double>;
using SideColumn = Column<uint8_t>;

// One batch column as the driver reads it: its elements, its length, and
// whether they are contiguous (a strided column is refused by the driver,
// in the documented order of checks).
template <typename T>
struct ColumnView {
    const T* data = nullptr;
    size_t size = 0;
    bool contiguous = true;
};

// The view of a column converted by the binding layer.
template <typename T>
ColumnView<T> view_of(const Column<T>& column) {
    const auto& array = column.array;
    return ColumnView<T>{array.data(), array.shape(0), array.shape(0) <= 1 || array.stride(0) == 1};
}
template <typename T>
std::optional<ColumnView<T>> view_of(const std::optional<Column<T>>& column) {
    if (!column) return std::nullopt;
    return view_of(*column);
}

// The columns of one transform call; an optional column is nullopt when
// not given.
struct BatchColumns {
    ColumnView<uint8_t> kind;
    ColumnView<int64_t> symbol;
    ColumnView<int64_t> timestamp;
    std::optional<ColumnView<double>> price;
    std::optional<ColumnView<double>> volume;
    std::optional<ColumnView<uint8_t>> side;
    std::optional<ColumnView<double>> bid;
    std::optional<ColumnView<double>> ask;
};

// Raises TypeError "The given array is not contiguous" for a strided column.
template <typename T>
void require_contiguous(const ColumnView<T>& column) {
    if (!column.contiguous) throw nb::type_error("The given array is not contiguous");
}

// One owned context batch: the names the updates point into live here.
class ContextBatch {
  public:
    // Converts a dict of feature ID to float or None, in iteration order.
    // A non-str key or a value that is neither a number nor None raises
    // TypeError naming `argument`.
    static ContextBatch from_dict(nb::handle dict, std::string_view argument);

    ContextBatch() = default;
    ContextBatch(ContextBatch&&) noexcept = default;
    ContextBatch& operator=(ContextBatch&&) noexcept = default;

    std::span<const ContextUpdate> updates() const { return updates_; }
    bool empty() const { return updates_.empty(); }

  private:
    std::vector<std::unique_ptr<std::string>> names_;  // stable addresses
    std::vector<ContextUpdate> updates_;
};

// The context batch applied before one replay row.
struct RowContext {
    size_t row = 0;
    ContextBatch batch;
};

// Converts and checks the `context_updates` argument of a replay of `rows`
// rows (keys, ranges and every batch with `validate`), and returns the
// batches sorted by row. Raises before anything is applied.
template <typename Validate>
std::vector<RowContext> prepare_context_rows(nb::handle context_updates, size_t rows,
                                             Validate&& validate);

// Raw storage for output blocks. Blocks of many rows are aligned to 2 MiB and
// marked for transparent huge pages: the replay writes every byte of a fresh
// block once, and with 4 KiB pages the page faults alone cost about as much
// as copying the rows in. `release` frees `data` and never throws.
struct BlockStorage {
    void* data = nullptr;
    void (*release)(void*) noexcept = nullptr;
};
// At least one byte is allocated, so `data` is never null. Throws
// std::bad_alloc when the block cannot be allocated.
BlockStorage allocate_block(size_t bytes);

// One output block of rows x width cells owned by NumPy once returned.
template <typename T>
class OutputBlock {
  public:
    OutputBlock(size_t rows, size_t width)
        : rows_(rows), width_(width), storage_(allocate_block(rows * width * sizeof(T))) {}
    OutputBlock(const OutputBlock&) = delete;
    OutputBlock& operator=(const OutputBlock&) = delete;
    ~OutputBlock() {
        if (storage_.data != nullptr) storage_.release(storage_.data);
    }

    T* row(size_t index) { return static_cast<T*>(storage_.data) + index * width_; }

    // Hands the block to a NumPy array of shape (rows, width) without a copy.
    FloatArray release() {
        nb::capsule owner(storage_.data, storage_.release);
        T* data = static_cast<T*>(std::exchange(storage_.data, nullptr));
        return nb::steal<FloatArray>(wrap_matrix(data, rows_, width_, std::move(owner)).release());
    }

  private:
    size_t rows_;
    size_t width_;
    BlockStorage storage_;
};

// Copies one snapshot into `out`: a block copy for float64, a rounding
// conversion for float32. Rows are short, so the float64 copy moves whole
// groups of four cells inline instead of calling memmove once per row.
inline void copy_snapshot(std::span<const double> values, double* out) {
    const double* in = values.data();
    const size_t size = values.size();
    size_t i = 0;
    for (; i + 4 <= size; i += 4) std::memcpy(out + i, in + i, 4 * sizeof(double));
    for (; i < size; ++i) out[i] = in[i];
}
inline void copy_snapshot(std::span<const double> values, float* out) {
    for (size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
}

// `values` in `dtype` as a one-dimensional NumPy array: a new one when `out`
// is None, otherwise written into `out` and returned (`out` must be exactly
// such an array, see writable_vector; a refused `out` is left unchanged).
FloatArray snapshot_array(std::span<const double> values, OutputDtype dtype, nb::handle out);

// The docstring of values() or raw_values(): `summary`, then the `out`
// parameter, the result and the errors; `length` names the snapshot's width.
std::string snapshot_doc(std::string_view summary, std::string_view length);

// "unsupported event kind {kind} (...)": `kind` is any integer or its text.
template <typename Kind>
std::string unsupported_kind_message(const Kind& kind) {
    return fmt::format(
        "unsupported event kind {} (expected 0=price, 1=volume, 2=trade, 3=orderbook, 4=time)",
        kind);
}

// "invalid `side` {side}; ...": `side` is any integer or its text.
template <typename SideValue>
std::string invalid_side_message(const SideValue& side) {
    return fmt::format(
        "invalid `side` {}; expected SIDE_AGGRESSOR_BUY ({}) or SIDE_AGGRESSOR_SELL ({})", side, 0,
        1);
}

// The scalar payload of one row or one update() call; a payload is absent
// when its column or argument is.
struct ScalarRow {
    uint8_t kind = 0;
    int64_t handle = 0;
    Timestamp timestamp = 0;
    std::optional<double> price;
    std::optional<double> volume;
    std::optional<uint8_t> side;
};

// Element i of a column that may sit at any byte offset: the binding hands
// over NumPy views without an alignment guarantee, and reading a misaligned
// T through a T* is undefined. The copy compiles to one ordinary load.
template <typename T>
T column_element(const T* column, size_t i) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(column) + i * sizeof(T), sizeof(T));
    return value;
}

// The columns of one scalar batch, already checked for dtype, contiguity and
// length. An optional column is null when absent.
struct ScalarColumns {
    const uint8_t* kind = nullptr;
    const int64_t* handle = nullptr;
    const int64_t* timestamp = nullptr;
    const double* price = nullptr;
    const double* volume = nullptr;
    const uint8_t* side = nullptr;

    ScalarRow row(size_t i) const {
        ScalarRow row{kind[i], column_element(handle, i), column_element(timestamp, i)};
        if (price != nullptr) row.price = column_element(price, i);
        if (volume != nullptr) row.volume = column_element(volume, i);
        if (side != nullptr) row.side = side[i];
        return row;
    }
};

// The event of one scalar row for `symbol` (not read for kind 4).
// REQUIRES: kind 0, 1, 2 or 4 and payload_fault passed up to finiteness.
inline Event scalar_event(Symbol symbol, const ScalarRow& row) {
    switch (row.kind) {
        case 0:
            return Event::price(symbol, row.timestamp, *row.price);
        case 1:
            return Event::volume(symbol, row.timestamp, *row.volume);
        case 2: {
            std::optional<AggressorSide> side;
            if (row.side) side = static_cast<AggressorSide>(*row.side);
            return Event::trade(symbol, row.timestamp, *row.price, *row.volume, side);
        }
        default:
            return Event::time(row.timestamp);
    }
}

// The message refusing a scalar row of kind 0, 1 or 2 for its payload:
// a missing price or volume, an invalid side, a non-finite value; nullopt
// when scalar_event may build it. A non-empty `side_text` is shown as the
// side value in its message.
inline std::optional<std::string> payload_fault(const ScalarRow& row,
                                                std::string_view side_text = {}) {
    const auto missing = [](std::string_view column) {
        return fmt::format("event kind requires the `{}` column", column);
    };
    if (row.kind != 1 && !row.price) return missing("price");
    if (row.kind != 0 && !row.volume) return missing("volume");
    if (row.kind == 2 && row.side && *row.side > 1) {
        if (!side_text.empty()) return invalid_side_message(side_text);
        return invalid_side_message(*row.side);
    }
    // The core owns the finiteness rule and its message; the inline test
    // only spares the common all-finite row a call into it.
    const bool price_finite = row.kind == 1 || std::isfinite(*row.price);
    const bool volume_finite = row.kind == 0 || std::isfinite(*row.volume);
    if (price_finite && volume_finite) return std::nullopt;
    if (auto finite = scalar_event(Symbol{}, row).validate_finite_values(); !finite) {
        return to_string(finite.error());
    }
    return std::nullopt;
}

template <DriverCore Core>
class RuntimeDriver {
  public:
    RuntimeDriver(Core core, OutputDtype dtype, RuntimeLayout layout)
        : core_(std::move(core)), layout_(std::move(layout)), dtype_(dtype) {
        handles_.fill(-1);
    }

    // A driver restored from a checkpoint: the core and the settings it held
    // (dtype, lock, handle table in handle order).
    RuntimeDriver(Core core, RuntimeLayout layout, const HostState& host)
        : RuntimeDriver(std::move(core), static_cast<OutputDtype>(host.output_dtype),
                        std::move(layout)) {
        locked_ = host.locked;
        for (const Symbol symbol : host.handles) {
            handles_[symbol.id] = static_cast<int32_t>(symbols_.size());
            symbols_.push_back(symbol);
        }
    }

    // The checkpoint of this object: its core's state and the settings
    // above. Raises ValueError when the spec has no artifact form.
    nb::bytes to_checkpoint() const {
        const HostState host{static_cast<uint8_t>(dtype_), locked_, symbols_};
        const std::vector<uint8_t> bytes = core_.checkpoint(host);
        return nb::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // A new driver from a checkpoint of this class; every refusal raises
    // ValueError with the checkpoint error's message.
    static RuntimeDriver from_checkpoint(nb::bytes data) {
        const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data.data()),
                                             data.size());
        auto restored = Core::restore(bytes);
        if (!restored) raise_value_error(to_string(restored.error()));
        return RuntimeDriver(std::move(restored->core), std::move(restored->layout),
                             restored->host);
    }

    const Core& core() const { return core_; }
    const RuntimeLayout& layout() const { return layout_; }
    size_t width() const { return core_.output().size(); }

    // The object-local handle of `name`, issuing the next one for a symbol
    // this object has not seen. The symbol limit raises ValueError.
    int64_t symbol(std::string_view name) {
        const Symbol symbol = intern_symbol(name);
        int32_t& handle = handles_[symbol.id];
        if (handle < 0) {
            handle = static_cast<int32_t>(symbols_.size());
            symbols_.push_back(symbol);
        }
        return handle;
    }

    // One scalar event (live stepping); a refusal raises ValueError and
    // changes nothing.
    void update(const ScalarRow& row) {
        if (auto fault = row_fault(row)) raise_value_error(*fault);
        unwrap(core_.handle_event(make_event(row)));
    }

    // update() as called from Python: a kind or side of any integer value is
    // checked with the row rules (in their order) and refused with their
    // ValueError, never with a conversion error.
    void update(const IntArgument& kind, int64_t handle, Timestamp timestamp,
                const std::optional<double>& price, const std::optional<double>& volume,
                const std::optional<IntArgument>& side) {
        const std::optional<long long> kind_value = kind.value_in(0, UINT8_MAX);
        if (!kind_value) raise_value_error(unsupported_kind_message(kind.text()));
        ScalarRow row{static_cast<uint8_t>(*kind_value), handle, timestamp, price, volume};
        std::string side_text;  // set when the side does not fit a byte
        if (side) {
            if (const auto value = side->value_in(0, UINT8_MAX)) {
                row.side = static_cast<uint8_t>(*value);
            } else {
                row.side = UINT8_MAX;  // invalid, so the side check reports side_text
                side_text = side->text();
            }
        }
        if (auto fault = row_fault(row, side_text)) raise_value_error(*fault);
        unwrap(core_.handle_event(make_event(row)));
    }

    // One context batch, applied atomically; a non-empty batch locks the
    // output dtype.
    void update_context(nb::handle updates) {
        ContextBatch batch = ContextBatch::from_dict(updates, "updates");
        unwrap(core_.update_context(batch.updates()));
        if (!batch.empty()) locked_ = true;
    }

    void update_order_book(const OrderBookEvent& event) {
        require_book(event.symbol(), std::nullopt);
        unwrap(core_.handle_event(event.event()));
    }

    // Batch replay of scalar columns; returns an (n, width) array.
    FloatArray transform(const BatchColumns& batch, nb::handle context_updates) {
        require_contiguous(batch.kind);
        require_contiguous(batch.symbol);
        require_contiguous(batch.timestamp);
        const size_t n = batch.kind.size;
        if (batch.symbol.size != n || batch.timestamp.size != n) {
            raise_value_error("kind, symbol and timestamp must have the same length");
        }
        check_optional_column(batch.price, n, "price");
        check_optional_column(batch.volume, n, "volume");
        check_optional_column(batch.side, n, "side");
        check_optional_column(batch.bid, n, "bid");
        check_optional_column(batch.ask, n, "ask");

        const ScalarColumns columns{batch.kind.data,
                                    batch.symbol.data,
                                    batch.timestamp.data,
                                    batch.price ? batch.price->data : nullptr,
                                    batch.volume ? batch.volume->data : nullptr,
                                    batch.side ? batch.side->data : nullptr};
        // Every row is checked before the first one is dispatched; the
        // replay then builds each event from its row just before handing it
        // to the core, so no list of n events is materialised.
        const auto check_rows = [&] {
            for (size_t i = 0; i < n; ++i) {
                if (auto fault = row_fault(columns.row(i))) {
                    raise_value_error(fmt::format("row {}: {}", i, *fault));
                }
            }
        };
        check_rows();
        std::vector<RowContext> contexts = prepare_contexts(context_updates, n);
        // Converting the context values can run Python code (a value's
        // __float__) that writes to the columns: the rows are checked again
        // before any is dispatched.
        if (!contexts.empty()) check_rows();
        return replay_events(
            n, [&](size_t i) { return make_event(columns.row(i)); }, contexts);
    }

    // Batch replay of order-book events; returns an (n, width) array.
    FloatArray transform_order_book(std::span<const OrderBookEvent* const> book_events,
                                    nb::handle context_updates) {
        for (size_t i = 0; i < book_events.size(); ++i) {
            if (book_events[i] == nullptr) {
                throw nb::type_error("events must be OrderBookEvent objects");
            }
            require_book(book_events[i]->symbol(), i);
        }
        const size_t n = book_events.size();
        if (context_updates.is_none()) {
            // The core only reads an event: each is handed over as it stands.
            return replay_events(
                n, [&](size_t i) -> const Event& { return book_events[i]->event(); }, {});
        }
        // Converting the context values can run Python code (a value's
        // __float__) that could drop the last reference to an event object:
        // every payload is copied first.
        std::vector<Event> events;
        events.reserve(n);
        for (const OrderBookEvent* event : book_events) events.push_back(event->event());
        std::vector<RowContext> contexts = prepare_contexts(context_updates, n);
        return replay_events(
            n, [&](size_t i) { return std::move(events[i]); }, contexts);
    }

    // Whether `symbol` has a configured book.
    bool has_book(Symbol symbol) const { return core_.extractor().order_book(symbol) != nullptr; }

    // Replays the already checked events event_at(0) .. event_at(n - 1) as
    // transform does, with the already validated context batches, and
    // returns the (n, width) array; a core error at event i is raised as
    // "row {row_of(i)}: {message}".
    template <typename EventAt, typename RowOf>
    FloatArray replay_checked(size_t n, EventAt&& event_at, RowOf&& row_of,
                              const std::vector<RowContext>& contexts) {
        return replay_events(n, event_at, contexts, row_of);
    }


    // The values snapshot, or the raw vector, in the output dtype: a new array
    // when `out` is None, else written into `out`, which is returned.
    FloatArray values(nb::handle out) const { return snapshot_array(core_.output(), dtype_, out); }
    FloatArray raw_values(nb::handle out) const {
        return snapshot_array(core_.raw_output(), dtype_, out);
    }

    OutputDtype output_dtype() const { return dtype_; }

    // True once the core accepted a market event or a non-empty context
    // batch was applied; the output dtype is fixed from then on.
    bool has_events() const { return locked_ || core_.extractor().last_timestamp().has_value(); }

    void set_output_dtype(nb::handle value) {
        if (has_events()) {
            raise_value_error(fmt::format(
                "output_dtype cannot be changed after the {} has processed an event or context "
                "update",
                layout_.label));
        }
        dtype_ = parse_output_dtype(value);
    }

  private:
    // The message refusing one row, or nullopt when make_event may build it.
    // A non-empty `side_text` is shown as the side value in its message.
    std::optional<std::string> row_fault(const ScalarRow& row,
                                         std::string_view side_text = {}) const {
        if (row.kind == 3) {
            return std::string(
                "KIND_ORDERBOOK no longer accepts bid/ask scalars; use OrderBookEvent with "
                "update_order_book or transform_order_book");
        }
        if (row.kind > 4) return unsupported_kind_message(row.kind);
        if (row.kind == 4) return std::nullopt;
        if (row.handle < 0 || static_cast<uint64_t>(row.handle) >= symbols_.size()) {
            return fmt::format("unknown symbol handle {}; call {}.symbol(name) first", row.handle,
                               layout_.class_name);
        }
        return payload_fault(row, side_text);
    }

    // The event of one row. REQUIRES: the checks of row_fault up to the
    // finiteness check passed (kind, handle, payload presence, side).
    Event make_event(const ScalarRow& row) const {
        if (row.kind == 4) return Event::time(row.timestamp);
        return scalar_event(symbols_[static_cast<size_t>(row.handle)], row);
    }

    template <typename T>
    static void check_optional_column(const std::optional<ColumnView<T>>& column, size_t n,
                                      std::string_view name) {
        if (!column) return;
        require_contiguous(*column);
        if (column->size != n) {
            raise_value_error(fmt::format("the `{}` column must match the length of `kind`", name));
        }
    }

    // Refuses a book event whose symbol has no configured book; `row` adds
    // the replay prefix.
    void require_book(Symbol symbol, std::optional<size_t> row) const {
        if (core_.extractor().order_book(symbol) != nullptr) return;
        const std::string message = to_string(ZelkError(err::OrderBookNotConfigured{symbol}));
        if (row) raise_value_error(fmt::format("row {}: {}", *row, message));
        raise_value_error(message);
    }

    // The context batches of a replay of n rows, converted and validated.
    // Can run Python code, so a caller must not rely across this call on
    // anything Python code could change.
    std::vector<RowContext> prepare_contexts(nb::handle context_updates, size_t n) const {
        return prepare_context_rows(context_updates, n,
                                    [this](std::span<const ContextUpdate> updates) {
                                        return core_.validate_context(updates);
                                    });
    }

    // Replays the events event_at(0) .. event_at(n - 1), each built just
    // before its dispatch, and returns the (n, width) output block. Makes no
    // Python calls.
    template <typename EventAt, typename RowOf = std::identity>
    FloatArray replay_events(size_t n, EventAt&& event_at,
                             const std::vector<RowContext>& contexts, RowOf&& row_of = {}) {
        if (dtype_ == OutputDtype::Float32) {
            return replay_into<float>(n, event_at, contexts, row_of);
        }
        return replay_into<double>(n, event_at, contexts, row_of);
    }

    template <typename T, typename EventAt, typename RowOf>
    FloatArray replay_into(size_t n, EventAt& event_at, const std::vector<RowContext>& contexts,
                           RowOf& row_of) {
        const size_t width = this->width();
        OutputBlock<T> block(n, width);
        auto next_context = contexts.begin();
        for (size_t i = 0; i < n; ++i) {
            if (next_context != contexts.end() && next_context->row == i) {
                const ContextBatch& batch = next_context->batch;
                if (auto applied = core_.update_context(batch.updates()); !applied) {
                    raise_row_error(i, applied.error());
                }
                if (!batch.empty()) locked_ = true;
                ++next_context;
            }
            if (auto handled = core_.handle_event(event_at(i)); !handled) {
                raise_row_error(row_of(i), handled.error());
            }
            copy_snapshot(core_.output(), block.row(i));
        }
        return block.release();
    }

    [[noreturn]] static void raise_row_error(size_t row, const ZelkError& error) {
        raise_value_error(fmt::format("row {}: {}", row, to_string(error)));
    }

    Core core_;
    RuntimeLayout layout_;
    OutputDtype dtype_;
    bool locked_ = false;
    // Handle -> symbol, and symbol id -> handle (-1 when not issued).
    std::vector<Symbol> symbols_;
    std::array<int32_t, SYMBOL_LIMIT> handles_{};
};

// ---------------------------------------------------------------------------

// Parses one context row key: a Python int (not a bool) in [0, rows).
size_t context_row_index(nb::handle key, size_t rows);

template <typename Validate>
std::vector<RowContext> prepare_context_rows(nb::handle context_updates, size_t rows,
                                             Validate&& validate) {
    std::vector<RowContext> contexts;
    if (context_updates.is_none()) return contexts;
    // Converting a batch runs its values' __float__, which may change this
    // dict: its items are owned first.
    const auto items = snapshot_dict(context_updates);
    contexts.reserve(items.size());
    for (const auto& [key, value] : items) {
        const size_t row = context_row_index(key, rows);
        ContextBatch batch = ContextBatch::from_dict(value, "context_updates");
        if (auto valid = validate(batch.updates()); !valid) {
            raise_value_error(fmt::format("row {}: {}", row, to_string(valid.error())));
        }
        contexts.push_back(RowContext{row, std::move(batch)});
    }
    std::sort(contexts.begin(), contexts.end(),
              [](const RowContext& a, const RowContext& b) { return a.row < b.row; });
    return contexts;
}

}  // namespace zelk::python

namespace nanobind::detail {

template <typename T>
struct type_caster<zelk::python::Column<T>> {
    using Caster = make_caster<decltype(zelk::python::Column<T>::array)>;
    NB_TYPE_CASTER(zelk::python::Column<T>, Caster::Name)

    bool from_python(handle src, uint32_t flags, cleanup_list* cleanup) noexcept {
        if (!zelk::python::is_numpy_array(src.ptr())) return false;
        Caster caster;
        if (!caster.from_python(src, flags, cleanup)) return false;
        value.array = caster.value;
        return true;
    }
};

}  // namespace nanobind::detail
