// OutputSink: where a derivation writes its cells during one event, for
// callers that hand it whole events (the reference dispatch in the tests,
// and the extractor's path for rare routes).
//
// A derivation's kernels write their cell values straight into the vector
// and report whether they wrote; the sink then marks the range, so a cell is
// never written without its update-mask byte. Cells a derivation does not
// write keep their value and mask byte 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelk {

// Sets the `count` mask bytes at `mask` to `byte` with at most two
// overlapping stores per width class: a range of unknown small length costs
// a few instructions instead of a library call.
inline void fill_mask(uint8_t* mask, size_t count, uint8_t byte) {
    const uint64_t pattern = 0x0101010101010101ULL * byte;
    if (count > 16) {
        size_t i = 0;
        for (; i + 8 <= count; i += 8) std::memcpy(mask + i, &pattern, 8);
        if (i < count) std::memcpy(mask + count - 8, &pattern, 8);
    } else if (count >= 8) {
        std::memcpy(mask, &pattern, 8);
        std::memcpy(mask + count - 8, &pattern, 8);
    } else if (count >= 4) {
        std::memcpy(mask, &pattern, 4);
        std::memcpy(mask + count - 4, &pattern, 4);
    } else if (count >= 2) {
        std::memcpy(mask, &pattern, 2);
        std::memcpy(mask + count - 2, &pattern, 2);
    } else if (count == 1) {
        *mask = byte;
    }
}

inline void mark_cells(uint8_t* mask, size_t count) { fill_mask(mask, count, 1); }

class OutputSink {
public:
    // REQUIRES: both arrays outlive the sink and hold every cell written.
    OutputSink(double* values, uint8_t* mask) : values_(values), mask_(mask) {}

    // The first of a derivation's cells, for its kernels to write into.
    double* cells(size_t first) const { return values_ + first; }
    // Marks cells first .. first + count - 1 as written by this event.
    void mark(size_t first, size_t count) const { mark_cells(mask_ + first, count); }

private:
    double* values_;
    uint8_t* mask_;
};

}  // namespace zelk
