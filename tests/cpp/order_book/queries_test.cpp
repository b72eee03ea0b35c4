// The book queries on worked examples, each run on a sparse and a dense book.
#include "zelk/order_book/queries.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "tests/cpp/order_book/book_test_support.hpp"
#include "zelk/error.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;

// The same levels in a sparse book and in a dense book over `tick`/[min, max].
std::vector<OrderBook> books(std::vector<Level> bids, std::vector<Level> asks,
                             std::string_view tick = "0.5", std::string_view min = "0",
                             std::string_view max = "1000") {
    // Both books hold the same levels, sparse first and dense second, so every expectation in
    // these tests must hold for both representations.
    std::vector<OrderBook> result;
    result.push_back(sparse_book(16, UpdatePolicy::Monotonic));
    // The dense book takes only prices on its grid: with the default tick 0.5 over [0, 1000], 99
    // and 99.5 are grid prices while 99.25 is not, which the level lookups below rely on.
    result.push_back(dense_book(16, UpdatePolicy::Monotonic, tick, min, max));
    for (OrderBook& book : result) {
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
        // void; a failed apply is reported and the book is still returned.
        EXPECT_EQ(apply(book, snapshot(1, bids, asks)), UpdateOutcome::Applied);
    }
    return result;
}

// Names the representation in SCOPED_TRACE, so a failure says which of the two books broke.
const char* form(const OrderBook& book) { return book.is_dense() ? "dense" : "sparse"; }

// Wraps dec in an optional so expected values compare directly with the queries' optional results;
// None stands for no value.
std::optional<ExactDecimal> d(std::string_view text) { return dec(text); }
constexpr auto None = std::nullopt;

// With no levels every price measure has no value, but the two sums differ: depth_until_price adds
// nothing and gives 0, while depth_until_total_size cannot reach any target and has no value.
TEST(OrderBookQueries, EmptyBookHasNoValues) {
    for (const OrderBook& book : books({}, {})) {
        SCOPED_TRACE(form(book));
        EXPECT_EQ(best_bid(book), None);
        EXPECT_EQ(best_ask(book), None);
        EXPECT_EQ(mid_price(book), None);
        EXPECT_EQ(spread(book), None);
        EXPECT_EQ(spread_bps(book), None);
        EXPECT_EQ(weighted_mid_price(book), None);
        EXPECT_EQ(microprice(book), None);
        EXPECT_EQ(imbalance(book, 1), None);
        EXPECT_EQ(level(book, Side::Bid, dec("100")), None);
        EXPECT_TRUE(top_n(book, Side::Ask, 3).empty());
        EXPECT_EQ(nth_level(book, Side::Ask, 1), None);
        EXPECT_EQ(depth_until_price(book, Side::Bid, dec("100")), d("0"));
        EXPECT_EQ(depth_until_total_size(book, Side::Bid, dec("1")), None);
        // The range 1 to 2 is valid, so the result has a value, and the volume inside it is 0.
        EXPECT_EQ(volume_between_prices(book, Side::Ask, dec("1"), dec("2")).value(), d("0"));
    }
}

// Mid, spread and microprice need both sides; imbalance at one level is (2 - 0) / (2 + 0) = 1,
// while counting zero levels leaves a zero total and no quotient, as on the empty book.
TEST(OrderBookQueries, OneSidedBook) {
    for (const OrderBook& book : books({lvl("100", "2")}, {})) {
        SCOPED_TRACE(form(book));
        EXPECT_EQ(best_bid(book), lvl("100", "2"));
        EXPECT_EQ(best_ask(book), None);
        EXPECT_EQ(mid_price(book), None);
        EXPECT_EQ(spread(book), None);
        EXPECT_EQ(spread_bps(book), None);
        EXPECT_EQ(microprice(book), None);
        EXPECT_EQ(imbalance(book, 1), d("1"));
        EXPECT_EQ(imbalance(book, 0), None);
    }
}

