/*
 * Replays an Arrow table of market events as Event values in two passes. The constructor first
 * fixes a Layout from the schema and the scale options. TableChecker then walks every row once,
 * raising with the table row number at the first bad row, and records in State each event's
 * timestamp and symbol code and each book message's row count. next_event later re-reads rows
 * through the same State read position and trusts what the check proved, turning one row, or all
 * rows of one book message, into one Event. columns() exports the recorded timestamps, codes and
 * symbol names.
 */
#include "zelk-python/table_replay.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "zelk-python/arguments.hpp"
#include "zelk/order_book/side.hpp"
#include "zelk/symbols.hpp"

namespace zelk::python {

namespace {

// The columns a replay reads, each -1 when the table has none.
struct ColumnIndexes {
    int64_t kind, timestamp, symbol, price, volume, side;
    int64_t update_id, is_snapshot, book_side, book_price, book_size;
};

// Side::Bid or Side::Ask as 0 or 1, or -1 for any other text.
int8_t side_code(std::string_view text) {
    // Any text parse_side does not accept becomes -1, which read_level refuses.
    const std::optional<Side> side = parse_side(text);
    return side ? static_cast<int8_t>(*side) : int8_t{-1};
}

// The same columns of one batch.
struct Batch {
    ArrowColumn kind, timestamp, symbol, price, volume, side;
    ArrowColumn update_id, is_snapshot, book_side, book_price, book_size;
    // side_code of each entry of a dictionary-encoded book_side column, so
    // rows are not parsed one by one.
    std::vector<int8_t> side_of_entry;
    // All three level columns present and free of nulls: every order-book
    // row of the batch has a level, and no null test is needed to read it.
    bool dense_levels = false;
};

Batch columns_of(const ArrowTable& table, const ColumnIndexes& c, size_t b) {
    // The trailing {} leaves side_of_entry empty; it is filled below only when book_side is
    // dictionary-encoded.
    Batch batch{table.column(b, c.kind),        table.column(b, c.timestamp),
                table.column(b, c.symbol),      table.column(b, c.price),
                table.column(b, c.volume),      table.column(b, c.side),
                table.column(b, c.update_id),   table.column(b, c.is_snapshot),
                table.column(b, c.book_side),   table.column(b, c.book_price),
                table.column(b, c.book_size),   {}};
    // Starts true and is cleared by any missing or null-holding level column; for example, a
    // single null anywhere in book_size sends every row of that batch through the per-row null
    // checks in read_level.
    batch.dense_levels = true;
    for (const ArrowColumn* column : {&batch.book_side, &batch.book_price, &batch.book_size}) {
        if (!column->present() || column->has_nulls()) batch.dense_levels = false;
    }
    // Decoding each dictionary entry once means a batch with a million rows and two distinct side
    // strings calls side_code only twice; null entries map to -1 and are refused only if a row
    // uses them.
    if (batch.book_side.present() && batch.book_side.is_dictionary()) {
        const ArrowColumn entries = batch.book_side.dictionary_values();
        const int64_t count = batch.book_side.dictionary_values_length();
        batch.side_of_entry.resize(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            batch.side_of_entry[static_cast<size_t>(i)] =
                entries.is_null(i) ? int8_t{-1} : side_code(entries.string_value(i));
        }
    }
    return batch;
}

// A missing column reads as null in every row, so optional columns need no separate presence test
// at each call site.
bool is_null(const ArrowColumn& column, int64_t r) {
    return !column.present() || column.is_null(r);
}

[[noreturn]] void raise_type_error(const std::string& message) {
    throw nb::type_error(message.c_str());
}

[[noreturn]] void raise_row(uint64_t row, std::string_view message) {
    raise_value_error(fmt::format("row {}: {}", row, message));
}

// Refuses a present column whose element kind is not among `allowed`
// (the all-null type is always allowed: every row reads it as null).
void require_kind(const ArrowTable& table, int64_t column, std::string_view name,
                  std::initializer_list<ArrowKind> allowed, std::string_view expected) {
    // A missing column passes here; its presence is checked later, by the rows that need it.
    if (column < 0) return;
    // For a dictionary column the value type is what is checked, so a dictionary of strings counts
    // as String.
    const ArrowType* values = table.dictionary_type(column);
    const ArrowType& type = values ? *values : table.type(column);
    if (type.kind == ArrowKind::Null) return;
    for (ArrowKind kind : allowed) {
        if (type.kind == kind) return;
    }
    raise_type_error(fmt::format("column `{}` must be {}, got {}", name, expected, type.text));
}

// How one book value column is read.
enum class ValueEncoding : uint8_t { Decimal, String, Ticks, Null };

ValueEncoding book_value_encoding(const ArrowTable& table, int64_t column, std::string_view name,
                                  std::string_view option, const std::optional<int64_t>& scale) {
    if (column < 0) return ValueEncoding::Null;
    const ArrowType* values = table.dictionary_type(column);
    const ArrowType& type = values ? *values : table.type(column);
    switch (type.kind) {
        case ArrowKind::Null: return ValueEncoding::Null;
        case ArrowKind::Decimal: return ValueEncoding::Decimal;
        case ArrowKind::String: return ValueEncoding::String;
        // Integer ticks carry no decimal places of their own, so a scale is required: ticks 12345
        // with price_scale=2 read as 123.45.
        case ArrowKind::Int:
            if (!scale) {
                // raise_type_error is [[noreturn]], so no case falls through into the next.
                raise_type_error(fmt::format(
                    "column `{}` holds integer ticks: pass {}= (the number of decimal places of "
                    "one tick)",
                    name, option));
            }
            return ValueEncoding::Ticks;
        case ArrowKind::Float:
            raise_type_error(fmt::format(
                "column `{}` is {}: book prices and sizes must be exact (decimal128, strings, or "
                "integer ticks with {}=)",
                name, type.text, option));
        default:
            raise_type_error(fmt::format(
                "column `{}` must be decimal128, string, or integer ticks with {}=, got {}", name,
                option, type.text));
    }
}

// The value of a scale option, any Python int; raises ValueError outside 0
// to 28.
std::optional<int64_t> scale_value(const std::optional<IntArgument>& scale,
                                   std::string_view option) {
    if (!scale) return std::nullopt;
    // A scale outside the range, including an int too large for any C++ integer, is reported with
    // the argument's own text.
    const auto value = scale->value_in(0, ExactDecimal::MAX_SCALE);
    if (!value) {
        raise_value_error(fmt::format("{} must be from 0 to {}, got {}", option,
                                      ExactDecimal::MAX_SCALE, scale->text()));
    }
    return *value;
}

// Reads a book price or size into `out`; false, with `fault` set to the
// message, when the value is refused.
bool book_value(const ArrowColumn& column, ValueEncoding encoding, int64_t row, int64_t scale,
                ExactDecimal& out, std::string& fault) {
    // The encoding is fixed once per table by read_layout. default covers Ticks; Null never
    // arrives here, because read_level faults on a missing or null cell before calling this.
    switch (encoding) {
        case ValueEncoding::String: {
            auto value = read_book_value(column.string_value(row));
            if (!value) {
                fault = std::move(value.error());
                return false;
            }
            out = *value;
            return true;
        }
        case ValueEncoding::Decimal: {
            const __int128 value = column.decimal_value(row);
            // Negative values are refused. The coefficient is then checked against ExactDecimal's
            // maximum before the column's own scale is applied, so from_parts receives a
            // coefficient within range.
            if (value < 0) {
                fault = NEGATIVE_BOOK_VALUE;
                return false;
            }
            if (static_cast<u128>(value) > ExactDecimal::MAX_COEFFICIENT) {
                fault = "invalid exact decimal: " +
                        to_string(DecimalParseError{DecimalParseError::Kind::ExceedsMaximum});
                return false;
            }
            out = *ExactDecimal::from_parts(static_cast<u128>(value),
                                            static_cast<uint32_t>(column.type().scale), false);
            return true;
        }
        default: {  // Ticks: 64 bits always fit the 96-bit coefficient
            // uint_value yields nothing for a negative tick count, which is refused with the same
            // message as a negative decimal.
            const std::optional<uint64_t> ticks = column.uint_value(row);
            if (!ticks) {
                fault = NEGATIVE_BOOK_VALUE;
                return false;
            }
            out = *ExactDecimal::from_parts(*ticks, static_cast<uint32_t>(scale), false);
            return true;
        }
    }
}

// Milliseconds of a timestamp cell, or the message refusing it.
std::expected<Timestamp, std::string> milliseconds(const ArrowColumn& column, int64_t row) {
    const int64_t value = column.int_value(row);
    const ArrowType& type = column.type();
    // Integer cells are already milliseconds. For type code 'L', a value that reads back as
    // negative is refused, and its message shows it as unsigned.
    if (type.kind == ArrowKind::Int) {
        if (type.code == 'L' && value < 0) {
            return std::unexpected(fmt::format("`timestamp` {} is out of range",
                                               static_cast<uint64_t>(value)));
        }
        return value;
    }
    switch (type.unit) {
        case 's': {
            Timestamp ms = 0;
            // Seconds are scaled with an overflow check: 9300000000000000 s would exceed int64
            // milliseconds, so it is refused.
            if (__builtin_mul_overflow(value, int64_t{1000}, &ms)) {
                return std::unexpected(fmt::format("`timestamp` {} s is out of range", value));
            }
            return ms;
        }
        case 'm': return value;
        default: {
            // Sub-millisecond units must divide exactly: 1500000 us becomes 1500 ms, while 1500500
            // us is refused instead of being rounded.
            const int64_t per_ms = type.unit == 'u' ? 1'000 : 1'000'000;
            if (value % per_ms != 0) {
                return std::unexpected(fmt::format(
                    "`timestamp` {} {} is not a whole number of milliseconds", value,
                    type.unit == 'u' ? "us" : "ns"));
            }
            return value / per_ms;
        }
    }
}

// How a table's columns are read, fixed by its schema and the options.
struct Layout {
    ColumnIndexes c{};
    ValueEncoding price = ValueEncoding::Null;
    ValueEncoding size = ValueEncoding::Null;
    int64_t price_scale = 0;
    int64_t size_scale = 0;
};

// Finds the columns and checks their types; raises as documented.
Layout read_layout(const ArrowTable& table, const TableOptions& options) {
    Layout layout;
    ColumnIndexes& c = layout.c;
    c = ColumnIndexes{table.find("kind"),      table.find("timestamp"), table.find("symbol"),
                      table.find("price"),     table.find("volume"),    table.find("side"),
                      table.find("update_id"), table.find("is_snapshot"),
                      table.find("book_side"), table.find("book_price"), table.find("book_size")};
    // Only kind and timestamp are required of every table; the other columns are type-checked only
    // when present, and the rows that need them require them later.
    if (c.kind < 0) raise_value_error("the table has no `kind` column");
    if (c.timestamp < 0) raise_value_error("the table has no `timestamp` column");
    using enum ArrowKind;
    require_kind(table, c.kind, "kind", {Int}, "an integer column");
    require_kind(table, c.timestamp, "timestamp", {Int, Timestamp},
                 "int64 milliseconds or a timestamp");
    require_kind(table, c.symbol, "symbol", {String}, "a string column");
    require_kind(table, c.price, "price", {Float}, "a float column");
    require_kind(table, c.volume, "volume", {Float}, "a float column");
    require_kind(table, c.side, "side", {Int}, "an integer column");
    require_kind(table, c.update_id, "update_id", {Int}, "an integer column");
    require_kind(table, c.is_snapshot, "is_snapshot", {Bool}, "a bool column");
    require_kind(table, c.book_side, "book_side", {String}, "a string column");
    // Both scales are validated even when no column is read as ticks; a scale affects only integer
    // tick columns, and an absent one is stored as 0.
    const std::optional<int64_t> price_scale = scale_value(options.price_scale, "price_scale");
    const std::optional<int64_t> size_scale = scale_value(options.size_scale, "size_scale");
    layout.price =
        book_value_encoding(table, c.book_price, "book_price", "price_scale", price_scale);
    layout.size = book_value_encoding(table, c.book_size, "book_size", "size_scale", size_scale);
    layout.price_scale = price_scale.value_or(0);
    layout.size_scale = size_scale.value_or(0);
    return layout;
}

// The payload of a row of kind 0, 1 or 2; nulls read as absent. A side
// that is not 0 or 1 is stored as UINT8_MAX and written to `side_text`.
ScalarRow read_scalar(const Batch& batch, int64_t r, uint8_t kind, Timestamp timestamp,
                      std::string& side_text) {
    // Price and volume are filled only from non-null cells of present columns, so a trade row
    // without a volume leaves the field absent.
    ScalarRow scalar{kind, 0, timestamp};
    if (!is_null(batch.price, r)) scalar.price = batch.price.float_value(r);
    if (!is_null(batch.volume, r)) scalar.volume = batch.volume.float_value(r);
    if (!is_null(batch.side, r)) {
        const int64_t side = batch.side.int_value(r);
        // A side outside 0 and 1, for example 7, is stored as UINT8_MAX with the text "7", so the
        // check pass can name the value in its error.
        if (side >= 0 && side <= 1) {
            scalar.side = static_cast<uint8_t>(side);
        } else {
            scalar.side = UINT8_MAX;
            side_text = fmt::format("{}", side);
        }
    }
    return scalar;
}

constexpr std::string_view BOOK_ROWS = "order-book rows";

enum class LevelRead : uint8_t { Level, None, Fault };

// Reads the level of an order-book row into `level`. None for a row whose
// side, price and size are all null (it adds no level: how an empty
// snapshot or delta is written); Fault, with `fault` set to the message,
// when the row is refused.
LevelRead read_level(const Batch& batch, int64_t r, const Layout& layout, LevelChange& level,
                     std::string& fault) {
    // With dense_levels every cell is known to be present and non-null, so the all-null test and
    // the per-cell checks are skipped, and such a batch never yields None.
    if (!batch.dense_levels) {
        if (is_null(batch.book_side, r) && is_null(batch.book_price, r) &&
            is_null(batch.book_size, r)) {
            return LevelRead::None;
        }
        const std::pair<const ArrowColumn*, std::string_view> cells[] = {
            {&batch.book_side, "book_side"}, {&batch.book_price, "book_price"},
            {&batch.book_size, "book_size"}};
        for (const auto& [column, name] : cells) {
            if (!column->present()) {
                fault = fmt::format("{} require the `{}` column", BOOK_ROWS, name);
                return LevelRead::Fault;
            }
            if (column->is_null(r)) {
                fault = fmt::format("`{}` is null", name);
                return LevelRead::Fault;
            }
        }
    }
    // A dictionary column uses the side_of_entry table built in columns_of; plain strings are
    // parsed row by row.
    const int8_t side = batch.book_side.is_dictionary()
                            ? batch.side_of_entry[static_cast<size_t>(
                                  batch.book_side.dictionary_index(r))]
                            : side_code(batch.book_side.string_value(r));
    if (side < 0) {
        fault = "`book_side`: book side must be bid or ask";
        return LevelRead::Fault;
    }
    level.side = static_cast<Side>(side);
    // book_value fills `fault`, and it is then prefixed with the column name, giving
    // "`book_price`: " followed by book_value's message.
    if (!book_value(batch.book_price, layout.price, r, layout.price_scale, level.price, fault)) {
        fault = "`book_price`: " + fault;
        return LevelRead::Fault;
    }
    if (!book_value(batch.book_size, layout.size, r, layout.size_scale, level.size, fault)) {
        fault = "`book_size`: " + fault;
        return LevelRead::Fault;
    }
    return LevelRead::Level;
}

// Symbol names to codes (indexes into `symbols`). A name is interned once
// per dictionary entry, or once per run of equal plain strings, so rows are
// not hashed.
class SymbolCodes {
  public:
    // -1 marks a symbol id that has no code yet; code_of_ is indexed by Symbol id, which must be
    // below SYMBOL_LIMIT.
    SymbolCodes() { code_of_.fill(-1); }

