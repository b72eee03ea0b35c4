// The spec model: capacity and reserved-ID checks, canonical order, indicator
// count, and order-book configuration.
#include "zelk/features/spec.hpp"

#include <gtest/gtest.h>

#include "zelk/symbols.hpp"

namespace zelk {
namespace {

// Dereferences the parse result without a check, so only text that parses may be passed; the tests
// use it for the tick and bounds of dense book grids.
ExactDecimal dec(const char* text) { return *ExactDecimal::parse(text); }
// Sources shared by the keys below: PRICE feeds volatility and return features from the price
// field, TRADES feeds CVD from trade events.
const FeatureSource PRICE = FeatureSource::of_field(ScalarField::Price);
const FeatureSource TRADES = FeatureSource::of_event(EventKind::Trade);

// Wraps each key in a definition carrying its default ID, keeping the caller's order; the keys are
// moved out of the by-value vector.
std::vector<FeatureDefinition> defaults(std::vector<FeatureKey> keys) {
    std::vector<FeatureDefinition> definitions;
    for (auto& key : keys) definitions.push_back(FeatureDefinition::with_default_id(std::move(key)));
    return definitions;
}

std::vector<std::string> ids_of(const FeatureExtractorSpec& spec) { return spec.feature_ids(); }

// The fixture dereferences intern() unchecked, so these names must intern successfully.
class SpecTest : public ::testing::Test {
protected:
    Symbol btc = *intern("btc");
    Symbol eth = *intern("eth");
};

TEST_F(SpecTest, EmptySpec) {
    // No definitions with capacity 0 is a valid spec; empty() sets only a capacity and the second
    // argument, and the capacity is reported back exactly as given.
    auto spec = FeatureExtractorSpec::with_metadata({}, 0, std::nullopt);
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->indicator_count(), 0u);
    EXPECT_TRUE(spec->feature_ids().empty());
    EXPECT_EQ(spec->capacity(), 0u);
    EXPECT_EQ(FeatureExtractorSpec::empty(3, "sum")->capacity(), 3u);
}

TEST_F(SpecTest, CapacityMustHoldEveryDefinition) {
    // Two definitions need at least two slots: capacity equal to the active length passes, one
    // less is refused with both numbers in the message.
    const auto definitions = defaults({FeatureKey::field_of(btc, ScalarField::Price),
                                       FeatureKey::field_of(btc, ScalarField::Volume)});
    EXPECT_TRUE(FeatureExtractorSpec::with_metadata(definitions, 2, std::nullopt));
    auto refused = FeatureExtractorSpec::with_metadata(definitions, 1, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()),
              "invalid argument: feature vector capacity 1 is smaller than active length 2");
}

TEST_F(SpecTest, CapacityIsBoundedBeforeAnythingIsSized) {
    const std::string too_large =
        "invalid argument: feature vector capacity 65536 exceeds the maximum of 65535";
    // The maximum itself is accepted by both factories, and one above it is refused by both with
    // the same text, so the bound holds even when there are no definitions to size.
    EXPECT_TRUE(FeatureExtractorSpec::with_metadata({}, MAX_FEATURE_VECTOR_CAPACITY, std::nullopt));
    EXPECT_TRUE(FeatureExtractorSpec::empty(MAX_FEATURE_VECTOR_CAPACITY, std::nullopt));
    auto refused = FeatureExtractorSpec::with_metadata({}, 65536, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), too_large);
    auto empty = FeatureExtractorSpec::empty(65536, std::nullopt);
    ASSERT_FALSE(empty);
    EXPECT_EQ(to_string(empty.error()), too_large);
}

TEST_F(SpecTest, ReservedIdReportsItsIncomingIndex) {
    // Global features sort first, so in canonical order the context key would sit at position 1;
    // the error names index 3, which shows the index refers to the caller's order.
    auto definitions = defaults({FeatureKey::volatility(btc, PRICE, 5, WarmupPolicy::FullWindow),
                                 FeatureKey::field_of(eth, ScalarField::Price),
                                 FeatureKey::day_of_week(Symbol::global(), FeatureSource::any_event()),
                                 FeatureKey::context(Symbol::global(), "x")});
    definitions[3].id = "__reserved_7";
    auto refused = FeatureExtractorSpec::with_metadata(definitions, 4, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()),
              "invalid argument: feature definition at index 3 uses the reserved namespace for "
              "feature IDs");
}

