/*
 * Turns the router's subscriber lists into flat lists of steps. For each route, append() asks
 * symbol_route_kernel or global_route_kernel which kernel, if any, a derivation runs for that
 * list's event kind, and pushes one RouteStep per chosen derivation into the shared steps_ vector.
 * It returns the step offsets and the covered cell span as Ranges. build() calls append() first
 * for the global list of every event kind, then for every list of every symbol id, and keeps an
 * entry only for symbols whose lists cover cells. Plans store offsets rather than spans, so steps_
 * growing during build leaves earlier plans valid; spans are cut from steps_ only when read.
 */
#include "zelk/features/route_plan.hpp"

#include <optional>

#include "zelk/features/source_field.hpp"
#include "zelk/symbols.hpp"

namespace zelk {

namespace {

// The slot a value kernel reads `field` from, when an event of `kind`
// carries it; nullopt when it does not (the derivation then has no step).
std::optional<ValueSlot> slot_of(SourceField field, EventKind kind) {
    // A field carried by another event kind gives no slot, so a value kernel never reads a slot
    // this event did not fill; trade volume is the only field read from the second slot.
    if (event_kind_of(field) != kind) return std::nullopt;
    return field == SourceField::TradeVolume ? ValueSlot::TradeVolume : ValueSlot::Primary;
}

struct Choice {
    Kernel kernel;
    // Kernels that read no field value keep this default; run_kernel still reads the value at this
    // slot, so it must stay a valid index into EventValues::value.
    ValueSlot slot = ValueSlot::Primary;
};

// The kernel of `derivation` for events of `kind` on a symbol route, or
// nullopt when such an event leaves it unchanged. Mirrors each
// derivation's update(): the route only delivers events of its symbol.
std::optional<Choice> symbol_route_kernel(const FeatureDerivation& derivation, EventKind kind) {
    const bool trade = kind == EventKind::Trade;
    // Derivations that change only on their source field get no step from event kinds that do not
    // carry that field.
    auto by_value = [&](SourceField source, Kernel kernel) -> std::optional<Choice> {
        if (const auto slot = slot_of(source, kind)) return Choice{kernel, *slot};
        return std::nullopt;
    };
    // Timed-window derivations get a step from every event kind on the route. For example, an SMA
    // whose source is carried by price events gets SmaTimedValue on the price list and
    // SmaTimedTime on every other kind's list, so its window advances with the clock.
    auto timed_value = [&](SourceField source, Kernel value, Kernel time) -> std::optional<Choice> {
        if (const auto slot = slot_of(source, kind)) return Choice{value, *slot};
        return Choice{time};
    };
    // The trade kernel runs on the trade list and the time kernel on all others, so these
    // derivations get a step from every kind.
    auto timed_trade = [&](Kernel on_trade, Kernel on_time) -> std::optional<Choice> {
        return Choice{trade ? on_trade : on_time};
    };
    return std::visit(
        [&](const auto& d) -> std::optional<Choice> {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, FieldDerivation>) {
                return by_value(d.source(), Kernel::FieldValue);
            } else if constexpr (std::is_same_v<D, DayOfWeekDerivation>) {
                return Choice{Kernel::DayOfWeekTime};
            } else if constexpr (std::is_same_v<D, ReturnsDerivation>) {
                return by_value(d.source(), Kernel::ReturnsValue);
            } else if constexpr (std::is_same_v<D, VolatilityDerivation>) {
                return by_value(d.source(), Kernel::VolatilityValue);
            } else if constexpr (std::is_same_v<D, CvdDerivation>) {
                // Cvd and Vpt move only on trades, so any other kind leaves them without a step.
                if (trade) return Choice{Kernel::CvdTrade};
                return std::nullopt;
            } else if constexpr (std::is_same_v<D, VptDerivation>) {
                if (trade) return Choice{Kernel::VptTrade};
                return std::nullopt;
            } else if constexpr (std::is_same_v<D, SmaTimedDerivation>) {
                return timed_value(d.source(), Kernel::SmaTimedValue, Kernel::SmaTimedTime);
            } else if constexpr (std::is_same_v<D, VolatilityTimedDerivation>) {
                return timed_value(d.source(), Kernel::VolatilityTimedValue,
                                   Kernel::VolatilityTimedTime);
            } else if constexpr (std::is_same_v<D, ObvTimedDerivation>) {
                return timed_trade(Kernel::ObvTimedTrade, Kernel::ObvTimedTime);
            } else if constexpr (std::is_same_v<D, TradeVolumeTimedDerivation>) {
                return timed_trade(Kernel::TradeVolumeTimedTrade, Kernel::TradeVolumeTimedTime);
            } else if constexpr (std::is_same_v<D, VwapTimedDerivation>) {
                return timed_trade(Kernel::VwapTimedTrade, Kernel::VwapTimedTime);
            } else if constexpr (std::is_same_v<D, TradeCountTimedDerivation>) {
                return timed_trade(Kernel::TradeCountTimedTrade, Kernel::TradeCountTimedTime);
            } else if constexpr (std::is_same_v<D, TimeSinceFirstEventOfDayDerivation>) {
                return Choice{Kernel::TimeSinceFirstEventOfDayTime};
            } else {
                // Book derivations are evaluated after a commit, never routed
                // to an event kind.
                static_assert(std::is_same_v<D, OrderBookDerivation>);
                // Only OrderBookDerivation reaches this branch; the static_assert makes a new
                // FeatureDerivation alternative fail to compile until it is given its own case.
                return std::nullopt;
            }
        },
        derivation);
}

// The kernel of a global subscriber: the clock features read only the
// timestamp; any other kind keeps its own update(), which checks the symbol.
Choice global_route_kernel(const FeatureDerivation& derivation) {
    // Global subscribers get a step for every event kind. Only the two clock derivations have a
    // direct kernel; the rest fall to Generic, which hands the whole event to update_derivation.
    if (std::holds_alternative<DayOfWeekDerivation>(derivation)) return {Kernel::DayOfWeekTime};
    if (std::holds_alternative<TimeSinceFirstEventOfDayDerivation>(derivation)) {
        return {Kernel::TimeSinceFirstEventOfDayTime};
    }
    return {Kernel::Generic};
}

}  // namespace