    // Starts a batch: dictionary codes from an earlier batch do not apply.
    void start_batch(const ArrowColumn& column) {
        // Dictionary indexes are only meaningful within one batch, so the cache is reset and each
        // entry starts at -1 until first used.
        dictionary_codes_.clear();
        if (column.present() && column.is_dictionary()) {
            dictionary_codes_.assign(static_cast<size_t>(column.dictionary_values_length()), -1);
        }
    }

    // The code of `row`'s symbol, interning it when new.
    int32_t code(const ArrowColumn& column, int64_t row, uint64_t table_row) {
        // The cache is keyed by dictionary index, so each entry is resolved at most once per
        // batch, even when rows alternate between names.
        if (column.is_dictionary()) {
            int32_t& cached = dictionary_codes_[static_cast<size_t>(column.dictionary_index(row))];
            if (cached < 0) cached = resolve(column.string_value(row), table_row);
            return cached;
        }
        const std::string_view name = column.string_value(row);
        // Plain strings remember only the previous row: rows A, A, B, A call resolve for A, B and
        // A again, and resolve returns the same code for A both times.
        if (last_code_ < 0 || name != last_name_) {
            last_code_ = resolve(name, table_row);
            last_name_ = name;
        }
        return last_code_;
    }

    std::vector<Symbol> symbols;

