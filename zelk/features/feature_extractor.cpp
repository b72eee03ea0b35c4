/*
 * Builds the feature vector from compiled derivations and per-symbol order books, then advances it
 * one event at a time. handle_event refuses an event older than its symbol's last, then either
 * prepares, dispatches and commits a book update or checks a non-book event for finite values and
 * dispatches it. Dispatch runs the global and per-symbol kernel steps routed for the event's kind
 * and sets an update-mask byte for each cell a kernel reports written. marked_ is the one range
 * that bounds every mask byte that may be set, so clearing touches only that range. Context
 * updates write named cells directly after the whole batch validates.
 */
#include "zelk/features/feature_extractor.hpp"

#include "zelk/features/route_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zelk {


Result<FeatureExtractor> FeatureExtractor::create(VecFeatureVector vector, Compilation compilation,
                                                  std::vector<std::pair<Symbol, OrderBook>> books) {
    // Errors from building the book storage are returned unchanged.
    auto storage = OrderBookStorage::create(std::move(books));
    if (!storage) return std::unexpected(std::move(storage.error()));
    // Every order-book derivation needs a configured book for its symbol; a compilation without
    // one is refused here rather than on its first book event.
    for (const auto& derivation : compilation.derivations) {
        if (const auto* book = as_order_book_derivation(derivation);
            book != nullptr && storage->find(book->symbol()) == nullptr) {
            return std::unexpected(ZelkError{err::OrderBookNotConfigured{book->symbol()}});
        }
    }
    return FeatureExtractor(std::move(vector), std::move(compilation), std::move(*storage));
}

FeatureExtractor::FeatureExtractor(VecFeatureVector vector, Compilation compilation,
                                   OrderBookStorage books)
    : vector_(std::move(vector)),
      update_mask_(vector_.capacity(), 0),
      derivations_(std::move(compilation.derivations)),
      output_ranges_(std::move(compilation.output_ranges)),
      feature_ids_(std::move(compilation.feature_ids)),
      context_flags_(std::move(compilation.context_flags)),
      router_(std::move(compilation.router)),
      plans_(RoutePlans::build(router_, derivations_, output_ranges_)),
      books_(std::move(books)) {
    // Every cell reads NaN until something first writes it.
    vector_.fill(std::numeric_limits<double>::quiet_NaN());
    // Marks the whole mask as possibly set, so the first clear_update_mask zeroes all of it.
    forget_mask_writes();
    cell_by_id_.reserve(feature_ids_.size());
    // The first cell wins for a repeated ID; the compiler refuses duplicates.
    for (size_t cell = 0; cell < feature_ids_.size(); ++cell) {
        cell_by_id_.emplace(feature_ids_[cell], cell);
    }
}

Status FeatureExtractor::handle_event(const Event& event) {
    const Symbol symbol = event.symbol();
    const Timestamp timestamp = event.timestamp();

    // An equal timestamp is accepted; only going backwards is refused, and a refused event changes
    // no state.
    if (const auto& previous = symbol_timestamps_[symbol.id]; previous && timestamp < *previous) {
        return std::unexpected(
            ZelkError{err::TimestampOutOfOrder{symbol, event.kind(), timestamp, *previous}});
    }
    // Book payloads are exact decimals and always finite.
    if (event.is_order_book_event()) return handle_book_event(event);
    // Non-book events with a non-finite value are refused before any kernel runs.
    if (auto finite = event.validate_finite_values(); !finite) return finite;

    dispatch(event);
    advance_marks(symbol, timestamp);
    return {};
}

Status FeatureExtractor::handle_book_event(const Event& event) {
    // A refused update returns here before any kernel runs. Kernels then see the event before the
    // commit; book derivations are evaluated after it. An empty plan means no configured book, so
    // nothing is committed.
    auto plan = prepare_book_update(event);
    if (!plan) return std::unexpected(std::move(plan.error()));
    dispatch(event);
    if (*plan) commit_book_update(event.symbol(), **plan, event);
    advance_marks(event.symbol(), event.timestamp());
    return {};
}

