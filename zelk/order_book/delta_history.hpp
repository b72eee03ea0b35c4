// DeltaHistory: the bounded FIFO of deltas an order book keeps since its
// last snapshot.
//
// Entries are in arrival order (oldest first); the book keeps their update
// IDs strictly increasing. The history owns flat storage and copies each
// delta's few changes into it, so appending is a copy into room already
// there and dropping entries frees nothing: a ring of entries (update ID,
// where its changes start, how many) and a ring of changes in which every
// delta's changes are contiguous (a delta that does not fit before the end
// of the ring starts again at its front).
//
// Room for min(capacity, RESERVE_LIMIT) entries, and CHANGES_PER_ENTRY
// changes for each, is reserved up front; beyond that either ring grows when
// an append needs it, the entries up to the capacity. A capacity is user
// configuration and may be absurd (2^60), so no allocation is ever made for
// room that is not about to be used, and every allocation is non-throwing:
// when memory for growth cannot be obtained, the history counts as full for
// that delta (the book then refuses it as a capacity overflow).
//
// make_room() grows the storage from a const method: the book's decision
// step must know whether a delta fits before anything changes, and room is
// not part of the contents. Not thread-safe; owned by one book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "zelk/order_book/copy_few.hpp"
#include "zelk/order_book/order_book_update.hpp"

namespace zelk {

// One retained delta, viewed in the history's storage. Valid until the
// history next changes (an append, a drop, or growth by make_room).
struct RetainedDelta {
    uint64_t update_id;
    std::span<const LevelChange> changes;
};

class DeltaHistory {
public:
    // Entries reserved when the history is created, at most.
    static constexpr size_t RESERVE_LIMIT = 4096;
    // Changes reserved per reserved entry: feed deltas carry a few.
    static constexpr size_t CHANGES_PER_ENTRY = 2;

    // An empty history for at most `capacity` entries.
    explicit DeltaHistory(size_t capacity);

    DeltaHistory(DeltaHistory&&) noexcept = default;
    DeltaHistory& operator=(DeltaHistory&&) noexcept = default;

    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    // The configured capacity.
    size_t capacity() const { return capacity_; }

    // Whether a delta of `change_count` changes can be appended now, growing
    // the storage first when it must (never the contents). False when the
    // capacity is reached or the memory for growth cannot be obtained.
    bool make_room(size_t change_count) const {
        if (len_ < entry_limit_ && tail_ + change_count <= fit_limit_) [[likely]]
            return true;
        if (len_ >= capacity_) return false;
        if (len_ < entry_slots_ && fits(change_count)) return true;
        return grow_for(change_count);
    }

    // REQUIRES: i < size(). Index 0 is the oldest entry.
    RetainedDelta operator[](size_t i) const { return view(entries_[slot(i)]); }
    // REQUIRES: !empty().
    RetainedDelta back() const { return view(entries_[slot(len_ - 1)]); }
    // The update ID of entry i, without building a view. REQUIRES: i < size().
    uint64_t update_id(size_t i) const { return entries_[slot(i)].update_id; }

    // Copies `changes` in as the newest entry, with `update_id`.
    // REQUIRES: make_room(changes.size()) returned true, with no append since.
    void push_back(uint64_t update_id, std::span<const LevelChange> changes) {
        const size_t count = changes.size();
        const size_t at = tail_ + count <= fit_limit_ ? tail_ : place(count);
        copy_few(changes.data(), changes.data() + count,
                 changes_.get() + (at & (change_slots_ - 1)));
        entries_[slot(len_)] = Entry{update_id, at, count};
        ++len_;
        tail_ = at + count;
        refresh_limits();
    }

    // Removes the leading entries whose update_id <= `update_id` (all of them
    // that are, since IDs increase from front to back). Frees nothing.
    void drop_through(uint64_t update_id);

private:
    struct Entry {
        uint64_t update_id;
        size_t first;  // running position of its first change
        size_t count;
    };

    size_t slot(size_t i) const {
        const size_t s = head_ + i;
        return s >= entry_slots_ ? s - entry_slots_ : s;
    }
    RetainedDelta view(const Entry& e) const {
        const size_t at = e.first & (change_slots_ - 1);
        return {e.update_id, std::span<const LevelChange>(changes_.get() + at, e.count)};
    }
    // The running position where the next `count` changes go, or NO_ROOM
    // when they do not fit contiguously in the free part of the ring.
    size_t place(size_t count) const {
        if (count == 0) return tail_;
        const size_t head = len_ == 0 ? tail_ : entries_[head_].first;
        size_t at = tail_;
        const size_t left = change_slots_ - (at & (change_slots_ - 1));
        if (count > left) at += left;
        if (at + count - head > change_slots_) return NO_ROOM;
        return at;
    }
    bool fits(size_t count) const { return place(count) != NO_ROOM; }
    // Recomputes entry_limit_ and fit_limit_ after the rings or their
    // contents moved.
    void refresh_limits() const {
        entry_limit_ = capacity_ < entry_slots_ ? capacity_ : entry_slots_;
        if (change_slots_ == 0) {
            fit_limit_ = tail_;
            return;
        }
        const size_t head = len_ == 0 ? tail_ : entries_[head_].first;
        const size_t lap_end = (tail_ & ~(change_slots_ - 1)) + change_slots_;
        fit_limit_ = head + change_slots_ < lap_end ? head + change_slots_ : lap_end;
    }
    // make_room() when a ring must grow; false when it cannot.
    bool grow_for(size_t change_count) const;
    bool grow_entries() const;
    bool grow_changes(size_t change_count) const;

    static constexpr size_t NO_ROOM = SIZE_MAX;

    // Entry ring: len_ entries from head_, wrapping at entry_slots_.
    mutable std::unique_ptr<Entry[]> entries_;
    mutable size_t entry_slots_ = 0;
    mutable size_t head_ = 0;
    size_t len_ = 0;
    // Change ring, addressed by running positions: an entry's changes sit at
    // [first, first + count) taken modulo change_slots_ (a power of two, or
    // 0), and a delta that would cross the end of the ring skips to the next
    // multiple. The live span runs from the oldest entry's `first` to tail_
    // and never exceeds change_slots_. Positions restart at 0 whenever the
    // history empties or a ring grows.
    mutable std::unique_ptr<LevelChange[]> changes_;
    mutable size_t change_slots_ = 0;
    mutable size_t tail_ = 0;
    // What make_room and push_back check first: an entry fits while len_ <
    // entry_limit_ (the capacity and the entry ring both allow it), and
    // changes fit at tail_ while they end at or before fit_limit_ (neither
    // the end of the ring nor the oldest change is in the way).
    mutable size_t entry_limit_ = 0;
    mutable size_t fit_limit_ = 0;
    size_t capacity_;
};

}  // namespace zelk
