// The extractor's route plans against a straightforward reference: the
// same compiled derivations driven one whole event at a time through their
// update() (the router's subscriber lists in derivation order, the global
// list gated by the watermark, the whole mask cleared per event), books
// prepared and committed as the extractor does, book derivations evaluated
// after every Applied or Resynchronized commit. Long random mixed streams
// over every derivation kind, two symbols with books (one sparse, one
// dense), a symbol without one, refused events and context updates; every
// cell and mask byte must match bit for bit after every call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zelk/features/compiler.hpp"
#include "zelk/features/spec.hpp"
#include "zelk/order_book/book.hpp"
#include "zelk/symbols.hpp"

namespace zelk {
namespace {

// The reference: the dispatch the route plans replaced, kept here.
class ReferenceExtractor {
  public:
    explicit ReferenceExtractor(const FeatureExtractorSpec& spec)
        : c_(*compile(spec.definitions(), spec.definitions().size())),
          values_(spec.capacity(), std::numeric_limits<double>::quiet_NaN()),
          mask_(spec.capacity(), 0) {
        for (const auto& entry : spec.order_books()) {
            books_.emplace_back(entry.symbol, *entry.config.build());
        }
        for (size_t cell = 0; cell < c_.feature_ids.size(); ++cell) {
            if (c_.context_flags[cell]) context_cells_.emplace_back(c_.feature_ids[cell], cell);
        }
    }

    // Applies one event as the pre-route-plan dispatch did and returns whether it was accepted.
    // Every refusal happens before the mask is cleared, so a refused event leaves both values and
    // mask exactly as the previous call left them.
    bool handle(const Event& event) {
        const Symbol symbol = event.symbol();
        const Timestamp t = event.timestamp();
        // Per-symbol ordering: an event stamped earlier than the last accepted event of its own
        // symbol is refused. An equal timestamp passes.
        if (marks_[symbol.id] && t < *marks_[symbol.id]) return false;
        if (!event.validate_finite_values()) return false;
        OrderBook* book = find_book(symbol);
        std::optional<PreparedUpdate> plan;
        if (event.is_order_book_event()) {
            if (book == nullptr) {
                // An order book event for a symbol without a book is refused only if some
                // derivation subscribes to that symbol's book. Otherwise it flows on like any
                // other event, as for symbol c in the test.
                if (!c_.router.book_subscribers(symbol).empty()) return false;
            } else {
                PreparedUpdate prepared = prepare(*book, event);
                if (prepared.rejection() != nullptr) {
                    // A plan that prepare rejected must also fail to commit. The reference checks
                    // this and then refuses the event.
                    EXPECT_FALSE(commit(*book, prepared, event).has_value());
                    return false;
                }
                plan = std::move(prepared);
            }
        }
        std::fill(mask_.begin(), mask_.end(), uint8_t{0});
        OutputSink sink(values_.data(), mask_.data());
        // Global subscribers see an event only when it is at or past the highest timestamp
        // accepted across all symbols. For example, with the watermark at 100, an event for b at
        // 95 is accepted if b's own mark is 90, but global derivations skip it.
        if (!watermark_ || t >= *watermark_) {
            for (const uint16_t d : c_.router.global_subscribers()) update(d, event, sink);
        }
        for (const uint16_t d : c_.router.kind_subscribers(symbol, event.kind())) {
            update(d, event, sink);
        }
        // The book is committed after the scalar derivations run. Book derivations are then
        // evaluated on the committed book, and only for Applied or Resynchronized; any other
        // outcome leaves their cells and mask bytes untouched.
        if (plan) {
            const auto outcome = commit(*book, *plan, event);
            EXPECT_TRUE(outcome.has_value());
            if (outcome && (*outcome == UpdateOutcome::Applied ||
                            *outcome == UpdateOutcome::Resynchronized)) {
                CommittedBook committed(*book);
                for (const uint16_t d : c_.router.book_subscribers(symbol)) {
                    const OutputRange& r = c_.output_ranges[d];
                    as_order_book_derivation(c_.derivations[d])
                        ->evaluate(committed, std::span(values_.data() + r.first, r.count));
                    // The whole output range of each book derivation is marked updated, whatever
                    // values it wrote.
                    std::fill_n(mask_.begin() + r.first, r.count, 1);
                }
            }
        }
        // Marks and watermark advance only on accepted events. The watermark takes the maximum, so
        // one symbol's earlier timestamp never lowers it.
        marks_[symbol.id] = t;
        watermark_ = watermark_ ? std::max(*watermark_, t) : t;
        return true;
    }

