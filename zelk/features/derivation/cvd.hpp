// Cvd derivation: cumulative volume delta of the classified trades of one
// symbol, one cell per window.
#pragma once

#include <cstdint>
#include <span>

#include "zelk/event.hpp"
#include "zelk/features/derivation/write_cells.hpp"
#include "zelk/features/output_sink.hpp"
#include "zelk/indicators/volume/cvd.hpp"

namespace zelk {

class CvdDerivation {
public:
    // Errors: those of CumulativeVolumeDelta::create.
    static Result<CvdDerivation> create(Symbol symbol, std::span<const uint64_t> windows,
                                        WarmupPolicy warmup) {
        auto cvd = CumulativeVolumeDelta::create(windows, warmup);
        if (!cvd) return std::unexpected(std::move(cvd.error()));
        return CvdDerivation(symbol, std::move(*cvd));
    }

    // Kernel: feeds a trade of its symbol that carries an aggressor side and
    // writes every cell; a trade without side is ignored entirely.
    bool on_trade(const TradeEvent& trade, double* out, size_t count) {
        if (!trade.side) return false;
        cvd_.update_inner(*trade.side == AggressorSide::Sell, trade.volume);
        write_cells(out, count, cvd_.window_count(), [this](size_t w) { return cvd_.value(w); });
        return true;
    }

    // A trade of its symbol goes to on_trade; every other event is ignored.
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
    CvdDerivation(Symbol symbol, CumulativeVolumeDelta cvd)
        : cvd_(std::move(cvd)), symbol_(symbol) {}

    CumulativeVolumeDelta cvd_;
    Symbol symbol_;
};

}  // namespace zelk
