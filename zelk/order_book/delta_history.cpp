#include "zelk/order_book/delta_history.hpp"

#include <algorithm>
#include <bit>
#include <new>

namespace zelk {

namespace {

// The most changes one ring may hold: its byte size must fit a ptrdiff_t.
constexpr size_t MAX_CHANGE_SLOTS = std::bit_floor(PTRDIFF_MAX / sizeof(LevelChange));

}  // namespace

DeltaHistory::DeltaHistory(size_t capacity) : capacity_(capacity) {
    const size_t entries = std::min(capacity, RESERVE_LIMIT);
    if (entries == 0) return;
    // A failed reservation is not an error: make_room tries again when a
    // delta needs the room.
    entries_.reset(new (std::nothrow) Entry[entries]);
    if (entries_ != nullptr) entry_slots_ = entries;
    const size_t changes = std::bit_ceil(entries * CHANGES_PER_ENTRY);
    changes_.reset(new (std::nothrow) LevelChange[changes]);
    if (changes_ != nullptr) change_slots_ = changes;
    refresh_limits();
}

bool DeltaHistory::grow_for(size_t change_count) const {
    if (len_ == entry_slots_ && !grow_entries()) return false;
    return fits(change_count) || grow_changes(change_count);
}

bool DeltaHistory::grow_entries() const {
    size_t target = capacity_ / 2 < entry_slots_ ? capacity_ : entry_slots_ * 2;
    if (entry_slots_ == 0) target = std::min(capacity_, RESERVE_LIMIT);
    std::unique_ptr<Entry[]> bigger(new (std::nothrow) Entry[target]);
    if (bigger == nullptr) return false;
    for (size_t i = 0; i < len_; ++i) bigger[i] = entries_[slot(i)];
    entries_ = std::move(bigger);
    entry_slots_ = target;
    head_ = 0;
    refresh_limits();
    return true;
}

bool DeltaHistory::grow_changes(size_t change_count) const {
    size_t live = 0;
    for (size_t i = 0; i < len_; ++i) live += entries_[slot(i)].count;
    // Both terms count changes held in memory, so the sum cannot wrap.
    const size_t needed = live + change_count;
    if (needed > MAX_CHANGE_SLOTS) return false;
    const size_t target = std::max(std::bit_ceil(needed), std::min(change_slots_ * 2, MAX_CHANGE_SLOTS));
    std::unique_ptr<LevelChange[]> bigger(new (std::nothrow) LevelChange[target]);
    if (bigger == nullptr) return false;
    // Packed from position 0 in entry order, which also drops the gaps left
    // by deltas that skipped the end of the old ring.
    size_t at = 0;
    for (size_t i = 0; i < len_; ++i) {
        Entry& entry = entries_[slot(i)];
        const RetainedDelta old = view(entry);
        std::copy(old.changes.begin(), old.changes.end(), bigger.get() + at);
        entry.first = at;
        at += entry.count;
    }
    changes_ = std::move(bigger);
    change_slots_ = target;
    tail_ = at;
    refresh_limits();
    return true;
}

void DeltaHistory::drop_through(uint64_t update_id) {
    if (len_ == 0) return;
    if (this->update_id(len_ - 1) <= update_id) {
        // The usual snapshot is newer than every retained delta.
        len_ = 0;
        head_ = 0;
        tail_ = 0;
        refresh_limits();
        return;
    }
    size_t lo = 0;
    size_t hi = len_ - 1;  // the newest entry stays
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (this->update_id(mid) <= update_id) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    head_ = slot(lo);
    len_ -= lo;
    refresh_limits();
}

}  // namespace zelk
