// Table replay: a time-ordered Arrow table of scalar rows and order-book
// level rows replayed through a runtime in one call.
//
// The table is read in two passes. The first checks every row; nothing is
// dispatched while a row can still be refused, so a refused table leaves
// the runtime unchanged. The runtime then replays the table through the
// same replay loop as transform, each event built from its rows just
// before its dispatch.
//
// Columns, by name (others are ignored):
//   kind         integer: 0 price, 1 volume, 2 trade, 3 order-book row, 4 time
//   timestamp    integer milliseconds, or a timestamp type converted exactly
//   symbol       strings or dictionary-encoded strings (not read for time rows)
//   price, volume, side   the scalar payloads, as transform reads them
//   update_id, is_snapshot, book_side, book_price, book_size   book rows
// The level rows of one book message are consecutive rows sharing the
// symbol, update ID and is_snapshot; the message is one event, at its first
// row.
//
// Not thread-safe; runs under the interpreter lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "zelk-python/arguments.hpp"
#include "zelk-python/arrow_columns.hpp"
#include "zelk-python/numpy_arrays.hpp"
#include "zelk-python/runtime.hpp"
#include "zelk/event.hpp"

namespace zelk::python {

namespace nb = nanobind;

// How integer book prices and sizes are scaled: ticks * 10^-scale, each
// scale any Python int (one outside 0 to 28 is refused with ValueError).
struct TableOptions {
    std::optional<IntArgument> price_scale;
    std::optional<IntArgument> size_scale;
};

// One table, checked whole on construction and then read back one event at
// a time. Nothing is stored per row between the two passes but each
// event's timestamp and symbol code (the output columns) and each book
// message's row count: the replay re-reads the values from the table's own
// buffers, so its memory stays a small fraction of the table's.
class TableReplay {
  public:
    // Checks every row of `table`; `has_book` says whether a symbol has a
    // configured book. Raises TypeError for a column of the wrong type and
    // ValueError naming the row and column for every other refusal.
    // Interning a new symbol name is the only lasting effect. `table` must
    // outlive this object.
    TableReplay(const ArrowTable& table, const TableOptions& options,
                const std::function<bool(Symbol)>& has_book);
    ~TableReplay();
    TableReplay(const TableReplay&) = delete;
    TableReplay& operator=(const TableReplay&) = delete;

    size_t event_count() const;
    // The next event in table order (a book message is one event).
    // REQUIRES: fewer than event_count() calls so far.
    Event next_event();
    // The table row of the event next_event last returned (a message's
    // first row).
    uint64_t event_row() const;
    // (timestamps, symbol codes, symbol names): per event its timestamp as
    // int64 milliseconds and its symbol as an int32 index into the names
    // (-1 for time rows), as new NumPy arrays, and the names as a list.
    nb::tuple columns() const;

    // The state of both passes, defined with them in the source file.
    struct State;

  private:
    std::unique_ptr<State> state_;
};

// replay() on a runtime: checks the table in the stream capsule `stream`,
// replays it and returns (values, timestamps, symbol codes, symbol names).
// A core error at an event raises "row {r}: {message}" with r its table row;
// earlier events stay applied.
// `context_updates` maps event indexes (output rows) to context batches,
// applied before their event as transform applies them.
template <typename Driver>
nb::tuple replay_table(Driver& driver, nb::handle stream, std::optional<IntArgument> price_scale,
                       std::optional<IntArgument> size_scale, nb::handle context_updates) {
    const ArrowTable table = ArrowTable::from_stream_capsule(stream.ptr());
    // Converting the context values can run Python code (a value's
    // __float__), which could write to a NumPy array the table shares: they
    // are converted before the table is checked, and no Python code runs
    // between the check and the replay.
    std::vector<RowContext> contexts = prepare_context_rows(
        context_updates, SIZE_MAX, [&](std::span<const ContextUpdate> updates) {
            return driver.core().validate_context(updates);
        });
    TableReplay replay(table, TableOptions{std::move(price_scale), std::move(size_scale)},
                       [&](Symbol symbol) { return driver.has_book(symbol); });
    if (!contexts.empty() && contexts.back().row >= replay.event_count()) {
        raise_value_error(
            fmt::format("context row {} is outside this replay", contexts.back().row));
    }
    nb::tuple columns = replay.columns();
    // The replay loop asks for events 0, 1, ... in order, each once.
    FloatArray values = driver.replay_checked(
        replay.event_count(), [&](size_t) { return replay.next_event(); },
        [&](size_t) { return replay.event_row(); }, contexts);
    return nb::make_tuple(values, columns[0], columns[1], columns[2]);
}

// Calls zelk.tables.{function}(self, *args, **kwargs): the table methods
// convert their inputs and outputs in Python, around `_replay_arrow`.
nb::object call_tables(const char* function, nb::handle self, const nb::args& args,
                       const nb::kwargs& kwargs);

// Registers `replay` and `replay_parquet` (written in zelk.tables) with the
// given docstrings, and the private `_replay_arrow` they run on.
template <typename Driver>
void define_table_replay(nb::class_<Driver>& cls, const char* replay_doc,
                         const char* replay_parquet_doc) {
    const auto forward = [](const char* function) {
        return [function](nb::handle self, const nb::args& args, const nb::kwargs& kwargs) {
            return call_tables(function, self, args, kwargs);
        };
    };
    cls.def(
           "_replay_arrow",
           [](Driver& self, nb::handle stream, std::optional<IntArgument> price_scale,
              std::optional<IntArgument> size_scale,
              const std::optional<RowContextDict>& context_updates) {
               return replay_table(self, stream, price_scale, size_scale,
                                   context_updates ? nb::handle(*context_updates)
                                                   : nb::handle(Py_None));
           },
           nb::arg("stream"), nb::kw_only(), nb::arg("price_scale") = nb::none(),
           nb::arg("size_scale") = nb::none(), nb::arg("context_updates") = nb::none(),
           "Replay an Arrow stream capsule of a table; use replay() instead.")
        .def(
            "replay", forward("replay"),
            nb::sig("def replay(self, table: object, *, price_scale: int | None = None, "
                    "size_scale: int | None = None, output: str = 'numpy', "
                    "include_reserved: bool = False, "
                    "context_updates: dict[int, dict[str, float | None]] | None = None) "
                    "-> typing.Any"),
            replay_doc)
        .def(
            "replay_parquet", forward("replay_parquet"),
            nb::sig("def replay_parquet(self, source: object, destination: object, *, "
                    "batch_size: int = 65536, price_scale: int | None = None, "
                    "size_scale: int | None = None, include_reserved: bool = False, "
                    "progress: bool = False) -> int"),
            replay_parquet_doc);
}

}  // namespace zelk::python
