// Event: one owned market event of one of six kinds.
//
// Scalar events (price, volume, trade, time) are small and trivially
// copyable; book events own their level lists, which move into the order
// book when the event is applied. Every kind has a timestamp; every kind but
// Time has a symbol, and Time reports the global symbol.
#pragma once

#include <cmath>
#include <optional>
#include <variant>

#include "zelk/error.hpp"
#include "zelk/order_book/order_book_update.hpp"
#include "zelk/types.hpp"

namespace zelk {

struct PriceEvent {
    double price;
    Timestamp timestamp;
    Symbol symbol;
};
struct VolumeEvent {
    double volume;
    Timestamp timestamp;
    Symbol symbol;
};
struct TradeEvent {
    double price;
    double volume;
    Timestamp timestamp;
    Symbol symbol;
    std::optional<AggressorSide> side;
};
struct OrderBookDeltaEvent {
    OrderBookDelta delta;
    Timestamp timestamp;
    Symbol symbol;
};
struct OrderBookSnapshotEvent {
    OrderBookSnapshot snapshot;
    Timestamp timestamp;
    Symbol symbol;
};
struct TimeEvent {
    Timestamp timestamp;
};

class Event {
public:
    // Alternatives are in EventKind order, so index() is the kind ordinal.
    using Payload = std::variant<PriceEvent, VolumeEvent, TradeEvent, OrderBookDeltaEvent,
                                 OrderBookSnapshotEvent, TimeEvent>;

    // The timestamp and symbol are copied out of the payload once, so the
    // many readers on the dispatch path need no visit of the variant.
    Event(PriceEvent e) : timestamp_(e.timestamp), symbol_(e.symbol), payload_(e) {}  // NOLINT
    Event(VolumeEvent e) : timestamp_(e.timestamp), symbol_(e.symbol), payload_(e) {}  // NOLINT
    Event(TradeEvent e) : timestamp_(e.timestamp), symbol_(e.symbol), payload_(e) {}   // NOLINT
    Event(OrderBookDeltaEvent e)  // NOLINT: implicit by design
        : timestamp_(e.timestamp), symbol_(e.symbol), payload_(std::move(e)) {}
    Event(OrderBookSnapshotEvent e)  // NOLINT
        : timestamp_(e.timestamp), symbol_(e.symbol), payload_(std::move(e)) {}
    Event(TimeEvent e) : timestamp_(e.timestamp), symbol_(Symbol::global()), payload_(e) {}  // NOLINT

    static Event price(Symbol symbol, Timestamp timestamp, double price) {
        return PriceEvent{price, timestamp, symbol};
    }
    static Event volume(Symbol symbol, Timestamp timestamp, double volume) {
        return VolumeEvent{volume, timestamp, symbol};
    }
    static Event trade(Symbol symbol, Timestamp timestamp, double price, double volume,
                       std::optional<AggressorSide> side = std::nullopt) {
        return TradeEvent{price, volume, timestamp, symbol, side};
    }
    static Event time(Timestamp timestamp) { return TimeEvent{timestamp}; }

    EventKind kind() const { return static_cast<EventKind>(payload_.index()); }
    Timestamp timestamp() const { return timestamp_; }
    // The event's symbol; the global symbol for Time events.
    Symbol symbol() const { return symbol_; }
    bool is_order_book_event() const {
        return kind() == EventKind::OrderBookDelta || kind() == EventKind::OrderBookSnapshot;
    }

    // Price, volume and both trade fields must be finite, checked in that
    // order; book payloads are exact decimals and always pass.
    Status validate_finite_values() const {
        switch (kind()) {
            case EventKind::Price:
                if (std::isfinite(std::get_if<PriceEvent>(&payload_)->price)) return {};
                break;
            case EventKind::Volume:
                if (std::isfinite(std::get_if<VolumeEvent>(&payload_)->volume)) return {};
                break;
            case EventKind::Trade: {
                const auto& t = *std::get_if<TradeEvent>(&payload_);
                if (std::isfinite(t.price) && std::isfinite(t.volume)) return {};
                break;
            }
            default:
                return {};
        }
        return non_finite_error();
    }

    // Moves the book payload out; nullopt for every other kind. The event's
    // lists are empty afterwards.
    std::optional<OrderBookUpdate> into_order_book_update();

    const Payload& payload() const { return payload_; }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&payload_);
    }

private:
    // The refusal of validate_finite_values, out of line.
    Status non_finite_error() const;

    Timestamp timestamp_;
    Symbol symbol_;
    Payload payload_;
};

}  // namespace zelk
