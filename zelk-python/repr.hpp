// The repr of the module's classes: what the object holds, in one line.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk::python {

// How many feature IDs a repr lists before eliding the rest.
inline constexpr size_t REPR_IDS = 4;

// "<{class_name} active={active} reserved={capacity - active}{extra}
// ids=['a', 'b', ...] checksum='c'>": the IDs and the checksum as Python
// string literals, at most REPR_IDS IDs, the checksum only when present.
// `extra` is inserted as given (start it with a space).
std::string describe(std::string_view class_name, size_t active, size_t capacity,
                     std::span<const std::string> ids, const std::optional<std::string>& checksum,
                     std::string_view extra = {});

// `text` as a Python string literal (repr of a str).
std::string python_literal(std::string_view text);

}  // namespace zelk::python
