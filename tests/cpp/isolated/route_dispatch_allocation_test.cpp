// Dispatching prices, volumes, trades and clock ticks through the route
// plans allocates and frees nothing: every global allocation and release is
// counted by a replaced operator new and delete, in a process of its own.
// The spec holds every derivation kind a scalar event reaches, on a symbol
// route and on the global route; the events are built before counting.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/cpp/isolated/counting_new.hpp"
#include "zelk/features/spec.hpp"
#include "zelk/symbols.hpp"

namespace zelk {
namespace {

FeatureExtractor scalar_extractor(Symbol s) {
    using F = FeatureSource;
    const auto ms = [](int64_t v) { return Duration::from_millis(v); };
    const auto full = WarmupPolicy::FullWindow;
    std::vector<FeatureKey> keys = {
        FeatureKey::field_of(s, ScalarField::Price),
        FeatureKey::field_of(s, ScalarField::TradeVolume),
        FeatureKey::returns(s, F::of_field(ScalarField::Price), 1, true),
        FeatureKey::returns(s, F::of_field(ScalarField::TradePrice), 4, false),
        FeatureKey::volatility(s, F::of_field(ScalarField::Volume), 8, full),
        FeatureKey::cvd(s, F::of_event(EventKind::Trade), 16, full),
        FeatureKey::vpt(s, F::of_event(EventKind::Trade)),
        FeatureKey::timed(FeatureKind::SmaTimed, s, F::of_field(ScalarField::Price), ms(10), ms(100), full),
        FeatureKey::timed(FeatureKind::VolatilityTimed, s, F::of_field(ScalarField::TradePrice), ms(10), ms(50), full),
        FeatureKey::timed(FeatureKind::ObvTimed, s, F::of_event(EventKind::Trade), ms(10), ms(50), full),
        FeatureKey::timed(FeatureKind::TradeCountTimed, s, F::of_event(EventKind::Trade), ms(10), ms(50), full),
        FeatureKey::timed(FeatureKind::TradeVolumeTimed, s, F::of_event(EventKind::Trade), ms(10), ms(50), full),
        FeatureKey::timed(FeatureKind::VwapTimed, s, F::of_event(EventKind::Trade), ms(10), ms(90), full),
        FeatureKey::day_of_week(s, F::any_event()),
        FeatureKey::time_since_first_event_of_day(Symbol::global(), F::any_event(), 0),
    };
    std::vector<FeatureDefinition> definitions;
    for (auto& k : keys) definitions.push_back(FeatureDefinition::with_default_id(k));
    const size_t n = definitions.size();
    return std::move(*FeatureExtractorSpec::with_metadata(std::move(definitions), n, std::nullopt)
                          ->build());
}

TEST(RouteDispatchAllocation, ScalarEventsDispatchWithoutAllocating) {
    const Symbol s = *intern("allocation-route");
    FeatureExtractor extractor = scalar_extractor(s);
    std::mt19937_64 rng(11);
    std::vector<Event> events;
    for (int64_t t = 0; t < 20'000; t += 1 + static_cast<int64_t>(rng() % 7)) {
        const double x = 100.0 + static_cast<double>(rng() % 100) / 10.0;
        switch (rng() % 4) {
            case 0: events.push_back(Event::price(s, t, x)); break;
            case 1: events.push_back(Event::volume(s, t, x / 10.0)); break;
            case 2: events.push_back(Event::trade(s, t, x, 1.5, AggressorSide::Sell)); break;
            default: events.push_back(Event::time(t));
        }
    }
    const size_t allocated_before = allocations.load();
    const size_t released_before = releases.load();
    for (const Event& event : events) ASSERT_TRUE(extractor.handle_event(event).has_value());
    EXPECT_EQ(allocations.load() - allocated_before, 0u);
    EXPECT_EQ(releases.load() - released_before, 0u);
}

}  // namespace
}  // namespace zelk
