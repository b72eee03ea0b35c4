// The order-book update protocol: sequencing, buffering, resynchronisation
// and every refusal, each step checked for outcome or full error text, state,
// update IDs, retained history and the levels of both sides.
#include "zelk/order_book/book.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "tests/cpp/order_book/book_test_support.hpp"
#include "zelk/error.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;

using Expected = std::variant<UpdateOutcome, std::string>;  // outcome, or the full error text

// One update fed to the book and everything expected right after it: the outcome or exact error
// text, the state, both update IDs, the IDs of the retained deltas oldest first and the levels of
// each side. A refused update is checked against the same fields as an accepted one.
struct Step {
    OrderBookUpdate update;
    // Holding an UpdateOutcome means apply must succeed with that outcome; holding a string means
    // apply must fail and the error's to_string must equal the string word for word.
    Expected result;
    SyncState state;
    // Empty until a snapshot has been applied; deltas retained before the first snapshot leave it
    // empty.
    std::optional<uint64_t> last_update_id;
    // ID of the snapshot the book currently rests on; a refused snapshot leaves it unchanged.
    std::optional<uint64_t> snapshot_update_id;
    std::vector<uint64_t> history;
    std::vector<Level> bids;  // best first
    std::vector<Level> asks;  // best first
};

// A named run of steps against one fresh book. buffer_size bounds how many deltas the history
// retains, and policy is either Contiguous, which treats a skipped ID as an error, or Monotonic,
// which accepts gaps.
struct Scenario {
    const char* name;
    size_t buffer_size;
    UpdatePolicy policy;
    std::vector<Step> steps;
};

// Short aliases keep each step row on a few lines; None compares equal to an empty optional ID.
constexpr auto Applied = UpdateOutcome::Applied;
constexpr auto Buffered = UpdateOutcome::Buffered;
constexpr auto Ignored = UpdateOutcome::Ignored;
constexpr auto Resynchronized = UpdateOutcome::Resynchronized;
constexpr auto Awaiting = SyncState::AwaitingSnapshot;
constexpr auto Synced = SyncState::Synchronized;
constexpr auto Resyncing = SyncState::Resynchronizing;
constexpr auto None = std::nullopt;

// Update IDs of the retained deltas in index order, which is the form Step::history is written in.
std::vector<uint64_t> history_ids(const OrderBook& book) {
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < book.history().size(); ++i) ids.push_back(book.history()[i].update_id);
    return ids;
}

// The book is taken by value, so every call gets its own. The steps run in order on that one book,
// each seeing the state the earlier ones left, and every field of the step is checked after each
// apply, whether it succeeded or failed.
void run(const Scenario& scenario, OrderBook book) {
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        // Copied because apply takes the update by move, and the step must stay intact for the run
        // on the other storage form.
        OrderBookUpdate update = step.update;
        const auto outcome = apply(book, std::move(update));
        if (const auto* expected = std::get_if<UpdateOutcome>(&step.result)) {
            // ASSERT stops the step before *outcome is read from a failed result, and prints the
            // unexpected error instead.
            ASSERT_TRUE(outcome.has_value()) << to_string(ZelkError{outcome.error()});
            EXPECT_EQ(*outcome, *expected);
        } else {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(to_string(ZelkError{outcome.error()}), std::get<std::string>(step.result));
        }
        // Checked after refusals too, which pins what a refusal leaves behind, such as the state
        // moving to Resyncing on a gap.
        EXPECT_EQ(book.state(), step.state);
        EXPECT_EQ(book.last_update_id(), step.last_update_id);
        EXPECT_EQ(book.snapshot_update_id(), step.snapshot_update_id);
        EXPECT_EQ(history_ids(book), step.history);
        EXPECT_EQ(levels_of(book, Side::Bid), step.bids);
        EXPECT_EQ(levels_of(book, Side::Ask), step.asks);
    }
}

// Every scenario runs on a sparse book and on a dense one whose grid holds
// every price used, so the protocol cannot depend on the storage form.
void run_on_both_forms(const std::vector<Scenario>& scenarios) {
    // Each scenario is run twice from its initial settings, and the trace names the scenario and
    // the storage form.
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(std::string(s.name) + ", sparse");
        run(s, sparse_book(s.buffer_size, s.policy));
        // This trace is added while the sparse one is still in scope, so a failure in the dense
        // run shows both labels.
        SCOPED_TRACE("dense");
        // The grid arguments match the off-grid test, where 99.9, 100.25 and 1000.5 are refused.
        // Every price in these scenarios is whole or ends in .5 and, apart from the invalid -1,
        // lies between 0 and 1000.
        run(s, dense_book(s.buffer_size, s.policy, "0.5", "0", "1000"));
    }
}

