/*
 * Implements the two-step update flow of OrderBook. prepare_update checks an incoming snapshot or
 * delta, places it in sequence against the retained delta history, last_update_id and sync state,
 * and returns a PreparedUpdate without changing anything; commit then carries out that decision. A
 * delta is ignored, buffered, applied to the sides, or rejected with an action that may retain it
 * or move the book to Resynchronizing. A snapshot replaces both sides, trims the history through
 * its ID and replays the remaining deltas, leaving the book Synchronized. The room check in
 * prepare_update can grow the history's storage, and the push_back in commit relies on it, so the
 * two calls must pair with no other change to the book in between.
 */
#include "zelk/order_book/book.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace zelk {

namespace {

// Reached when a PreparedUpdate is committed with a kind of update it was not prepared from; the
// process stops instead of picking a state change.
[[noreturn]] void mismatched_commit() {
    std::fputs(
        "internal error: entered unreachable code: prepared update must be committed with the "
        "update it describes\n",
        stderr);
    std::abort();
}

PreparedUpdate reject(RejectAction action, OrderBookUpdateError error) {
    return PreparedUpdate{PreparedUpdate::Reject{action, std::move(error)}};
}

// Refuses a delta the history cannot hold: commit drops it and moves the book to Resynchronizing,
// since the sides can no longer follow the sequence.
PreparedUpdate buffer_full(size_t length) {
    return reject(RejectAction::DiscardAndResync,
                  OrderBookUpdateError{BufferCapacityExceeded{length}});
}

}  // namespace

std::expected<OrderBook, OrderBookUpdateError> OrderBookConfig::build() const {
    // Without a dense config both sides are sparse. With one, each side is created from it and the
    // first failure is returned, bids before asks.
    if (!dense) {
        return OrderBook(BookSide::sparse(Side::Bid), BookSide::sparse(Side::Ask), buffer_size,
                         update_policy);
    }
    auto bids = BookSide::dense(Side::Bid, *dense);
    if (!bids) return std::unexpected(bids.error());
    auto asks = BookSide::dense(Side::Ask, *dense);
    if (!asks) return std::unexpected(asks.error());
    return OrderBook(std::move(*bids), std::move(*asks), buffer_size, update_policy);
}

OrderBook::OrderBook(BookSide bids, BookSide asks, size_t buffer_size, UpdatePolicy update_policy)
    : bids_(std::move(bids)),
      asks_(std::move(asks)),
      history_(buffer_size),
      update_policy_(update_policy) {}

std::optional<OrderBookUpdateError> OrderBook::first_invalid(const BookSide& side,
                                                             const std::vector<Level>& levels) {
    // Stops at the first refused level, so the error names that level's price and size; an empty
    // list gives nullopt.
    for (const Level& level : levels) {
        if (!side.accepts(level.price, level.size)) {
            return OrderBookUpdateError{InvalidUpdate{side.side(), level.price, level.size}};
        }
    }
    return std::nullopt;
}

PreparedUpdate OrderBook::prepare_update(const OrderBookSnapshot& snapshot) const {
    if (auto error = first_invalid(bids_, snapshot.bids)) {
        return reject(RejectAction::Discard, std::move(*error));
    }
    if (auto error = first_invalid(asks_, snapshot.asks)) {
        return reject(RejectAction::Discard, std::move(*error));
    }
    const uint64_t id = snapshot.update_id;
    // An equal ID is stale too: with a last snapshot of 100, a new snapshot stamped 100 is refused
    // as StaleSnapshot{100, 100}.
    if (snapshot_update_id_ && id <= *snapshot_update_id_) {
        return reject(RejectAction::Discard,
                      OrderBookUpdateError{StaleSnapshot{*snapshot_update_id_, id}});
    }
    // The resync flag only selects the Resynchronized outcome at commit; under Monotonic no
    // history check follows.
    const PreparedUpdate apply{PreparedUpdate::ApplySnapshot{state_ == SyncState::Resynchronizing}};
    if (update_policy_ == UpdatePolicy::Monotonic) return apply;

    // The retained deltas newer than the snapshot must continue it without a
    // gap, or the replayed book would silently miss changes.
    uint64_t expected = id + 1;
    // Example: snapshot 100 with history IDs 98, 101, 102 passes (98 is skipped, then 101 and 102
    // follow on); with 98, 102 it fails as SnapshotHistoryGap{100, 101, 102}. An empty history
    // always passes.
    for (size_t i = 0; i < history_.size(); ++i) {
        const uint64_t entry = history_.update_id(i);
        if (entry <= id) continue;
        if (entry != expected) {
            return reject(RejectAction::Discard,
                          OrderBookUpdateError{SnapshotHistoryGap{id, expected, entry}});
        }
        expected = entry + 1;
    }
    return apply;
}

