// Checkpoint state of an order book: sync state, update IDs, both sides'
// levels best first, and the retained deltas.
//
// The sides are refilled through their own snapshot path from levels that
// were checked first (strictly ordered, positive sizes, prices the side
// accepts), so a dense side's occupied range and a sparse side's ordering
// are rebuilt by the code that always maintains them.
#include <set>

#include <fmt/format.h>

#include "zelk/checkpoint/checkpoint_access.hpp"
#include "zelk/order_book/book.hpp"

namespace zelk {

namespace {

void put(ByteWriter& w, const ExactDecimal& d) {
    const u128 c = d.coefficient();
    w.u64(static_cast<uint64_t>(c));
    w.u32(static_cast<uint32_t>(c >> 64));
    w.u8(static_cast<uint8_t>(d.scale()));
    w.boolean(d.sign_negative());
}

// A decimal, or nullopt when its parts are out of range (or the read failed,
// which the caller's check reports).
std::optional<ExactDecimal> take_decimal(ByteReader& r) {
    const uint64_t lo = r.u64();
    const uint32_t hi = r.u32();
    const uint8_t scale = r.u8();
    const bool negative = r.boolean();
    return ExactDecimal::from_parts((u128{hi} << 64) | lo, scale, negative);
}

void put_side(ByteWriter& w, const BookSide& side) {
    uint64_t count = 0;
    side.for_each_level([&](const Level&) {
        ++count;
        return true;
    });
    w.u64(count);
    side.for_each_level([&](const Level& level) {
        put(w, level.price);
        put(w, level.size);
        return true;
    });
}

// The levels of one side, best first, checked: each a price the side
// accepts with a positive size, each strictly worse than the one before.
std::expected<std::vector<Level>, CheckpointError> take_side(ByteReader& r, const BookSide& side,
                                                             const std::string& what) {
    const std::string name(external_name(side.side()));
    const uint64_t count = r.u64();
    std::vector<Level> levels;
    for (uint64_t i = 0; i < count && !r.failed(); ++i) {
        const auto price = take_decimal(r);
        const auto size = take_decimal(r);
        ZELK_CHECK(r.check());
        if (!price || !size) {
            return r.fail(fmt::format("{}: {} level {} holds an out-of-range decimal", what, name, i));
        }
        if (!size->is_positive() || !side.accepts(*price, *size)) {
            return r.fail(fmt::format("{}: {} level {} ({} at {}) is not a valid resting level",
                                      what, name, i, size->to_string(), price->to_string()));
        }
        if (!levels.empty()) {
            const auto order = *price <=> levels.back().price;
            const bool worse = side.side() == Side::Bid ? order < 0 : order > 0;
            if (!worse) {
                return r.fail(fmt::format("{}: {} levels are out of order at level {} ({} after {})",
                                          what, name, i, price->to_string(),
                                          levels.back().price.to_string()));
            }
        }
        levels.push_back(Level{*price, *size});
    }
    ZELK_CHECK(r.check());
    return levels;
}

// The deltas a book has applied since its snapshot against its update IDs
// and sides: they are the retained ones up to the last update ID, which is
// the snapshot's or one of theirs (in sync, the newest retained); under the
// contiguous policy their IDs follow the snapshot's one by one; and each
// price they changed holds, on its side, what the last change there left.
// REQUIRES: the sides hold the stored levels.
CheckStatus check_applied(const ByteReader& r, const OrderBook& book, const DeltaHistory& history,
                          uint64_t snapshot, uint64_t last, SyncState sync,
                          const std::string& what) {
    size_t applied = 0;
    while (applied < history.size() && history.update_id(applied) <= last) ++applied;
    const uint64_t reached = applied > 0 ? history.update_id(applied - 1) : snapshot;
    if (reached != last || (sync == SyncState::Synchronized && applied != history.size())) {
        return r.fail(fmt::format(
            "{}: the last update ID {} is neither the snapshot's nor that of the last applied "
            "delta",
            what, last));
    }
    if (book.update_policy() == UpdatePolicy::Contiguous) {
        for (size_t i = 0; i < applied; ++i) {
            if (history.update_id(i) != snapshot + 1 + i) {
                return r.fail(fmt::format(
                    "{}: applied delta {} has update ID {}, which does not continue the sequence",
                    what, i, history.update_id(i)));
            }
        }
    }
    // Newest first, so that the first change met at a price is its last.
    std::set<ExactDecimal> seen[2];
    for (size_t i = applied; i-- > 0;) {
        const std::span<const LevelChange> changes = history[i].changes;
        for (size_t j = changes.size(); j-- > 0;) {
            const LevelChange& change = changes[j];
            const size_t s = change.side == Side::Bid ? 0 : 1;
            if (!seen[s].insert(change.price).second) continue;
            const BookSide& side = s == 0 ? book.bids() : book.asks();
            const std::optional<ExactDecimal> size = side.size_at(change.price);
            const bool matches = change.size.is_positive() ? size && *size == change.size : !size;
            if (!matches) {
                return r.fail(fmt::format(
                    "{}: the {} level at {} does not hold what applied delta {} left there", what,
                    external_name(change.side), change.price.to_string(), i));
            }
        }
    }
    return {};
}

}  // namespace

void CheckpointAccess::save(ByteWriter& w, const OrderBook& book) {
    w.u8(static_cast<uint8_t>(book.state_));
    w.opt_u64(book.last_update_id_);
    w.opt_u64(book.snapshot_update_id_);
    w.u64(book.revision_);
    w.u64(book.bids_changed_from_);
    w.u64(book.asks_changed_from_);
    put_side(w, book.bids_);
    put_side(w, book.asks_);
    const DeltaHistory& history = book.history_;
    w.u64(history.capacity());
    w.u64(history.size());
    for (size_t i = 0; i < history.size(); ++i) {
        const RetainedDelta delta = history[i];
        w.u64(delta.update_id);
        w.u64(delta.changes.size());
        for (const LevelChange& change : delta.changes) {
            w.u8(static_cast<uint8_t>(change.side));
            put(w, change.price);
            put(w, change.size);
        }
    }
}

CheckStatus CheckpointAccess::load(ByteReader& r, OrderBook& book, const std::string& what,
                                   bool marked) {
    r.section(what);
    const uint8_t state = r.u8();
    const auto last = r.opt_u64();
    const auto snapshot = r.opt_u64();
    const uint64_t revision = r.u64();
    const uint64_t bids_changed_from = r.u64();
    const uint64_t asks_changed_from = r.u64();
    ZELK_CHECK(r.check());
    if (state > static_cast<uint8_t>(SyncState::Resynchronizing)) {
        return r.fail(fmt::format("{}: unknown sync state {}", what, state));
    }
    const auto sync = static_cast<SyncState>(state);
    if (sync == SyncState::AwaitingSnapshot && (last || snapshot)) {
        return r.fail(fmt::format("{}: a book awaiting its snapshot has an update ID", what));
    }
    if (sync == SyncState::Synchronized && !snapshot) {
        return r.fail(fmt::format("{}: a synchronized book has no snapshot update ID", what));
    }
    if (snapshot && (!last || *last < *snapshot)) {
        return r.fail(fmt::format("{}: the last update ID is behind the snapshot's {}", what,
                                  *snapshot));
    }
    // Only a snapshot, and the deltas applied after it, set an update ID or
    // change the sides.
    if (!snapshot && last) {
        return r.fail(fmt::format("{}: a book without a snapshot has a last update ID", what));
    }
    if (!snapshot && (revision != 0 || bids_changed_from != 0 || asks_changed_from != 0)) {
        return r.fail(fmt::format("{}: a book without a snapshot has changed its sides", what));
    }
    if (snapshot && revision == 0) {
        return r.fail(fmt::format("{}: a book with a snapshot has revision 0", what));
    }
    auto bids_read = take_side(r, book.bids_, what);
    if (!bids_read) return std::unexpected(std::move(bids_read.error()));
    std::vector<Level> bids = std::move(*bids_read);
    auto asks_read = take_side(r, book.asks_, what);
    if (!asks_read) return std::unexpected(std::move(asks_read.error()));
    std::vector<Level> asks = std::move(*asks_read);
    if (sync == SyncState::AwaitingSnapshot && (!bids.empty() || !asks.empty())) {
        return r.fail(fmt::format("{}: a book awaiting its snapshot has levels", what));
    }
    if (!snapshot && (!bids.empty() || !asks.empty())) {
        return r.fail(fmt::format("{}: a book without a snapshot has levels", what));
    }

    const uint64_t capacity = r.u64();
    const uint64_t count = r.u64();
    ZELK_CHECK(r.check());
    if (capacity != book.history_.capacity()) {
        return r.fail(fmt::format("{}: delta history capacity {} does not match the spec's {}",
                                  what, capacity, book.history_.capacity()));
    }
    if (count > capacity) {
        return r.fail(fmt::format("{}: {} retained deltas is more than its buffer of {}", what,
                                  count, capacity));
    }
    DeltaHistory history(book.history_.capacity());
    std::vector<LevelChange> changes;  // one delta's, reused
    for (uint64_t i = 0; i < count && !r.failed(); ++i) {
        const uint64_t update_id = r.u64();
        const uint64_t change_count = r.u64();
        changes.clear();
        for (uint64_t j = 0; j < change_count && !r.failed(); ++j) {
            const uint8_t side = r.u8();
            const auto price = take_decimal(r);
            const auto size = take_decimal(r);
            ZELK_CHECK(r.check());
            const BookSide* target = side == 0 ? &book.bids_ : side == 1 ? &book.asks_ : nullptr;
            if (target == nullptr || !price || !size || !target->accepts(*price, *size)) {
                return r.fail(
                    fmt::format("{}: retained delta {} holds an invalid change {}", what, i, j));
            }
            changes.push_back(LevelChange{*price, *size, static_cast<Side>(side)});
        }
        ZELK_CHECK(r.check());
        if (!history.empty() && update_id <= history.back().update_id) {
            return r.fail(fmt::format(
                "{}: retained delta {} has update ID {}, not after the one before it ({})", what,
                i, update_id, history.back().update_id));
        }
        if (snapshot && update_id <= *snapshot) {
            return r.fail(fmt::format(
                "{}: retained delta {} has update ID {}, not after the snapshot's {}", what, i,
                update_id, *snapshot));
        }
        if (!history.make_room(changes.size())) {
            return r.fail(fmt::format("{}: the delta history cannot hold {} entries", what, count));
        }
        history.push_back(update_id, changes);
    }
    ZELK_CHECK(r.check());
    if (sync == SyncState::Synchronized && !history.empty() && *last < history.back().update_id) {
        return r.fail(fmt::format(
            "{}: the last update ID {} is behind the delta history, which reaches {}", what, *last,
            history.back().update_id));
    }
    if ((snapshot || !history.empty()) && !marked) {
        return r.fail(fmt::format("{}: the book holds updates, but no event of its symbol was "
                                  "accepted",
                                  what));
    }

    book.bids_.apply_snapshot(std::move(bids));
    book.asks_.apply_snapshot(std::move(asks));
    if (snapshot) ZELK_CHECK(check_applied(r, book, history, *snapshot, *last, sync, what));
    book.history_ = std::move(history);
    book.state_ = sync;
    book.last_update_id_ = last;
    book.snapshot_update_id_ = snapshot;
    book.revision_ = revision;
    book.bids_changed_from_ = bids_changed_from;
    book.asks_changed_from_ = asks_changed_from;
    return {};
}

}  // namespace zelk