// The gap scenario as an example: after snapshot 10, delta 12 is refused as a gap (11 expected)
// but retained, and the state becomes Resyncing. Delta 13 is buffered. Snapshot 11 then replays 12
// and 13 over its own levels, giving bid 100 at size 5, removing ask 101 and adding ask 102. It
// reports Resynchronized with last ID 13.
TEST(OrderBookProtocol, SequencingAndResynchronisation) {
    // In the first scenario, deltas 5 and 6 arrive before any snapshot and are only retained.
    // Snapshot 5 drops delta 5, which it already covers, and replays delta 6 on its levels (adding
    // bid 101 and ask 102), so the last ID is 6 while the snapshot ID stays 5. Snapshot 3 needs ID
    // 4 next and is refused while the oldest retained delta is 5.
    const std::vector<Scenario> scenarios = {
        {"deltas before the first snapshot are replayed by it", 16, UpdatePolicy::Contiguous,
         {
             {delta(5, {bid("100", "1")}), Buffered, Awaiting, None, None, {5}, {}, {}},
             {delta(6, {bid("101", "2"), ask("102", "3")}), Buffered, Awaiting, None, None,
              {5, 6}, {}, {}},
             {snapshot(5, {lvl("100", "4"), lvl("99", "1")}, {lvl("103", "1")}), Applied, Synced,
              6, 5, {6},
              {lvl("101", "2"), lvl("100", "4"), lvl("99", "1")},
              {lvl("102", "3"), lvl("103", "1")}},
             {delta(7, {ask("102", "0")}), Applied, Synced, 7, 5, {6, 7},
              {lvl("101", "2"), lvl("100", "4"), lvl("99", "1")}, {lvl("103", "1")}},
         }},
        {"a snapshot the retained deltas do not continue is refused", 16,
         UpdatePolicy::Contiguous,
         {
             {delta(5, {bid("100", "1")}), Buffered, Awaiting, None, None, {5}, {}, {}},
             {delta(6, {bid("100", "2")}), Buffered, Awaiting, None, None, {5, 6}, {}, {}},
             {snapshot(3, {lvl("90", "1")}),
              "order-book update failed: snapshot 3 requires update ID 4, received 5", Awaiting,
              None, None, {5, 6}, {}, {}},
             {snapshot(4, {lvl("90", "1")}), Applied, Synced, 6, 4, {5, 6},
              {lvl("100", "2"), lvl("90", "1")}, {}},
         }},
        {"a gap while synchronised stops applying until a snapshot bridges it", 16,
         UpdatePolicy::Contiguous,
         {
             {snapshot(10, {lvl("100", "1")}, {lvl("101", "1")}), Applied, Synced, 10, 10, {},
              {lvl("100", "1")}, {lvl("101", "1")}},
             {delta(12, {bid("100", "5")}),
              "order-book update failed: expected update ID 11, received 12", Resyncing, 10, 10,
              {12}, {lvl("100", "1")}, {lvl("101", "1")}},
             {delta(13, {ask("101", "0"), ask("102", "2")}), Buffered, Resyncing, 10, 10, {12, 13},
              {lvl("100", "1")}, {lvl("101", "1")}},
             {snapshot(11, {lvl("100", "2")}, {lvl("101", "3")}), Resynchronized, Synced, 13, 11,
              {12, 13}, {lvl("100", "5")}, {lvl("102", "2")}},
             {delta(14, {bid("99", "1")}), Applied, Synced, 14, 11, {12, 13, 14},
              {lvl("100", "5"), lvl("99", "1")}, {lvl("102", "2")}},
         }},
        {"a gap while resynchronising is kept and must be bridged too", 16,
         UpdatePolicy::Contiguous,
         {
             {snapshot(10, {lvl("100", "1")}), Applied, Synced, 10, 10, {}, {lvl("100", "1")}, {}},
             {delta(12, {bid("100", "5")}),
              "order-book update failed: expected update ID 11, received 12", Resyncing, 10, 10,
              {12}, {lvl("100", "1")}, {}},
             {delta(15, {bid("98", "1")}),
              "order-book update failed: expected update ID 13, received 15", Resyncing, 10, 10,
              {12, 15}, {lvl("100", "1")}, {}},
             {snapshot(11, {lvl("100", "2")}),
              "order-book update failed: snapshot 11 requires update ID 13, received 15",
              Resyncing, 10, 10, {12, 15}, {lvl("100", "1")}, {}},
             {snapshot(14, {lvl("100", "3")}), Resynchronized, Synced, 15, 14, {15},
              {lvl("100", "3"), lvl("98", "1")}, {}},
         }},
        {"a gap before the first snapshot keeps the state", 16, UpdatePolicy::Contiguous,
         {
             {delta(5, {bid("100", "1")}), Buffered, Awaiting, None, None, {5}, {}, {}},
             {delta(7, {bid("101", "1")}),
              "order-book update failed: expected update ID 6, received 7", Awaiting, None, None,
              {5, 7}, {}, {}},
             {snapshot(6), Applied, Synced, 7, 6, {7}, {lvl("101", "1")}, {}},
         }},
        {"monotonic books accept gaps and ignore what is not newer", 16,
         UpdatePolicy::Monotonic,
         {
             {snapshot(10, {lvl("100", "1")}), Applied, Synced, 10, 10, {}, {lvl("100", "1")}, {}},
             {delta(15, {bid("101", "1")}), Applied, Synced, 15, 10, {15},
              {lvl("101", "1"), lvl("100", "1")}, {}},
             {delta(12, {bid("1", "1")}), Ignored, Synced, 15, 10, {15},
              {lvl("101", "1"), lvl("100", "1")}, {}},
             {delta(15, {bid("2", "1")}), Ignored, Synced, 15, 10, {15},
              {lvl("101", "1"), lvl("100", "1")}, {}},
             // Monotonic snapshots need no connection to the history.
             {snapshot(11, {lvl("50", "1")}), Applied, Synced, 15, 11, {15},
              {lvl("101", "1"), lvl("50", "1")}, {}},
         }},
        {"stale snapshots are refused, older-than-deltas ones accepted", 16,
         UpdatePolicy::Contiguous,
         {
             {snapshot(10, {lvl("100", "1")}), Applied, Synced, 10, 10, {}, {lvl("100", "1")}, {}},
             {snapshot(10, {lvl("90", "1")}),
              "order-book update failed: snapshot 10 is not newer than current snapshot 10",
              Synced, 10, 10, {}, {lvl("100", "1")}, {}},
             {snapshot(9, {lvl("90", "1")}),
              "order-book update failed: snapshot 9 is not newer than current snapshot 10", Synced,
              10, 10, {}, {lvl("100", "1")}, {}},
             {delta(11, {bid("101", "1")}), Applied, Synced, 11, 10, {11},
              {lvl("101", "1"), lvl("100", "1")}, {}},
             {delta(12, {ask("105", "1")}), Applied, Synced, 12, 10, {11, 12},
              {lvl("101", "1"), lvl("100", "1")}, {lvl("105", "1")}},
             {snapshot(11, {lvl("95", "1")}), Applied, Synced, 12, 11, {12}, {lvl("95", "1")},
              {lvl("105", "1")}},
         }},
        {"a full history refuses new deltas until a snapshot", 2, UpdatePolicy::Contiguous,
         {
             {snapshot(1, {lvl("100", "1")}), Applied, Synced, 1, 1, {}, {lvl("100", "1")}, {}},
             {delta(2, {bid("100", "2")}), Applied, Synced, 2, 1, {2}, {lvl("100", "2")}, {}},
             {delta(3, {bid("100", "3")}), Applied, Synced, 3, 1, {2, 3}, {lvl("100", "3")}, {}},
             {delta(4, {bid("100", "4")}),
              "order-book update failed: order-book update buffer capacity 2 was exceeded",
              Resyncing, 3, 1, {2, 3}, {lvl("100", "3")}, {}},
             // A gap on a full history reports the capacity, not the gap.
             {delta(6, {bid("100", "6")}),
              "order-book update failed: order-book update buffer capacity 2 was exceeded",
              Resyncing, 3, 1, {2, 3}, {lvl("100", "3")}, {}},
             {delta(3), Ignored, Resyncing, 3, 1, {2, 3}, {lvl("100", "3")}, {}},
             {snapshot(3, {lvl("99", "1")}), Resynchronized, Synced, 3, 3, {}, {lvl("99", "1")},
              {}},
             {delta(4, {bid("100", "4")}), Applied, Synced, 4, 3, {4},
              {lvl("100", "4"), lvl("99", "1")}, {}},
         }},
        {"with no history room no delta is ever applied", 0, UpdatePolicy::Monotonic,
         {
             {delta(1, {bid("100", "1")}),
              "order-book update failed: order-book update buffer capacity 0 was exceeded",
              Resyncing, None, None, {}, {}, {}},
             {snapshot(1, {lvl("100", "1")}), Resynchronized, Synced, 1, 1, {}, {lvl("100", "1")},
              {}},
             {delta(2, {bid("100", "2")}),
              "order-book update failed: order-book update buffer capacity 0 was exceeded",
              Resyncing, 1, 1, {}, {lvl("100", "1")}, {}},
         }},
        {"an invalid level refuses the whole update", 16, UpdatePolicy::Contiguous,
         {
             {snapshot(1, {lvl("100", "1")}), Applied, Synced, 1, 1, {}, {lvl("100", "1")}, {}},
             {delta(2, {bid("99", "5"), bid("98", "-1")}),
              "order-book update failed: invalid Bid level update with price 98 and size -1",
              Synced, 1, 1, {}, {lvl("100", "1")}, {}},
             {delta(2, {ask("101", "1"), bid("-1", "1")}),
              "order-book update failed: invalid Bid level update with price -1 and size 1",
              Synced, 1, 1, {}, {lvl("100", "1")}, {}},
             {snapshot(5, {lvl("100", "1")}, {lvl("101", "1"), lvl("102.50", "-2.0")}),
              "order-book update failed: invalid Ask level update with price 102.50 and size -2.0",
              Synced, 1, 1, {}, {lvl("100", "1")}, {}},
             {delta(2, {ask("101", "1")}), Applied, Synced, 2, 1, {2}, {lvl("100", "1")},
              {lvl("101", "1")}},
         }},
        {"empty deltas and zero sizes", 16, UpdatePolicy::Contiguous,
         {
             {snapshot(1, {lvl("100", "0"), lvl("99", "1")}), Applied, Synced, 1, 1, {},
              {lvl("99", "1")}, {}},
             {delta(2), Applied, Synced, 2, 1, {2}, {lvl("99", "1")}, {}},
             {delta(3, {ask("150", "0")}), Applied, Synced, 3, 1, {2, 3}, {lvl("99", "1")}, {}},
         }},
    };
    // With a history of 2 holding deltas 2 and 3, delta 4 is refused without being retained, and
    // the state moves to Resyncing. Delta 3 is then ignored as not newer than the last ID 3, and
    // snapshot 3 drops both deltas and resynchronises with an empty history. With capacity 0, both
    // deltas are refused and even the first snapshot reports Resynchronized.
    run_on_both_forms(scenarios);
}