    // A one-entry context batch; false when refused.
    bool set_context(const std::string& name, std::optional<double> value) {
        // Finds the context cell by feature id with a linear search. An unknown name or a
        // non-finite value is refused before anything changes; an empty value stores NaN. The mask
        // is cleared and no byte is set, so after a context batch the whole mask reads zero.
        for (const auto& [id, cell] : context_cells_) {
            if (id != name) continue;
            if (value && !std::isfinite(*value)) return false;
            std::fill(mask_.begin(), mask_.end(), uint8_t{0});
            values_[cell] = value.value_or(std::numeric_limits<double>::quiet_NaN());
            return true;
        }
        return false;
    }

    const std::vector<double>& values() const { return values_; }
    const std::vector<uint8_t>& mask() const { return mask_; }

  private:
    void update(uint16_t d, const Event& event, OutputSink& sink) {
        const OutputRange& r = c_.output_ranges[d];
        update_derivation(c_.derivations[d], event, r.first, r.count, sink);
    }
    OrderBook* find_book(Symbol symbol) {
        for (auto& [s, book] : books_) {
            if (s == symbol) return &book;
        }
        return nullptr;
    }
    // The caller only passes order book events, so anything that is not a delta is read as a
    // snapshot.
    static PreparedUpdate prepare(const OrderBook& book, const Event& event) {
        if (const auto* delta = event.get_if<OrderBookDeltaEvent>()) {
            return book.prepare_update(delta->delta);
        }
        return book.prepare_update(event.get_if<OrderBookSnapshotEvent>()->snapshot);
    }
    // Dispatches the same way as prepare, so the plan is committed with the payload it was
    // prepared from.
    static std::expected<UpdateOutcome, OrderBookUpdateError> commit(OrderBook& book,
                                                                     const PreparedUpdate& plan,
                                                                     const Event& event) {
        if (const auto* delta = event.get_if<OrderBookDeltaEvent>()) {
            return book.commit_update(plan, delta->delta);
        }
        return book.commit_update(plan, event.get_if<OrderBookSnapshotEvent>()->snapshot);
    }

