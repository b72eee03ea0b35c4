// DeltaHistory against a naive reference (a deque of owned deltas), with
// fixed seeds: appends of 0 to 40 changes and drops at random points make the
// change ring wrap, skip its end and grow while entries are retained.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "zelk/order_book/delta_history.hpp"

namespace zelk {
namespace {

struct RefDelta {
    uint64_t id;
    std::vector<LevelChange> changes;
};

void expect_same(const DeltaHistory& history, const std::deque<RefDelta>& ref) {
    ASSERT_EQ(history.size(), ref.size());
    ASSERT_EQ(history.empty(), ref.empty());
    for (size_t i = 0; i < ref.size(); ++i) {
        const RetainedDelta kept = history[i];
        ASSERT_EQ(kept.update_id, ref[i].id) << "entry " << i;
        ASSERT_EQ(history.update_id(i), ref[i].id) << "entry " << i;
        ASSERT_EQ(std::vector<LevelChange>(kept.changes.begin(), kept.changes.end()),
                  ref[i].changes)
            << "entry " << i;
    }
    if (!ref.empty()) EXPECT_EQ(history.back().update_id, ref.back().id);
}

// Every change of a delta is distinct, so a change copied to or read from
// the wrong place shows.
std::vector<LevelChange> changes_of(uint64_t id, size_t count) {
    std::vector<LevelChange> changes;
    for (size_t j = 0; j < count; ++j) {
        changes.push_back(LevelChange{ExactDecimal::from_integer(static_cast<int64_t>(id)),
                                      ExactDecimal::from_integer(static_cast<int64_t>(j)),
                                      j % 2 == 0 ? Side::Bid : Side::Ask});
    }
    return changes;
}

void run(uint64_t seed, size_t capacity, size_t max_changes, int steps) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", capacity " + std::to_string(capacity));
    std::mt19937_64 rng(seed);
    DeltaHistory history(capacity);
    std::deque<RefDelta> ref;
    uint64_t next_id = 1;
    size_t refused = 0;
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        if (rng() % 4 == 0) {
            // A snapshot: drop everything up to a random point of the
            // history (sometimes all of it, sometimes nothing).
            const uint64_t back = rng() % (ref.size() + 2);
            const uint64_t through = next_id - 1 >= back ? next_id - 1 - back : 0;
            history.drop_through(through);
            while (!ref.empty() && ref.front().id <= through) ref.pop_front();
        } else {
            // Mostly a few changes; now and then far more than the ring holds.
            const size_t count = rng() % 8 == 0 ? rng() % (max_changes + 1) : rng() % 4;
            const uint64_t id = next_id;
            next_id += 1 + rng() % 2;
            std::vector<LevelChange> changes = changes_of(id, count);
            if (ref.size() == capacity) {
                EXPECT_FALSE(history.make_room(count));
                ++refused;
            } else {
                ASSERT_TRUE(history.make_room(count));
                history.push_back(id, changes);
                ref.push_back({id, std::move(changes)});
            }
        }
        ASSERT_NO_FATAL_FAILURE(expect_same(history, ref));
    }
    EXPECT_GT(refused, 0u);  // the stream reached the capacity
}

TEST(DeltaHistory, AgreesWithAReferenceThroughWrapsDropsAndGrowth) {
    run(1, 4, 12, 3000);
    run(2, 16, 40, 3000);
    run(3, 1, 5, 500);
}

TEST(DeltaHistory, ZeroCapacityHoldsNothing) {
    DeltaHistory history(0);
    EXPECT_FALSE(history.make_room(0));
    EXPECT_FALSE(history.make_room(1));
    history.drop_through(10);
    EXPECT_TRUE(history.empty());
}

}  // namespace
}  // namespace zelk