// This runs only on the dense form. Prices such as 100.25, 99.9 and 1000.5 are refused with the
// same invalid-level text used for bad sizes. A refused delta or snapshot leaves IDs, history and
// levels as they were, so delta 2 can be offered again.
TEST(OrderBookProtocol, DenseBooksRefuseOffGridPrices) {
    const Scenario scenario = {
        "off grid", 16, UpdatePolicy::Contiguous,
        {
            {snapshot(1, {lvl("100", "1")}), Applied, Synced, 1, 1, {}, {lvl("100", "1")}, {}},
            {delta(2, {ask("100.25", "1")}),
             "order-book update failed: invalid Ask level update with price 100.25 and size 1",
             Synced, 1, 1, {}, {lvl("100", "1")}, {}},
            {delta(2, {bid("1000.5", "1")}),
             "order-book update failed: invalid Bid level update with price 1000.5 and size 1",
             Synced, 1, 1, {}, {lvl("100", "1")}, {}},
            {snapshot(2, {lvl("99.9", "1")}),
             "order-book update failed: invalid Bid level update with price 99.9 and size 1",
             Synced, 1, 1, {}, {lvl("100", "1")}, {}},
        }};
    run(scenario, dense_book(16, UpdatePolicy::Contiguous, "0.5", "0", "1000"));
}

