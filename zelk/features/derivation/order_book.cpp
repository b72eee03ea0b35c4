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

OrderBookDerivation::OrderBookDerivation(const FeatureKey& query) : query_(query) {
    switch (query.kind) {
        case FeatureKind::OrderBookBestBidPrice:
        case FeatureKind::OrderBookBestBidSize:
        case FeatureKind::OrderBookBestAskPrice:
        case FeatureKind::OrderBookBestAskSize:
        case FeatureKind::OrderBookMidPrice:
        case FeatureKind::OrderBookSpread:
        case FeatureKind::OrderBookSpreadBps:
        case FeatureKind::OrderBookWeightedMidPrice:
        case FeatureKind::OrderBookMicroprice:
            reads_ = Reads::Top;
            break;
        case FeatureKind::OrderBookImbalance:
            reads_ = Reads::Imbalances;
            break;
        default:
            reads_ = Reads::Book;
    }
}

void OrderBookDerivation::evaluate_changed(CommittedBook& committed, std::span<double> out) {
    if (reads_ == Reads::Imbalances) {
        evaluate_imbalances(committed, out);
    } else if (!out.empty()) {
        out[0] = reads_ == Reads::Top ? evaluate_top(committed)
                                      : cell_value(book_query(committed.book()));
    }
}

double OrderBookDerivation::evaluate_top(CommittedBook& committed) {
    // A commit that left rank 0 of both sides alone cannot have moved the
    // best levels; otherwise they are compared.
    const uint64_t revision = committed.revision();
    const bool follows = top_known_ && revision == top_revision_ + 1;
    top_revision_ = revision;
    if (follows && !committed.top_may_have_changed()) return last_top_value_;
    const BookTop& top = committed.top();
    if (top_known_ && same_level(top.bid, last_top_.bid) && same_level(top.ask, last_top_.ask)) {
        return last_top_value_;
    }
    last_top_value_ = top_value(top);
    last_top_ = top;
    top_known_ = true;
    return last_top_value_;
}

uint32_t OrderBookDerivation::refresh_totals(const BookSide& side, size_t changed_from,
                                             DepthTotals& t) const {
    // Depths within the unchanged ranks keep their totals.
    size_t k = 0;
    while (k < depth_count_ && sorted_depths_[k] <= changed_from) ++k;
    if (k == depth_count_) return 0;
    uint32_t changed = 0;
    if (const SparseBookSide* sparse = side.sparse_form();
        sparse != nullptr && refresh_plain_totals(sparse->levels_worst_first(), k, changed, t)) {
        return changed;
    }
    return changed | refresh_general_totals(side, k, t);
}

bool OrderBookDerivation::refresh_plain_totals(std::span<const Level> worst_first, size_t& k,
                                               uint32_t& changed, DepthTotals& t) const {
    // The usual book: every size nonnegative, below 2^64 and at the scale of
    // the best level's size. Then each total is the plain integer sum SizeSum
    // would keep (fewer than 2^32 sizes below 2^64 stay below 2^96, so no sum
    // overflows), taken in one pass with one test for the whole stretch. The
    // first depth whose stretch holds any other size is left, with every
    // deeper one, to the general walk, which resumes from the totals written
    // here.
    const size_t count = worst_first.size();
    const Level* best = worst_first.data() + count;  // rank r sits at best[-1 - r]
    const uint32_t scale = count > 0 ? best[-1].size.scale() : 0;
    const uint64_t form = ExactDecimal::plain_form(scale);
    uint64_t taken = 0;
    u128 sum = 0;
    if (k > 0) {
        const SizeSum& resume = t.totals[k - 1];
        if (t.overflowed[k - 1] || !resume.is_plain()) return false;
        if (!resume.empty() && resume.scale() != scale) return false;
        taken = std::min<uint64_t>(sorted_depths_[k - 1], count);
        sum = resume.coefficient();
    }
    for (; k < depth_count_; ++k) {
        const uint64_t stop = std::min<uint64_t>(sorted_depths_[k], count);
        uint64_t odd = 0;
        for (; taken < stop; ++taken) {
            const ExactDecimal& size = best[-1 - static_cast<ptrdiff_t>(taken)].size;
            sum += size.low_word();
            odd |= size.form_word() ^ form;
        }
        if (odd != 0) return false;
        if (t.totals[k].assign_plain(sum, scale, taken == 0) || t.overflowed[k]) {
            changed |= uint32_t{1} << k;
        }
        t.overflowed[k] = false;
    }
    return true;
}

uint32_t OrderBookDerivation::refresh_general_totals(const BookSide& side, size_t k,
                                                     DepthTotals& t) const {
    const size_t n = depth_count_;
    // Resume after the deepest total still valid. A side holding fewer levels
    // than that depth cannot have changed at all (a change reaches at most
    // the rank just past its last level), so the walk resumes at a real level.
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

void OrderBookDerivation::evaluate_imbalances(const CommittedBook& committed,
                                              std::span<double> out) {
    const OrderBook& book = committed.book();
    const uint64_t revision = committed.revision();
    size_t bids_from = 0;
    size_t asks_from = 0;
    if (totals_known_ && revision == seen_revision_) {
        bids_from = asks_from = SIZE_MAX;
    } else if (totals_known_ && revision == seen_revision_ + 1) {
        bids_from = committed.bids_from();
        asks_from = committed.asks_from();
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
            const SizeSum& bids = bid_totals_.totals[k];
            const SizeSum& asks = ask_totals_.totals[k];
            last_imbalances_[k] =
                bids.is_plain() && asks.is_plain() && bids.scale() == asks.scale()
                    ? imbalance_to_double(bids.coefficient(), asks.coefficient(), bids.scale())
                    : imbalance_to_double(bids.value(), asks.value());
            imbalance_known_[k] = true;
        }
        if (request_of_[k] < out.size()) out[request_of_[k]] = last_imbalances_[k];
    }
}

double OrderBookDerivation::top_value(const BookTop& top) const {
    // The weighted prices and the mid end in a division, converted with it
    // in one step; the others convert their exact value.
    switch (query_.kind) {
        case FeatureKind::OrderBookBestBidPrice:
            return cell_value(price_of(top.bid));
        case FeatureKind::OrderBookBestBidSize:
            return cell_value(size_of(top.bid));
        case FeatureKind::OrderBookBestAskPrice:
            return cell_value(price_of(top.ask));
        case FeatureKind::OrderBookBestAskSize:
            return cell_value(size_of(top.ask));
        case FeatureKind::OrderBookMidPrice:
            return mid_price_to_double(top);
        case FeatureKind::OrderBookSpread:
            return cell_value(spread(top));
        case FeatureKind::OrderBookSpreadBps:
            return cell_value(spread_bps(top));
        case FeatureKind::OrderBookWeightedMidPrice:
            return weighted_mid_price_to_double(top);
        case FeatureKind::OrderBookMicroprice:
            return microprice_to_double(top);
        default:
            return NO_VALUE;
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