void FeatureExtractor::dispatch(const Event& event) {
    clear_update_mask();
    const EventKind kind = event.kind();
    // Global steps run only for events not older than the latest timestamp seen on any symbol:
    // with a watermark of 100, a 90 event of another symbol passes the per-symbol check but skips
    // them.
    if (plans_.has_global_steps() && (!watermark_ || event.timestamp() >= *watermark_)) {
        const RoutePlan global = plans_.global_plan(kind);
        // Each span is marked before its kernels run, so the next clear covers any mask byte they
        // set.
        mark_span(global.cells);
        run_steps(global.steps, event);
    }
    const RoutePlan route = plans_.plan(event.symbol(), kind);
    mark_span(route.cells);
    run_steps(route.steps, event);
}

void FeatureExtractor::advance_marks(Symbol symbol, Timestamp timestamp) {
    last_timestamp_ = timestamp;
    symbol_timestamps_[symbol.id] = timestamp;
    // The watermark is the maximum over all symbols; last_timestamp_ is the latest event's and can
    // be lower.
    watermark_ = watermark_ ? std::max(*watermark_, timestamp) : timestamp;
}

Result<std::optional<PreparedUpdate>> FeatureExtractor::prepare_book_update(const Event& event) {
    const Symbol symbol = event.symbol();
    if (books_.find(symbol) == nullptr) {
        // Book features need a configured book for their symbol; without
        // them the event passes through like any other.
        if (!router_.book_subscribers(symbol).empty()) {
            return std::unexpected(ZelkError{err::OrderBookNotConfigured{symbol}});
        }
        return std::optional<PreparedUpdate>{};
    }
    Result<PreparedUpdate> prepared =
        event.kind() == EventKind::OrderBookDelta
            ? books_.prepare_update(symbol, event.get_if<OrderBookDeltaEvent>()->delta)
            : books_.prepare_update(symbol, event.get_if<OrderBookSnapshotEvent>()->snapshot);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // A rejection is still committed for its side effects and must come back as an error; a
    // success means book state disagrees with the plan, so the process aborts. The commit's error
    // becomes this event's error.
    if (prepared->rejection() != nullptr) {
        // The refusal still runs its action (history, resync state).
        auto committed = commit_to_book(symbol, *prepared, event);
        if (committed) {
            std::fputs("zelk: a rejected order-book update committed successfully\n", stderr);
            std::abort();
        }
        return std::unexpected(std::move(committed.error()));
    }
    return std::optional<PreparedUpdate>{std::move(*prepared)};
}

Result<UpdateOutcome> FeatureExtractor::commit_to_book(Symbol symbol, const PreparedUpdate& plan,
                                                      const Event& event) {
    if (const auto* delta = event.get_if<OrderBookDeltaEvent>()) {
        return books_.commit_update(symbol, plan, delta->delta);
    }
    return books_.commit_update(symbol, plan, event.get_if<OrderBookSnapshotEvent>()->snapshot);
}

void FeatureExtractor::commit_book_update(Symbol symbol, const PreparedUpdate& plan,
                                          const Event& event) {
    auto outcome = commit_to_book(symbol, plan, event);
    if (!outcome) {
        // Only Reject plans fail, and those never reach this point.
        std::fputs("zelk: an accepted order-book update failed to commit\n", stderr);
        std::abort();
    }
    // Other outcomes leave book-derivation cells and marks as they were.
    if (*outcome != UpdateOutcome::Applied && *outcome != UpdateOutcome::Resynchronized) return;
    mark_span(plans_.book_cells(symbol));
    // One CommittedBook is shared by every subscriber of the symbol.
    CommittedBook committed(*books_.find(symbol));
    for (const uint16_t d : router_.book_subscribers(symbol)) {
        const OutputRange& range = output_ranges_[d];
        as_order_book_derivation(derivations_[d])
            ->evaluate(committed, std::span(vector_.data() + range.first, range.count));
        mark_cells(update_mask_.data() + range.first, range.count);
    }
}

