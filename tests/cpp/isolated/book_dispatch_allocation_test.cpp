// Dispatching an order-book delta or snapshot allocates and frees nothing
// once the book holds its usual number of levels: every global allocation
// and release is counted by a replaced operator new and delete, in a process
// of its own. The events themselves are built before counting, as a caller
// hands them over; handle_event only reads them.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "tests/cpp/isolated/counting_new.hpp"
#include "zelk/features/spec.hpp"
#include "zelk/symbols.hpp"

namespace zelk {
namespace {

ExactDecimal cents(int64_t value) {
    return *ExactDecimal::from_parts(static_cast<u128>(value), 2, false);
}

FeatureExtractor book_extractor(Symbol s, std::optional<DenseBookConfig> dense) {
    std::vector<FeatureDefinition> definitions;
    for (const FeatureKind kind :
         {FeatureKind::OrderBookMidPrice, FeatureKind::OrderBookSpread,
          FeatureKind::OrderBookMicroprice, FeatureKind::OrderBookWeightedMidPrice,
          FeatureKind::OrderBookBestBidPrice, FeatureKind::OrderBookBestAskSize}) {
        definitions.push_back(FeatureDefinition::with_default_id(FeatureKey::book_scalar(kind, s)));
    }
    for (const uint64_t depth : {1, 5, 10, 50}) {
        definitions.push_back(FeatureDefinition::with_default_id(FeatureKey::book_imbalance(s, depth)));
    }
    definitions.push_back(
        FeatureDefinition::with_default_id(FeatureKey::field_of(s, ScalarField::Price)));
    const size_t n = definitions.size();
    auto spec = FeatureExtractorSpec::with_metadata(std::move(definitions), n, std::nullopt)
                    ->with_order_books({{s, OrderBookConfig{1024, dense, UpdatePolicy::Contiguous}}});
    return std::move(*spec->build());
}

// A best-first snapshot of 20 levels a side, then deltas that change,
// remove and restore levels among them, with a snapshot every 100 deltas.
std::vector<Event> book_stream(Symbol s, size_t n) {
    std::mt19937_64 rng(5);
    std::vector<Event> events;
    uint64_t id = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto t = static_cast<Timestamp>(i);
        if (i % 100 == 0) {
            OrderBookSnapshot snapshot;
            for (int level = 0; level < 20; ++level) {
                snapshot.bids.push_back({cents(10000 - level), cents(100 + level)});
                snapshot.asks.push_back({cents(10001 + level), cents(100 + level)});
            }
            snapshot.update_id = ++id;
            events.push_back(Event(OrderBookSnapshotEvent{std::move(snapshot), t, s}));
            continue;
        }
        OrderBookDelta delta;
        delta.update_id = ++id;
        for (uint64_t c = 1 + rng() % 3; c > 0; --c) {
            const bool is_bid = rng() % 2 == 0;
            const auto level = static_cast<int64_t>(rng() % 20);
            delta.changes.push_back({cents(is_bid ? 10000 - level : 10001 + level),
                                     cents(static_cast<int64_t>(rng() % 4) * 50),
                                     is_bid ? Side::Bid : Side::Ask});
        }
        events.push_back(Event(OrderBookDeltaEvent{std::move(delta), t, s}));
    }
    return events;
}

TEST(BookDispatchAllocation, DeltasAndSnapshotsDispatchWithoutAllocating) {
    const Symbol s = *intern("allocation-book");
    const DenseBookConfig grid{cents(1), cents(9000), cents(11000)};
    for (const bool dense : {false, true}) {
        SCOPED_TRACE(dense ? "dense book" : "sparse book");
        FeatureExtractor extractor = book_extractor(s, dense ? std::optional(grid) : std::nullopt);
        std::vector<Event> events = book_stream(s, 2000);
        // The first snapshot sizes the sides; a price event warms nothing
        // the book path needs, but checks the mix.
        ASSERT_TRUE(extractor.handle_event(events[0]).has_value());
        size_t allocated = 0;
        size_t released_by_deltas = 0;
        size_t released_by_snapshots = 0;
        for (size_t i = 1; i < events.size(); ++i) {
            const bool is_snapshot = events[i].kind() == EventKind::OrderBookSnapshot;
            const size_t allocated_before = allocations.load();
            const size_t released_before = releases.load();
            // The extractor only reads the event: its lists stay with it.
            const auto handled = extractor.handle_event(events[i]);
            allocated += allocations.load() - allocated_before;
            (is_snapshot ? released_by_snapshots : released_by_deltas) +=
                releases.load() - released_before;
            ASSERT_TRUE(handled.has_value()) << "event " << i;
        }
        EXPECT_EQ(allocated, 0u);
        EXPECT_EQ(released_by_deltas, 0u);
        EXPECT_EQ(released_by_snapshots, 0u);
        EXPECT_EQ(extractor.order_book(s)->last_update_id(), 2000u);
    }
}

}  // namespace
}  // namespace zelk
