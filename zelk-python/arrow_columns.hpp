// Columns of an Arrow table read in place through the Arrow C data interface.
//
// A table arrives as an ArrowArrayStream in a PyCapsule (the
// `__arrow_c_stream__` protocol of pyarrow, polars and pandas). Its batches
// are struct arrays whose children are the columns; they are imported whole
// (the batches own their buffers until this object goes away) and read
// without copying. Nothing here links against an Arrow library: the three C
// structs are the stable ABI every producer exports.
//
// Only the column types a table replay reads are understood: integers,
// floats, booleans, utf8 / large utf8 / utf8 view strings, decimal128,
// timestamps, the all-null type, and dictionaries over those. Any other
// column is described by its format text so a TypeError can name it.
//
// Not thread-safe; used under the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::python {

// The Arrow C data interface, as fixed by the Arrow project's ABI.
extern "C" {
#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE
struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    void (*release)(struct ArrowSchema*);
    void* private_data;
};
struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};
#endif
#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE
struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    const char* (*get_last_error)(struct ArrowArrayStream*);
    void (*release)(struct ArrowArrayStream*);
    void* private_data;
};
#endif
}

// What a column's elements are, as far as a replay cares.
enum class ArrowKind : uint8_t {
    Null,       // every element null
    Int,        // any signed or unsigned integer width
    Float,      // float32 or float64
    Bool,
    String,     // utf8, large utf8 or utf8 view
    Decimal,    // decimal128 with a scale of 0 to 28
    Timestamp,  // int64 counts of `unit_per_ms`-ths of a millisecond, or of seconds
    Other,
};

// The parsed format of one column (the value type of a dictionary column).
struct ArrowType {
    ArrowKind kind = ArrowKind::Other;
    char code = 0;          // the format letter: 'l', 'C', 'g', 'u', 'U', 'v', 'd', ...
    uint8_t width = 0;      // bytes per element for Int and Float
    bool is_signed = true;  // for Int
    int32_t scale = 0;      // for Decimal
    char unit = 0;          // for Timestamp: 's', 'm', 'u' or 'n'
    std::string text;       // readable name for messages: "float64", "decimal128(12, 2)"
};

// Parses an Arrow format string. Unknown formats give ArrowKind::Other.
ArrowType parse_arrow_format(const char* format);

// One column of one batch: the child array and its type, plus the batch's
// offset. Elements are read by their row index within the batch. The
// buffers are resolved once here, so a read is a load or two and a switch
// on the element width.
class ArrowColumn {
  public:
    ArrowColumn() = default;
    // REQUIRES: `array` matches `type` (and `dictionary_values` when the
    // column is dictionary-encoded); both outlive this view.
    ArrowColumn(const ArrowArray* array, const ArrowType* type, const ArrowType* dictionary_values,
                int64_t parent_offset);

    bool present() const { return array_ != nullptr; }
    // The element type: the dictionary's value type for a dictionary column.
    const ArrowType& type() const { return dictionary_ ? *dictionary_ : *type_; }
    bool is_dictionary() const { return dictionary_ != nullptr; }

    // Whether any element may be null (false means is_null is always false).
    bool has_nulls() const { return all_null_ || validity_ != nullptr; }

    bool is_null(int64_t row) const {
        if (all_null_) return true;
        if (validity_ == nullptr) return false;
        const int64_t i = base_ + row;
        return ((validity_[i >> 3] >> (i & 7)) & 1) == 0;
    }

    // The dictionary index of `row`. REQUIRES: is_dictionary(), not null.
    int64_t dictionary_index(int64_t row) const {
        return read_integer(data_, index_code_, base_ + row);
    }
    // The dictionary's entries as a column. REQUIRES: is_dictionary().
    ArrowColumn dictionary_values() const {
        return ArrowColumn(array_->dictionary, dictionary_, nullptr, 0);
    }
    // Number of entries in the dictionary. REQUIRES: is_dictionary().
    int64_t dictionary_values_length() const { return array_->dictionary->length; }