  private:
    // Codes are dense and handed out in first-seen order, so the first new symbol gets 0 and
    // symbols[code] gives the Symbol back; an intern failure raises with the table row.
    int32_t resolve(std::string_view name, uint64_t table_row) {
        auto symbol = intern(name);
        if (!symbol) raise_row(table_row, fmt::format("`symbol`: {}", to_string(symbol.error())));
        int32_t& code = code_of_[symbol->id];
        if (code < 0) {
            code = static_cast<int32_t>(symbols.size());
            symbols.push_back(*symbol);
        }
        return code;
    }

    std::array<int32_t, SYMBOL_LIMIT> code_of_{};
    std::vector<int32_t> dictionary_codes_;
    std::string_view last_name_;
    int32_t last_code_ = -1;
};

// Per-symbol ordering state: the last timestamp and the last book message.
struct SymbolOrder {
    std::optional<Timestamp> timestamp;
    uint64_t timestamp_row = 0;
    std::optional<uint64_t> update_id;
    uint64_t update_row = 0;
    bool snapshot = false;  // whether that message was a snapshot
    bool has_book = false;
    // Caches the has_book callback per symbol, so it runs once per symbol and not once per book
    // row.
    bool book_known = false;
};

}  // namespace

struct TableReplay::State {
    const ArrowTable& table;
    Layout layout;
    SymbolCodes symbols;
    // Per event, and per book message.
    std::vector<Timestamp> timestamps;
    // Holds -1 for time events (kind 4), which have no symbol.
    std::vector<int32_t> codes;
    // One entry per book message: the number of consecutive rows that message spans.
    std::vector<uint32_t> message_rows;

