#include "zelk-python/table_replay.hpp"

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
    if (column < 0) return;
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
        case ArrowKind::Int:
            if (!scale) {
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

void check_scale(const std::optional<int64_t>& scale, std::string_view option) {
    if (scale && (*scale < 0 || *scale > ExactDecimal::MAX_SCALE)) {
        raise_value_error(fmt::format("{} must be from 0 to {}, got {}", option,
                                      ExactDecimal::MAX_SCALE, *scale));
    }
}

// The exact value of a book price or size, or the message refusing it.
std::expected<ExactDecimal, std::string> book_value(const ArrowColumn& column,
                                                    ValueEncoding encoding, int64_t row,
                                                    int64_t scale) {
    const auto too_large = [] {
        return std::unexpected(
            "invalid exact decimal: " +
            to_string(DecimalParseError{DecimalParseError::Kind::ExceedsMaximum}));
    };
    switch (encoding) {
        case ValueEncoding::String:
            return read_book_value(column.string_value(row));
        case ValueEncoding::Decimal: {
            const __int128 value = column.decimal_value(row);
            if (value < 0) return std::unexpected(std::string(NEGATIVE_BOOK_VALUE));
            auto exact = ExactDecimal::from_parts(static_cast<u128>(value),
                                                  static_cast<uint32_t>(column.type().scale), false);
            if (!exact) return too_large();
            return *exact;
        }
        default: {  // Ticks
            const std::optional<uint64_t> ticks = column.uint_value(row);
            if (!ticks) return std::unexpected(std::string(NEGATIVE_BOOK_VALUE));
            return *ExactDecimal::from_parts(*ticks, static_cast<uint32_t>(scale), false);
        }
    }
}

// Milliseconds of a timestamp cell, or the message refusing it.
std::expected<Timestamp, std::string> milliseconds(const ArrowColumn& column, int64_t row) {
    const int64_t value = column.int_value(row);
    const ArrowType& type = column.type();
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
            if (__builtin_mul_overflow(value, int64_t{1000}, &ms)) {
                return std::unexpected(fmt::format("`timestamp` {} s is out of range", value));
            }
            return ms;
        }
        case 'm': return value;
        default: {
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

// Symbol names to plan codes. A name is interned once per dictionary entry,
// or once per run of equal plain strings, so rows are not hashed.
class SymbolCodes {
  public:
    explicit SymbolCodes(TablePlan& plan) : plan_(plan) { code_of_.fill(-1); }

    // Starts a batch: dictionary codes from an earlier batch do not apply.
    void start_batch(const ArrowColumn& column) {
        dictionary_codes_.clear();
        if (column.present() && column.is_dictionary()) {
            dictionary_codes_.assign(static_cast<size_t>(column.dictionary_values_length()), -1);
        }
    }

    // The code of `row`'s symbol, interning it when new.
    int32_t code(const ArrowColumn& column, int64_t row, uint64_t table_row) {
        if (column.is_dictionary()) {
            int32_t& cached = dictionary_codes_[static_cast<size_t>(column.dictionary_index(row))];
            if (cached < 0) cached = resolve(column.string_value(row), table_row);
            return cached;
        }
        const std::string_view name = column.string_value(row);
        if (last_code_ < 0 || name != last_name_) {
            last_code_ = resolve(name, table_row);
            last_name_ = name;
        }
        return last_code_;
    }

  private:
    int32_t resolve(std::string_view name, uint64_t table_row) {
        auto symbol = intern(name);
        if (!symbol) raise_row(table_row, fmt::format("`symbol`: {}", to_string(symbol.error())));
        int32_t& code = code_of_[symbol->id];
        if (code < 0) {
            code = static_cast<int32_t>(plan_.symbols.size());
            plan_.symbols.push_back(*symbol);
        }
        return code;
    }

    TablePlan& plan_;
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
    bool has_book = false;
    bool book_known = false;
};

class TablePlanner {
  public:
    TablePlanner(const ArrowTable& table, const TableOptions& options,
                 const std::function<bool(Symbol)>& has_book)
        : table_(table), options_(options), has_book_(has_book), symbols_(plan_) {}

    TablePlan run() {
        find_columns();
        check_types();
        uint64_t row = 0;
        for (size_t b = 0; b < table_.batch_count(); ++b) {
            const Batch batch = columns_of(b);
            symbols_.start_batch(batch.symbol);
            const int64_t length = table_.batch_length(b);
            for (int64_t r = 0; r < length; ++r, ++row) plan_row(batch, r, row);
        }
        return std::move(plan_);
    }

  private:
    struct Batch {
        ArrowColumn kind, timestamp, symbol, price, volume, side;
        ArrowColumn update_id, is_snapshot, book_side, book_price, book_size;
    };

    void find_columns() {
        c_ = ColumnIndexes{table_.find("kind"),      table_.find("timestamp"),
                           table_.find("symbol"),    table_.find("price"),
                           table_.find("volume"),    table_.find("side"),
                           table_.find("update_id"), table_.find("is_snapshot"),
                           table_.find("book_side"), table_.find("book_price"),
                           table_.find("book_size")};
        if (c_.kind < 0) raise_value_error("the table has no `kind` column");
        if (c_.timestamp < 0) raise_value_error("the table has no `timestamp` column");
    }

    void check_types() {
        using enum ArrowKind;
        require_kind(table_, c_.kind, "kind", {Int}, "an integer column");
        require_kind(table_, c_.timestamp, "timestamp", {Int, Timestamp},
                     "int64 milliseconds or a timestamp");
        require_kind(table_, c_.symbol, "symbol", {String}, "a string column");
        require_kind(table_, c_.price, "price", {Float}, "a float column");
        require_kind(table_, c_.volume, "volume", {Float}, "a float column");
        require_kind(table_, c_.side, "side", {Int}, "an integer column");
        require_kind(table_, c_.update_id, "update_id", {Int}, "an integer column");
        require_kind(table_, c_.is_snapshot, "is_snapshot", {Bool}, "a bool column");
        require_kind(table_, c_.book_side, "book_side", {String}, "a string column");
        check_scale(options_.price_scale, "price_scale");
        check_scale(options_.size_scale, "size_scale");
        price_encoding_ = book_value_encoding(table_, c_.book_price, "book_price", "price_scale",
                                              options_.price_scale);
        size_encoding_ = book_value_encoding(table_, c_.book_size, "book_size", "size_scale",
                                             options_.size_scale);
    }

    Batch columns_of(size_t b) const {
        return Batch{table_.column(b, c_.kind),        table_.column(b, c_.timestamp),
                     table_.column(b, c_.symbol),      table_.column(b, c_.price),
                     table_.column(b, c_.volume),      table_.column(b, c_.side),
                     table_.column(b, c_.update_id),   table_.column(b, c_.is_snapshot),
                     table_.column(b, c_.book_side),   table_.column(b, c_.book_price),
                     table_.column(b, c_.book_size)};
    }

    static bool is_null(const ArrowColumn& column, int64_t r) {
        return !column.present() || column.is_null(r);
    }

    // A cell that must be there: raises for a missing column or a null.
    static void require_cell(const ArrowColumn& column, int64_t r, uint64_t row,
                             std::string_view name, std::string_view needed_by) {
        if (!column.present()) raise_row(row, fmt::format("{} require the `{}` column", needed_by, name));
        if (column.is_null(r)) raise_row(row, fmt::format("`{}` is null", name));
    }

    void plan_row(const Batch& batch, int64_t r, uint64_t row) {
        if (batch.kind.is_null(r)) raise_row(row, "`kind` is null");
        const int64_t kind = batch.kind.int_value(r);
        if (kind < 0 || kind > 4) raise_row(row, unsupported_kind_message(kind));
        if (batch.timestamp.is_null(r)) raise_row(row, "`timestamp` is null");
        const auto timestamp = milliseconds(batch.timestamp, r);
        if (!timestamp) raise_row(row, timestamp.error());

        if (kind != 3) in_message_ = false;
        if (kind == 4) {
            check_order(Symbol::global(), *timestamp, row);
            PlannedEvent event;
            event.kind = 4;
            event.timestamp = *timestamp;
            event.row = row;
            plan_.events.push_back(event);
            return;
        }
        if (!batch.symbol.present()) raise_row(row, "event kind requires the `symbol` column");
        if (batch.symbol.is_null(r)) raise_row(row, "`symbol` is null");
        const int32_t code = symbols_.code(batch.symbol, r, row);
        if (kind == 3) {
            plan_book_row(batch, r, row, code, *timestamp);
            return;
        }
        ScalarRow scalar{static_cast<uint8_t>(kind), 0, *timestamp};
        if (!is_null(batch.price, r)) scalar.price = batch.price.float_value(r);
        if (!is_null(batch.volume, r)) scalar.volume = batch.volume.float_value(r);
        std::string side_text;
        if (!is_null(batch.side, r)) {
            const int64_t side = batch.side.int_value(r);
            if (side >= 0 && side <= 1) {
                scalar.side = static_cast<uint8_t>(side);
            } else {
                scalar.side = UINT8_MAX;  // refused by payload_fault, showing side_text
                side_text = fmt::format("{}", side);
            }
        }
        if (auto fault = payload_fault(scalar, side_text)) raise_row(row, *fault);
        check_order(plan_.symbols[static_cast<size_t>(code)], *timestamp, row);
        PlannedEvent event;
        event.kind = scalar.kind;
        event.timestamp = *timestamp;
        event.price = scalar.price.value_or(0.0);
        event.volume = scalar.volume.value_or(0.0);
        event.side = scalar.side.value_or(PlannedEvent::NO_SIDE);
        event.symbol_code = code;
        event.row = row;
        plan_.events.push_back(event);
    }

    void plan_book_row(const Batch& batch, int64_t r, uint64_t row, int32_t code,
                       Timestamp timestamp) {
        constexpr std::string_view BOOK_ROWS = "order-book rows";
        const Symbol symbol = plan_.symbols[static_cast<size_t>(code)];
        SymbolOrder& order = order_[symbol.id];
        if (!order.book_known) {
            order.has_book = has_book_(symbol);
            order.book_known = true;
        }
        if (!order.has_book) {
            raise_row(row, to_string(ZelkError(err::OrderBookNotConfigured{symbol})));
        }
        if (!batch.update_id.present()) {
            raise_row(row, fmt::format("{} require the `update_id` column", BOOK_ROWS));
        }
        if (!batch.is_snapshot.present()) {
            raise_row(row, fmt::format("{} require the `is_snapshot` column", BOOK_ROWS));
        }
        if (batch.update_id.is_null(r)) {
            raise_row(row, "order-book row without its message: `update_id` is null");
        }
        if (batch.is_snapshot.is_null(r)) {
            raise_row(row, "order-book row without its message: `is_snapshot` is null");
        }
        const std::optional<uint64_t> update_id = batch.update_id.uint_value(r);
        if (!update_id) {
            raise_row(row, fmt::format("`update_id` {} is negative", batch.update_id.int_value(r)));
        }
        const bool snapshot = batch.is_snapshot.bool_value(r);

        const bool continues = in_message_ && message_code_ == code && message_id_ == *update_id;
        if (continues) {
            const PlannedEvent& message = plan_.events.back();
            if ((message.kind == PlannedEvent::BOOK_SNAPSHOT) != snapshot) {
                raise_row(row, fmt::format("`is_snapshot` differs from the earlier rows of update "
                                           "ID {} (row {})",
                                           *update_id, message.row));
            }
            if (message.timestamp != timestamp) {
                raise_row(row, fmt::format("`timestamp` {} differs from the earlier rows of update "
                                           "ID {} (row {})",
                                           timestamp, *update_id, message.row));
            }
        } else {
            if (order.update_id && *update_id <= *order.update_id) {
                raise_row(row, fmt::format(
                                   "`update_id` {} for symbol {} does not follow update ID {} of "
                                   "row {}: the rows of one message must be consecutive and "
                                   "update IDs must increase",
                                   *update_id, display(symbol), *order.update_id, order.update_row));
            }
            check_order(symbol, timestamp, row);
            order.update_id = *update_id;
            order.update_row = row;
            PlannedEvent event;
            event.kind = snapshot ? PlannedEvent::BOOK_SNAPSHOT : PlannedEvent::BOOK_DELTA;
            event.timestamp = timestamp;
            event.update_id = *update_id;
            event.first_level = static_cast<uint32_t>(plan_.levels.size());
            event.symbol_code = code;
            event.row = row;
            plan_.events.push_back(event);
            in_message_ = true;
            message_code_ = code;
            message_id_ = *update_id;
        }

        // A row whose side, price and size are all null carries no level:
        // it is how an empty snapshot or delta is written.
        if (is_null(batch.book_side, r) && is_null(batch.book_price, r) &&
            is_null(batch.book_size, r)) {
            return;
        }
        require_cell(batch.book_side, r, row, "book_side", BOOK_ROWS);
        require_cell(batch.book_price, r, row, "book_price", BOOK_ROWS);
        require_cell(batch.book_size, r, row, "book_size", BOOK_ROWS);
        const std::optional<Side> side = parse_side(batch.book_side.string_value(r));
        if (!side) raise_row(row, "`book_side`: book side must be bid or ask");
        auto price = book_value(batch.book_price, price_encoding_, r, options_.price_scale.value_or(0));
        if (!price) raise_row(row, fmt::format("`book_price`: {}", price.error()));
        auto size = book_value(batch.book_size, size_encoding_, r, options_.size_scale.value_or(0));
        if (!size) raise_row(row, fmt::format("`book_size`: {}", size.error()));
        plan_.levels.push_back(LevelChange{*price, *size, *side});
        ++plan_.events.back().level_count;
    }

    // Refuses a timestamp earlier than the symbol's previous one in the table.
    void check_order(Symbol symbol, Timestamp timestamp, uint64_t row) {
        SymbolOrder& order = order_[symbol.id];
        if (order.timestamp && timestamp < *order.timestamp) {
            raise_row(row, fmt::format("`timestamp` {} for symbol {} is earlier than {} at row {}",
                                       timestamp, display(symbol), *order.timestamp,
                                       order.timestamp_row));
        }
        order.timestamp = timestamp;
        order.timestamp_row = row;
    }

    const ArrowTable& table_;
    const TableOptions& options_;
    const std::function<bool(Symbol)>& has_book_;
    TablePlan plan_;
    SymbolCodes symbols_;
    ColumnIndexes c_{};
    ValueEncoding price_encoding_ = ValueEncoding::Null;
    ValueEncoding size_encoding_ = ValueEncoding::Null;
    std::array<SymbolOrder, SYMBOL_LIMIT> order_{};
    // The book message the previous row belongs to, if it was a book row.
    bool in_message_ = false;
    int32_t message_code_ = -1;
    uint64_t message_id_ = 0;
};

}  // namespace

Event TablePlan::event(size_t i) const {
    const PlannedEvent& e = events[i];
    const auto symbol = [&] { return symbols[static_cast<size_t>(e.symbol_code)]; };
    if (e.kind == PlannedEvent::BOOK_DELTA || e.kind == PlannedEvent::BOOK_SNAPSHOT) {
        const auto first = levels.begin() + e.first_level;
        const auto last = first + e.level_count;
        if (e.kind == PlannedEvent::BOOK_DELTA) {
            return OrderBookDeltaEvent{
                OrderBookDelta{std::vector<LevelChange>(first, last), e.update_id}, e.timestamp,
                symbol()};
        }
        OrderBookSnapshot snapshot;
        snapshot.update_id = e.update_id;
        for (auto level = first; level != last; ++level) {
            (level->side == Side::Bid ? snapshot.bids : snapshot.asks)
                .push_back(Level{level->price, level->size});
        }
        return OrderBookSnapshotEvent{std::move(snapshot), e.timestamp, symbol()};
    }
    ScalarRow row{e.kind, 0, e.timestamp, e.price, e.volume};
    if (e.side != PlannedEvent::NO_SIDE) row.side = e.side;
    return scalar_event(e.kind == 4 ? Symbol::global() : symbol(), row);
}

TablePlan plan_table(const ArrowTable& table, const TableOptions& options,
                     const std::function<bool(Symbol)>& has_book) {
    return TablePlanner(table, options, has_book).run();
}

nb::object call_tables(const char* function, nb::handle self, const nb::args& args,
                       const nb::kwargs& kwargs) {
    nb::object call = nb::module_::import_("zelk.tables").attr(function);
    return call(self, *args, **kwargs);
}

nb::tuple plan_columns(const TablePlan& plan) {
    const size_t n = plan.events.size();
    int64_t* timestamps = nullptr;
    int32_t* codes = nullptr;
    nb::object timestamp_array = new_vector(n, timestamps);
    nb::object code_array = new_vector(n, codes);
    for (size_t i = 0; i < n; ++i) {
        timestamps[i] = plan.events[i].timestamp;
        codes[i] = plan.events[i].symbol_code;
    }
    nb::list names;
    for (Symbol symbol : plan.symbols) names.append(resolve_as_string(symbol));
    return nb::make_tuple(timestamp_array, code_array, names);
}

}  // namespace zelk::python