TEST(OrderBookQueries, TopOfBookMeasures) {
    // One row per top of book, with the expected values of the six measures in the order the loop
    // checks them.
    struct Case {
        const char* name;
        std::vector<Level> bids;
        std::vector<Level> asks;
        std::optional<ExactDecimal> mid, spread, bps, weighted_mid, microprice, imbalance_1;
    };
    // In the first row the weighted mid weighs each price by its own size, (100 x 2 + 101 x 6) / 8
    // = 100.75, the microprice by the opposite size, (100 x 6 + 101 x 2) / 8 = 100.25, and
    // imbalance is (2 - 6) / 8 = -0.5; the crossed row expects a spread of 1 although ask minus
    // bid is -1 there, and both-zero has no bps because the mid is 0.
    const Case cases[] = {
        // bps takes the quotient first: 1 / 100.5 rounds at 28 digits, then
        // is scaled; the product first would give different last digits.
        {"bid 100 x 2, ask 101 x 6", {lvl("100", "2")}, {lvl("101", "6")}, d("100.5"), d("1"),
         d("99.502487562189054726368159"), d("100.75"), d("100.25"), d("-0.5")},
        {"crossed", {lvl("101", "1")}, {lvl("100", "3")}, d("100.5"), d("1"),
         d("99.502487562189054726368159"), d("100.25"), d("100.75"), d("-0.5")},
        {"both zero", {lvl("0", "1")}, {lvl("0", "1")}, d("0"), d("0"), None, d("0"), d("0"),
         d("0")},
    };
    // Every row runs on both books; the trace names the row and the representation.
    for (const Case& c : cases) {
        for (const OrderBook& book : books(c.bids, c.asks)) {
            SCOPED_TRACE(std::string(c.name) + ", " + form(book));
            EXPECT_EQ(mid_price(book), c.mid);
            EXPECT_EQ(spread(book), c.spread);
            EXPECT_EQ(spread_bps(book), c.bps);
            EXPECT_EQ(weighted_mid_price(book), c.weighted_mid);
            EXPECT_EQ(microprice(book), c.microprice);
            EXPECT_EQ(imbalance(book, 1), c.imbalance_1);
        }
    }
}

// Bids of sizes 1, 2 and 3 at 100, 99 and 98, and asks of size 1 at 101 and 103, give sums small
// enough to trace each walk by hand.
TEST(OrderBookQueries, DepthWalks) {
    const std::vector<Level> bids = {lvl("100", "1"), lvl("99", "2"), lvl("98", "3")};
    for (const OrderBook& book : books(bids, {lvl("101", "1"), lvl("103", "1")})) {
        SCOPED_TRACE(form(book));
        // Depth to a price counts levels from the best up to and including that price: bids 100
        // and 99 give 1 + 2 = 3, a bid limit above the best gives 0, and limit 0 takes all 6; on
        // asks 103.0 equals 103 and includes it.
        EXPECT_EQ(depth_until_price(book, Side::Bid, dec("99")), d("3"));
        EXPECT_EQ(depth_until_price(book, Side::Bid, dec("101")), d("0"));
        EXPECT_EQ(depth_until_price(book, Side::Bid, dec("0")), d("6"));
        EXPECT_EQ(depth_until_price(book, Side::Ask, dec("102")), d("1"));
        EXPECT_EQ(depth_until_price(book, Side::Ask, dec("103.0")), d("2"));

        // Walks from the best bid until the sizes reach the target, returning the first price, the
        // last price reached and the total taken.
        const auto until = [&](const char* target) {
            return depth_until_total_size(book, Side::Bid, dec(target));
        };
        // Target 2: 1 at 100 falls short, adding 2 at 99 gives 3, so the walk stops at 99 with 3;
        // a target reached exactly stops there, as 1 at 100 does.
        EXPECT_EQ(until("2"), (DepthUntilSize{dec("100"), dec("99"), dec("3")}));
        EXPECT_EQ(until("1"), (DepthUntilSize{dec("100"), dec("100"), dec("1")}));
        EXPECT_EQ(until("6"), (DepthUntilSize{dec("100"), dec("98"), dec("6")}));
        // A target above the side's total of 6, or a target of zero or below, has no value.
        EXPECT_EQ(until("7"), None);
        EXPECT_EQ(until("0"), None);
        EXPECT_EQ(until("-1"), None);

        // The range includes its from price and excludes its to price: bids 98 to 100 take 3 + 2 =
        // 5 but not the 1 at 100, and asks 101 to 103 take only the 1 at 101.
        EXPECT_EQ(volume_between_prices(book, Side::Bid, dec("98"), dec("100")).value(), d("5"));
        EXPECT_EQ(volume_between_prices(book, Side::Bid, dec("97.5"), dec("1000")).value(), d("6"));
        EXPECT_EQ(volume_between_prices(book, Side::Ask, dec("101"), dec("103")).value(), d("1"));
        EXPECT_EQ(volume_between_prices(book, Side::Ask, dec("100"), dec("103.5")).value(), d("2"));
        EXPECT_EQ(volume_between_prices(book, Side::Ask, dec("101.5"), dec("102")).value(), d("0"));
        // A from price above or equal to the to price is refused, even when equal prices are
        // written at different scales; the message shows the from price normalized.
        for (const auto& [from, to] : {std::pair{"100", "98"}, std::pair{"98.0", "98"}}) {
            const auto refused = volume_between_prices(book, Side::Bid, dec(from), dec(to));
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(to_string(refused.error()),
                      std::string("invalid price range: from price ") +
                          dec(from).to_normalized_string() + " must be less than to price " + to);
        }

        // top_n gives up to n levels best first, so asking for three of two asks returns both, and
        // zero returns none.
        EXPECT_EQ(top_n(book, Side::Ask, 3), (std::vector{lvl("101", "1"), lvl("103", "1")}));
        EXPECT_EQ(top_n(book, Side::Bid, 2), (std::vector{lvl("100", "1"), lvl("99", "2")}));
        EXPECT_TRUE(top_n(book, Side::Bid, 0).empty());
        // nth_level counts from 1 at the best level; position 0 and positions past the last level
        // have no value.
        EXPECT_EQ(nth_level(book, Side::Ask, 2), lvl("103", "1"));
        EXPECT_EQ(nth_level(book, Side::Ask, 3), None);
        EXPECT_EQ(nth_level(book, Side::Bid, 3), lvl("98", "3"));
        EXPECT_EQ(nth_level(book, Side::Bid, 0), None);

        // The lookup matches by value, so 99.0 finds the level at 99; 99.5 lies on the grid but
        // holds nothing, and the asks have no 99.
        EXPECT_EQ(level(book, Side::Bid, dec("99.0")), d("2"));
        EXPECT_EQ(level(book, Side::Bid, dec("99.5")), None);
        EXPECT_EQ(level(book, Side::Ask, dec("99")), None);
        EXPECT_EQ(level(book, Side::Bid, dec("99.25")), None);  // off a dense grid

        // imbalance(2): (3 - 2) / 5; (6 - 2) / 8 over everything.
        EXPECT_EQ(imbalance(book, 2), d("0.2"));
        EXPECT_EQ(imbalance(book, 100), d("0.5"));
    }
}

