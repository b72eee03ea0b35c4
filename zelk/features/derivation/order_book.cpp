#include "zelk/features/derivation/order_book.hpp"

#include <algorithm>
#include <limits>

namespace zelk {

namespace {

constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();

double cell_value(const std::optional<ExactDecimal>& value) {
    return value ? value->to_f64() : NO_VALUE;
}

std::optional<ExactDecimal> price_of(const std::optional<Level>& level) {
    if (!level) return std::nullopt;
    return level->price;
}

std::optional<ExactDecimal> size_of(const std::optional<Level>& level) {
    if (!level) return std::nullopt;
    return level->size;
}

bool same_level(const std::optional<Level>& a, const std::optional<Level>& b) {
    if (!a || !b) return !a && !b;
    return same_representation(a->price, b->price) && same_representation(a->size, b->size);
}

}  // namespace

OrderBookDerivation OrderBookDerivation::create(const FeatureKey& query,
                                                std::span<const uint64_t> depths) {
    OrderBookDerivation derivation(query);
    derivation.query_.name.clear();  // book keys carry no name; keep the object lean
    derivation.depth_count_ = std::min(depths.size(), MAX_DEPTHS);
    std::copy_n(depths.begin(), derivation.depth_count_, derivation.depths_.begin());
    // Insertion sort of the request positions by depth; stable, so equal
    // depths keep request order.
    auto& order = derivation.request_of_;
    for (size_t i = 0; i < derivation.depth_count_; ++i) {
        size_t j = i;
        while (j > 0 && derivation.depths_[order[j - 1]] > derivation.depths_[i]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = static_cast<uint8_t>(i);
    }
    for (size_t k = 0; k < derivation.depth_count_; ++k) {
        derivation.sorted_depths_[k] = derivation.depths_[order[k]];
    }
    return derivation;
}

void OrderBookDerivation::evaluate(const OrderBook& book, const BookTop& top,
                                   std::span<double> out) {
    if (query_.kind == FeatureKind::OrderBookImbalance) {
        evaluate_imbalances(book, out);
    } else if (!out.empty()) {
        out[0] = reads_top_only() ? evaluate_top(book, top) : cell_value(book_query(book));
    }
}

bool OrderBookDerivation::reads_top_only() const {
    switch (query_.kind) {
        case FeatureKind::OrderBookBestBidPrice:
        case FeatureKind::OrderBookBestBidSize:
        case FeatureKind::OrderBookBestAskPrice:
        case FeatureKind::OrderBookBestAskSize:
        case FeatureKind::OrderBookMidPrice:
        case FeatureKind::OrderBookSpread:
        case FeatureKind::OrderBookSpreadBps:
        case FeatureKind::OrderBookWeightedMidPrice:
        case FeatureKind::OrderBookMicroprice:
            return true;
        default:
            return false;
    }
}

double OrderBookDerivation::evaluate_top(const OrderBook& book, const BookTop& top) {
    // A commit that left rank 0 of both sides alone cannot have moved the
    // best levels; otherwise they are compared.
    const uint64_t revision = book.revision();
    const bool follows = top_known_ && revision == top_revision_ + 1;
    top_revision_ = revision;
    if (follows && book.changed_from_rank(Side::Bid) > 0 && book.changed_from_rank(Side::Ask) > 0) {
        return last_top_value_;
    }
    if (top_known_ && same_level(top.bid, last_top_.bid) && same_level(top.ask, last_top_.ask)) {
        return last_top_value_;
    }
    last_top_value_ = cell_value(top_query(top));
    last_top_ = top;
    top_known_ = true;
    return last_top_value_;
}

uint32_t OrderBookDerivation::refresh_totals(const BookSide& side, size_t changed_from,
                                             DepthTotals& t) const {
    const size_t n = depth_count_;
    // Depths within the unchanged ranks keep their totals.
    size_t k = 0;
    while (k < n && sorted_depths_[k] <= changed_from) ++k;
    if (k == n) return 0;
    // Resume after the deepest of them. A side holding fewer levels than that
    // depth cannot have changed at all (a change reaches at most the rank
    // just past its last level), so the walk resumes at a real level.
    SizeSum total = k > 0 ? t.totals[k - 1] : SizeSum{};
    bool overflow = k > 0 && t.overflowed[k - 1];
    uint64_t taken = k > 0 ? sorted_depths_[k - 1] : 0;
    uint32_t changed = 0;
    const auto record = [&](bool overflowed) {
        if (overflowed != t.overflowed[k] || (!overflowed && !same_total(total, t.totals[k]))) {
            changed |= uint32_t{1} << k;
        }
        t.totals[k] = total;
        t.overflowed[k] = overflowed;
        ++k;
    };
    while (k < n && sorted_depths_[k] <= taken) record(overflow);
    const SparseBookSide* sparse = side.sparse_form();
    if (sparse != nullptr && k < n && !overflow && total.is_plain()) {
        // The usual case as plain integer sums: a sparse side's sizes at one
        // scale, added one stretch between two requested depths at a time
        // (the stored array is worst first, so rank r sits at count - 1 - r).
        // A stretch below 2^32 levels cannot wrap 128 bits; it is taken only
        // when every size in it has the total's scale and the sum stays in
        // the coefficient range, and is otherwise left to the general walk
        // below, which then gives what adding one size at a time gives.
        const std::span<const Level> levels = sparse->levels_worst_first();
        const size_t count = levels.size();
        u128 sum = total.coefficient();
        uint32_t scale = total.empty() && taken < count ? levels[count - 1 - taken].size.scale()
                                                        : total.scale();
        while (k < n && taken < count) {
            const size_t stop = static_cast<size_t>(std::min<uint64_t>(sorted_depths_[k], count));
            if (stop - taken >= (size_t{1} << 32)) break;
            u128 stretch = 0;
            bool plain = true;
            for (size_t r = taken; r < stop; ++r) {
                const ExactDecimal& size = levels[count - 1 - r].size;
                plain &= !size.sign_negative() && size.scale() == scale;
                stretch += size.coefficient();
            }
            if (!plain || stretch > ExactDecimal::MAX_COEFFICIENT - sum) break;
            sum += stretch;
            taken = stop;
            total = SizeSum::plain(sum, scale, taken == 0);
            while (k < n && sorted_depths_[k] <= taken) record(false);
        }
    }
    if (k < n && !overflow) {
        side.for_each_size_from(taken, [&](const ExactDecimal& size) {
            if (!total.add(size)) {
                overflow = true;
                return false;
            }
            ++taken;
            while (k < n && sorted_depths_[k] == taken) record(false);
            return k < n;
        });
    }
    // Depths beyond the side's levels take the whole side; after an overflow
    // they have no value.
    while (k < n) record(overflow);
    return changed;
}

void OrderBookDerivation::evaluate_imbalances(const OrderBook& book, std::span<double> out) {
    const uint64_t revision = book.revision();
    size_t bids_from = 0;
    size_t asks_from = 0;
    if (totals_known_ && revision == seen_revision_) {
        bids_from = asks_from = SIZE_MAX;
    } else if (totals_known_ && revision == seen_revision_ + 1) {
        bids_from = book.changed_from_rank(Side::Bid);
        asks_from = book.changed_from_rank(Side::Ask);
    }
    const uint32_t changed = refresh_totals(book.bids(), bids_from, bid_totals_) |
                             refresh_totals(book.asks(), asks_from, ask_totals_);
    totals_known_ = true;
    seen_revision_ = revision;
    for (size_t k = 0; k < depth_count_; ++k) {
        if (bid_totals_.overflowed[k] || ask_totals_.overflowed[k]) {
            imbalance_known_[k] = false;
            last_imbalances_[k] = NO_VALUE;
        } else if (!imbalance_known_[k] || ((changed >> k) & 1) != 0) {
            last_imbalances_[k] = imbalance_to_double(bid_totals_.totals[k].value(),
                                                      ask_totals_.totals[k].value());
            imbalance_known_[k] = true;
        }
        if (request_of_[k] < out.size()) out[request_of_[k]] = last_imbalances_[k];
    }
}

std::optional<ExactDecimal> OrderBookDerivation::top_query(const BookTop& top) const {
    switch (query_.kind) {
        case FeatureKind::OrderBookBestBidPrice:
            return price_of(top.bid);
        case FeatureKind::OrderBookBestBidSize:
            return size_of(top.bid);
        case FeatureKind::OrderBookBestAskPrice:
            return price_of(top.ask);
        case FeatureKind::OrderBookBestAskSize:
            return size_of(top.ask);
        case FeatureKind::OrderBookMidPrice:
            return mid_price(top);
        case FeatureKind::OrderBookSpread:
            return spread(top);
        case FeatureKind::OrderBookSpreadBps:
            return spread_bps(top);
        case FeatureKind::OrderBookWeightedMidPrice:
            return weighted_mid_price(top);
        case FeatureKind::OrderBookMicroprice:
            return microprice(top);
        default:
            return std::nullopt;
    }
}

std::optional<ExactDecimal> OrderBookDerivation::book_query(const OrderBook& book) const {
    const FeatureKey& q = query_;
    switch (q.kind) {
        case FeatureKind::OrderBookLevelSize:
            return level(book, q.side, q.price);
        case FeatureKind::OrderBookNthPrice:
            return price_of(nth_level(book, q.side, q.n_levels));
        case FeatureKind::OrderBookNthSize:
            return size_of(nth_level(book, q.side, q.n_levels));
        case FeatureKind::OrderBookDepthUntilPrice:
            return depth_until_price(book, q.side, q.price);
        case FeatureKind::OrderBookDepthUntilSizePriceFrom:
        case FeatureKind::OrderBookDepthUntilSizePriceTo:
        case FeatureKind::OrderBookDepthUntilSizeTotalSize: {
            const auto depth = depth_until_total_size(book, q.side, q.size);
            if (!depth) return std::nullopt;
            if (q.kind == FeatureKind::OrderBookDepthUntilSizePriceFrom) return depth->price_from;
            if (q.kind == FeatureKind::OrderBookDepthUntilSizePriceTo) return depth->price_to;
            return depth->total_size;
        }
        case FeatureKind::OrderBookVolumeBetweenPrices: {
            // An empty range is refused when the spec is validated; here it
            // would only read as no value.
            auto volume = volume_between_prices(book, q.side, q.price, q.price_to);
            return volume ? *volume : std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace zelk