    // The read position of next_event.
    size_t batch = 0;
    // r is the row within the current batch, and row is the row within the whole table; advance
    // keeps the two in step.
    int64_t r = 0;
    uint64_t row = 0;
    Batch columns{};
    size_t event = 0;
    size_t message = 0;
    uint64_t event_row = 0;

    explicit State(const ArrowTable& t) : table(t) {}

    void start_batch(size_t b) {
        batch = b;
        r = 0;
        // Past the last batch, columns is left unchanged; next_event must not be called more than
        // event_count() times.
        if (b < table.batch_count()) columns = columns_of(table, layout.c, b);
    }
    void advance() {
        ++row;
        // Reaching the end of a batch loads the next one, so a message whose rows cross a batch
        // boundary is still read in order.
        if (++r == table.batch_length(batch)) start_batch(batch + 1);
    }
};

namespace {

// The check pass: every row, in order, with the messages of the file's
// header comment; fills the per-event and per-message columns of `state`.
class TableChecker {
  public:
    TableChecker(TableReplay::State& state, const std::function<bool(Symbol)>& has_book)
        : s_(state), has_book_(has_book) {}

    // Reserving one slot per row avoids regrowth; book rows after the first row of a message add
    // no event, so the vectors may end up shorter.
    void run() {
        size_t rows = 0;
        for (size_t b = 0; b < s_.table.batch_count(); ++b) rows += s_.table.batch_length(b);
        s_.timestamps.reserve(rows);
        s_.codes.reserve(rows);
        uint64_t row = 0;
        for (size_t b = 0; b < s_.table.batch_count(); ++b) {
            const Batch batch = columns_of(s_.table, s_.layout.c, b);
            s_.symbols.start_batch(batch.symbol);
            const int64_t length = s_.table.batch_length(b);
            // row keeps counting across batches, so error messages give table-wide row numbers.
            for (int64_t r = 0; r < length; ++r, ++row) check_row(batch, r, row);
        }
    }