    // REQUIRES: not null, and type().kind as named. A dictionary column
    // reads through its index.
    int64_t int_value(int64_t row) const { return read_integer(values_, code_, value_index(row)); }
    // The unsigned value; for a signed column, a negative value is returned
    // as nullopt.
    std::optional<uint64_t> uint_value(int64_t row) const {
        const int64_t value = int_value(row);
        if (code_ == 'L') return static_cast<uint64_t>(value);
        if (value < 0) return std::nullopt;
        return static_cast<uint64_t>(value);
    }
    double float_value(int64_t row) const {
        const int64_t i = value_index(row);
        if (code_ == 'f') return load<float>(values_, i);
        return load<double>(values_, i);
    }
    bool bool_value(int64_t row) const {
        const int64_t i = value_index(row);
        return ((values_[i >> 3] >> (i & 7)) & 1) != 0;
    }
    std::string_view string_value(int64_t row) const {
        const int64_t i = value_index(row);
        if (code_ == 'u') {
            const auto begin = load<int32_t>(values_, i);
            return {chars_ + begin, static_cast<size_t>(load<int32_t>(values_, i + 1) - begin)};
        }
        if (code_ == 'U') {
            const auto begin = load<int64_t>(values_, i);
            return {chars_ + begin, static_cast<size_t>(load<int64_t>(values_, i + 1) - begin)};
        }
        return view_value(i);
    }
    // The 128-bit two's complement value of a decimal128 element.
    __int128 decimal_value(int64_t row) const { return load<__int128>(values_, value_index(row)); }

  private:
    template <typename T>
    static T load(const unsigned char* data, int64_t i) {
        T value;
        std::memcpy(&value, data + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
        return value;
    }
    static int64_t read_integer(const unsigned char* data, char code, int64_t i) {
        switch (code) {
            case 'c': return load<int8_t>(data, i);
            case 'C': return load<uint8_t>(data, i);
            case 's': return load<int16_t>(data, i);
            case 'S': return load<uint16_t>(data, i);
            case 'i': return load<int32_t>(data, i);
            case 'I': return load<uint32_t>(data, i);
            default: return load<int64_t>(data, i);  // 'l', 'L' and timestamps
        }
    }
    int64_t value_index(int64_t row) const {
        if (dictionary_ == nullptr) return base_ + row;
        return value_base_ + read_integer(data_, index_code_, base_ + row);
    }
    // A utf8 view element (16-byte views, short strings inline).
    std::string_view view_value(int64_t i) const;

    const ArrowArray* array_ = nullptr;
    const ArrowType* type_ = nullptr;
    const ArrowType* dictionary_ = nullptr;
    const uint8_t* validity_ = nullptr;  // null when the column has no nulls
    const unsigned char* data_ = nullptr;    // the column's values, or its indices
    const unsigned char* values_ = nullptr;  // the element values (the dictionary's)
    const char* chars_ = nullptr;            // string bytes of utf8 / large utf8
    const ArrowArray* value_array_ = nullptr;
    int64_t base_ = 0;        // index of row 0 in the column's buffers
    int64_t value_base_ = 0;  // offset of the dictionary values
    char code_ = 0;           // element type letter
    char index_code_ = 0;     // dictionary index type letter
    bool all_null_ = false;
};

// A whole table imported from a stream capsule: its schema, the parsed
// types of its top-level columns and every batch. Releases everything it
// imported when destroyed.
class ArrowTable {
  public:
    // Imports every batch of the stream in `capsule` (a PyCapsule named
    // "arrow_array_stream"), taking ownership of the stream as the protocol
    // requires. Raises TypeError for another object or a schema that is not
    // a struct, and ValueError when the producer reports an error.
    static ArrowTable from_stream_capsule(PyObject* capsule);

    ArrowTable() = default;
    ArrowTable(ArrowTable&&) noexcept;
    ArrowTable& operator=(ArrowTable&&) = delete;
    ArrowTable(const ArrowTable&) = delete;
    ~ArrowTable();

    // Index of the column named `name`, or -1.
    int64_t find(std::string_view name) const;
    const ArrowType& type(int64_t column) const { return types_[static_cast<size_t>(column)]; }
    // The value type of a dictionary column, or nullptr.
    const ArrowType* dictionary_type(int64_t column) const {
        const auto& values = dictionary_types_[static_cast<size_t>(column)];
        return values ? &*values : nullptr;
    }
    size_t batch_count() const { return batches_.size(); }
    int64_t batch_length(size_t batch) const { return batches_[batch].length; }
    // Column `column` (or an absent view for -1) of batch `batch`.
    ArrowColumn column(size_t batch, int64_t column) const;

  private:
    ArrowSchema schema_{};
    std::vector<ArrowArray> batches_;
    std::vector<ArrowType> types_;
    std::vector<std::optional<ArrowType>> dictionary_types_;
};

}  // namespace zelk::python
