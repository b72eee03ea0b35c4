// Randomized differential test: one stream of snapshots and deltas (fixed
// seeds) drives a sparse book, a dense book and a brute-force reference kept
// in std::map over integer ticks. After every update all three must give the
// same outcome and the same answer to every query.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/cpp/order_book/book_test_support.hpp"
#include "zelk/order_book/book.hpp"
#include "zelk/order_book/queries.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;

// Grid: price = 50 + 0.25 * tick for tick in [0, 400]; size = 0.001 * units.
constexpr int64_t MAX_TICK = 400;
// Builds the price of a grid tick as a count of hundredths at scale 2. Each extra zero multiplies
// the coefficient by 10 and raises the scale by one, so the value stays the same and only the
// spelling changes. Tick 2 gives 5050 at scale 2, which is 50.50; with one extra zero it gives
// 50500 at scale 3, which is 50.500.
ExactDecimal price_of(int64_t tick, uint32_t extra_zeros = 0) {
    // 5000 + 25 * tick hundredths, optionally written with trailing zeros.
    u128 units = static_cast<u128>(5000 + 25 * tick);
    for (uint32_t i = 0; i < extra_zeros; ++i) units *= 10;
    return *ExactDecimal::from_parts(units, 2 + extra_zeros, false);
}
// Sizes are counts of thousandths, so 1500 units is 1.500. Extra zeros respell the same value, as
// in price_of.
ExactDecimal size_of(int64_t units, uint32_t extra_zeros = 0) {
    u128 value = static_cast<u128>(units);
    for (uint32_t i = 0; i < extra_zeros; ++i) value *= 10;
    return *ExactDecimal::from_parts(value, 3 + extra_zeros, false);
}

// One level change in grid terms, before it is turned into decimals.
struct RefChange {
    Side side;
    int64_t tick;
    int64_t units;  // 0 removes
};
// A delta as the reference sees it: its update id and its changes in stream order.
struct RefDelta {
    uint64_t id;
    std::vector<RefChange> changes;
};

// The brute-force book: two maps from tick to size units, plus the deltas
// retained since the last snapshot.
struct ReferenceBook {
    std::map<int64_t, int64_t> bids;
    std::map<int64_t, int64_t> asks;
    std::vector<RefDelta> history;

    // A zero size erases the tick, and erasing an absent tick changes nothing. Any other size
    // overwrites, so a later change to the same tick wins.
    void apply(const RefChange& c) {
        auto& side = c.side == Side::Bid ? bids : asks;
        if (c.units == 0) {
            side.erase(c.tick);
        } else {
            side[c.tick] = c.units;
        }
    }
    void apply(const RefDelta& d) {
        for (const RefChange& c : d.changes) apply(c);
    }
    // Mirrors a snapshot landing on the book. Both sides are rebuilt from the levels in list
    // order, so a repeated tick keeps its last size and a later zero removes it. Retained deltas
    // with an id at or below the snapshot's are then dropped, and the newer ones are replayed in
    // their retained order.
    void apply_snapshot(uint64_t id, const std::vector<RefChange>& levels) {
        bids.clear();
        asks.clear();
        for (const RefChange& c : levels) apply(c);
        std::erase_if(history, [&](const RefDelta& d) { return d.id <= id; });
        for (const RefDelta& d : history) apply(d);
    }

    // (tick, units) best first.
    std::vector<std::pair<int64_t, int64_t>> levels(Side side) const {
        // Bids come out descending through reverse iterators and asks ascending, so index 0 is
        // always the best level.
        if (side == Side::Bid) return {bids.rbegin(), bids.rend()};
        return {asks.begin(), asks.end()};
    }
};

std::optional<ExactDecimal> div(const ExactDecimal& a, const ExactDecimal& b) {
    return a.checked_div(b);
}

// Each query answered from the reference, in the same types as the book's.
struct ReferenceQueries {
    const ReferenceBook& ref;

