// Table replay: a time-ordered Arrow table of scalar rows and order-book
// level rows replayed through a runtime in one call.
//
// The table is read in two passes. plan_table checks every row and turns
// the table into a plan of events (scalar payloads, and for each book
// message the range of its levels); nothing is dispatched while a row can
// still be refused, so a refused table leaves the runtime unchanged. The
// runtime then replays the plan through the same replay loop as transform,
// building each event just before its dispatch.
//
// Columns, by name (others are ignored):
//   kind         integer: 0 price, 1 volume, 2 trade, 3 order-book row, 4 time
//   timestamp    integer milliseconds, or a timestamp type converted exactly
//   symbol       strings or dictionary-encoded strings (not read for time rows)
//   price, volume, side   the scalar payloads, as transform reads them
//   update_id, is_snapshot, book_side, book_price, book_size   book rows
// The level rows of one book message are consecutive rows sharing the
// symbol and update ID; the message is one event, at its first row.
//
// Not thread-safe; runs under the interpreter lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "zelk-python/arrow_columns.hpp"
#include "zelk-python/numpy_arrays.hpp"
#include "zelk-python/runtime.hpp"
#include "zelk/event.hpp"

namespace zelk::python {

namespace nb = nanobind;

// How integer book prices and sizes are scaled: ticks * 10^-scale.
struct TableOptions {
    std::optional<int64_t> price_scale;
    std::optional<int64_t> size_scale;
};

// One checked event of a table.
struct PlannedEvent {
    static constexpr uint8_t BOOK_DELTA = 5;
    static constexpr uint8_t BOOK_SNAPSHOT = 6;
    static constexpr uint8_t NO_SIDE = UINT8_MAX;

    Timestamp timestamp = 0;
    double price = 0;       // scalar rows that carry one
    double volume = 0;      // scalar rows that carry one
    uint64_t update_id = 0;  // book messages
    uint64_t row = 0;        // the table row of the event (a message's first row)
    uint32_t first_level = 0;  // book messages: range in TablePlan::levels
    uint32_t level_count = 0;
    int32_t symbol_code = -1;  // index into TablePlan::symbols; -1 for time rows
    uint8_t kind = 0;          // 0, 1, 2, 4, BOOK_DELTA or BOOK_SNAPSHOT
    uint8_t side = NO_SIDE;    // trade rows
};

// A checked table: its events in table order, the levels of its book
// messages, and the symbols its events name.
struct TablePlan {
    std::vector<PlannedEvent> events;
    std::vector<LevelChange> levels;
    std::vector<Symbol> symbols;

    // A new core event for event `i`, its book levels copied.
    Event event(size_t i) const;
};

// Checks every row of `table` and returns its plan. `has_book` says whether
// a symbol has a configured book. Raises TypeError for a column of the wrong
// type and ValueError naming the row and column for every other refusal;
// interning a new symbol name is the only lasting effect.
TablePlan plan_table(const ArrowTable& table, const TableOptions& options,
                     const std::function<bool(Symbol)>& has_book);

// The per-event timestamp (int64) and symbol code (int32, -1 for none)
// columns of a plan, and the symbol names the codes index.
nb::tuple plan_columns(const TablePlan& plan);

// replay() on a runtime: plans the table in the stream capsule `stream`,
// replays it and returns (values, timestamps, symbol codes, symbol names).
// A core error at an event raises "row {r}: {message}" with r its table row;
// earlier events stay applied.
template <typename Driver>
nb::tuple replay_table(Driver& driver, nb::handle stream, std::optional<int64_t> price_scale,
                       std::optional<int64_t> size_scale) {
    const ArrowTable table = ArrowTable::from_stream_capsule(stream.ptr());
    const TablePlan plan = plan_table(table, TableOptions{price_scale, size_scale},
                                      [&](Symbol symbol) { return driver.has_book(symbol); });
    nb::tuple columns = plan_columns(plan);
    FloatArray values = driver.replay_checked(
        plan.events.size(), [&](size_t i) { return plan.event(i); },
        [&](size_t i) { return plan.events[i].row; });
    return nb::make_tuple(values, columns[0], columns[1], columns[2]);
}

// Calls zelk.tables.{function}(self, *args, **kwargs): the table methods
// convert their inputs and outputs in Python, around `_replay_arrow`.
nb::object call_tables(const char* function, nb::handle self, const nb::args& args,
                       const nb::kwargs& kwargs);

// Registers `replay` and `replay_parquet` (written in zelk.tables) and the
// private `_replay_arrow` they run on.
template <typename Driver>
void define_table_replay(nb::class_<Driver>& cls) {
    cls.def("_replay_arrow", &replay_table<Driver>, nb::arg("stream"), nb::kw_only(),
            nb::arg("price_scale") = nb::none(), nb::arg("size_scale") = nb::none(),
            "Replay an Arrow stream capsule of a table; use replay() instead.")
        .def(
            "replay",
            [](nb::handle self, const nb::args& args, const nb::kwargs& kwargs) {
                return call_tables("replay", self, args, kwargs);
            },
            nb::sig("def replay(self, table: object, *, price_scale: int | None = None, "
                    "size_scale: int | None = None, output: str = 'numpy', "
                    "include_reserved: bool = False) -> typing.Any"),
            "Replay a time-ordered table of trades and order-book rows in one call.\n"
            "\n"
            "Takes a pyarrow Table or RecordBatch, a pandas or polars DataFrame, or a dict of\n"
            "NumPy arrays; returns one row per event, as an array or (output=) a pandas,\n"
            "polars or pyarrow feature table. Equal to stepping the events one by one.\n"
            "The table layout, options and errors: help(zelk.tables.replay).")
        .def(
            "replay_parquet",
            [](nb::handle self, const nb::args& args, const nb::kwargs& kwargs) {
                return call_tables("replay_parquet", self, args, kwargs);
            },
            nb::sig("def replay_parquet(self, source: object, destination: object, *, "
                    "batch_size: int = 65536, price_scale: int | None = None, "
                    "size_scale: int | None = None, include_reserved: bool = False, "
                    "progress: bool = False) -> int"),
            "Replay a Parquet file or dataset in record batches, writing features to Parquet.\n"
            "\n"
            "Memory stays bounded whatever the session's size; the file written equals\n"
            "replay(whole table, output=\"pyarrow\"). Returns the number of events.\n"
            "Options and errors: help(zelk.tables.replay_parquet).");
}

}  // namespace zelk::python