// Each decision of prepare_update is checked against the updates applied so far. SequenceGap
// carries the expected and the received ID, so delta 7 after delta 5 gives {6, 7}. Before a
// snapshot the gap delta is only retained (RetainDelta); after one it also starts a resync
// (RetainDeltaAndResync).
TEST(OrderBookProtocol, PreparedDecisionsNameTheirAction) {
    OrderBook book = sparse_book(2, UpdatePolicy::Contiguous);
    EXPECT_EQ(book.prepare_update(std::get<OrderBookDelta>(delta(5))),
              PreparedUpdate{PreparedUpdate::Buffer{}});
    ASSERT_TRUE(apply(book, delta(5)).has_value());
    EXPECT_EQ(book.prepare_update(std::get<OrderBookDelta>(delta(7))),
              (PreparedUpdate{PreparedUpdate::Reject{RejectAction::RetainDelta,
                                                     OrderBookUpdateError{SequenceGap{6, 7}}}}));
    // Snapshot 5 covers the retained delta 5, so while awaiting it can be applied.
    EXPECT_EQ(book.prepare_update(std::get<OrderBookSnapshot>(snapshot(5))),
              PreparedUpdate{PreparedUpdate::ApplySnapshot{false}});
    ASSERT_TRUE(apply(book, snapshot(5)).has_value());
    EXPECT_EQ(book.prepare_update(std::get<OrderBookDelta>(delta(7))),
              (PreparedUpdate{PreparedUpdate::Reject{RejectAction::RetainDeltaAndResync,
                                                     OrderBookUpdateError{SequenceGap{6, 7}}}}));
    EXPECT_EQ(book.prepare_update(std::get<OrderBookDelta>(delta(6))),
              PreparedUpdate{PreparedUpdate::ApplyDelta{}});
    // Delta 4 is older than the last applied ID 5, so it is ignored rather than refused.
    EXPECT_EQ(book.prepare_update(std::get<OrderBookDelta>(delta(4))),
              PreparedUpdate{PreparedUpdate::Ignore{}});
    ASSERT_TRUE(apply(book, delta(6)).has_value());
    ASSERT_TRUE(apply(book, delta(7)).has_value());
    // The history holds 6 and 7, its full capacity of 2, so even the contiguous delta 8 is
    // discarded and a resync starts.
    EXPECT_EQ(book.prepare_update(std::get<OrderBookDelta>(delta(8))),
              (PreparedUpdate{PreparedUpdate::Reject{
                  RejectAction::DiscardAndResync,
                  OrderBookUpdateError{BufferCapacityExceeded{2}}}}));
    // StaleSnapshot carries both snapshot IDs, here equal, because an equal ID counts as not
    // newer.
    EXPECT_EQ(book.prepare_update(std::get<OrderBookSnapshot>(snapshot(5))),
              (PreparedUpdate{PreparedUpdate::Reject{RejectAction::Discard,
                                                     OrderBookUpdateError{StaleSnapshot{5, 5}}}}));
}