  private:
    void add_event(Timestamp timestamp, int32_t code) {
        s_.timestamps.push_back(timestamp);
        s_.codes.push_back(code);
    }

    void check_row(const Batch& batch, int64_t r, uint64_t row) {
        if (batch.kind.is_null(r)) raise_row(row, "`kind` is null");
        const int64_t kind = batch.kind.int_value(r);
        // Kinds 0 to 2 are scalar rows, 3 is an order-book row and 4 is a time event; anything
        // else is refused.
        if (kind < 0 || kind > 4) raise_row(row, unsupported_kind_message(kind));
        if (batch.timestamp.is_null(r)) raise_row(row, "`timestamp` is null");
        const auto timestamp = milliseconds(batch.timestamp, r);
        if (!timestamp) raise_row(row, timestamp.error());

        // Any row that is not a book row ends the current book message: two runs of the same
        // update ID separated by a trade row are two messages, and the second is refused as a
        // repeat.
        if (kind != 3) in_message_ = false;
        if (kind == 4) {
            // Time events are ordered against Symbol::global(), so their timestamps must not
            // decrease among themselves; they are stored with code -1.
            check_order(Symbol::global(), *timestamp, row);
            add_event(*timestamp, -1);
            return;
        }
        // Kinds 0 to 3 all need a symbol, so both the column and the cell are checked before
        // interning.
        if (!batch.symbol.present()) raise_row(row, "event kind requires the `symbol` column");
        if (batch.symbol.is_null(r)) raise_row(row, "`symbol` is null");
        const int32_t code = s_.symbols.code(batch.symbol, r, row);
        if (kind == 3) {
            check_book_row(batch, r, row, code, *timestamp);
            return;
        }
        std::string side_text;
        const ScalarRow scalar =
            read_scalar(batch, r, static_cast<uint8_t>(kind), *timestamp, side_text);
        if (auto fault = payload_fault(scalar, side_text)) raise_row(row, *fault);
        check_order(s_.symbols.symbols[static_cast<size_t>(code)], *timestamp, row);
        add_event(*timestamp, code);
    }

