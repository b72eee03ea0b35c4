// Ring buffers in checkpoints: capacity, length, then the items oldest
// first. Only the logical contents are stored; a restored buffer holds the
// same items at the same logical positions, which is all its users read.
#pragma once

#include <fmt/format.h>

#include "zelk/checkpoint/checkpoint_format.hpp"
#include "zelk/ring_buffer.hpp"

namespace zelk {

template <typename T, typename Put>
void save_ring(ByteWriter& w, const HeapRingBuffer<T>& ring, Put&& put) {
    w.u64(ring.capacity());
    w.u64(ring.len());
    for (size_t i = 0; i < ring.len(); ++i) put(w, ring.get(i));
}

// Fills `ring`, which must be empty, from the checkpoint. Refuses a capacity
// other than the rebuilt buffer's and a length beyond it.
template <typename T, typename Take>
CheckStatus load_ring(ByteReader& r, HeapRingBuffer<T>& ring, const std::string& what,
                      Take&& take) {
    const uint64_t capacity = r.u64();
    const uint64_t len = r.u64();
    if (capacity != ring.capacity()) {
        return r.fail(fmt::format("{}: buffer capacity {} does not match the spec's {}", what,
                                  capacity, ring.capacity()));
    }
    if (len > capacity) {
        return r.fail(fmt::format("{}: {} buffered values is more than its buffer of {}", what,
                                  len, capacity));
    }
    for (uint64_t i = 0; i < len && !r.failed(); ++i) {
        T item{};
        take(r, item);
        ring.push_back(item);
    }
    return r.check();
}

inline void save_doubles(ByteWriter& w, const HeapRingBuffer<double>& ring) {
    save_ring(w, ring, [](ByteWriter& out, double v) { out.f64(v); });
}
inline CheckStatus load_doubles(ByteReader& r, HeapRingBuffer<double>& ring,
                                const std::string& what) {
    return load_ring(r, ring, what, [](ByteReader& in, double& v) { v = in.f64(); });
}

}  // namespace zelk
