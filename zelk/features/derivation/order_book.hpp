// Order-book derivation: one group of book queries on one symbol's book.
//
// It ignores ordinary dispatch; the extractor evaluates it against the
// committed book after an Applied or Resynchronized update. Every query kind
// has one cell except imbalance, which has one cell per requested depth (at
// most 16, in request order).
//
// Evaluation remembers the inputs of its last result: the best levels for
// the top-of-book queries, the two size sums per depth for imbalance. When
// an update leaves them exactly as they were (most updates touch levels the
// query does not read), the previous value is reused rather than recomputed
// with exact division.
//
// The size sums are running integer totals kept per side at every requested
// depth. After a commit the book names the lowest rank it may have changed
// on each side; the sums of the depths above that rank are still exact, and
// the walk resumes from the deepest of them instead of from the best level.
// That holds only when this derivation saw the book's previous revision,
// which the extractor guarantees by evaluating after every commit that
// changes the sides; any other revision gap walks each side from the top.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "zelk/error.hpp"
#include "zelk/event.hpp"
#include "zelk/features/derivation/committed_book.hpp"
#include "zelk/features/feature_key.hpp"
#include "zelk/features/output_sink.hpp"
#include "zelk/order_book/book.hpp"
#include "zelk/order_book/queries.hpp"
#include "zelk/order_book/size_sum.hpp"

namespace zelk {

class OrderBookDerivation {
  public:
    static constexpr size_t MAX_DEPTHS = 16;

    // A query group from its group key (an order-book kind) and, for
    // imbalance, its depths. REQUIRES: depths.size() <= MAX_DEPTHS.
    static OrderBookDerivation create(const FeatureKey& query, std::span<const uint64_t> depths);

    // Book derivations see no events directly.
    void update(const Event&, size_t, size_t, OutputSink&) const {}

    // Writes each cell's value: the query's exact value converted to a
    // double, NaN where the query has no value.
    // REQUIRES: out.size() == the derivation's cell count.
    void evaluate(CommittedBook& committed, std::span<double> out) {
        // Inline for the usual commit: a change below the best levels, which
        // leaves a top-of-book value as it was.
        if (reads_ == Reads::Top && top_known_ && !out.empty() &&
            committed.revision() == top_revision_ + 1 &&
            !committed.top_may_have_changed()) {
            top_revision_ = committed.revision();
            out[0] = last_top_value_;
            return;
        }
        evaluate_changed(committed, out);
    }

    Symbol symbol() const { return query_.symbol; }

  private:
    // Which evaluation a query takes.
    enum class Reads : uint8_t { Top, Imbalances, Book };

    explicit OrderBookDerivation(const FeatureKey& query);
    // evaluate() for every other case.
    void evaluate_changed(CommittedBook& committed, std::span<double> out);
    double evaluate_top(CommittedBook& committed);
    void evaluate_imbalances(const CommittedBook& committed, std::span<double> out);
    // The cell value of a query that reads only the best levels.
    double top_value(const BookTop& top) const;
    // The exact value of any other single-cell query.
    std::optional<ExactDecimal> book_query(const OrderBook& book) const;

    FeatureKey query_;
    Reads reads_;
    std::array<uint64_t, MAX_DEPTHS> depths_{};
    size_t depth_count_ = 0;

    // The inputs and value of the last top-of-book evaluation.
    bool top_known_ = false;
    uint64_t top_revision_ = 0;  // the book's revision at the last evaluation
    BookTop last_top_;
    double last_top_value_ = 0.0;

    // The size totals of one side after each depth of sorted_depths_, and
    // whether the running sum overflowed before that depth (no value). The
    // initial state is right for depth 0 and recomputed for every other.
    struct DepthTotals {
        std::array<SizeSum, MAX_DEPTHS> totals{};
        std::array<bool, MAX_DEPTHS> overflowed{};
    };
    // Brings `totals` up to date with `side`, whose ranks below
    // `changed_from` are unchanged since they were computed; returns a bit
    // per sorted depth whose total changed in value or validity.
    uint32_t refresh_totals(const BookSide& side, size_t changed_from,
                            DepthTotals& totals) const;
    // refresh_totals from sorted depth `k` on, for a sparse side whose sizes
    // are plain integers at one scale: true when every total is written;
    // false at the first depth that needs general decimal sums, with `k`
    // there and the totals before it written. Sets the changed bits of the
    // depths it wrote.
    bool refresh_plain_totals(std::span<const Level> worst_first, size_t& k, uint32_t& changed,
                              DepthTotals& totals) const;
    // refresh_totals from sorted depth `k` on, by general decimal sums,
    // resuming from the total at depth k - 1.
    uint32_t refresh_general_totals(const BookSide& side, size_t k, DepthTotals& totals) const;

    // Imbalance depths in ascending order (ties in request order), with the
    // request position of each.
    std::array<uint64_t, MAX_DEPTHS> sorted_depths_{};
    std::array<uint8_t, MAX_DEPTHS> request_of_{};
    DepthTotals bid_totals_;
    DepthTotals ask_totals_;
    // Whether the totals reflect the book at seen_revision_.
    bool totals_known_ = false;
    uint64_t seen_revision_ = 0;
    // Per sorted depth: the last value, and whether it is current.
    std::array<bool, MAX_DEPTHS> imbalance_known_{};
    std::array<double, MAX_DEPTHS> last_imbalances_{};
};

}  // namespace zelk