TEST_F(SpecTest, MemberParametersKeepRequestOrderAcrossCalls) {
    // The three keys differ only in window, and indicator_count of 1 below shows they form one
    // indicator whose members keep request order 20, 5, 10 rather than sorting by window.
    auto vol = [&](uint64_t w) { return FeatureKey::volatility(btc, PRICE, w, WarmupPolicy::FullWindow); };
    auto one_call = FeatureExtractorSpec::with_metadata(defaults({vol(20), vol(5), vol(10)}), 3,
                                                        std::nullopt);
    // A second builder call appends to the earlier definitions.
    auto first = defaults({vol(20)});
    auto second = defaults({vol(5), vol(10)});
    first.insert(first.end(), second.begin(), second.end());
    auto two_calls = FeatureExtractorSpec::with_metadata(first, 3, std::nullopt);
    ASSERT_TRUE(one_call && two_calls);
    const std::vector<std::string> expected = {
        "volatility:symbol=3:btc:source=field.price:window=20:warmup=full_window",
        "volatility:symbol=3:btc:source=field.price:window=5:warmup=full_window",
        "volatility:symbol=3:btc:source=field.price:window=10:warmup=full_window",
    };
    EXPECT_EQ(ids_of(*one_call), expected);
    EXPECT_EQ(ids_of(*two_calls), expected);
    // One indicator either way: splitting the definitions over two appends still puts them in the
    // same group.
    EXPECT_EQ(one_call->indicator_count(), 1u);
    EXPECT_EQ(two_calls->indicator_count(), 1u);
}

TEST_F(SpecTest, CanonicalOrder) {
    // Keys are given in scrambled order, mixing symbols, kinds and book parameters, so the
    // expected list checks the sort rather than the input order.
    const std::vector<FeatureKey> keys = {
        FeatureKey::volatility(eth, PRICE, 5, WarmupPolicy::FirstValue),
        FeatureKey::book_scalar(FeatureKind::OrderBookMidPrice, btc),
        FeatureKey::book_nth(FeatureKind::OrderBookNthPrice, btc, Side::Bid, 2),
        FeatureKey::book_nth(FeatureKind::OrderBookNthPrice, btc, Side::Bid, 10),
        FeatureKey::book_nth(FeatureKind::OrderBookNthPrice, btc, Side::Ask, 3),
        FeatureKey::field_of(btc, ScalarField::Price),
        FeatureKey::volatility(btc, PRICE, 5, WarmupPolicy::FirstValue),
        FeatureKey::cvd(btc, TRADES, 3, WarmupPolicy::FirstValue),
        FeatureKey::context(Symbol::global(), "rate"),
        FeatureKey::day_of_week(Symbol::global(), FeatureSource::any_event()),
        FeatureKey::field_of(btc, ScalarField::Volume),
        FeatureKey::returns(btc, PRICE, 1, true),
        FeatureKey::returns(btc, PRICE, 1, false),
    };
    auto spec = FeatureExtractorSpec::with_metadata(defaults(keys), keys.size(), std::nullopt);
    ASSERT_TRUE(spec);
    const std::vector<std::string> expected = {
        // Global first: day of week (rank 1) before context (rank 26).
        "day_of_week:symbol=10:__global__:source=any_event",
        "context:symbol=10:__global__:source=context:name=4:rate",
        // btc: CVD, fields (price before volume), mid, parameterised book
        // queries by ID text (ask before bid, n_levels=10 before 2),
        // volatility, simple then log returns.
        "cvd:symbol=3:btc:source=event.trade:window=3:warmup=first_value",
        "field:symbol=3:btc:source=field.price",
        "field:symbol=3:btc:source=field.volume",
        "order_book_mid_price:symbol=3:btc:source=order_book",
        "order_book_nth_price:symbol=3:btc:source=order_book:side=ask:n_levels=3",
        "order_book_nth_price:symbol=3:btc:source=order_book:side=bid:n_levels=10",
        "order_book_nth_price:symbol=3:btc:source=order_book:side=bid:n_levels=2",
        "volatility:symbol=3:btc:source=field.price:window=5:warmup=first_value",
        "simple_return:symbol=3:btc:source=field.price:lag=1",
        "log_return:symbol=3:btc:source=field.price:lag=1",
        // eth after btc.
        "volatility:symbol=3:eth:source=field.price:window=5:warmup=first_value",
    };
    EXPECT_EQ(ids_of(*spec), expected);
}

TEST_F(SpecTest, UserIdDoesNotChangeTheOrder) {
    // The user IDs sort opposite to the keys: ordering follows price before volume, so zzz, set on
    // the price key, comes first.
    auto definitions = defaults({FeatureKey::field_of(btc, ScalarField::Volume),
                                 FeatureKey::field_of(btc, ScalarField::Price)});
    definitions[0].id = "aaa";
    definitions[1].id = "zzz";
    auto spec = FeatureExtractorSpec::with_metadata(definitions, 2, std::nullopt);
    ASSERT_TRUE(spec);
    EXPECT_EQ(ids_of(*spec), (std::vector<std::string>{"zzz", "aaa"}));
}