TEST(OrderBookQueries, OverflowingArithmeticHasNoValue) {
    // Prices and sizes near the top of the decimal range, on a sparse book and
    // on a dense grid with a coarse tick.
    const char* big = "70000000000000000000000000000";
    // On the dense book the tick of 10^27 puts big at 70 ticks, the 10^27 bid at one tick and
    // bigger at 79, all on the grid up to its max of bigger.
    const char* bigger = "79000000000000000000000000000";
    for (const OrderBook& book :
         books({lvl(big, big), lvl("1000000000000000000000000000", big)}, {lvl(bigger, "2")},
               "1000000000000000000000000000", "0", bigger)) {
        SCOPED_TRACE(form(book));
        // The best bid is the higher of the two prices, big, whose size is also big.
        EXPECT_EQ(best_bid(book), lvl(big, big));
        EXPECT_EQ(mid_price(book), None);             // the sum of the prices overflows
        EXPECT_EQ(spread(book), d("9000000000000000000000000000"));
        EXPECT_EQ(spread_bps(book), None);            // needs the mid
        EXPECT_EQ(weighted_mid_price(book), None);    // price x size overflows
        EXPECT_EQ(microprice(book), None);
        EXPECT_EQ(imbalance(book, 2), None);          // the bid sizes overflow
        // (big - 2) / (big + 2) stays in range: just below 1 after rounding.
        const auto top_imbalance = imbalance(book, 1);
        ASSERT_TRUE(top_imbalance.has_value());
        EXPECT_GT(*top_imbalance, dec("0.9999999999"));
        EXPECT_LE(*top_imbalance, dec("1"));
        // Depth to price 0 adds both bid sizes, 2 x big, which is past the decimal range, and
        // reaching a target of bigger needs the same sum.
        EXPECT_EQ(depth_until_price(book, Side::Bid, dec("0")), None);
        EXPECT_EQ(depth_until_total_size(book, Side::Bid, dec(bigger)), None);
        // The range from 0 to bigger is valid, so value() succeeds, but the volume over both bids
        // overflows and has no value.
        EXPECT_EQ(volume_between_prices(book, Side::Bid, dec("0"), dec(bigger)).value(), None);
        EXPECT_EQ(volume_between_prices(book, Side::Bid, dec("0"), dec(big)).value(),
                  d(big));  // one level only
    }
}

