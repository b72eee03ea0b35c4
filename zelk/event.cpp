/*
 * Builds the refusal that validate_finite_values returns for a non-finite price, volume or trade
 * field, and moves a book event's payload out into an order-book update.
 */
#include "zelk/event.hpp"

#include <cmath>

namespace zelk {

Status Event::non_finite_error() const {
    // Fields are tested in order: a trade whose price and volume are both non-finite reports
    // TradePrice. Every other kind returns an empty Status.
    auto fail = [](EventValueField field) -> Status {
        return std::unexpected(ZelkError{arg::NonFiniteEventValue{field}});
    };
    if (const auto* p = get_if<PriceEvent>()) {
        if (!std::isfinite(p->price)) return fail(EventValueField::Price);
    } else if (const auto* v = get_if<VolumeEvent>()) {
        if (!std::isfinite(v->volume)) return fail(EventValueField::Volume);
    } else if (const auto* t = get_if<TradeEvent>()) {
        if (!std::isfinite(t->price)) return fail(EventValueField::TradePrice);
        if (!std::isfinite(t->volume)) return fail(EventValueField::TradeVolume);
    }
    return {};
}

std::optional<OrderBookUpdate> Event::into_order_book_update() {
    if (auto* d = std::get_if<OrderBookDeltaEvent>(&payload_)) {
        // The level lists are moved, so the event keeps its kind while its lists are emptied.
        return OrderBookUpdate{std::move(d->delta)};
    }
    if (auto* s = std::get_if<OrderBookSnapshotEvent>(&payload_)) {
        return OrderBookUpdate{std::move(s->snapshot)};
    }
    return std::nullopt;
}

}  // namespace zelk