    std::optional<Level> best(Side side) const {
        const auto l = ref.levels(side);
        if (l.empty()) return std::nullopt;
        return Level{price_of(l[0].first), size_of(l[0].second)};
    }
    // Best prices in hundredths and sizes in thousandths, when both exist.
    std::optional<std::tuple<int64_t, int64_t, int64_t, int64_t>> top() const {
        // Mid, spread and both weighted prices need a level on each side, so one empty side makes
        // all of them absent.
        if (ref.bids.empty() || ref.asks.empty()) return std::nullopt;
        const auto [bt, bu] = *ref.bids.rbegin();
        const auto [at, au] = *ref.asks.begin();
        return std::tuple{5000 + 25 * bt, bu, 5000 + 25 * at, au};
    }
    // Multiplying the sum of hundredths by 5 halves it in thousandths. A bid at tick 0 (5000) and
    // an ask at tick 2 (5050) give 10050 * 5 = 50250 at scale 3, which is 50.250.
    std::optional<ExactDecimal> mid() const {
        const auto t = top();
        if (!t) return std::nullopt;
        // (pb + pa) / 2 in thousandths is exact.
        return ExactDecimal::from_parts((std::get<0>(*t) + std::get<2>(*t)) * 5, 3, false);
    }
    // The absolute difference keeps the spread positive when the book is crossed. For 5050 and
    // 5000 it gives 50 at scale 2, which is 0.50.
    std::optional<ExactDecimal> spread() const {
        const auto t = top();
        if (!t) return std::nullopt;
        return ExactDecimal::from_parts(std::abs(std::get<2>(*t) - std::get<0>(*t)), 2, false);
    }
    // The spread is divided by the mid and scaled by 10000. The zero-mid guard keeps the division
    // from being reached with a zero divisor.
    std::optional<ExactDecimal> spread_bps() const {
        const auto s = spread();
        const auto m = mid();
        if (!s || !m || m->is_zero()) return std::nullopt;
        return div(*s, *m)->checked_mul(ExactDecimal::from_integer(10000));
    }
    // With own_size set this is the size-weighted mid; without it, it is the microprice, where
    // each price is weighted by the opposite side's size. Hundredths times thousandths gives scale
    // 5. Take pb=5000, sb=1000, pa=5050, sa=3000: the microprice numerator is 20,050,000, which is
    // 200.50000, and dividing by 4.000 gives 50.125.
    std::optional<ExactDecimal> weighted(bool own_size) const {
        const auto t = top();
        if (!t) return std::nullopt;
        const auto [pb, sb, pa, sa] = *t;
        const int64_t numerator = own_size ? pb * sb + pa * sa : pb * sa + pa * sb;
        return div(*ExactDecimal::from_parts(numerator, 5, false), size_of(sb + sa));
    }
    // Sums the sizes of up to depth best levels on each side and returns (b - a) / (a + b),
    // negative when asks outweigh bids. Depth 0 or two empty sides leave the total at zero, which
    // gives no value.
    std::optional<ExactDecimal> imbalance(size_t depth) const {
        int64_t b = 0;
        int64_t a = 0;
        const auto bl = ref.levels(Side::Bid);
        const auto al = ref.levels(Side::Ask);
        for (size_t i = 0; i < depth && i < bl.size(); ++i) b += bl[i].second;
        for (size_t i = 0; i < depth && i < al.size(); ++i) a += al[i].second;
        if (a + b == 0) return std::nullopt;
        const auto diff = ExactDecimal::from_parts(static_cast<u128>(std::abs(b - a)), 3, b < a);
        return div(*diff, size_of(a + b));
    }
    std::optional<ExactDecimal> level(Side side, int64_t tick) const {
        const auto& m = side == Side::Bid ? ref.bids : ref.asks;
        const auto it = m.find(tick);
        if (it == m.end()) return std::nullopt;
        return size_of(it->second);
    }
    std::vector<Level> top_n(Side side, size_t n) const {
        std::vector<Level> out;
        for (const auto& [tick, units] : ref.levels(side)) {
            if (out.size() == n) break;
            out.push_back(Level{price_of(tick), size_of(units)});
        }
        return out;
    }
    // Adds levels from the best one inward, stopping at the first level worse than the tick. Bids
    // keep ticks at or above it and asks keep ticks at or below it, so a tick past the best price
    // gives zero.
    ExactDecimal depth_until_price(Side side, int64_t tick) const {
        int64_t total = 0;
        for (const auto& [t, units] : ref.levels(side)) {
            if (side == Side::Bid ? t < tick : t > tick) break;
            total += units;
        }
        return size_of(total);
    }
    // A target of zero or less has no answer. Otherwise the walk stops at the first level where
    // the running total reaches the target, and returns the best price, the price reached and the
    // total. A side too thin for the target gives no value.
    std::optional<DepthUntilSize> depth_until_total_size(Side side, int64_t target) const {
        if (target <= 0) return std::nullopt;
        const auto l = ref.levels(side);
        int64_t total = 0;
        for (const auto& [tick, units] : l) {
            total += units;
            if (total >= target) {
                return DepthUntilSize{price_of(l[0].first), price_of(tick), size_of(total)};
            }
        }
        return std::nullopt;
    }
    // The range is half-open, [from_tick, to_tick), and every level on the side is checked.
    ExactDecimal volume_between(Side side, int64_t from_tick, int64_t to_tick) const {
        int64_t total = 0;
        for (const auto& [tick, units] : ref.levels(side)) {
            if (tick >= from_tick && tick < to_tick) total += units;
        }
        return size_of(total);
    }
};

