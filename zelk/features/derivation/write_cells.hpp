// Writing a windowed derivation's cells: cell i gets the value of window (or
// lag) i, or NaN when the derivation has fewer windows than cells. Only
// values are written here; whoever runs the kernel marks the range.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>

namespace zelk {

// Writes out[0] .. out[count - 1]; `value_of(i)` is asked only for
// i < outputs.
template <typename ValueOf>
inline void write_cells(double* out, size_t count, size_t outputs, ValueOf&& value_of) {
    const size_t valued = std::min(count, outputs);
    for (size_t i = 0; i < valued; ++i) out[i] = value_of(i);
    for (size_t i = valued; i < count; ++i) out[i] = std::numeric_limits<double>::quiet_NaN();
}

}  // namespace zelk
