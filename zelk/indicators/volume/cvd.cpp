/*
 * Builds a CumulativeVolumeDelta from the shared sample-window parts, one buffer sized to the
 * largest window and a zeroed sum per window, passing their errors through.
 */
#include "zelk/indicators/volume/cvd.hpp"

#include "zelk/indicators/window_buffer.hpp"

namespace zelk {

Result<CumulativeVolumeDelta> CumulativeVolumeDelta::create(std::span<const uint64_t> windows,
                                                            WarmupPolicy warmup) {
    auto parts = create_sample_windows<double, Window>(windows);
    if (!parts) return std::unexpected(std::move(parts.error()));
    return CumulativeVolumeDelta(std::move(parts->buffer), parts->windows, warmup);
}

}  // namespace zelk