PreparedUpdate OrderBook::prepare_update(const OrderBookDelta& delta) const {
    const auto invalid = [](const LevelChange& change) {
        return reject(RejectAction::Discard,
                      OrderBookUpdateError{InvalidUpdate{change.side, change.price, change.size}});
    };
    // Both sides share one storage form, so it is chosen once per delta
    // rather than once per change.
    if (const DenseBookSide* dense_bids = bids_.dense_form()) {
        // Dereferenced unchecked because a dense bid side means a dense ask side.
        const DenseBookSide& dense_asks = *asks_.dense_form();
        for (const LevelChange& change : delta.changes) {
            const DenseBookSide& side = change.side == Side::Ask ? dense_asks : *dense_bids;
            if (!side.accepts(change.price, change.size)) return invalid(change);
        }
    } else {
        for (const LevelChange& change : delta.changes) {
            if (!SparseBookSide::accepts(change.price, change.size)) return invalid(change);
        }
    }
    const uint64_t id = delta.update_id;
    const size_t length = history_.size();
    const bool contiguous = update_policy_ == UpdatePolicy::Contiguous;
    // Asked only where the delta is to be stored, so the history never grows
    // for a delta that is dropped.
    const auto no_room = [&] { return !history_.make_room(delta.changes.size()); };

    // The newest retained delta is compared first, and an ID at or below it is ignored. Under
    // Contiguous, a jump past back + 1 is still kept if there is room. A Synchronized book is sent
    // to resync, and a book already out of sync only retains the delta.
    if (length != 0) {
        const uint64_t back = history_.update_id(length - 1);
        if (id <= back) return PreparedUpdate{PreparedUpdate::Ignore{}};
        if (contiguous && id != back + 1) {
            if (no_room()) return buffer_full(length);
            // Keep the out-of-sequence delta: a snapshot bridging the gap can
            // still use it.
            const RejectAction action = state_ == SyncState::Synchronized
                                            ? RejectAction::RetainDeltaAndResync
                                            : RejectAction::RetainDelta;
            return reject(action, OrderBookUpdateError{SequenceGap{back + 1, id}});
        }
    }
    // Before the first snapshot, or during a resync, deltas are only stored for the next snapshot
    // to replay.
    if (state_ != SyncState::Synchronized) {
        if (no_room()) return buffer_full(length);
        return PreparedUpdate{PreparedUpdate::Buffer{}};
    }
    // Set whenever the state is Synchronized. Example with last 100: delta 100 is ignored and 101
    // is applied. Under Contiguous, 103 is rejected as SequenceGap{101, 103} but retained; under
    // Monotonic, 103 is applied.
    const uint64_t last = *last_update_id_;
    if (id <= last) return PreparedUpdate{PreparedUpdate::Ignore{}};
    if (no_room()) return buffer_full(length);
    if (id == last + 1 || !contiguous) return PreparedUpdate{PreparedUpdate::ApplyDelta{}};
    return reject(RejectAction::RetainDeltaAndResync,
                  OrderBookUpdateError{SequenceGap{last + 1, id}});
}

// Inline into commit_update, its only caller, for the one-delta case.
[[gnu::always_inline]] inline void OrderBook::apply_changes(std::span<const LevelChange> changes) {
    // On a dense book each touched side's changed-from rank drops to 0, because a grid index is
    // not a rank. The sparse form receives both counters and works out the ranks itself.
    if (DenseBookSide* dense_bids = bids_.dense_form()) {
        DenseBookSide& dense_asks = *asks_.dense_form();
        for (const LevelChange& change : changes) {
            const bool ask = change.side == Side::Ask;
            (ask ? dense_asks : *dense_bids).update_level(change.price, change.size);
            (ask ? asks_changed_from_ : bids_changed_from_) = 0;
        }
        return;
    }
    SparseBookSide::apply_changes(*bids_.sparse_form(), *asks_.sparse_form(), changes,
                                  bids_changed_from_, asks_changed_from_);
}