// Query prices are grid ticks, possibly outside [0, MAX_TICK] (still
// nonnegative prices); the same tick is compared on every book.
void expect_same_answers(const OrderBook& book, const ReferenceBook& ref, std::mt19937_64& rng) {
    const ReferenceQueries q{ref};
    ASSERT_EQ(best_bid(book), q.best(Side::Bid));
    ASSERT_EQ(best_ask(book), q.best(Side::Ask));
    ASSERT_EQ(mid_price(book), q.mid());
    ASSERT_EQ(spread(book), q.spread());
    ASSERT_EQ(spread_bps(book), q.spread_bps());
    ASSERT_EQ(weighted_mid_price(book), q.weighted(true));
    ASSERT_EQ(microprice(book), q.weighted(false));
    // Depth 0 must be absent, and 1000 exceeds any side the generator builds.
    for (size_t depth : {0, 1, 3, 10, 1000}) ASSERT_EQ(imbalance(book, depth), q.imbalance(depth));
    // Several depths in one walk, given in no particular order and repeated.
    const uint64_t depths[] = {10, 0, 3, 1000, 1, 3, 2};
    // One slot per requested depth, filled in request order by a single call.
    std::array<std::optional<ExactDecimal>, std::size(depths)> together;
    imbalances(book, depths, together);
    for (size_t i = 0; i < std::size(depths); ++i) {
        ASSERT_EQ(together[i], q.imbalance(depths[i])) << "depth " << depths[i];
    }
    for (Side side : {Side::Bid, Side::Ask}) {
        SCOPED_TRACE(debug_name(side));
        for (size_t n : {1, 5, 1000}) ASSERT_EQ(top_n(book, side, n), q.top_n(side, n));
        const auto all = q.top_n(side, 1000);
        // Probing in steps of 3 up to one past the side's size means the last probe may fall
        // beyond the book, where the answer must be absent.
        for (size_t n = 1; n <= all.size() + 1; n += 3) {
            ASSERT_EQ(nth_level(book, side, n),
                      n <= all.size() ? std::optional{all[n - 1]} : std::nullopt);
        }
        for (int i = 0; i < 4; ++i) {
            // The ticks range from -20 to 420, so queries also land outside the grid.
            const int64_t tick = static_cast<int64_t>(rng() % (MAX_TICK + 41)) - 20;
            // Half the lookups use a respelled price, so a level must be found by value and not by
            // its text.
            ASSERT_EQ(level(book, side, price_of(tick, static_cast<uint32_t>(rng() % 2))),
                      q.level(side, tick));
            ASSERT_EQ(depth_until_price(book, side, price_of(tick)),
                      q.depth_until_price(side, tick));
            // The targets run from 0 to 19999 thousandths; 0 must give no answer, and large
            // targets can exceed the side.
            const int64_t target = static_cast<int64_t>(rng() % 20000);
            ASSERT_EQ(depth_until_total_size(book, side, size_of(target)),
                      q.depth_until_total_size(side, target));
            // A width of 1 to 60 ticks keeps every queried price range non-empty.
            const int64_t width = 1 + static_cast<int64_t>(rng() % 60);
            const auto volume =
                volume_between_prices(book, side, price_of(tick), price_of(tick + width));
            ASSERT_EQ(volume.value(), q.volume_between(side, tick, tick + width));
        }
    }
}

