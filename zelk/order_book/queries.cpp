/*
 * Computes read-only statistics from an OrderBook: best levels, mid price, spread, weighted
 * prices, depth imbalances and walks along one side. The exact functions return an optional
 * ExactDecimal, with none for a missing side, an overflow or a zero divisor; the *_to_double
 * variants return NaN in those cases. The OrderBook overloads first build a BookTop from both
 * sides' best levels. Depth queries walk a side's levels with for_each_level, summing sizes with
 * SizeSum, and their callbacks return false to end the walk early.
 */
#include "zelk/order_book/queries.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "zelk/order_book/quotient_to_double.hpp"

#include "zelk/order_book/size_sum.hpp"

namespace zelk {

namespace {

constexpr ExactDecimal TWO = ExactDecimal::from_integer(2);
// NaN is the double results' counterpart of an empty optional.
constexpr double NO_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr ExactDecimal BASIS_POINTS = ExactDecimal::from_integer(10000);

const BookSide& side_of(const OrderBook& book, Side side) {
    return side == Side::Bid ? book.bids() : book.asks();
}

// Both best levels, or none unless both sides have one.
struct Top {
    const Level& bid;
    const Level& ask;
};

std::optional<Top> top_of(const BookTop& top) {
    if (!top.bid || !top.ask) return std::nullopt;
    return Top{*top.bid, *top.ask};
}

// The numerator p1 * s1 + p2 * s2 of a weighted price, with every step
// checked.
std::optional<ExactDecimal> weighted_sum(const ExactDecimal& p1, const ExactDecimal& s1,
                                         const ExactDecimal& p2, const ExactDecimal& s2) {
    const auto a = p1.checked_mul(s1);
    if (!a) return std::nullopt;
    const auto b = p2.checked_mul(s2);
    if (!b) return std::nullopt;
    return a->checked_add(*b);
}

// The numerator and denominator of a weighted price: each best price
// weighted by its own size (`own`) or by the opposite side's size.
struct WeightedParts {
    ExactDecimal numerator;
    ExactDecimal total_size;
};
// With `own` true, each best price is weighted by its own size (weighted mid); with it false, by
// the opposite size (microprice). For bid 100 x 3 and ask 101 x 1 the numerators are 401 and 403,
// and both totals are 4.
std::optional<WeightedParts> weighted_parts(const BookTop& book_top, bool own) {
    const auto top = top_of(book_top);
    if (!top) return std::nullopt;
    const auto total = top->bid.size.checked_add(top->ask.size);
    if (!total) return std::nullopt;
    const ExactDecimal& bid_weight = own ? top->bid.size : top->ask.size;
    const ExactDecimal& ask_weight = own ? top->ask.size : top->bid.size;
    const auto numerator = weighted_sum(top->bid.price, bid_weight, top->ask.price, ask_weight);
    if (!numerator) return std::nullopt;
    return WeightedParts{*numerator, *total};
}

std::optional<ExactDecimal> weighted(const BookTop& book_top, bool own) {
    const auto parts = weighted_parts(book_top, own);
    if (!parts) return std::nullopt;
    return parts->numerator.checked_div(parts->total_size);
}

// Hands the exact numerator and total to quotient_to_double instead of dividing them as decimals
// first; a failure in either step becomes NaN.
double weighted_to_double(const BookTop& book_top, bool own) {
    const auto parts = weighted_parts(book_top, own);
    if (!parts) return NO_VALUE;
    return quotient_to_double(parts->numerator, parts->total_size).value_or(NO_VALUE);
}

}  // namespace

std::optional<Level> best_bid(const OrderBook& book) {
    return book.bids().best();
}

std::optional<Level> best_ask(const OrderBook& book) {
    return book.asks().best();
}

BookTop book_top(const OrderBook& book) {
    return BookTop{book.bids().best(), book.asks().best()};
}

std::optional<ExactDecimal> mid_price(const BookTop& book_top) {
    const auto top = top_of(book_top);
    if (!top) return std::nullopt;
    // For bid 100.5 and ask 100.6 the sum 201.1 divides to 100.55.
    return top->bid.price.checked_add(top->ask.price).and_then([](const ExactDecimal& sum) {
        return sum.checked_div(TWO);
    });
}

std::optional<ExactDecimal> spread(const BookTop& book_top) {
    const auto top = top_of(book_top);
    if (!top) return std::nullopt;
    // The absolute value keeps a crossed book's spread positive: bid 101 and ask 100 give -1,
    // reported as 1.
    return top->ask.price.checked_sub(top->bid.price).transform([](const ExactDecimal& d) {
        return d.abs();
    });
}

std::optional<ExactDecimal> spread_bps(const BookTop& book_top) {
    const auto s = spread(book_top);
    if (!s) return std::nullopt;
    const auto mid = mid_price(book_top);
    // A zero mid cannot be a divisor, so the ratio has no value.
    if (!mid || mid->is_zero()) return std::nullopt;
    // Bid 99 and ask 101 give spread 2 and mid 100, so the ratio 0.02 times 10000 is 200 basis
    // points.
    return s->checked_div(*mid).and_then(
        [](const ExactDecimal& ratio) { return ratio.checked_mul(BASIS_POINTS); });
}

std::optional<ExactDecimal> weighted_mid_price(const BookTop& book_top) {
    return weighted(book_top, true);
}

std::optional<ExactDecimal> microprice(const BookTop& book_top) {
    return weighted(book_top, false);
}

double mid_price_to_double(const BookTop& book_top) {
    const auto top = top_of(book_top);
    if (!top) return NO_VALUE;
    const auto sum = top->bid.price.checked_add(top->ask.price);
    if (!sum) return NO_VALUE;
    const u128 c = sum->coefficient();
    const uint32_t scale = sum->scale();
    // Below 2^62, c * 5 stays under 2^65 and within MAX_COEFFICIENT, and a scale below 28 leaves
    // room for scale + 1, so neither from_parts call can fail. The sum 201.1 (c 2011, scale 1) is
    // odd and becomes 10055 at scale 2, which is 100.55.
    if (!sum->sign_negative() && (c >> 62) == 0 && scale < ExactDecimal::MAX_SCALE) {
        // What checked_div by 2 gives for such a sum: an even coefficient
        // halved at the sum's scale, an odd one as c * 5 one digit further.
        const ExactDecimal half = (c & 1) == 0 ? *ExactDecimal::from_parts(c >> 1, scale, false)
                                               : *ExactDecimal::from_parts(c * 5, scale + 1, false);
        return half.to_f64();
    }
    // Negative sums, very large coefficients and scale 28 take the general quotient.
    return quotient_to_double(*sum, TWO).value_or(NO_VALUE);
}

double weighted_mid_price_to_double(const BookTop& book_top) {
    return weighted_to_double(book_top, true);
}

double microprice_to_double(const BookTop& book_top) {
    return weighted_to_double(book_top, false);
}

std::optional<ExactDecimal> mid_price(const OrderBook& book) {
    return mid_price(book_top(book));
}
std::optional<ExactDecimal> spread(const OrderBook& book) {
    return spread(book_top(book));
}
std::optional<ExactDecimal> spread_bps(const OrderBook& book) {
    return spread_bps(book_top(book));
}
std::optional<ExactDecimal> weighted_mid_price(const OrderBook& book) {
    return weighted_mid_price(book_top(book));
}
std::optional<ExactDecimal> microprice(const OrderBook& book) {
    return microprice(book_top(book));
}

namespace {

// For each requested depth, the sum of the sizes of the first `depth` levels
// of the side (all of them when it has fewer), in one walk: the running total
// is recorded as the walk passes each depth, so every sum is the same
// left-to-right sum a walk to that depth alone would give. None where the
// running total overflowed first.
void sums_at_depths(const BookSide& side, std::span<const uint64_t> depths,
                    std::span<std::optional<ExactDecimal>> sums) {
    // The depths arrive in any order and may repeat; each result goes back to the slot of its own
    // depth.
    const size_t n = depths.size();
    if (n == 0) return;
    // Positions of the depths in ascending order (at most a handful); left
    // uninitialised beyond n, which a zeroing fill would cost more than the
    // sort.
    std::array<uint8_t, IMBALANCE_MAX_DEPTHS> order;
    // This is an insertion sort of the indices by depth. The strict comparison keeps equal depths
    // in input order. For depths {3, 1, 3} it gives order [1, 0, 2].
    for (size_t i = 0; i < n; ++i) {
        size_t j = i;
        while (j > 0 && depths[order[j - 1]] > depths[i]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = static_cast<uint8_t>(i);
    }
    SizeSum total;
    size_t next = 0;
    while (next < n && depths[order[next]] == 0) sums[order[next++]] = total.value();
    if (next == n) return;
    uint64_t taken = 0;
    uint64_t target = depths[order[next]];
    bool overflow = false;
    // `taken` counts the levels added so far. When it reaches the next target depth, every depth
    // equal to it gets the current total. For {3, 1, 3}, the first level fills slot 1, and the
    // third fills slots 0 and 2.
    side.for_each_level([&](const Level& l) {
        if (!total.add(l.size)) {
            overflow = true;
            return false;
        }
        if (++taken < target) return true;
        const ExactDecimal sum = total.value();
        do {
            sums[order[next++]] = sum;
        } while (next < n && depths[order[next]] == taken);
        if (next == n) return false;
        target = depths[order[next]];
        return true;
    });
    // Depths beyond the side's levels take the whole side; after an overflow
    // they have no value.
    if (next == n) return;
    // Sums recorded before an overflow keep their values; only the depths still pending become
    // none.
    const std::optional<ExactDecimal> rest =
        overflow ? std::nullopt : std::optional<ExactDecimal>(total.value());
    for (; next < n; ++next) sums[order[next]] = rest;
}

}  // namespace

std::optional<ExactDecimal> imbalance_of(const std::optional<ExactDecimal>& bids,
                                         const std::optional<ExactDecimal>& asks) {
    // The result is (bids - asks) / (bids + asks); bids 3 and asks 1 give 2 / 4 = 0.5.
    if (!bids || !asks) return std::nullopt;
    const auto total = bids->checked_add(*asks);
    if (!total || total->is_zero()) return std::nullopt;
    const auto difference = bids->checked_sub(*asks);
    if (!difference) return std::nullopt;
    return difference->checked_div(*total);
}

double imbalance_to_double(const ExactDecimal& bids, const ExactDecimal& asks) {
    // At one scale with neither sign flag set, the coefficients alone decide the quotient, so they
    // skip the decimal route.
    if (bids.scale() == asks.scale() && !bids.sign_negative() && !asks.sign_negative()) {
        return imbalance_to_double(bids.coefficient(), asks.coefficient(), bids.scale());
    }
    const auto exact = imbalance_of(bids, asks);
    return exact ? exact->to_f64() : std::numeric_limits<double>::quiet_NaN();
}

double imbalance_to_double(u128 bids, u128 asks, uint32_t scale) {
    // At one scale and one sign, checked_add and checked_sub are the integer
    // sum and difference of the coefficients (both below 2^97), and the
    // quotient does not depend on the scale.
    const u128 total = bids + asks;
    if (total == 0) return std::numeric_limits<double>::quiet_NaN();
    // When the total fits 64 bits, so does either difference. The magnitude is divided as integers
    // and then negated when asks exceed bids.
    if ((total >> 64) == 0) {
        if (bids == asks) return 0.0;  // a zero difference divides to +0
        const auto t = static_cast<uint64_t>(total);
        return bids > asks ? quotient_to_double(static_cast<uint64_t>(bids - asks), t)
                           : -quotient_to_double(static_cast<uint64_t>(asks - bids), t);
    }
    // Totals at or beyond 2^64 fall back to the exact decimal quotient.
    const auto exact = imbalance_of(*ExactDecimal::from_parts(bids, scale, false),
                                    *ExactDecimal::from_parts(asks, scale, false));
    return exact ? exact->to_f64() : std::numeric_limits<double>::quiet_NaN();
}

void imbalance_sums(const OrderBook& book, std::span<const uint64_t> depths,
                    std::span<std::optional<ExactDecimal>> bids,
                    std::span<std::optional<ExactDecimal>> asks) {
    sums_at_depths(book.bids(), depths, bids);
    sums_at_depths(book.asks(), depths, asks);
}

void imbalances(const OrderBook& book, std::span<const uint64_t> depths,
                std::span<std::optional<ExactDecimal>> out) {
    // Only the first IMBALANCE_MAX_DEPTHS depths are computed; entries of `out` beyond that are
    // left untouched.
    std::array<std::optional<ExactDecimal>, IMBALANCE_MAX_DEPTHS> bids;
    std::array<std::optional<ExactDecimal>, IMBALANCE_MAX_DEPTHS> asks;
    const size_t n = std::min(depths.size(), IMBALANCE_MAX_DEPTHS);
    imbalance_sums(book, depths.first(n), std::span(bids).first(n), std::span(asks).first(n));
    for (size_t i = 0; i < n; ++i) out[i] = imbalance_of(bids[i], asks[i]);
}

std::optional<ExactDecimal> imbalance(const OrderBook& book, size_t depth) {
    const uint64_t depths[] = {depth};
    std::optional<ExactDecimal> value;
    imbalances(book, depths, std::span(&value, 1));
    return value;
}

std::optional<ExactDecimal> level(const OrderBook& book, Side side, const ExactDecimal& price) {
    return side_of(book, side).size_at(price);
}

std::vector<Level> top_n(const OrderBook& book, Side side, size_t n) {
    std::vector<Level> levels;
    // Without this return, n = 0 would still push the first level before the size check stops the
    // walk.
    if (n == 0) return levels;
    side_of(book, side).for_each_level([&](const Level& l) {
        levels.push_back(l);
        return levels.size() < n;
    });
    return levels;
}

// `n` counts from 1. It is 0 or beyond the side's levels when it has no level.
std::optional<Level> nth_level(const OrderBook& book, Side side, size_t n) {
    std::optional<Level> found;
    if (n == 0) return found;
    size_t seen = 0;
    side_of(book, side).for_each_level([&](const Level& l) {
        if (++seen < n) return true;
        found = l;
        return false;
    });
    return found;
}

std::optional<ExactDecimal> depth_until_price(const OrderBook& book, Side side,
                                              const ExactDecimal& price) {
    SizeSum total;
    bool overflow = false;
    side_of(book, side).for_each_level([&](const Level& l) {
        // Bids count levels priced at or above `price`, asks those at or below it; the walk ends
        // at the first level outside that bound. An empty side yields the empty total.
        const bool within = side == Side::Bid ? l.price >= price : l.price <= price;
        if (!within) return false;
        overflow = !total.add(l.size);
        return !overflow;
    });
    if (overflow) return std::nullopt;
    return total.value();
}

std::optional<DepthUntilSize> depth_until_total_size(const OrderBook& book, Side side,
                                                     const ExactDecimal& target) {
    // A zero or negative target has no depth.
    std::optional<DepthUntilSize> result;
    if (!target.is_positive()) return result;
    std::optional<ExactDecimal> best_price;
    SizeSum total;
    // The result holds the first level's price, the price where the running total first reaches
    // the target, and that total. For sizes 2 and 3 with target 4, it is taken at the second level
    // with total 5. It is none when the whole side stays below the target.
    side_of(book, side).for_each_level([&](const Level& l) {
        if (!best_price) best_price = l.price;
        if (!total.add(l.size)) return false;  // no value on overflow
        if (total.value() < target) return true;
        result = DepthUntilSize{*best_price, l.price, total.value()};
        return false;
    });
    return result;
}

Result<std::optional<ExactDecimal>> volume_between_prices(const OrderBook& book, Side side,
                                                          const ExactDecimal& from_price,
                                                          const ExactDecimal& to_price) {
    // Equal or reversed bounds are rejected as an InvalidPriceRange error rather than read as an
    // empty range.
    if (from_price >= to_price) {
        return std::unexpected(ZelkError{err::InvalidPriceRange{from_price, to_price}});
    }
    return side_of(book, side).sum_sizes_between(from_price, to_price);
}

}  // namespace zelk