std::expected<UpdateOutcome, OrderBookUpdateError> OrderBook::commit_update(
    const PreparedUpdate& prepared, const OrderBookUpdate& update) {
    // The alternative the update holds becomes the non-null pointer; the other stays null.
    return commit(prepared, std::get_if<OrderBookDelta>(&update),
                  std::get_if<OrderBookSnapshot>(&update));
}

std::expected<UpdateOutcome, OrderBookUpdateError> OrderBook::commit(
    const PreparedUpdate& prepared, const OrderBookDelta* delta,
    const OrderBookSnapshot* snapshot) {

    // Kinds that need a delta abort when given only a snapshot, and ApplySnapshot aborts without
    // one.
    switch (prepared.value.index()) {
        case 0:  // Ignore
            if (delta == nullptr) mismatched_commit();
            return UpdateOutcome::Ignored;
        case 1:  // Buffer
            if (delta == nullptr) mismatched_commit();
            // Relies on the room that make_room secured during prepare_update.
            history_.push_back(delta->update_id, delta->changes);
            return UpdateOutcome::Buffered;
        case 2: {  // ApplyDelta
            if (delta == nullptr) mismatched_commit();
            ++revision_;
            // Reset to SIZE_MAX so a side that no change touches reports it was left alone;
            // apply_changes lowers the side it changes.
            bids_changed_from_ = asks_changed_from_ = std::numeric_limits<size_t>::max();
            apply_changes(delta->changes);
            last_update_id_ = delta->update_id;
            // Applied deltas are kept as well, so a later snapshot can replay the ones newer than
            // itself.
            history_.push_back(delta->update_id, delta->changes);
            return UpdateOutcome::Applied;
        }
        case 3: {  // ApplySnapshot
            if (snapshot == nullptr) mismatched_commit();
            const bool resync = std::get<PreparedUpdate::ApplySnapshot>(prepared.value).resync;
            const uint64_t id = snapshot->update_id;
            bids_.apply_snapshot(snapshot->bids);
            asks_.apply_snapshot(snapshot->asks);
            last_update_id_ = id;
            snapshot_update_id_ = id;
            // Deltas at or below the snapshot ID are already contained in it; the rest are
            // replayed in order. Example: snapshot 100 with history 99, 101, 102 drops 99, replays
            // 101 and 102, and ends with last_update_id_ at 102.
            history_.drop_through(id);
            for (size_t i = 0; i < history_.size(); ++i) {
                const RetainedDelta retained = history_[i];
                apply_changes(retained.changes);
                last_update_id_ = retained.update_id;
            }
            ++revision_;
            // A snapshot may change any level, so both sides report a change from the best rank.
            bids_changed_from_ = asks_changed_from_ = 0;
            state_ = SyncState::Synchronized;
            return resync ? UpdateOutcome::Resynchronized : UpdateOutcome::Applied;
        }
        default: {  // Reject
            const auto& rejection = std::get<PreparedUpdate::Reject>(prepared.value);
            // Only the action's bookkeeping happens here: the sides are never touched, and the
            // error is returned in every case. A retained delta relies on the room checked in
            // prepare_update.
            switch (rejection.action) {
                case RejectAction::RetainDelta:
                    if (delta == nullptr) mismatched_commit();
                    history_.push_back(delta->update_id, delta->changes);
                    break;
                case RejectAction::RetainDeltaAndResync:
                    if (delta == nullptr) mismatched_commit();
                    history_.push_back(delta->update_id, delta->changes);
                    state_ = SyncState::Resynchronizing;
                    break;
                case RejectAction::Discard:
                    break;
                case RejectAction::DiscardAndResync:
                    state_ = SyncState::Resynchronizing;
                    break;
            }
            return std::unexpected(rejection.error);
        }
    }
}

}  // namespace zelk