// One random update in both forms: the book's payload and the reference's.
struct Generated {
    OrderBookUpdate update;
    RefDelta ref;  // for a snapshot: its id and levels (side per change)
};

// The stream's generator is also passed to expect_same_answers. Query draws therefore interleave
// with update draws, and changing the queries changes the stream a seed produces.
class StreamGenerator {
public:
    explicit StreamGenerator(uint64_t seed) : rng_(seed) {}
    std::mt19937_64& rng() { return rng_; }

    Generated next() {
        // Of every 100 rolls, 8 give a snapshot, 4 give a gap, 3 give an old or repeated id once
        // next_id_ exceeds 4, and the rest give the next id in sequence.
        const uint64_t roll = rng_() % 100;
        if (roll < 8) return make_snapshot();
        uint64_t id = next_id_;
        if (roll < 12) {
            id = next_id_ + 1 + rng_() % 3;  // a gap
        } else if (roll < 15 && next_id_ > 4) {
            id = next_id_ - 1 - rng_() % 3;  // old or repeated
        }
        // The next id only moves forward, past the highest id issued so far. With next_id_ at 10
        // and a gap draw of 2, the id is 12 and next_id_ becomes 13; old ids leave it alone.
        if (id >= next_id_) next_id_ = id + 1;
        return make_delta(id);
    }

private:
    // Prices cluster around a drifting mid, as in a real feed.
    int64_t near_top(Side side) {
        // The mid takes a random step of -1, 0 or +1 on every call and stays within [10, 390].
        // Because it moves between draws, a stored bid can end above a later ask.
        mid_ = std::clamp<int64_t>(mid_ + static_cast<int64_t>(rng_() % 3) - 1, 10, MAX_TICK - 10);
        // One draw in ten reaches up to 199 ticks from the mid; the rest stay within 5.
        const int64_t depth = rng_() % 10 == 0 ? static_cast<int64_t>(rng_() % 200)
                                               : static_cast<int64_t>(rng_() % 6);
        // Bids sit at or below the mid and asks above it. Clamping folds the far draws onto the
        // grid ends, 0 and MAX_TICK.
        const int64_t tick = side == Side::Bid ? mid_ - depth : mid_ + 1 + depth;
        return std::clamp<int64_t>(tick, 0, MAX_TICK);
    }
    // The result is a removal with probability zero_percent, and otherwise a size of 1 to 5000
    // thousandths.
    int64_t units(int zero_percent) {
        if (static_cast<int>(rng_() % 100) < zero_percent) return 0;
        return 1 + static_cast<int64_t>(rng_() % 5000);
    }
    // A quarter of the values get 1 to 3 extra zeros, so the books see respelled decimals while
    // the reference keeps plain ticks.
    uint32_t zeros() { return rng_() % 4 == 0 ? static_cast<uint32_t>(1 + rng_() % 3) : 0; }