    Compilation c_;
    // Books in spec order, searched linearly by symbol in find_book.
    std::vector<std::pair<Symbol, OrderBook>> books_;
    // Feature id and cell index of every cell the compilation flags as context.
    std::vector<std::pair<std::string, size_t>> context_cells_;
    std::vector<double> values_;
    std::vector<uint8_t> mask_;
    // Timestamp of the last accepted event per symbol, indexed by symbol id; empty until that
    // symbol's first accepted event.
    std::array<std::optional<Timestamp>, SYMBOL_LIMIT> marks_{};
    std::optional<Timestamp> watermark_;
};

// Builds a non-negative ExactDecimal from a coefficient and a scale, dereferencing the factory
// result directly.
ExactDecimal ticks(int64_t value, uint32_t scale) {
    return *ExactDecimal::from_parts(static_cast<u128>(value), scale, false);
}

// Every derivation kind on `s`, in several routes; books only where asked.
void add_symbol_features(std::vector<FeatureKey>& keys, Symbol s, bool book) {
    using F = FeatureSource;
    const auto ms = [](int64_t v) { return Duration::from_millis(v); };
    const auto first = WarmupPolicy::FirstValue;
    const auto full = WarmupPolicy::FullWindow;
    for (const auto field : {ScalarField::Price, ScalarField::Volume, ScalarField::TradePrice,
                             ScalarField::TradeVolume}) {
        keys.push_back(FeatureKey::field_of(s, field));
    }
    // Two price returns with lookbacks 1 and 3, plus one on trade volume with the flag set, so
    // both flag values are routed.
    keys.push_back(FeatureKey::returns(s, F::of_field(ScalarField::Price), 1, false));
    keys.push_back(FeatureKey::returns(s, F::of_field(ScalarField::Price), 3, false));
    keys.push_back(FeatureKey::returns(s, F::of_field(ScalarField::TradeVolume), 2, true));
    keys.push_back(FeatureKey::volatility(s, F::of_field(ScalarField::Price), 3, first));
    keys.push_back(FeatureKey::volatility(s, F::of_field(ScalarField::Price), 6, first));
    keys.push_back(FeatureKey::volatility(s, F::of_field(ScalarField::Volume), 4, full));
    keys.push_back(FeatureKey::cvd(s, F::of_event(EventKind::Trade), 5, first));
    keys.push_back(FeatureKey::cvd(s, F::of_event(EventKind::Trade), 9, full));
    keys.push_back(FeatureKey::vpt(s, F::of_event(EventKind::Trade)));
    keys.push_back(FeatureKey::timed(FeatureKind::SmaTimed, s, F::of_field(ScalarField::Price),
                                     ms(10), ms(50), first));
    keys.push_back(FeatureKey::timed(FeatureKind::VolatilityTimed, s,
                                     F::of_field(ScalarField::TradePrice), ms(10), ms(40), full));
    keys.push_back(FeatureKey::timed(FeatureKind::ObvTimed, s, F::of_event(EventKind::Trade),
                                     ms(5), ms(30), first));
    keys.push_back(FeatureKey::timed(FeatureKind::TradeCountTimed, s,
                                     F::of_event(EventKind::Trade), ms(5), ms(25), first));
    keys.push_back(FeatureKey::timed(FeatureKind::TradeVolumeTimed, s,
                                     F::of_event(EventKind::Trade), ms(10), ms(60), full));
    keys.push_back(FeatureKey::timed(FeatureKind::VwapTimed, s, F::of_event(EventKind::Trade),
                                     ms(10), ms(30), first));
    keys.push_back(FeatureKey::timed(FeatureKind::VwapTimed, s, F::of_event(EventKind::Trade),
                                     ms(10), ms(80), first));
    keys.push_back(FeatureKey::day_of_week(s, F::any_event()));
    keys.push_back(FeatureKey::time_since_first_event_of_day(s, F::any_event(), 3'600'000));
    // Book features only when asked. Symbol c gets none, which drives the branch where its book
    // events pass through as plain events.
    if (book) {
        for (const auto kind : {FeatureKind::OrderBookMidPrice, FeatureKind::OrderBookSpread,
                                FeatureKind::OrderBookMicroprice,
                                FeatureKind::OrderBookBestBidSize}) {
            keys.push_back(FeatureKey::book_scalar(kind, s));
        }
        keys.push_back(FeatureKey::book_imbalance(s, 1));
        keys.push_back(FeatureKey::book_imbalance(s, 3));
    }
}

// Three symbols with every derivation kind, plus global day-of-week, time-since-first-event and
// one context cell. Symbol a gets a sparse Monotonic book of depth 8, and b gets a dense
// Contiguous book over a grid.
FeatureExtractorSpec mixed_spec(Symbol a, Symbol b, Symbol c) {
    std::vector<FeatureKey> keys;
    add_symbol_features(keys, a, true);
    add_symbol_features(keys, b, true);
    add_symbol_features(keys, c, false);
    keys.push_back(FeatureKey::day_of_week(Symbol::global(), FeatureSource::any_event()));
    keys.push_back(
        FeatureKey::time_since_first_event_of_day(Symbol::global(), FeatureSource::any_event(), 0));
    keys.push_back(FeatureKey::context(Symbol::global(), "signal"));
    std::vector<FeatureDefinition> definitions;
    for (auto& k : keys) definitions.push_back(FeatureDefinition::with_default_id(k));
    const size_t n = definitions.size();
    const DenseBookConfig grid{ticks(1, 1), ticks(900, 1), ticks(1100, 1)};
    // Capacity n + 3 leaves three cells past the definitions. They are never written, so both
    // sides must keep them as the initial NaN and zero mask byte.
    return *FeatureExtractorSpec::with_metadata(std::move(definitions), n + 3, std::nullopt)
                ->with_order_books({{a, OrderBookConfig{8, std::nullopt, UpdatePolicy::Monotonic}},
                                    {b, OrderBookConfig{8, grid, UpdatePolicy::Contiguous}}});
}

// Random events: prices, volumes, trades with and without side (some
// non-finite), time ticks, snapshots and deltas (some with gaps or stale
// IDs, so books refuse, buffer and resynchronise), clocks that sometimes run
// backwards for a symbol, so the extractor refuses.
class Stream {
  public:
    Stream(uint64_t seed, std::vector<Symbol> symbols) : rng_(seed), symbols_(std::move(symbols)) {}