// commit_update must receive the same kind of update its PreparedUpdate was made from. Committing
// a snapshot with a delta's decision, or the reverse, ends the process with this text instead of
// returning an error.
TEST(OrderBookProtocolDeathTest, CommittingAnotherKindOfUpdateStopsTheProcess) {
    const char* expected =
        "internal error: entered unreachable code: prepared update must be committed with the "
        "update it describes";
    EXPECT_DEATH(
        {
            OrderBook book = sparse_book(4, UpdatePolicy::Monotonic);
            const PreparedUpdate prepared =
                book.prepare_update(std::get<OrderBookDelta>(delta(1)));
            (void)book.commit_update(prepared, snapshot(1));
        },
        expected);
    EXPECT_DEATH(
        {
            OrderBook book = sparse_book(4, UpdatePolicy::Monotonic);
            const PreparedUpdate prepared =
                book.prepare_update(std::get<OrderBookSnapshot>(snapshot(1)));
            (void)book.commit_update(prepared, delta(1));
        },
        expected);
}

TEST(OrderBookHistory, AbsurdCapacityIsReservedLazily) {
    // A configuration value must not exhaust memory up front; the history
    // still accepts deltas well beyond its initial reservation.
    OrderBook book = sparse_book(size_t{1} << 60, UpdatePolicy::Contiguous);
    EXPECT_EQ(book.buffer_size(), size_t{1} << 60);
    ASSERT_TRUE(apply(book, snapshot(0)).has_value());
    // RESERVE_LIMIT * 2 + 3 deltas, so the history must grow well past the reserve limit; each
    // delta continues the IDs after snapshot 0.
    const uint64_t deltas = DeltaHistory::RESERVE_LIMIT * 2 + 3;
    for (uint64_t id = 1; id <= deltas; ++id) {
        ASSERT_EQ(apply(book, delta(id, {bid("1", "1")})), Applied) << id;
    }
    EXPECT_EQ(book.history().size(), deltas);
    EXPECT_EQ(book.history()[0].update_id, 1u);
    EXPECT_EQ(book.history().back().update_id, deltas);
    // A snapshot trims the history, and the ring keeps working after wrapping.
    ASSERT_EQ(apply(book, snapshot(deltas - 2)), Applied);
    EXPECT_EQ(history_ids(book), (std::vector<uint64_t>{deltas - 1, deltas}));
    for (uint64_t id = deltas + 1; id <= deltas + 10; ++id) {
        ASSERT_EQ(apply(book, delta(id)), Applied);
    }
    // The two kept deltas plus the ten new ones.
    EXPECT_EQ(book.history().size(), 12u);
    EXPECT_EQ(book.last_update_id(), deltas + 10);
}

