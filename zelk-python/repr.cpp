/*
 * Builds one-line reprs of the module's classes; IDs and the checksum are quoted by Python's own
 * str repr, so escaping matches what Python prints.
 */
#include "zelk-python/repr.hpp"

#include <fmt/format.h>
#include <nanobind/nanobind.h>

namespace zelk::python {

namespace nb = nanobind;

std::string python_literal(std::string_view text) {
    nb::str value(text.data(), text.size());
    return nb::repr(value).c_str();
}

std::string describe(std::string_view class_name, size_t active, size_t capacity,
                     std::span<const std::string> ids, const std::optional<std::string>& checksum,
                     std::string_view extra) {
    // reserved is clamped to zero when capacity does not exceed active, so the unsigned
    // subtraction never wraps.
    std::string out = fmt::format("<{} active={} reserved={}{} ids=[", class_name, active,
                                  capacity > active ? capacity - active : 0, extra);
    for (size_t i = 0; i < ids.size() && i < REPR_IDS; ++i) {
        if (i > 0) out += ", ";
        out += python_literal(ids[i]);
    }
    // With six IDs, four are listed, then ", ... 2 more".
    if (ids.size() > REPR_IDS) out += fmt::format(", ... {} more", ids.size() - REPR_IDS);
    out += "]";
    if (checksum) out += " checksum=" + python_literal(*checksum);
    out += ">";
    return out;
}

}  // namespace zelk::python