    void check_book_row(const Batch& batch, int64_t r, uint64_t row, int32_t code,
                        Timestamp timestamp) {
        const Symbol symbol = s_.symbols.symbols[static_cast<size_t>(code)];
        SymbolOrder& order = order_[symbol.id];
        if (!order.book_known) {
            order.has_book = has_book_(symbol);
            order.book_known = true;
        }
        if (!order.has_book) {
            raise_row(row, to_string(ZelkError(err::OrderBookNotConfigured{symbol})));
        }
        // Presence is checked for both columns before any null test, so a table lacking
        // is_snapshot reports the missing column even when update_id is null in this row.
        for (const auto& [column, name] : {std::pair{&batch.update_id, "update_id"},
                                           std::pair{&batch.is_snapshot, "is_snapshot"}}) {
            if (!column->present()) {
                raise_row(row, fmt::format("{} require the `{}` column", BOOK_ROWS, name));
            }
        }
        for (const auto& [column, name] : {std::pair{&batch.update_id, "update_id"},
                                           std::pair{&batch.is_snapshot, "is_snapshot"}}) {
            if (column->is_null(r)) {
                raise_row(row, fmt::format("order-book row without its message: `{}` is null",
                                           name));
            }
        }
        const std::optional<uint64_t> update_id = batch.update_id.uint_value(r);
        if (!update_id) {
            raise_row(row, fmt::format("`update_id` {} is negative", batch.update_id.int_value(r)));
        }
        const bool snapshot = batch.is_snapshot.bool_value(r);

        // A row continues the current message only when its symbol, update ID and snapshot flag
        // all match the previous book row; it must then carry the message's timestamp, and it adds
        // a row to the count instead of a new event.
        if (in_message_ && message_code_ == code && message_id_ == *update_id &&
            message_snapshot_ == snapshot) {
            if (message_timestamp_ != timestamp) {
                raise_row(row, fmt::format("`timestamp` {} differs from the earlier rows of update "
                                           "ID {} (row {})",
                                           timestamp, *update_id, message_row_));
            }
            ++s_.message_rows.back();
        } else {
            // A snapshot may repeat the update ID of the delta before it (the
            // state as of that update); any other repeat or decrease means the
            // rows of messages are mixed up.
            if (order.update_id &&
                (*update_id < *order.update_id ||
                 (*update_id == *order.update_id && !(snapshot && !order.snapshot)))) {
                // With a previous delta of update ID 10, a snapshot with ID 10 passes, while
                // another delta with ID 10 or any ID below 10 raises; after a snapshot with ID 10,
                // even another snapshot with ID 10 raises.
                raise_row(row, fmt::format(
                                   "`update_id` {} for symbol {} does not follow update ID {} of "
                                   "row {}: the rows of one message must be consecutive and "
                                   "update IDs must increase (a snapshot may repeat the ID of the "
                                   "delta before it)",
                                   *update_id, display(symbol), *order.update_id,
                                   order.update_row));
            }
            // Only a message's first row goes through the timestamp check and adds an event, so
            // next_event returns each message as one event.
            check_order(symbol, timestamp, row);
            order.update_id = *update_id;
            order.update_row = row;
            order.snapshot = snapshot;
            add_event(timestamp, code);
            s_.message_rows.push_back(1);
            in_message_ = true;
            message_code_ = code;
            message_id_ = *update_id;
            message_snapshot_ = snapshot;
            message_timestamp_ = timestamp;
            message_row_ = row;
        }
        LevelChange level;
        std::string fault;
        // The level is read only to prove it readable and is then discarded; this lets next_event
        // read it later without checks.
        if (read_level(batch, r, s_.layout, level, fault) == LevelRead::Fault) {
            raise_row(row, fault);
        }
    }