    // Picks a symbol uniformly and advances its clock by 0 to 12 ms. One call in 50 jumps the
    // clock by 28,800,000 ms so days change. One in 40 stamps the event 7 ms behind the clock
    // without rewinding it; after a small step, this lands before that symbol's last event and is
    // refused.
    Event next() {
        const Symbol s = symbols_[rng_() % symbols_.size()];
        Timestamp& clock = clocks_[s.id];
        clock += static_cast<Timestamp>(rng_() % 13);
        if (rng_() % 50 == 0) clock += 86'400'000 / 3;  // cross days now and then
        const Timestamp t = rng_() % 40 == 0 ? clock - 7 : clock;
        const double price = 99.0 + static_cast<double>(rng_() % 400) / 100.0;
        const double volume = static_cast<double>(rng_() % 50) / 10.0;
        // Nine cases: one price (NaN one time in 60), one volume, two trades, one time tick, one
        // snapshot and three deltas, so deltas dominate.
        switch (rng_() % 9) {
            case 0: return Event::price(s, t, rng_() % 60 == 0 ? std::nan("") : price);
            case 1: return Event::volume(s, t, volume);
            case 2:
            case 3: {
                std::optional<AggressorSide> side;
                // A quarter of trades carry no aggressor side.
                if (rng_() % 4 != 0) side = rng_() % 2 ? AggressorSide::Buy : AggressorSide::Sell;
                return Event::trade(s, t, price, volume, side);
            }
            case 4: return Event::time(t);
            case 5: return snapshot(s, t);
            default: return delta(s, t);
        }
    }

  private:
    // Builds 0 to 5 levels per side, bids at coefficients 999 downward and asks at 1001 upward, so
    // the sides never cross. Zero levels gives an empty book.
    Event snapshot(Symbol s, Timestamp t) {
        OrderBookSnapshot snap;
        const size_t levels = rng_() % 6;
        for (size_t i = 0; i < levels; ++i) {
            snap.bids.push_back({ticks(999 - static_cast<int64_t>(i), 1), size()});
            snap.asks.push_back({ticks(1001 + static_cast<int64_t>(i), 1), size()});
        }
        uint64_t& id = ids_[s.id];
        // One snapshot in five reuses the current update id. Otherwise the id moves ahead by 0 to
        // 2, and the tracked id never decreases.
        snap.update_id = rng_() % 5 == 0 ? id : id + rng_() % 3;  // sometimes stale
        id = std::max(id, snap.update_id);
        return Event(OrderBookSnapshotEvent{std::move(snap), t, s});
    }
    // Builds 1 to 3 changes within six levels of either side's inner price. A quarter of them
    // carry a zero size.
    Event delta(Symbol s, Timestamp t) {
        OrderBookDelta d;
        const size_t changes = 1 + rng_() % 3;
        for (size_t i = 0; i < changes; ++i) {
            const bool bid = rng_() % 2;
            const int64_t level = static_cast<int64_t>(rng_() % 6);
            d.changes.push_back({ticks(bid ? 999 - level : 1001 + level, 1),
                                 rng_() % 4 == 0 ? ticks(0, 0) : size(),
                                 bid ? Side::Bid : Side::Ask});
        }
        uint64_t& id = ids_[s.id];
        // Ids step by 1, or by 2 one time in ten, leaving a gap the book must handle.
        id += rng_() % 10 == 0 ? 2 : 1;  // a gap now and then
        d.update_id = id;
        return Event(OrderBookDeltaEvent{std::move(d), t, s});
    }
    // Sizes at several scales, some with large coefficients.
    ExactDecimal size() {
        // Scale 0 to 3. One coefficient in eight is a raw draw shifted right by 20, up to about
        // 1.7e13, to exercise large sizes.
        const uint32_t scale = static_cast<uint32_t>(rng_() % 4);
        const int64_t coefficient = rng_() % 8 == 0 ? static_cast<int64_t>(rng_() >> 20)
                                                    : static_cast<int64_t>(1 + rng_() % 500);
        return ticks(coefficient, scale);
    }

