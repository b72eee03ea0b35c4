/*
 * Imports an Arrow C stream capsule into an ArrowTable and reads its columns through the C data
 * interface. from_stream_capsule takes ownership of the stream and parses each child's format
 * string into an ArrowType, plus a value type for each dictionary column. It keeps every nonempty
 * record batch, and the destructor releases them. find maps a field name to its index, and column
 * builds an ArrowColumn for one batch. That column holds raw pointers into the table's batches and
 * types_, so it is only usable while the table lives.
 */
#include "zelk-python/arrow_columns.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>
#include <nanobind/nanobind.h>

#include "zelk-python/arguments.hpp"

namespace zelk::python {

namespace nb = nanobind;

namespace {

// width is in bytes, so the name uses width * 8: ('C', 1, false) gives "uint8" and ('l', 8, true)
// gives "int64".
ArrowType integer_type(char code, uint8_t width, bool is_signed) {
    ArrowType type;
    type.kind = ArrowKind::Int;
    type.code = code;
    type.width = width;
    type.is_signed = is_signed;
    type.text = fmt::format("{}int{}", is_signed ? "" : "u", width * 8);
    return type;
}

ArrowType simple_type(ArrowKind kind, char code, uint8_t width, std::string text) {
    ArrowType type;
    type.kind = kind;
    type.code = code;
    type.width = width;
    type.text = std::move(text);
    return type;
}

// "d:12,2" or "d:12,2,128": precision and scale; anything else, a 256-bit
// width included, is left as Other.
ArrowType decimal_type(std::string_view format) {
    ArrowType type;
    type.text = fmt::format("decimal({})", format.substr(2));
    int precision = 0;
    int scale = 0;
    int bits = 128;
    const char* p = format.data() + 2;
    const char* end = format.data() + format.size();
    auto [after_precision, e1] = std::from_chars(p, end, precision);
    // Each parse must stop at the expected separator: "d:12" ends after the precision, so it keeps
    // the text "decimal(12)" and the default kind.
    if (e1 != std::errc() || after_precision == end || *after_precision != ',') return type;
    auto [after_scale, e2] = std::from_chars(after_precision + 1, end, scale);
    if (e2 != std::errc()) return type;
    if (after_scale != end) {
        if (*after_scale != ',') return type;
        auto [after_bits, e3] = std::from_chars(after_scale + 1, end, bits);
        if (e3 != std::errc() || after_bits != end) return type;
    }
    // The name is built before the kind check, so "d:76,10,256" still reads "decimal256(76, 10)"
    // in messages.
    type.text = bits == 128 ? fmt::format("decimal128({}, {})", precision, scale)
                            : fmt::format("decimal{}({}, {})", bits, precision, scale);
    // Only 128-bit values with a scale from 0 to 28 become Decimal: "d:12,2" gives scale 2 and a
    // 16-byte width.
    if (bits != 128 || scale < 0 || scale > 28) return type;
    type.kind = ArrowKind::Decimal;
    type.code = 'd';
    type.width = 16;
    type.scale = scale;
    return type;
}

}  // namespace

ArrowType parse_arrow_format(const char* format) {
    const std::string_view f(format);
    // Single-letter codes cover the fixed-width primitives and the two offset-based strings. Width
    // counts bytes and is 0 for null, bit-packed bool and variable-length strings. float16 gets a
    // name but stays Other.
    if (f.size() == 1) {
        switch (f[0]) {
            case 'n': return simple_type(ArrowKind::Null, 'n', 0, "null");
            case 'b': return simple_type(ArrowKind::Bool, 'b', 0, "bool");
            case 'c': return integer_type('c', 1, true);
            case 'C': return integer_type('C', 1, false);
            case 's': return integer_type('s', 2, true);
            case 'S': return integer_type('S', 2, false);
            case 'i': return integer_type('i', 4, true);
            case 'I': return integer_type('I', 4, false);
            case 'l': return integer_type('l', 8, true);
            case 'L': return integer_type('L', 8, false);
            case 'e': return simple_type(ArrowKind::Other, 'e', 2, "float16");
            case 'f': return simple_type(ArrowKind::Float, 'f', 4, "float32");
            case 'g': return simple_type(ArrowKind::Float, 'g', 8, "float64");
            case 'u': return simple_type(ArrowKind::String, 'u', 0, "string");
            case 'U': return simple_type(ArrowKind::String, 'U', 0, "large_string");
            default: break;
        }
    }
    if (f == "vu") return simple_type(ArrowKind::String, 'v', 0, "string_view");
    if (f.starts_with("d:")) return decimal_type(f);
    // A timestamp is "ts", a unit letter and ':', then an optional zone: "tsu:UTC" gives unit 'u'
    // and "timestamp[us, tz=UTC]", while "tsn:" gives "timestamp[ns]".
    if (f.size() >= 4 && f.starts_with("ts") && f[3] == ':' &&
        (f[2] == 's' || f[2] == 'm' || f[2] == 'u' || f[2] == 'n')) {
        ArrowType type = simple_type(ArrowKind::Timestamp, 't', 8, "");
        type.unit = f[2];
        const std::string_view unit = f[2] == 's'   ? "s"
                                      : f[2] == 'm' ? "ms"
                                      : f[2] == 'u' ? "us"
                                                    : "ns";
        type.text = f.size() > 4 ? fmt::format("timestamp[{}, tz={}]", unit, f.substr(4))
                                 : fmt::format("timestamp[{}]", unit);
        return type;
    }
    // Any other format keeps the default kind and quotes the raw format in its name for messages.
    ArrowType other;
    other.text = fmt::format("arrow format '{}'", f);
    return other;
}

ArrowColumn::ArrowColumn(const ArrowArray* array, const ArrowType* type,
                         const ArrowType* dictionary_values, int64_t parent_offset)
    : array_(array), type_(type), dictionary_(dictionary_values) {
    // The child's offset counts within its own buffers, and the parent struct's offset adds to it,
    // so base_ is where the batch's row 0 sits in this child.
    base_ = parent_offset + array->offset;
    all_null_ = type->kind == ArrowKind::Null;
    // A null column has no buffers to read, so every pointer keeps its default.
    if (all_null_) return;
    // A zero null count lets buffer 0 be absent, so the bitmap is read only otherwise; an unknown
    // count of -1 also takes it.
    if (array->null_count != 0) validity_ = static_cast<const uint8_t*>(array->buffers[0]);
    data_ = static_cast<const unsigned char*>(array->buffers[1]);
    // For a dictionary column, data_ holds the indices, while values_ and chars_ come from the
    // dictionary array, whose element type supplies code_. index_code_ keeps the integer type of
    // the index.
    value_array_ = dictionary_values ? array->dictionary : array;
    const ArrowType& element = dictionary_values ? *dictionary_values : *type;
    code_ = element.code;
    index_code_ = type->code;
    values_ = static_cast<const unsigned char*>(value_array_->buffers[1]);
    // Offset-based strings keep their offsets in buffer 1 and their bytes in buffer 2.
    if (element.code == 'u' || element.code == 'U') {
        chars_ = static_cast<const char*>(value_array_->buffers[2]);
    }
    // Indices address the dictionary from its own offset, apart from the batch and parent offsets.
    value_base_ = dictionary_values ? array->dictionary->offset : base_;
}

std::string_view ArrowColumn::view_value(int64_t i) const {
    // Each view is 16 bytes and starts with an int32 length; a string of up to 12 bytes sits
    // inline right after it, so "abc" occupies bytes 4 to 6.
    const unsigned char* view = values_ + i * 16;
    const auto length = load<int32_t>(view, 0);
    if (length <= 12) return {reinterpret_cast<const char*>(view + 4), static_cast<size_t>(length)};
    // A longer string keeps a 4-byte prefix, then a data buffer index and an offset. Buffers 0 and
    // 1 hold validity and views, so buffer 0 at offset 100 points at buffers[2] + 100.
    const auto buffer = load<int32_t>(view + 8, 0);
    const auto offset = load<int32_t>(view + 12, 0);
    return {static_cast<const char*>(value_array_->buffers[2 + buffer]) + offset,
            static_cast<size_t>(length)};
}

ArrowTable ArrowTable::from_stream_capsule(PyObject* capsule) {
    if (!PyCapsule_IsValid(capsule, "arrow_array_stream")) {
        throw nb::type_error("expected a PyCapsule named 'arrow_array_stream'");
    }
    auto* source =
        static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
    if (source->release == nullptr) throw nb::type_error("the Arrow stream was already consumed");
    // Moving the stream out marks the capsule's copy released, as the
    // protocol asks of a consumer.
    ArrowArrayStream stream = *source;
    // Any later release of the capsule now sees a stream already released and does not free it a
    // second time.
    source->release = nullptr;
    // The guard releases the stream on every exit, including a throw from fail or from the checks
    // below.
    struct StreamGuard {
        ArrowArrayStream* stream;
        ~StreamGuard() { stream->release(stream); }
    } guard{&stream};
    // The stream's own error text comes first; when there is none, strerror describes the return
    // code.
    const auto fail = [&](int code) {
        const char* message = stream.get_last_error(&stream);
        raise_value_error(fmt::format("reading the Arrow stream failed: {}",
                                      message != nullptr ? message : std::strerror(code)));
    };

    ArrowTable table;
    // If a later step throws, the local table's destructor releases the schema and any batches
    // already taken.
    if (int code = stream.get_schema(&stream, &table.schema_); code != 0) fail(code);
    // The top-level schema must be a struct whose children are the columns.
    if (std::string_view(table.schema_.format) != "+s") {
        throw nb::type_error("an Arrow table must be a stream of struct arrays (record batches)");
    }
    for (int64_t c = 0; c < table.schema_.n_children; ++c) {
        const ArrowSchema* child = table.schema_.children[c];
        table.types_.push_back(parse_arrow_format(child->format));
        if (child->dictionary != nullptr) {
            ArrowType values = parse_arrow_format(child->dictionary->format);
            // The index type stays in types_; a dictionary over an unknown
            // value type is named by that value type in messages.
            values.text = fmt::format("dictionary<{}, {}>", table.types_.back().text, values.text);
            // types_ and dictionary_types_ stay parallel with one entry per child.
            // "dictionary<int32, string>" keeps the String kind, while a non-integer index makes
            // the value type Other.
            if (table.types_.back().kind != ArrowKind::Int) values.kind = ArrowKind::Other;
            table.dictionary_types_.emplace_back(std::move(values));
        } else {
            table.dictionary_types_.emplace_back(std::nullopt);
        }
    }
    while (true) {
        ArrowArray batch{};
        if (int code = stream.get_next(&stream, &batch); code != 0) fail(code);
        // A released array marks the end of the stream.
        if (batch.release == nullptr) break;
        // Empty batches are released at once, so every kept batch has at least one row.
        if (batch.length == 0) {
            batch.release(&batch);
            continue;
        }
        table.batches_.push_back(batch);
    }
    return table;
}

ArrowTable::ArrowTable(ArrowTable&& other) noexcept
    : schema_(std::exchange(other.schema_, ArrowSchema{})),
      batches_(std::move(other.batches_)),
      types_(std::move(other.types_)),
      dictionary_types_(std::move(other.dictionary_types_)) {
    // A moved-from vector is valid but not necessarily empty. Clearing it keeps the source's
    // destructor from releasing these batches again, as the exchanged empty schema does for the
    // schema.
    other.batches_.clear();
}

ArrowTable::~ArrowTable() {
    for (ArrowArray& batch : batches_) {
        if (batch.release != nullptr) batch.release(&batch);
    }
    if (schema_.release != nullptr) schema_.release(&schema_);
}

// This is a linear scan over field names; unnamed fields are skipped, and -1 means absent.
int64_t ArrowTable::find(std::string_view name) const {
    for (int64_t c = 0; c < schema_.n_children; ++c) {
        const char* child = schema_.children[c]->name;
        if (child != nullptr && name == child) return c;
    }
    return -1;
}

ArrowColumn ArrowTable::column(size_t batch, int64_t column) const {
    // A negative index, such as the -1 from find, yields a default column.
    if (column < 0) return {};
    const ArrowArray& parent = batches_[batch];
    // Passing the struct's offset lets the child column account for a batch that is itself a
    // slice.
    return ArrowColumn(parent.children[column], &types_[static_cast<size_t>(column)],
                       dictionary_type(column), parent.offset);
}

}  // namespace zelk::python