    // Each delta carries 1 to 5 changes on random sides, 15% of them removals. Every change is
    // written in both forms from the same draw.
    Generated make_delta(uint64_t id) {
        Generated g{OrderBookDelta{{}, id}, RefDelta{id, {}}};
        auto& changes = std::get<OrderBookDelta>(g.update).changes;
        const size_t count = 1 + rng_() % 5;
        for (size_t i = 0; i < count; ++i) {
            const Side side = rng_() % 2 == 0 ? Side::Bid : Side::Ask;
            const RefChange c{side, near_top(side), units(15)};
            changes.push_back(
                LevelChange{price_of(c.tick, zeros()), size_of(c.units, zeros()), side});
            g.ref.changes.push_back(c);
        }
        return g;
    }

    Generated make_snapshot() {
        // Usually a little behind the newest delta, sometimes stale.
        const uint64_t id = next_id_ > 6 ? next_id_ - 1 - rng_() % 6 : next_id_;
        Generated g{OrderBookSnapshot{{}, {}, id}, RefDelta{id, {}}};
        auto& snapshot = std::get<OrderBookSnapshot>(g.update);
        for (Side side : {Side::Bid, Side::Ask}) {
            auto& list = side == Side::Bid ? snapshot.bids : snapshot.asks;
            std::vector<RefChange> levels;
            // Each side gets 0 to 39 levels, 5% of them zero-sized.
            const size_t count = rng_() % 40;
            for (size_t i = 0; i < count; ++i) levels.push_back({side, near_top(side), units(5)});
            // Mostly best first and unique, as feeds send them; otherwise any
            // order with repeats.
            if (rng_() % 3 != 0) {
                std::sort(levels.begin(), levels.end(),
                          [&](const RefChange& a, const RefChange& b) {
                              return side == Side::Bid ? a.tick > b.tick : a.tick < b.tick;
                          });
                levels.erase(std::unique(levels.begin(), levels.end(),
                                         [](const RefChange& a, const RefChange& b) {
                                             return a.tick == b.tick;
                                         }),
                             levels.end());
            }
            for (const RefChange& c : levels) {
                list.push_back(Level{price_of(c.tick, zeros()), size_of(c.units, zeros())});
                g.ref.changes.push_back(c);
            }
        }
        return g;
    }

    std::mt19937_64 rng_;
    uint64_t next_id_ = 1;
    int64_t mid_ = MAX_TICK / 2;
};

// The reference follows the sparse book's own decision instead of working one out from the policy,
// so decisions are only checked between the sparse and dense books, while the reference checks
// their effects. Buffered deltas are retained without being applied, applied deltas are also
// retained, and a rejected delta is retained only when the reject action says so.
void commit_reference(ReferenceBook& ref, const PreparedUpdate& prepared, const Generated& g) {
    const bool is_snapshot = std::holds_alternative<OrderBookSnapshot>(g.update);
    std::visit(
        [&](const auto& decision) {
            using D = std::decay_t<decltype(decision)>;
            if constexpr (std::is_same_v<D, PreparedUpdate::Buffer>) {
                ref.history.push_back(g.ref);
            } else if constexpr (std::is_same_v<D, PreparedUpdate::ApplyDelta>) {
                ref.apply(g.ref);
                ref.history.push_back(g.ref);
            } else if constexpr (std::is_same_v<D, PreparedUpdate::ApplySnapshot>) {
                ref.apply_snapshot(g.ref.id, g.ref.changes);
            } else if constexpr (std::is_same_v<D, PreparedUpdate::Reject>) {
                if (!is_snapshot && (decision.action == RejectAction::RetainDelta ||
                                     decision.action == RejectAction::RetainDeltaAndResync)) {
                    ref.history.push_back(g.ref);
                }
            }
        },
        prepared.value);
}