    std::mt19937_64 rng_;
    std::vector<Symbol> symbols_;
    std::array<Timestamp, SYMBOL_LIMIT> clocks_{};
    std::array<uint64_t, SYMBOL_LIMIT> ids_{};
};

// Compares bytes with memcmp, so NaNs must share their bit pattern and 0.0 differs from -0.0. The
// first mismatch aborts the helper; cells past the feature ids print an empty label.
void expect_same(const FeatureExtractor& ex, const ReferenceExtractor& ref, size_t step) {
    const auto values = ex.vector().values();
    ASSERT_EQ(values.size(), ref.values().size());
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(std::memcmp(&values[i], &ref.values()[i], sizeof(double)), 0)
            << "cell " << i << " (" << (i < ex.feature_ids().size() ? ex.feature_ids()[i] : "")
            << ") after call " << step << ": " << values[i] << " vs " << ref.values()[i];
    }
    const auto mask = ex.update_mask();
    for (size_t i = 0; i < mask.size(); ++i) {
        ASSERT_EQ(mask[i], ref.mask()[i]) << "mask byte " << i << " after call " << step;
    }
}

// Finds the context feature by the substring "signal", then runs three seeds. Each seed builds a
// fresh extractor, reference and stream, and compares everything after each of 20,000 calls.
TEST(RoutePlanDifferential, LongMixedStreamsMatchTheReferenceCellByCell) {
    const Symbol a = *intern("route-diff-a");
    const Symbol b = *intern("route-diff-b");
    const Symbol c = *intern("route-diff-c");
    const FeatureExtractorSpec spec = mixed_spec(a, b, c);
    std::string signal;
    for (const auto& id : spec.feature_ids()) {
        if (id.find("signal") != std::string::npos) signal = id;
    }
    ASSERT_FALSE(signal.empty());
    for (const uint64_t seed : {1u, 2u, 3u}) {
        FeatureExtractor ex = *spec.build();
        ReferenceExtractor ref(spec);
        Stream stream(seed, {a, b, c});
        std::mt19937_64 rng(seed * 77);
        size_t refused = 0;
        for (size_t step = 0; step < 20'000; ++step) {
            // About one call in 97 is a single context update. A third of these clear the value;
            // the rest set it to the step number, which is always finite.
            if (rng() % 97 == 0) {
                const std::optional<double> value =
                    rng() % 3 == 0 ? std::nullopt : std::optional(static_cast<double>(step));
                const ContextUpdate update{signal, value};
                ASSERT_EQ(ex.update_context(std::span(&update, 1)).has_value(),
                          ref.set_context(signal, value));
            } else {
                const Event event = stream.next();
                const bool accepted = ex.handle_event(event).has_value();
                // Acceptance must agree before contents are compared; the message gives the call
                // index.
                ASSERT_EQ(accepted, ref.handle(event)) << "call " << step;
                refused += !accepted;
            }
            expect_same(ex, ref, step);
            // An ASSERT in expect_same returns only from the helper, so this check is what stops
            // the test at the first mismatch.
            if (HasFatalFailure()) return;
        }
        // Guards that each seed's stream actually produces refusals from stale clocks, NaN prices
        // and book rejections.
        EXPECT_GT(refused, 100u) << "the stream should exercise refusals";
    }
}

}  // namespace
}  // namespace zelk