// changed_from_rank gives, for each side, the best-first rank of the lowest level the latest
// update touched: 0 is the best, and SIZE_MAX marks an untouched side. The cases run on one book
// in order. Starting from bids 10, 9, 8 and asks 11, 12, the last case finds bid 10 at rank 0,
// and, since ask 11 was deleted, ask 20 at rank 1 behind 12.
TEST(OrderBook, ChangedFromRankNamesTheLowestRankADeltaTouched) {
    OrderBook book = sparse_book(64, UpdatePolicy::Monotonic);
    ASSERT_TRUE(apply(book, snapshot(1, {lvl("10", "1"), lvl("9", "1"), lvl("8", "1")},
                                     {lvl("11", "1"), lvl("12", "1")}))
                    .has_value());
    EXPECT_EQ(book.changed_from_rank(Side::Bid), 0u);
    EXPECT_EQ(book.changed_from_rank(Side::Ask), 0u);
    struct Case {
        const char* what;
        std::vector<LevelChange> changes;
        size_t bids_from;
        size_t asks_from;
    };
    const std::vector<Case> cases = {
        {"resize at rank 2", {bid("8", "3")}, 2, SIZE_MAX},
        {"insert below the best", {bid("9.5", "1")}, 1, SIZE_MAX},
        {"insert past the last level", {ask("20", "1")}, SIZE_MAX, 2},
        {"delete the best", {ask("11", "0")}, SIZE_MAX, 0},
        {"delete an absent price changes nothing", {bid("3", "0")}, SIZE_MAX, SIZE_MAX},
        {"the lowest of several", {bid("8", "2"), bid("10", "2"), ask("20", "5")}, 0, 1},
    };
    // Starts at the snapshot's ID, so ++id hands each case the next newer ID, as the Monotonic
    // policy needs for a delta to be applied.
    uint64_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t revision = book.revision();
        ASSERT_EQ(apply(book, delta(++id, c.changes)), UpdateOutcome::Applied);
        // Each applied delta advances the revision by exactly one, even the one that deletes an
        // absent price and changes no level.
        EXPECT_EQ(book.revision(), revision + 1);
        EXPECT_EQ(book.changed_from_rank(Side::Bid), c.bids_from);
        EXPECT_EQ(book.changed_from_rank(Side::Ask), c.asks_from);
    }
    // An ignored (stale) delta is no revision.
    const uint64_t revision = book.revision();
    // The delta reuses the last applied ID, so it is not newer; it is ignored and the revision
    // stays.
    ASSERT_EQ(apply(book, delta(id, {bid("10", "9")})), UpdateOutcome::Ignored);
    EXPECT_EQ(book.revision(), revision);
}

}  // namespace
}  // namespace zelk
