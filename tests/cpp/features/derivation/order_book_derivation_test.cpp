// The book derivation's cells against the exact queries after every update,
// bit for bit: imbalances kept as running integer sums resumed below the
// lowest changed rank, and top-of-book cells that skip commits which left
// both best levels alone.
#include "zelk/features/derivation/order_book.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/cpp/order_book/book_test_support.hpp"
#include "zelk/symbols.hpp"

namespace zelk {
namespace {

using namespace zelk::testing;

uint64_t bits_or_nan(double x) {
    return std::isnan(x) ? 0x7ff8000000000000u : std::bit_cast<uint64_t>(x);
}

// Prices on a 0.5 grid around 100; sizes in lots of 0.01, sometimes written
// with another scale (which moves the running sums to general decimal
// addition), sometimes zero (a deletion).
std::string price_text(int tick) {
    return std::to_string(tick / 2) + (tick % 2 ? ".5" : ".0");
}
std::string size_text(std::mt19937_64& rng) {
    const uint64_t lots = rng() % 5 == 0 ? 0 : 1 + rng() % 400;
    if (rng() % 50 == 0) return std::to_string(lots) + ".000";
    return std::to_string(lots / 100) + "." + std::to_string(lots % 100 / 10) +
           std::to_string(lots % 10);
}

void check(OrderBookDerivation& derivation, const OrderBook& book,
           const std::vector<uint64_t>& depths, int step) {
    std::vector<double> out(depths.size(), 0.0);
    CommittedBook committed(book);
    derivation.evaluate(committed, out);
    for (size_t i = 0; i < depths.size(); ++i) {
        const auto exact = imbalance(book, depths[i]);
        const double expected = exact ? exact->to_f64() : std::nan("");
        ASSERT_EQ(bits_or_nan(out[i]), bits_or_nan(expected))
            << (book.is_dense() ? "dense" : "sparse") << " book, step " << step << ", depth "
            << depths[i];
    }
}

TEST(OrderBookDerivation, ImbalancesMatchTheExactQueryAfterEveryUpdate) {
    const Symbol s = *intern("derivation-book");
    // Unsorted, repeated and zero depths, and one beyond every side.
    const std::vector<uint64_t> depths = {5, 1, 10, 0, 5, 3, 60};
    for (const bool dense : {false, true}) {
        OrderBook book = dense ? dense_book(4096, UpdatePolicy::Monotonic, "0.5", "0", "1000")
                               : sparse_book(4096, UpdatePolicy::Monotonic);
        auto derivation =
            OrderBookDerivation::create(FeatureKey::book_imbalance(s, depths[0]), depths);
        // Top-of-book cells, which skip commits that left both best levels.
        using Exact = std::optional<ExactDecimal> (*)(const OrderBook&);
        std::vector<std::pair<OrderBookDerivation, Exact>> tops;
        tops.emplace_back(OrderBookDerivation::create(
                              FeatureKey::book_scalar(FeatureKind::OrderBookMicroprice, s), {}),
                          static_cast<Exact>(&microprice));
        tops.emplace_back(OrderBookDerivation::create(
                              FeatureKey::book_scalar(FeatureKind::OrderBookMidPrice, s), {}),
                          static_cast<Exact>(&mid_price));
        tops.emplace_back(OrderBookDerivation::create(
                              FeatureKey::book_scalar(FeatureKind::OrderBookSpread, s), {}),
                          static_cast<Exact>(&spread));
        std::mt19937_64 rng(dense ? 2 : 1);
        uint64_t id = 0;
        for (int step = 0; step < 4000; ++step) {
            if (step % 700 == 0) {
                std::vector<Level> bids;
                std::vector<Level> asks;
                for (int i = 0; i < 12; ++i) {
                    bids.push_back(lvl(price_text(199 - i), "1.25"));
                    asks.push_back(lvl(price_text(201 + i), "0.75"));
                }
                ASSERT_TRUE(apply(book, snapshot(++id, bids, asks)).has_value());
            } else {
                std::vector<LevelChange> changes;
                for (uint64_t c = 1 + rng() % 3; c > 0; --c) {
                    // Mostly near the top, sometimes deep in the book.
                    const int offset = static_cast<int>(rng() % 8 == 0 ? rng() % 40 : rng() % 8);
                    const bool is_bid = rng() % 2 == 0;
                    const std::string price = price_text(is_bid ? 199 - offset : 201 + offset);
                    const std::string size = size_text(rng);
                    changes.push_back(is_bid ? bid(price, size) : ask(price, size));
                }
                ASSERT_TRUE(apply(book, delta(++id, std::move(changes))).has_value());
            }
            // Now and then a commit goes unseen: the derivations must notice
            // the revision gap and walk from the top.
            if (step % 97 == 13) continue;
            check(derivation, book, depths, step);
            for (auto& [top_derivation, exact] : tops) {
                double out = 0.0;
                CommittedBook committed(book);
                top_derivation.evaluate(committed, std::span(&out, 1));
                const auto value = exact(book);
                ASSERT_EQ(bits_or_nan(out), bits_or_nan(value ? value->to_f64() : std::nan("")))
                    << "step " << step;
            }
        }
    }
}

TEST(OrderBookDerivation, SumsThatLeaveThePlainFormMatchTheExactQuery) {
    // Sums past the coefficient range (no value from that depth on), sizes
    // at several scales, and a snapshot that shrinks the side under a depth.
    const Symbol s = *intern("derivation-book-edges");
    const std::vector<uint64_t> depths = {1, 2, 3, 8};
    const std::string max = "79228162514264337593543950335";
    OrderBook book = sparse_book(64, UpdatePolicy::Monotonic);
    auto derivation = OrderBookDerivation::create(FeatureKey::book_imbalance(s, 1), depths);
    const std::vector<OrderBookUpdate> updates = {
        snapshot(1, {lvl("10", "1"), lvl("9", max), lvl("8", "1")}, {lvl("11", "2")}),
        delta(2, {bid("9", "0.5"), bid("8", "0.250")}),
        delta(3, {bid("9.5", max)}),
        delta(4, {bid("9.5", "0"), ask("11", max), ask("12", "3.0")}),
        snapshot(5, {lvl("10", "1")}, {lvl("11", "1.00")}),
        delta(6, {bid("9", "2"), bid("8", "3"), bid("7", "4")}),
    };
    int step = 0;
    for (const OrderBookUpdate& update : updates) {
        ASSERT_TRUE(apply(book, update).has_value()) << step;
        check(derivation, book, depths, step++);
    }
}

}  // namespace
}  // namespace zelk
