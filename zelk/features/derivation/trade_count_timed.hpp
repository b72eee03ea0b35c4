// TradeCountTimed derivation: the number of trades of one symbol in one timed
// window; every cell of the derivation receives the count.
#pragma once

#include <limits>

#include "zelk/duration.hpp"
#include "zelk/event.hpp"
#include "zelk/features/output_sink.hpp"
#include "zelk/indicators/counts/trade_count.hpp"

namespace zelk {

class TradeCountTimedDerivation {
public:
    // Errors: those of TradeCountTimed::create.
    static Result<TradeCountTimedDerivation> create(Symbol symbol, Duration aggregation,
                                                    Duration window, WarmupPolicy warmup) {
        auto count = TradeCountTimed::create(aggregation, window, warmup);
        if (!count) return std::unexpected(std::move(count.error()));
        return TradeCountTimedDerivation(symbol, std::move(*count));
    }

    // A trade of its symbol is counted; any other event of its symbol lets
    // time pass. Cells are rewritten after a trade and after time advanced;
    // events of other symbols change nothing.
    // Kernel: a trade of its symbol; rewrites every cell.
    bool on_trade(const TradeEvent& trade, double* out, size_t count) {
        count_.update(trade.timestamp);
        write(out, count);
        return true;
    }
    // Kernel: any other event of its symbol lets time pass; the cells are
    // rewritten only when time advanced.
    bool on_time(Timestamp t, double* out, size_t count) {
        if (!count_.observe(t)) return false;
        write(out, count);
        return true;
    }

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
        const double value =
            count_.ready() ? count_.count() : std::numeric_limits<double>::quiet_NaN();
        for (size_t i = 0; i < count; ++i) out[i] = value;
    }
    TradeCountTimedDerivation(Symbol symbol, TradeCountTimed count)
        : count_(std::move(count)), symbol_(symbol) {}

    TradeCountTimed count_;
    Symbol symbol_;
};

}  // namespace zelk