void FeatureExtractor::run_steps(std::span<const RouteStep> steps, const Event& event) {
    // Skips building EventValues when no step is routed.
    if (steps.empty()) return;
    const EventValues values = EventValues::of(event);
    double* cells = vector_.data();
    uint8_t* mask = update_mask_.data();
    for (const RouteStep& step : steps) {
        // A kernel that returns false leaves its cells' mask bytes unset.
        if (run_kernel(step, derivations_[step.derivation], values, cells, mask)) {
            mark_cells(mask + step.first, step.count);
        }
    }
}

void FeatureExtractor::mark_span(OutputRange cells) {
    if (cells.count == 0) return;
    // Keeps one covering range: {first 2, count 3} merged with {10, 2} gives {2, 10}, including
    // the unmarked cells between.
    if (marked_.count == 0) {
        marked_ = cells;
        return;
    }
    const size_t first = std::min(marked_.first, cells.first);
    const size_t end = std::max(marked_.first + marked_.count, cells.first + cells.count);
    marked_ = OutputRange{first, end - first};
}

void FeatureExtractor::clear_update_mask() {
    // Only the covering range is zeroed; mask bytes outside it are already zero.
    if (marked_.count != 0) fill_mask(update_mask_.data() + marked_.first, marked_.count, 0);
    marked_.count = 0;
}

void FeatureExtractor::forget_mask_writes() { marked_ = OutputRange{0, update_mask_.size()}; }

Result<size_t> FeatureExtractor::resolve_context_cell(size_t index, std::string_view name) const {
    auto fail = [index](std::string_view reason) {
        return std::unexpected(ZelkError{err::InvalidContextUpdate{index, reason}});
    };
    const auto it = cell_by_id_.find(name);
    // The reported index is the update's position in the batch.
    if (it == cell_by_id_.end()) return fail(CONTEXT_UNKNOWN_FEATURE_ID);
    if (!context_flags_[it->second]) return fail(CONTEXT_NOT_A_CONTEXT_FEATURE);
    return it->second;
}

Status FeatureExtractor::validate_context(std::span<const ContextUpdate> updates) const {
    for (size_t i = 0; i < updates.size(); ++i) {
        if (auto cell = resolve_context_cell(i, updates[i].name); !cell) {
            return std::unexpected(std::move(cell.error()));
        }
        // Names are compared pairwise, so the later of two equal names is reported.
        for (size_t j = 0; j < i; ++j) {
            if (updates[j].name == updates[i].name) {
                return std::unexpected(
                    ZelkError{err::InvalidContextUpdate{i, CONTEXT_DUPLICATE_FEATURE_ID}});
            }
        }
        // An absent value passes and is later written as NaN.
        if (updates[i].value && !std::isfinite(*updates[i].value)) {
            return std::unexpected(
                ZelkError{err::InvalidContextUpdate{i, CONTEXT_VALUE_NOT_FINITE}});
        }
    }
    return {};
}

Status FeatureExtractor::update_context(std::span<const ContextUpdate> updates) {
    // The whole batch is validated before any write, so a failing batch changes no cell.
    if (auto valid = validate_context(updates); !valid) return valid;
    // An empty batch leaves the mask from the last event in place.
    if (updates.empty()) return {};
    clear_update_mask();
    for (size_t i = 0; i < updates.size(); ++i) {
        // Validation resolved every name already, so this lookup succeeds.
        const size_t cell = *resolve_context_cell(i, updates[i].name);
        vector_.set_value_at(cell,
                             updates[i].value.value_or(std::numeric_limits<double>::quiet_NaN()));
    }
    return {};
}

}  // namespace zelk