// The retained deltas, change by change: the history keeps copies of them
// in rings that wrap and grow, and a snapshot replays what it holds.
void expect_same_history(const OrderBook& book, const ReferenceBook& ref) {
    // The sizes must match before the entries are walked, so the indexing below stays within both
    // histories.
    ASSERT_EQ(book.history().size(), ref.history.size());
    for (size_t i = 0; i < ref.history.size(); ++i) {
        const RetainedDelta kept = book.history()[i];
        const RefDelta& want = ref.history[i];
        ASSERT_EQ(kept.update_id, want.id) << "entry " << i;
        ASSERT_EQ(kept.changes.size(), want.changes.size()) << "entry " << i;
        for (size_t j = 0; j < want.changes.size(); ++j) {
            const LevelChange& c = kept.changes[j];
            EXPECT_EQ(c.side, want.changes[j].side) << "entry " << i << " change " << j;
            EXPECT_EQ(c.price, price_of(want.changes[j].tick)) << "entry " << i << " change " << j;
            EXPECT_EQ(c.size, size_of(want.changes[j].units)) << "entry " << i << " change " << j;
        }
    }
}

// The dense grid, 0.25 from 50 to 150, holds exactly ticks 0 to 400, because 50 + 0.25 * 400 =
// 150. Both books prepare and commit the same update, and each commit gets its own copy, because g
// is read again by commit_reference.
void run_stream(uint64_t seed, UpdatePolicy policy, size_t buffer_size, int updates) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    OrderBook sparse = sparse_book(buffer_size, policy);
    OrderBook dense = dense_book(buffer_size, policy, "0.25", "50", "150");
    ReferenceBook ref;
    StreamGenerator stream(seed);
    size_t applied = 0;
    for (int step = 0; step < updates; ++step) {
        SCOPED_TRACE("update " + std::to_string(step));
        Generated g = stream.next();
        const PreparedUpdate prepared = std::visit(
            [&](const auto& payload) { return sparse.prepare_update(payload); }, g.update);
        const PreparedUpdate prepared_dense = std::visit(
            [&](const auto& payload) { return dense.prepare_update(payload); }, g.update);
        ASSERT_EQ(prepared, prepared_dense);

        const auto outcome = sparse.commit_update(prepared, OrderBookUpdate(g.update));
        ASSERT_EQ(dense.commit_update(prepared_dense, OrderBookUpdate(g.update)), outcome);
        commit_reference(ref, prepared, g);
        // Only updates that changed the book count toward the activity check at the end. With 3000
        // updates, more than 300 must count.
        if (outcome == UpdateOutcome::Applied || outcome == UpdateOutcome::Resynchronized) {
            ++applied;
        }

        ASSERT_EQ(sparse.state(), dense.state());
        ASSERT_EQ(sparse.last_update_id(), dense.last_update_id());
        ASSERT_NO_FATAL_FAILURE(expect_same_history(sparse, ref));
        ASSERT_NO_FATAL_FAILURE(expect_same_history(dense, ref));
        ASSERT_NO_FATAL_FAILURE(expect_same_answers(sparse, ref, stream.rng()));
        ASSERT_NO_FATAL_FAILURE(expect_same_answers(dense, ref, stream.rng()));
    }
    // The stream must actually exercise the book, not just refuse updates.
    EXPECT_GT(applied, static_cast<size_t>(updates) / 10);
}

TEST(OrderBookDifferential, SparseDenseAndReferenceAgree) {
    for (uint64_t seed : {1, 2, 3}) run_stream(seed, UpdatePolicy::Contiguous, 64, 3000);
    for (uint64_t seed : {4, 5}) run_stream(seed, UpdatePolicy::Monotonic, 64, 3000);
    // A small history overflows often and forces resynchronisations.
    run_stream(6, UpdatePolicy::Contiguous, 4, 2000);
}

}  // namespace
}  // namespace zelk
