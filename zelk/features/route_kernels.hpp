// Running a route's steps: the event's payload is read once into
// EventValues, then each step calls its derivation's kernel with the part it
// needs and writes the derivation's cells in place.
//
// The switch over Kernel is the only dispatch per derivation; each case
// names its alternative, so the kernel is called directly and inlined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "zelk/event.hpp"
#include "zelk/features/derivation/feature_derivation.hpp"
#include "zelk/features/output_sink.hpp"
#include "zelk/features/route_plan.hpp"

namespace zelk {

// What the kernels read of one event.
struct EventValues {
    Timestamp timestamp;
    double value[2];            // indexed by ValueSlot
    const TradeEvent* trade;    // the trade, for trade kernels
    const Event* event;         // the whole event, for Generic steps

    static EventValues of(const Event& event) {
        EventValues v{event.timestamp(), {0.0, 0.0}, nullptr, &event};
        switch (event.kind()) {
            case EventKind::Price: v.value[0] = event.get_if<PriceEvent>()->price; break;
            case EventKind::Volume: v.value[0] = event.get_if<VolumeEvent>()->volume; break;
            case EventKind::Trade:
                v.trade = event.get_if<TradeEvent>();
                v.value[0] = v.trade->price;
                v.value[1] = v.trade->volume;
                break;
            default: break;
        }
        return v;
    }
};

// The alternative a step was planned for. REQUIRES: `d` holds a T (the plan
// was built from this very derivation).
template <typename T>
inline T& alternative(FeatureDerivation& d) {
    T* p = std::get_if<T>(&d);
    if (p == nullptr) __builtin_unreachable();
    return *p;
}

// Runs one step: writes the derivation's cells and returns whether the
// caller must mark them (a Generic step marks its own cells).
inline bool run_kernel(const RouteStep& step, FeatureDerivation& d, const EventValues& v,
                       double* cells, uint8_t* mask) {
    double* out = cells + step.first;
    const double x = v.value[static_cast<size_t>(step.slot)];
    const size_t n = step.count;
    const Timestamp t = v.timestamp;
    switch (step.kernel) {
        case Kernel::FieldValue: return alternative<FieldDerivation>(d).on_value(x, out, n);
        case Kernel::DayOfWeekTime: return alternative<DayOfWeekDerivation>(d).on_time(t, out, n);
        case Kernel::ReturnsValue: return alternative<ReturnsDerivation>(d).on_value(x, out, n);
        case Kernel::VolatilityValue:
            return alternative<VolatilityDerivation>(d).on_value(x, out, n);
        case Kernel::CvdTrade: return alternative<CvdDerivation>(d).on_trade(*v.trade, out, n);
        case Kernel::VptTrade: return alternative<VptDerivation>(d).on_trade(*v.trade, out, n);
        case Kernel::SmaTimedValue:
            return alternative<SmaTimedDerivation>(d).on_value(t, x, out, n);
        case Kernel::SmaTimedTime: return alternative<SmaTimedDerivation>(d).on_time(t, out, n);
        case Kernel::VolatilityTimedValue:
            return alternative<VolatilityTimedDerivation>(d).on_value(t, x, out, n);
        case Kernel::VolatilityTimedTime:
            return alternative<VolatilityTimedDerivation>(d).on_time(t, out, n);
        case Kernel::ObvTimedTrade:
            return alternative<ObvTimedDerivation>(d).on_trade(*v.trade, out, n);
        case Kernel::ObvTimedTime: return alternative<ObvTimedDerivation>(d).on_time(t, out, n);
        case Kernel::TradeVolumeTimedTrade:
            return alternative<TradeVolumeTimedDerivation>(d).on_trade(*v.trade, out, n);
        case Kernel::TradeVolumeTimedTime:
            return alternative<TradeVolumeTimedDerivation>(d).on_time(t, out, n);
        case Kernel::VwapTimedTrade:
            return alternative<VwapTimedDerivation>(d).on_trade(*v.trade, out, n);
        case Kernel::VwapTimedTime: return alternative<VwapTimedDerivation>(d).on_time(t, out, n);
        case Kernel::TradeCountTimedTrade:
            return alternative<TradeCountTimedDerivation>(d).on_trade(*v.trade, out, n);
        case Kernel::TradeCountTimedTime:
            return alternative<TradeCountTimedDerivation>(d).on_time(t, out, n);
        case Kernel::TimeSinceFirstEventOfDayTime:
            return alternative<TimeSinceFirstEventOfDayDerivation>(d).on_time(t, out, n);
        case Kernel::Generic: {
            OutputSink sink(cells, mask);
            update_derivation(d, *v.event, step.first, step.count, sink);
            return false;
        }
    }
    return false;
}

}  // namespace zelk
