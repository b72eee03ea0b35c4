// OrderBookEvent: one validated order-book snapshot or delta, built once
// from exact decimal strings and fed to any number of runtimes.
//
// The event never changes after construction; the core only reads it, so
// every use hands the core the event itself and the Python object is never
// consumed.
#pragma once

#include <string>
#include <variant>

#include <nanobind/nanobind.h>

#include "zelk/event.hpp"

namespace zelk::python {

class OrderBookEvent {
public:
    using Payload = std::variant<OrderBookSnapshotEvent, OrderBookDeltaEvent>;

    explicit OrderBookEvent(Payload payload)
        : event_(std::visit([](auto&& p) { return Event(std::move(p)); }, std::move(payload))) {}

    // The core event.
    const Event& event() const { return event_; }
    Symbol symbol() const { return event_.symbol(); }
    // "<OrderBookEvent snapshot symbol='btc' timestamp=1 update_id=7 bids=2
    // asks=3>", or "delta ... changes=4".
    std::string describe() const;

private:
    Event event_;
};


}  // namespace zelk::python
