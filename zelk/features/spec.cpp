/*
 * Creates and checks FeatureExtractorSpec values and turns one into a FeatureExtractor.
 * with_metadata and empty validate the capacity and the definitions before storing them.
 * with_order_books sorts and checks the book entries. build checks a target vector against the
 * spec, compiles the definitions, builds each order book and passes all three to
 * FeatureExtractor::create.
 */
#include "zelk/features/spec.hpp"

#include <algorithm>

#include "zelk/features/canonical_order.hpp"
#include "zelk/features/compiler.hpp"
#include "zelk/features/feature_extractor.hpp"
#include "zelk/order_book/book.hpp"
#include "zelk/symbols.hpp"

namespace zelk {

namespace {

// The bound is checked before anything sized by the capacity exists: a spec
// is the only way a capacity reaches an extractor's allocation.
Status check_capacity_bound(size_t capacity) {
    if (capacity > MAX_FEATURE_VECTOR_CAPACITY) {
        return std::unexpected(
            ZelkError{arg::FeatureVectorCapacityTooLarge{capacity, MAX_FEATURE_VECTOR_CAPACITY}});
    }
    return {};
}

}  // namespace

Result<FeatureExtractorSpec> FeatureExtractorSpec::with_metadata(
    std::vector<FeatureDefinition> definitions, size_t capacity,
    std::optional<std::string> checksum) {
    // The upper bound is checked before the size comparison, so an oversize capacity is reported
    // as too large even when the definitions would not fit either.
    if (auto bounded = check_capacity_bound(capacity); !bounded) {
        return std::unexpected(std::move(bounded.error()));
    }
    // For example, a capacity of 4 with 5 definitions fails with FeatureVectorCapacityTooSmall{4,
    // 5}; a capacity equal to the count is accepted.
    if (capacity < definitions.size()) {
        return std::unexpected(
            ZelkError{arg::FeatureVectorCapacityTooSmall{capacity, definitions.size()}});
    }
    for (size_t i = 0; i < definitions.size(); ++i) {
        // This runs before sorting, so the reported index is the definition's position as the
        // caller passed it.
        if (is_reserved_feature_id(definitions[i].id)) {
            return std::unexpected(ZelkError{arg::ReservedFeatureId{i}});
        }
    }
    // Sorting comes after every check, so no error ever refers to a sorted position.
    sort_canonically(definitions);
    FeatureExtractorSpec spec;
    spec.definitions_ = std::move(definitions);
    spec.checksum_ = std::move(checksum);
    spec.capacity_ = capacity;
    return spec;
}

Result<FeatureExtractorSpec> FeatureExtractorSpec::empty(size_t capacity,
                                                         std::optional<std::string> checksum) {
    if (auto bounded = check_capacity_bound(capacity); !bounded) {
        return std::unexpected(std::move(bounded.error()));
    }
    FeatureExtractorSpec spec;
    spec.checksum_ = std::move(checksum);
    spec.capacity_ = capacity;
    return spec;
}

Result<FeatureExtractorSpec> FeatureExtractorSpec::with_order_books(
    std::vector<OrderBookEntry> books) const& {
    // Works on a copy, so the spec it is called on keeps its books whether the call succeeds or
    // fails.
    return FeatureExtractorSpec(*this).with_order_books(std::move(books));
}

Result<FeatureExtractorSpec> FeatureExtractorSpec::with_order_books(
    std::vector<OrderBookEntry> books) && {
    // Each book's resolved name is paired with its given index, so only names are sorted, and
    // stable_sort keeps entries with equal names in their given order.
    std::vector<std::pair<std::string, size_t>> names;
    names.reserve(books.size());
    for (size_t i = 0; i < books.size(); ++i) {
        names.emplace_back(resolve_as_string(books[i].symbol), i);
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OrderBookEntry> sorted;
    sorted.reserve(books.size());
    for (const auto& [name, i] : names) {
        const OrderBookEntry& entry = books[i];
        // The checks run in sorted-name order, so with several bad entries the error names the
        // first one by symbol name, not by given position.
        if (entry.symbol.is_global()) {
            return std::unexpected(ZelkError{arg::GlobalOrderBookSymbol{}});
        }
        // Duplicates are caught only as neighbours; this relies on equal symbols resolving to
        // equal names, which the sort then places next to each other.
        if (!sorted.empty() && sorted.back().symbol == entry.symbol) {
            return std::unexpected(ZelkError{err::DuplicateOrderBook{entry.symbol}});
        }
        if (entry.config.dense) {
            if (auto count = entry.config.dense->level_count(); !count) {
                return std::unexpected(ZelkError{count.error()});
            }
        }
        sorted.push_back(entry);
    }
    // order_books_ is replaced only after every entry passes; a failure returns before this spec's
    // books change.
    order_books_ = std::move(sorted);
    return std::move(*this);
}

std::vector<FeatureId> FeatureExtractorSpec::feature_ids() const {
    std::vector<FeatureId> ids;
    ids.reserve(definitions_.size());
    for (const auto& d : definitions_) ids.push_back(d.id);
    return ids;
}

size_t FeatureExtractorSpec::indicator_count() const {
    return count_distinct_canonical_keys(definitions_);
}

Result<FeatureExtractor> FeatureExtractorSpec::build(VecFeatureVector vector) const {
    // The capacity must match exactly; a larger vector is refused as well as a smaller one.
    if (vector.capacity() != capacity_) {
        return std::unexpected(
            ZelkError{err::FeatureVectorCapacityMismatch{capacity_, vector.capacity()}});
    }
    if (vector.active_length() != definitions_.size()) {
        return std::unexpected(
            ZelkError{err::OutputCountMismatch{definitions_.size(), vector.active_length()}});
    }
    // Books are built only after compilation succeeds, in sorted symbol order, and the first book
    // that fails to build aborts the whole build.
    auto compilation = compile(definitions_, vector.active_length());
    if (!compilation) return std::unexpected(std::move(compilation.error()));
    std::vector<std::pair<Symbol, OrderBook>> books;
    books.reserve(order_books_.size());
    for (const auto& entry : order_books_) {
        auto book = entry.config.build();
        if (!book) return std::unexpected(ZelkError{std::move(book.error())});
        books.emplace_back(entry.symbol, std::move(*book));
    }
    return FeatureExtractor::create(std::move(vector), std::move(*compilation), std::move(books));
}

Result<FeatureExtractor> FeatureExtractorSpec::build() const {
    // The fresh vector has capacity_ and an active length equal to the definition count, so both
    // shape checks in build(vector) pass.
    return build(VecFeatureVector::new_of_length(capacity_, definitions_.size()));
}

}  // namespace zelk
