// SourceTimedDerivation<Cells>: a timed-window indicator fed by one source
// field of one symbol, one cell per window.
//
// `Cells` names the indicator and says how a window becomes its cell:
//     using Indicator = ...;  // create(aggregation, periods, warmup),
//                             // update(t, x), observe(t), window_count()
//     static double cell(const Indicator&, size_t w);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zelk/duration.hpp"
#include "zelk/event.hpp"
#include "zelk/features/derivation/write_cells.hpp"
#include "zelk/features/output_sink.hpp"
#include "zelk/features/source_field.hpp"

namespace zelk {

template <typename Cells>
class SourceTimedDerivation {
  public:
    using Indicator = typename Cells::Indicator;

    // `buckets`: the window periods in buckets of `aggregation`. Errors: those
    // of Indicator::create.
    static Result<SourceTimedDerivation> create(Symbol symbol, SourceField source,
                                                std::span<const uint64_t> buckets,
                                                Duration aggregation, WarmupPolicy warmup) {
        auto indicator = Indicator::create(aggregation, buckets, warmup);
        if (!indicator) return std::unexpected(std::move(indicator.error()));
        return SourceTimedDerivation(symbol, source, std::move(*indicator));
    }

    // Kernel: an event of its symbol carrying the field feeds the indicator
    // and rewrites every cell.
    bool on_value(Timestamp t, double x, double* out, size_t count) {
        indicator_.update(t, x);
        write(out, count);
        return true;
    }
    // Kernel: any other event of its symbol lets time pass; the cells are
    // rewritten only when time advanced.
    bool on_time(Timestamp t, double* out, size_t count) {
        if (!indicator_.observe(t)) return false;
        write(out, count);
        return true;
    }

    // Events of its symbol go to on_value or on_time; events of other
    // symbols change nothing.
    void update(const Event& event, size_t first, size_t count, OutputSink& sink) {
        if (event.symbol() != symbol_) return;
        const auto x = read_source_field(event, source_);
        if (x ? on_value(event.timestamp(), *x, sink.cells(first), count)
              : on_time(event.timestamp(), sink.cells(first), count)) {
            sink.mark(first, count);
        }
    }

    Symbol symbol() const { return symbol_; }
    SourceField source() const { return source_; }

  private:
    friend struct CheckpointAccess;  // saves and restores this state
    void write(double* out, size_t count) const {
        write_cells(out, count, indicator_.window_count(),
                    [this](size_t w) { return Cells::cell(indicator_, w); });
    }
    SourceTimedDerivation(Symbol symbol, SourceField source, Indicator indicator)
        : indicator_(std::move(indicator)), symbol_(symbol), source_(source) {}

    Indicator indicator_;
    Symbol symbol_;
    SourceField source_;
};

}  // namespace zelk