    // Refuses a timestamp earlier than the symbol's previous one in the table.
    void check_order(Symbol symbol, Timestamp timestamp, uint64_t row) {
        SymbolOrder& order = order_[symbol.id];
        // Equal timestamps are allowed: 100 then 100 passes, while 100 then 99 raises and names
        // the row that held 100.
        if (order.timestamp && timestamp < *order.timestamp) {
            raise_row(row, fmt::format("`timestamp` {} for symbol {} is earlier than {} at row {}",
                                       timestamp, display(symbol), *order.timestamp,
                                       order.timestamp_row));
        }
        order.timestamp = timestamp;
        order.timestamp_row = row;
    }

    TableReplay::State& s_;
    const std::function<bool(Symbol)>& has_book_;
    // One entry per symbol id; time events share the entry of Symbol::global().
    std::array<SymbolOrder, SYMBOL_LIMIT> order_{};
    // The book message the previous row belongs to, if it was a book row.
    bool in_message_ = false;
    int32_t message_code_ = -1;
    uint64_t message_id_ = 0;
    bool message_snapshot_ = false;
    Timestamp message_timestamp_ = 0;
    uint64_t message_row_ = 0;
};

}  // namespace

TableReplay::TableReplay(const ArrowTable& table, const TableOptions& options,
                         const std::function<bool(Symbol)>& has_book)
    : state_(std::make_unique<State>(table)) {
    // The layout must exist before the check, because the check reads columns through its indexes;
    // start_batch(0) runs afterwards, so next_event starts at the table's first row.
    state_->layout = read_layout(table, options);
    TableChecker(*state_, has_book).run();
    state_->start_batch(0);
}

TableReplay::~TableReplay() = default;

size_t TableReplay::event_count() const { return state_->timestamps.size(); }

uint64_t TableReplay::event_row() const { return state_->event_row; }

Event TableReplay::next_event() {
    State& s = *state_;
    const Batch& batch = s.columns;
    // Only the kind is read from the row again; the timestamp and symbol code come from the
    // check's vectors, indexed in the same event order.
    const auto kind = static_cast<uint8_t>(batch.kind.int_value(s.r));
    const size_t e = s.event++;
    const Timestamp timestamp = s.timestamps[e];
    // Records the table row where this event starts, before advance moves past it.
    s.event_row = s.row;
    if (kind == 4) {
        s.advance();
        return Event::time(timestamp);
    }
    const Symbol symbol = s.symbols.symbols[static_cast<size_t>(s.codes[e])];
    if (kind != 3) {
        std::string side_text;
        const ScalarRow scalar = read_scalar(batch, s.r, kind, timestamp, side_text);
        s.advance();
        return scalar_event(symbol, scalar);
    }
    // A book message: its rows were counted by the check, which also
    // proved every level readable.
    const uint64_t update_id = *batch.update_id.uint_value(s.r);
    const bool snapshot = batch.is_snapshot.bool_value(s.r);
    // The count covers every row of the message, including rows without a level, so the loop
    // consumes exactly those rows and leaves the position on the next event.
    const uint32_t rows = s.message_rows[s.message++];
    LevelChange level;
    std::string fault;  // never set: the check proved every level readable
    if (!snapshot) {
        std::vector<LevelChange> changes;
        changes.reserve(rows);
        for (uint32_t j = 0; j < rows; ++j, s.advance()) {
            // A row whose three level cells are all null advances without adding a change, so a
            // delta written as one such row comes out empty.
            if (read_level(s.columns, s.r, s.layout, level, fault) == LevelRead::Level) {
                changes.push_back(level);
            }
        }
        return OrderBookDeltaEvent{OrderBookDelta{std::move(changes), update_id}, timestamp,
                                   symbol};
    }
    OrderBookSnapshot book;
    book.update_id = update_id;
    book.bids.reserve(rows);
    book.asks.reserve(rows);
    for (uint32_t j = 0; j < rows; ++j, s.advance()) {
        if (read_level(s.columns, s.r, s.layout, level, fault) == LevelRead::Level) {
            // A snapshot splits its levels by side, keeping the row order within each side.
            std::vector<Level>& side = level.side == Side::Bid ? book.bids : book.asks;
            side.push_back(Level{level.price, level.size});
        }
    }
    return OrderBookSnapshotEvent{std::move(book), timestamp, symbol};
}

nb::object call_tables(const char* function, nb::handle self, const nb::args& args,
                       const nb::kwargs& kwargs) {
    // Imports zelk.tables on every call and forwards self together with all positional and keyword
    // arguments unchanged.
    nb::object call = nb::module_::import_("zelk.tables").attr(function);
    return call(self, *args, **kwargs);
}

nb::tuple TableReplay::columns() const {
    const size_t n = event_count();
    int64_t* timestamps = nullptr;
    int32_t* codes = nullptr;
    // new_vector allocates each array and sets the pointer to its buffer, which is then filled by
    // copying; both arrays are sized by event_count().
    nb::object timestamp_array = new_vector(n, timestamps);
    nb::object code_array = new_vector(n, codes);
    std::copy_n(state_->timestamps.data(), n, timestamps);
    std::copy_n(state_->codes.data(), n, codes);
    nb::list names;
    // Names are appended in code order, so codes[i] indexes this list directly, while -1 marks a
    // time event with no name.
    for (Symbol symbol : state_->symbols.symbols) names.append(resolve_as_string(symbol));
    return nb::make_tuple(timestamp_array, code_array, names);
}

}  // namespace zelk::python