TEST(OrderBookQueries, ImbalanceToDoubleIsTheExactImbalanceConverted) {
    // The integer path (one scale, total below 2^64) and every case that
    // leaves it give imbalance_of's value converted, bit for bit.
    const char* cases[][2] = {
        {"3", "1"},         {"1", "3"},          {"2.50", "2.50"},   {"0", "0"},
        {"0", "7.25"},      {"7.25", "0"},       {"1.5", "2.25"},    {"100", "0.001"},
        {"0.00000001", "123456789.12345678"},    {"18446744073709551615", "1"},
        {"18446744073709551615", "18446744073709551615"},  // total past 2^64
        {"79228162514264337593543950335", "1"},  // total past the decimal range
        {"1.000", "2"},                          // two scales
    };
    for (const auto& [b, a] : cases) {
        SCOPED_TRACE(std::string(b) + " vs " + a);
        const auto exact = imbalance_of(dec(b), dec(a));
        // No exact value maps to NaN, as for 0 vs 0 where the total is zero.
        const double expected = exact ? exact->to_f64() : std::numeric_limits<double>::quiet_NaN();
        const double got = imbalance_to_double(dec(b), dec(a));
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            // Comparing bits also tells 0.0 from -0.0, which == would treat as equal.
            EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(expected));
        }
    }
    // A fixed seed keeps the 20000 draws the same on every run; shifting by up to 63 bits spreads
    // coefficients over every length below 2^64, and both sizes share one scale below 9.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t scale = static_cast<uint32_t>(rng() % 9);
        const auto b = *ExactDecimal::from_parts(rng() >> (rng() % 64), scale, false);
        const auto a = *ExactDecimal::from_parts(rng() >> (rng() % 64), scale, false);
        const auto exact = imbalance_of(b, a);
        const double got = imbalance_to_double(b, a);
        if (!exact) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(exact->to_f64()))
                << b.to_string() << " vs " << a.to_string();
        }
    }
}

// The top-of-book values that end in a division, converted in one step, give
// the exact query's value converted by to_f64, bit for bit: mids of even and
// odd sums at every scale (the last scale and sums past 2^62 take the
// decimal division), and weighted prices at mixed scales.
TEST(OrderBookQueries, TopValuesConvertLikeTheExactQueries) {
    // A missing exact value maps to quiet NaN's bits, so the double forms must give that same NaN
    // when there is no value.
    const auto bits = [](const std::optional<ExactDecimal>& exact) {
        return std::bit_cast<uint64_t>(exact ? exact->to_f64()
                                             : std::numeric_limits<double>::quiet_NaN());
    };
    const auto check = [&](const BookTop& top) {
        EXPECT_EQ(std::bit_cast<uint64_t>(mid_price_to_double(top)), bits(mid_price(top)));
        EXPECT_EQ(std::bit_cast<uint64_t>(microprice_to_double(top)), bits(microprice(top)));
        EXPECT_EQ(std::bit_cast<uint64_t>(weighted_mid_price_to_double(top)),
                  bits(weighted_mid_price(top)));
    };
    const auto level = [](u128 coefficient, uint32_t scale, uint64_t size, uint32_t size_scale) {
        return Level{*ExactDecimal::from_parts(coefficient, scale, false),
                     *ExactDecimal::from_parts(size, size_scale, false)};
    };
    // An empty top and a top with only a bid of 1.00 x 5 cover the cases without a value.
    check(BookTop{});
    check(BookTop{level(100, 2, 5, 0), std::nullopt});
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t scale = static_cast<uint32_t>(rng() % 29);
        // Shifting the 96-bit draw right by 33 or 64, plus up to 39 more bits, leaves the bid
        // below 2^63 in every fourth case and below 2^32 otherwise, so mids with sums past 2^62
        // occur.
        const int bits_wide = i % 4 == 0 ? 95 : 64;
        const u128 bid = (u128{rng()} << 32 | rng()) >> (128 - bits_wide + rng() % 40);
        // The ask sits up to 999 coefficient units above the bid, so most pairs are close,
        // uncrossed quotes.
        const u128 ask = bid + rng() % 1000;
        const uint32_t size_scale = static_cast<uint32_t>(rng() % 9);
        SCOPED_TRACE(::testing::Message() << "case " << i);
        // Every seventh bid size can be 0 and any ask size can be 0, reaching zero and one-sided
        // weights; a third of the asks take the next scale, wrapping 28 to 0, to mix scales.
        check(BookTop{level(bid, scale, rng() % 100000 + (i % 7 == 0 ? 0 : 1), size_scale),
                      level(ask, rng() % 3 == 0 ? (scale + 1) % 29 : scale, rng() % 100000,
                            size_scale)});
    }
}

}  // namespace
}  // namespace zelk
