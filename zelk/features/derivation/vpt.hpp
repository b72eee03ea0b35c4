// Vpt derivation: volume-price trend of the trades of one symbol, one cell.
#pragma once

#include "zelk/event.hpp"
#include "zelk/features/output_sink.hpp"
#include "zelk/indicators/volume/vpt.hpp"

namespace zelk {

class VptDerivation {
public:
    explicit VptDerivation(Symbol symbol) : symbol_(symbol) {}

    // Feeds a trade of its symbol and writes the running value; any other
    // event changes nothing.
    // Kernel: a trade of its symbol.
    bool on_trade(const TradeEvent& trade, double* out, size_t /*count*/) {
        vpt_.update(trade.price, trade.volume);
        out[0] = vpt_.value();
        return true;
    }

    void update(const Event& event, size_t first, size_t count, OutputSink& sink) {
        const auto* trade = event.get_if<TradeEvent>();
        if (trade != nullptr && trade->symbol == symbol_ &&
            on_trade(*trade, sink.cells(first), count)) {
            sink.mark(first, count);
        }
    }

    Symbol symbol() const { return symbol_; }

private:
    friend struct CheckpointAccess;  // saves and restores this state
    VolumePriceTrend vpt_;
    Symbol symbol_;
};

}  // namespace zelk