TEST_F(SpecTest, OrderBooksSortedAndValidated) {
    const Symbol aaa = *intern("aaa");
    // The sparse config has no dense grid; the dense one adds a grid of tick 0.5 over [100, 101].
    const OrderBookConfig sparse{100, std::nullopt, UpdatePolicy::Monotonic};
    const OrderBookConfig dense{10, DenseBookConfig{dec("0.5"), dec("100"), dec("101")},
                                UpdatePolicy::Contiguous};
    auto base = *FeatureExtractorSpec::empty(0, std::nullopt);
    // Books given as eth, btc, aaa come back ordered aaa, btc, eth.
    auto spec = base.with_order_books({{eth, sparse}, {btc, dense}, {aaa, sparse}});
    ASSERT_TRUE(spec);
    ASSERT_EQ(spec->order_books().size(), 3u);
    EXPECT_EQ(spec->order_books()[0].symbol, aaa);
    EXPECT_EQ(spec->order_books()[1].symbol, btc);
    EXPECT_EQ(spec->order_books()[2].symbol, eth);

    struct Case {
        std::vector<OrderBookEntry> books;
        const char* error;
    };
    // Same tick and upper bound as the accepted dense config but a lower bound of 100.25, which
    // the grid check refuses.
    const OrderBookConfig bad_grid{10, DenseBookConfig{dec("0.5"), dec("100.25"), dec("101")},
                                   UpdatePolicy::Monotonic};
    const Case cases[] = {
        {{{btc, sparse}, {eth, sparse}, {btc, dense}},
         "more than one order book is configured for symbol btc"},
        {{{btc, sparse}, {Symbol::global(), sparse}},
         "invalid argument: order books require a non-global symbol"},
        {{{btc, bad_grid}},
         "order-book update failed: invalid dense order-book grid: tick 0.5, range [100.25, 101]"},
    };
    // Each case starts from the same base; the first reports a repeated symbol even though the two
    // btc configs differ and eth sits between them.
    for (const auto& c : cases) {
        auto refused = base.with_order_books(c.books);
        ASSERT_FALSE(refused);
        EXPECT_EQ(to_string(refused.error()), c.error);
    }
}

TEST_F(SpecTest, BuildChecksTheVectorShapeFirst) {
    // The spec accepts a window of 0, so that error only appears at build; capacity 3 exceeds the
    // two definitions.
    auto spec = FeatureExtractorSpec::with_metadata(
        defaults({FeatureKey::field_of(btc, ScalarField::Price),
                  FeatureKey::volatility(btc, PRICE, 0, WarmupPolicy::FullWindow)}),
        3, std::nullopt);
    ASSERT_TRUE(spec);
    // new_of_length takes capacity then length: capacity 2 misses the spec's 3, and that is
    // reported before anything else.
    auto wrong_capacity = spec->build(VecFeatureVector::new_of_length(2, 2));
    ASSERT_FALSE(wrong_capacity);
    EXPECT_EQ(to_string(wrong_capacity.error()),
              "output storage has capacity 2, but the feature-vector spec requires capacity 3");
    // Right capacity, one cell short: refused before the bad window is seen.
    auto short_vector = spec->build(VecFeatureVector::new_of_length(3, 1));
    ASSERT_FALSE(short_vector);
    EXPECT_EQ(to_string(short_vector.error()),
              "output storage has 1 cells, but compilation requires exactly 2");
    // With no storage given, build goes on to the indicators and reports the zero window at
    // definition index 1.
    auto compiled = spec->build();
    ASSERT_FALSE(compiled);
    EXPECT_EQ(to_string(compiled.error()),
              "invalid indicator definition at index 1: rolling volatility: window must be at "
              "least 1");
}

TEST_F(SpecTest, BookFeatureWithoutBookFailsAtBuild) {
    // A book feature is accepted by with_metadata; the missing book is only found when building.
    auto spec = FeatureExtractorSpec::with_metadata(
        defaults({FeatureKey::book_scalar(FeatureKind::OrderBookMidPrice, btc)}), 1, std::nullopt);
    ASSERT_TRUE(spec);
    auto refused = spec->build();
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "no order book is configured for symbol btc");
    // Adding the book through with_order_books keeps the definitions, and the resulting spec then
    // builds.
    auto with_book =
        spec->with_order_books({{btc, OrderBookConfig{8, std::nullopt, UpdatePolicy::Monotonic}}});
    ASSERT_TRUE(with_book);
    EXPECT_TRUE(with_book->build());
}

}  // namespace
}  // namespace zelk
