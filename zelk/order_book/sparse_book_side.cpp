#include "zelk/order_book/sparse_book_side.hpp"

#include <algorithm>

#include "zelk/order_book/copy_few.hpp"
#include "zelk/order_book/size_sum.hpp"

namespace zelk {

namespace {

// Levels examined from the best end before switching to a binary search.
// Almost every feed update lands within the first few levels.
constexpr size_t LINEAR_PROBE = 8;

}  // namespace

template <Side S>
[[gnu::always_inline]] inline SparseBookSide::Position SparseBookSide::locate(
    const ExactDecimal& price) const {
    const Level* levels = levels_.data();
    const size_t n = levels_.size();
    const size_t stop = n > LINEAR_PROBE ? n - LINEAR_PROBE : 0;
    // The prices of one feed share a scale and are nonnegative: such levels
    // compare with `price` by their coefficients alone. The first level
    // written otherwise sends the whole search to the general comparison.
    if (!price.sign_negative()) [[likely]] {
        const uint32_t scale = price.scale();
        const u128 coefficient = price.coefficient();
        size_t end = n;
        for (; end > stop; --end) {
            const ExactDecimal& at = levels[end - 1].price;
            if (at.scale() != scale || at.sign_negative()) [[unlikely]]
                return search<S>(price, n);
            const u128 c = at.coefficient();
            if (c == coefficient) return {end - 1, true};
            // A worse level: `price` goes just above it.
            if (S == Side::Bid ? c < coefficient : c > coefficient) return {end, false};
        }
        if (end == 0) return {0, false};
        return search<S>(price, end);
    }
    return search<S>(price, n);
}

template <Side S>
SparseBookSide::Position SparseBookSide::search(const ExactDecimal& price, size_t end) const {
    const Level* levels = levels_.data();
    const size_t stop = end > LINEAR_PROBE ? end - LINEAR_PROBE : 0;
    while (end > stop) {
        const int rel = relation<S>(levels[end - 1].price, price);
        if (rel == 0) return {end - 1, true};
        if (rel < 0) return {end, false};
        --end;
    }
    // Everything from `end` on is better than `price`.
    size_t lo = 0;
    size_t hi = end;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int rel = relation<S>(levels[mid].price, price);
        if (rel == 0) return {mid, true};
        if (rel < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return {lo, false};
}

template SparseBookSide::Position SparseBookSide::locate<Side::Bid>(const ExactDecimal&) const;
template SparseBookSide::Position SparseBookSide::locate<Side::Ask>(const ExactDecimal&) const;

template <Side S>
[[gnu::always_inline]] inline size_t SparseBookSide::update_level(const ExactDecimal& price,
                                                                  const ExactDecimal& size) {
    const Position at = locate<S>(price);
    const size_t n = levels_.size();
    // Levels are worst first: those after the position are the better ones,
    // and the few elements to shift are moved one by one, which for a
    // change near the top is cheaper than a call to memmove.
    const size_t rank = n - at.index - (at.found ? 1 : 0);
    Level* levels = levels_.data();
    if (size.is_zero()) {
        if (!at.found) return SIZE_MAX;
        copy_few(levels + at.index + 1, levels + n, levels + at.index);
        levels_.pop_back();
        return rank;
    }
    if (at.found) {
        levels[at.index].size = size;
        return rank;
    }
    if (at.index == n) {
        levels_.push_back(Level{price, size});
        return rank;
    }
    const Level last = levels[n - 1];
    levels_.push_back(last);  // may move the array
    levels = levels_.data();
    copy_few_backward(levels + at.index, levels + n - 1, levels + n);
    levels[at.index] = Level{price, size};
    return rank;
}

size_t SparseBookSide::update_level(const ExactDecimal& price, const ExactDecimal& size) {
    return side_ == Side::Bid ? update_level<Side::Bid>(price, size)
                              : update_level<Side::Ask>(price, size);
}

void SparseBookSide::apply_changes(SparseBookSide& bids, SparseBookSide& asks,
                                   std::span<const LevelChange> changes, size_t& bids_from,
                                   size_t& asks_from) {
    for (const LevelChange& change : changes) {
        if (change.side == Side::Ask) {
            asks_from = std::min(asks_from, asks.update_level<Side::Ask>(change.price, change.size));
        } else {
            bids_from = std::min(bids_from, bids.update_level<Side::Bid>(change.price, change.size));
        }
    }
}

void SparseBookSide::apply_snapshot(std::span<const Level> given) {
    // Copied into our own buffer, which keeps its room from one snapshot to
    // the next, then put in order there.
    levels_.assign(given.begin(), given.end());
    std::vector<Level>& levels = levels_;
    const auto worse = [this](const Level& a, const Level& b) {
        return relation(a.price, b.price) < 0;
    };
    const auto better = [this](const Level& a, const Level& b) {
        return relation(a.price, b.price) > 0;
    };
    // Feeds send snapshots best first; such a list only needs reversing. Any
    // other order is sorted stably so repeated prices keep their list order.
    const auto strictly = [&levels](auto&& in_order) {
        return std::adjacent_find(levels.begin(), levels.end(),
                                  [&](const Level& a, const Level& b) {
                                      return !in_order(a, b);
                                  }) == levels.end();
    };
    if (strictly(better)) {
        std::reverse(levels.begin(), levels.end());
    } else if (!strictly(worse)) {
        std::stable_sort(levels.begin(), levels.end(), worse);
    }

    // Fold each run of equal prices as successive updates would: the first
    // stored price text stays, the last size wins, a zero size removes.
    size_t out = 0;
    for (size_t i = 0; i < levels.size();) {
        std::optional<Level> current;
        size_t j = i;
        for (; j < levels.size() && levels[j].price == levels[i].price; ++j) {
            if (levels[j].size.is_zero()) {
                current.reset();
            } else if (current) {
                current->size = levels[j].size;
            } else {
                current = levels[j];
            }
        }
        if (current) levels[out++] = *current;
        i = j;
    }
    levels.resize(out);
}

std::optional<ExactDecimal> SparseBookSide::size_at(const ExactDecimal& price) const {
    const Position at = locate(price);
    if (!at.found) return std::nullopt;
    return levels_[at.index].size;
}

std::optional<ExactDecimal> SparseBookSide::sum_sizes_between(const ExactDecimal& from,
                                                              const ExactDecimal& to) const {
    // Bids are stored in ascending price order, asks in descending order.
    auto first = levels_.begin();
    auto last = levels_.end();
    if (side_ == Side::Bid) {
        first = std::partition_point(levels_.begin(), levels_.end(),
                                     [&](const Level& l) { return l.price < from; });
        last = std::partition_point(first, levels_.end(),
                                    [&](const Level& l) { return l.price < to; });
    } else {
        first = std::partition_point(levels_.begin(), levels_.end(),
                                     [&](const Level& l) { return l.price >= to; });
        last = std::partition_point(first, levels_.end(),
                                    [&](const Level& l) { return l.price >= from; });
    }
    SizeSum total;
    for (auto it = first; it != last; ++it) {
        if (!total.add(it->size)) return std::nullopt;
    }
    return total.value();
}

}  // namespace zelk
