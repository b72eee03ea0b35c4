// TradeSumTimedDerivation<Cells>: running sums of what the trades of one
// symbol carry, over timed windows, one cell per window.
//
// `Cells` says what a trade adds and how a window's sums become its cell:
//     static constexpr size_t N;              // sums kept side by side
//     static constexpr IndicatorKind KIND;    // named in creation errors
//     static std::array<double, N> values(const TradeEvent&);
//     static double cell(const std::array<double, N>& sums);  // ready windows
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "zelk/duration.hpp"
#include "zelk/event.hpp"
#include "zelk/features/derivation/write_cells.hpp"
#include "zelk/features/output_sink.hpp"
#include "zelk/indicators/timed_sum.hpp"

namespace zelk {

template <typename Cells>
class TradeSumTimedDerivation {
  public:
    // `buckets`: the window periods in buckets of `aggregation`. Errors: those
    // of RollingTimedSum::create (kind Cells::KIND).
    static Result<TradeSumTimedDerivation> create(Symbol symbol, std::span<const uint64_t> buckets,
                                                  Duration aggregation, WarmupPolicy warmup) {
        auto sums = RollingTimedSum<Cells::N>::create(Cells::KIND, aggregation, buckets, warmup);
        if (!sums) return std::unexpected(std::move(sums.error()));
        return TradeSumTimedDerivation(symbol, std::move(*sums));
    }

    // A trade of its symbol adds Cells::values(trade); any other event of its
    // symbol lets time pass. Cells are rewritten after a feed and after time
    // advanced; events of other symbols change nothing. A window that is not
    // ready reports NaN.
    // Kernel: a trade of its symbol adds to every window and rewrites every
    // cell.
    bool on_trade(const TradeEvent& trade, double* out, size_t count) {
        sums_.update(trade.timestamp, Cells::values(trade));
        write(out, count);
        return true;
    }
    // Kernel: any other event of its symbol lets time pass; the cells are
    // rewritten only when time advanced.
    bool on_time(Timestamp t, double* out, size_t count) {
        if (!sums_.observe(t)) return false;
        write(out, count);
        return true;
    }

    // Events of its symbol go to on_trade or on_time; events of other
    // symbols change nothing.
    void update(const Event& event, size_t first, size_t count, OutputSink& sink) {
        if (event.symbol() != symbol_) return;
        const auto* trade = event.get_if<TradeEvent>();
        if (trade != nullptr ? on_trade(*trade, sink.cells(first), count)
                             : on_time(event.timestamp(), sink.cells(first), count)) {
            sink.mark(first, count);
        }
    }

    Symbol symbol() const { return symbol_; }

  private:
    friend struct CheckpointAccess;  // saves and restores this state
    void write(double* out, size_t count) const {
        write_cells(out, count, sums_.window_count(), [this](size_t w) {
            return sums_.ready(w) ? Cells::cell(sums_.sums(w))
                                  : std::numeric_limits<double>::quiet_NaN();
        });
    }
    TradeSumTimedDerivation(Symbol symbol, RollingTimedSum<Cells::N> sums)
        : sums_(std::move(sums)), symbol_(symbol) {}

    RollingTimedSum<Cells::N> sums_;
    Symbol symbol_;
};

}  // namespace zelk