RoutePlans::Ranges RoutePlans::append(std::span<const uint16_t> subscribers, size_t list,
                                      bool global, std::span<const FeatureDerivation> derivations,
                                      std::span<const OutputRange> ranges) {
    const auto steps_start = static_cast<uint32_t>(steps_.size());
    OutputRange cells;
    // The book list has no event kind and gets no steps, but its subscribers still widen the cell
    // span that book_cells() reports.
    const bool book_list = list == EventRouter::BOOK_LIST;
    for (const uint16_t d : subscribers) {
        if (!book_list) {
            const auto kind = static_cast<EventKind>(list);
            std::optional<Choice> choice = global
                                               ? std::optional(global_route_kernel(derivations[d]))
                                               : symbol_route_kernel(derivations[d], kind);
            // A derivation with no kernel for this kind is skipped before the span update, so its
            // cells count only if a later subscriber's span reaches past them.
            if (!choice) continue;
            steps_.push_back(RouteStep{choice->kernel, choice->slot, d,
                                       static_cast<uint32_t>(ranges[d].first),
                                       static_cast<uint32_t>(ranges[d].count)});
        }
        // Subscribers come in derivation order, whose cells ascend.
        if (cells.count == 0) cells.first = ranges[d].first;
        // With ranges (3,2), (5,1) and (10,4), first stays 3 and count ends as 10+4-3 = 11,
        // covering cells 3 to 13, including cells 6 to 9 that may belong to other routes.
        cells.count = ranges[d].first + ranges[d].count - cells.first;
    }
    // The step range is exactly the run of steps this call pushed, since steps_ only grows.
    return Ranges{{steps_start, static_cast<uint32_t>(steps_.size()) - steps_start}, cells};
}

RoutePlans RoutePlans::build(const EventRouter& router,
                             std::span<const FeatureDerivation> derivations,
                             std::span<const OutputRange> ranges) {
    RoutePlans plans;
    // The list index k doubles as the EventKind value; append casts it back.
    for (size_t k = 0; k < EVENT_KIND_COUNT; ++k) {
        plans.global_[k] = plans.append(router.global_subscribers(), k, true, derivations, ranges);
        // has_global_ records whether any event kind has global steps, across all kinds.
        plans.has_global_ = plans.has_global_ || plans.global_[k].steps.length > 0;
    }
    // Every symbol id below SYMBOL_LIMIT is visited, whether or not the router has subscribers for
    // it.
    for (size_t id = 0; id < SYMBOL_LIMIT; ++id) {
        const Symbol symbol{static_cast<uint16_t>(id)};
        EntryRanges lists{};
        bool any = false;
        for (size_t k = 0; k < EventRouter::LISTS_PER_SYMBOL; ++k) {
            const auto subscribers = k == EventRouter::BOOK_LIST
                                         ? router.book_subscribers(symbol)
                                         : router.kind_subscribers(symbol, static_cast<EventKind>(k));
            lists[k] = plans.append(subscribers, k, false, derivations, ranges);
            any = any || lists[k].cells.count > 0;
        }
        // A symbol whose lists cover no cells gets no entry, and entry_plan returns an empty plan
        // for it.
        if (!any) continue;
        // Ids ascend, so this only grows the table, filling the skipped ids between entries with
        // NOT_ROUTED; entry indices are stored as uint16_t.
        plans.symbol_entry_.resize(id + 1, NOT_ROUTED);
        plans.symbol_entry_[id] = static_cast<uint16_t>(plans.entries_.size());
        plans.entries_.push_back(lists);
    }
    return plans;
}

}  // namespace zelk
