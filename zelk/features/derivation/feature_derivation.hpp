// FeatureDerivation: the closed set of runtime derivations.
//
// One alternative per derivation kind. Each offers kernels typed by what
// moves it (on_value, on_trade, on_time: write the cells, return whether
// they were written), which the extractor's route plans call directly, and
//     void update(const Event&, size_t first, size_t count, OutputSink&)
// which decides from a whole event whether it concerns the derivation and
// calls the kernel the plan would: the reference the plans are checked
// against, and the path of the rare routes the plans leave generic.
#pragma once

#include <variant>

#include "zelk/features/derivation/cvd.hpp"
#include "zelk/features/derivation/day_of_week.hpp"
#include "zelk/features/derivation/field.hpp"
#include "zelk/features/derivation/obv_timed.hpp"
#include "zelk/features/derivation/order_book.hpp"
#include "zelk/features/derivation/returns.hpp"
#include "zelk/features/derivation/sma_timed.hpp"
#include "zelk/features/derivation/time_since_first_event_of_day.hpp"
#include "zelk/features/derivation/trade_count_timed.hpp"
#include "zelk/features/derivation/trade_volume_timed.hpp"
#include "zelk/features/derivation/volatility.hpp"
#include "zelk/features/derivation/volatility_timed.hpp"
#include "zelk/features/derivation/vpt.hpp"
#include "zelk/features/derivation/vwap_timed.hpp"

namespace zelk {

using FeatureDerivation =
    std::variant<FieldDerivation, DayOfWeekDerivation, ReturnsDerivation, VolatilityDerivation,
                 CvdDerivation, VptDerivation, SmaTimedDerivation, VolatilityTimedDerivation,
                 ObvTimedDerivation, TradeVolumeTimedDerivation, VwapTimedDerivation,
                 TradeCountTimedDerivation, TimeSinceFirstEventOfDayDerivation,
                 OrderBookDerivation>;

// The book derivation, when this derivation is evaluated against an order
// book after a commit instead of through ordinary dispatch; else nullptr.
inline const OrderBookDerivation* as_order_book_derivation(const FeatureDerivation& d) {
    return std::get_if<OrderBookDerivation>(&d);
}
inline OrderBookDerivation* as_order_book_derivation(FeatureDerivation& d) {
    return std::get_if<OrderBookDerivation>(&d);
}

// The derivation's update() for a whole event.
inline void update_derivation(FeatureDerivation& derivation, const Event& event, size_t first,
                              size_t count, OutputSink& sink) {
    std::visit([&](auto& d) { d.update(event, first, count, sink); }, derivation);
}

}  // namespace zelk
