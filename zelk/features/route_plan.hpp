// RoutePlans: every route (symbol x event kind, and the global subscribers
// per event kind) compiled into the kernels its derivations run.
//
// A step names the kernel (the derivation kind and how the event reaches it:
// a field value, a trade, or time passing), the derivation, and its cells.
// Which kernel a derivation runs for an event kind is decided here once,
// from the same rules its update() applies to each event; derivations that
// an event kind cannot move get no step for it. So the extractor reads an
// event's payload once and runs a flat list of steps, with no visit of the
// event per derivation and no per-cell dispatch.
//
// Each plan also holds the span of cells its route may write (from its
// first derivation's first cell to its last one's end): the extractor clears
// the update mask by clearing the previous event's spans, not the whole
// vector. A span may cover cells of other routes; their mask bytes are 0
// already, since only the previous event's cells can be marked.
//
// Built once by the extractor from the router, immutable afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "zelk/features/compilation.hpp"
#include "zelk/features/event_router.hpp"
#include "zelk/types.hpp"

namespace zelk {

// What one step runs; the alternatives of FeatureDerivation, each with the
// way the route's event kind reaches it.
enum class Kernel : uint8_t {
    // The derivation's own update() with the whole event: global routes of
    // kinds that check their symbol, which no ordinary spec has.
    Generic,
    FieldValue,
    DayOfWeekTime,
    ReturnsValue,
    VolatilityValue,
    CvdTrade,
    VptTrade,
    SmaTimedValue,
    SmaTimedTime,
    VolatilityTimedValue,
    VolatilityTimedTime,
    ObvTimedTrade,
    ObvTimedTime,
    TradeVolumeTimedTrade,
    TradeVolumeTimedTime,
    VwapTimedTrade,
    VwapTimedTime,
    TradeCountTimedTrade,
    TradeCountTimedTime,
    TimeSinceFirstEventOfDayTime,
};

// Which value of the event a value kernel reads: the price of a price
// event, the volume of a volume event, the price of a trade (slot 0), or the
// volume of a trade (slot 1).
enum class ValueSlot : uint8_t { Primary = 0, TradeVolume = 1 };

struct RouteStep {
    Kernel kernel;
    ValueSlot slot;
    uint16_t derivation;
    uint32_t first;  // first cell of the derivation
    uint32_t count;  // its cells
};

// One route's steps in derivation order, and the span of cells they may
// write (count 0 when none).
struct RoutePlan {
    std::span<const RouteStep> steps;
    OutputRange cells;
};

class RoutePlans {
  public:
    RoutePlans() = default;

    // The plans of `router`'s routes over `derivations`, whose cells are
    // `ranges`. REQUIRES: the router was built from these derivations' routes.
    static RoutePlans build(const EventRouter& router, std::span<const FeatureDerivation> derivations,
                            std::span<const OutputRange> ranges);

    // The plan of an event of `kind` on `symbol`.
    RoutePlan plan(Symbol symbol, EventKind kind) const {
        return entry_plan(symbol, static_cast<size_t>(kind));
    }
    // The plan of the global subscribers for an event of `kind`.
    RoutePlan global_plan(EventKind kind) const { return slice(global_[static_cast<size_t>(kind)]); }
    bool has_global_steps() const { return has_global_; }
    // The span of `symbol`'s book derivations' cells (their plan has no steps).
    OutputRange book_cells(Symbol symbol) const {
        return entry_plan(symbol, EventRouter::BOOK_LIST).cells;
    }

  private:
    static constexpr uint16_t NOT_ROUTED = UINT16_MAX;
    struct Range {
        uint32_t start = 0;
        uint32_t length = 0;
    };
    struct Ranges {
        Range steps;
        OutputRange cells;
    };
    using EntryRanges = std::array<Ranges, EventRouter::LISTS_PER_SYMBOL>;

    RoutePlan slice(Ranges r) const {
        return {std::span<const RouteStep>(steps_).subspan(r.steps.start, r.steps.length),
                r.cells};
    }
    RoutePlan entry_plan(Symbol symbol, size_t list) const {
        if (symbol.id >= symbol_entry_.size()) return {};
        const uint16_t entry = symbol_entry_[symbol.id];
        if (entry == NOT_ROUTED) return {};
        return slice(entries_[entry][list]);
    }
    // Appends the plan of `subscribers` for events of `kind` (no steps for
    // the book list).
    Ranges append(std::span<const uint16_t> subscribers, size_t list, bool global,
                  std::span<const FeatureDerivation> derivations,
                  std::span<const OutputRange> ranges);

    std::vector<uint16_t> symbol_entry_;
    std::vector<EntryRanges> entries_;
    std::array<Ranges, EVENT_KIND_COUNT> global_{};
    bool has_global_ = false;
    std::vector<RouteStep> steps_;
};

}  // namespace zelk
