// Checkpoint state of the feature extractor and the pipeline: marks, the
// raw and final vectors with their masks, and each owned unit in order.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "zelk/checkpoint/checkpoint_access.hpp"
#include "zelk/features/feature_extractor.hpp"
#include "zelk/features/pipeline/specs.hpp"

namespace zelk {

namespace {

// Every book of the extractor with its symbol name, in name order (symbol
// ids differ between processes; names do not).
template <typename Extractor>
std::vector<std::pair<std::string, const OrderBook*>> books_of(const Extractor& extractor) {
    // Each symbol id with a book yields one (name, book) pair, so a process with books for ids 3
    // and 7 gives two pairs. Sorting pairs orders them by name first, so save and load see the
    // same order whatever ids the process handed out.
    std::vector<std::pair<std::string, const OrderBook*>> books;
    for (size_t id = 0; id < SYMBOL_LIMIT; ++id) {
        const Symbol symbol{static_cast<uint16_t>(id)};
        if (const OrderBook* book = extractor.order_book(symbol)) {
            books.emplace_back(resolve_as_string(symbol), book);
        }
    }
    std::sort(books.begin(), books.end());
    return books;
}

// take_vector reads back the capacity, then capacity cells, then capacity mask bytes, so this
// layout lines up only while the mask holds one byte per cell.
void put_vector(ByteWriter& w, const VecFeatureVector& vector, std::span<const uint8_t> mask) {
    w.u64(vector.capacity());
    w.f64s(vector.values());
    w.raw(mask);
}

// Reads cells and mask into `vector` and `mask`; reserved cells must be NaN
// and mask bytes 0 or 1.
CheckStatus take_vector(ByteReader& r, VecFeatureVector& vector, std::vector<uint8_t>& mask,
                        const std::string& what) {
    // The label names the part being read, presumably for errors from the checks below.
    r.section(what);
    const uint64_t capacity = r.u64();
    ZELK_CHECK(r.check());
    // The capacity is checked before any cell is read, so a buffer built for a different spec
    // fails here instead of being read out of step.
    if (capacity != vector.capacity()) {
        return r.fail(fmt::format("{}: {} cells do not match the spec's capacity {}", what,
                                  capacity, vector.capacity()));
    }
    // Cells from active_length up must be NaN: with capacity 8 and active length 5, cells 5 to 7
    // must read back as NaN.
    for (size_t i = 0; i < capacity; ++i) {
        const double v = r.f64();
        if (i >= vector.active_length() && !std::isnan(v)) {
            return r.fail(fmt::format("{}: reserved cell {} is not NaN", what, i));
        }
        vector.set_value_at(i, v);
    }
    // The mask is written by index and never resized, so it must already hold capacity bytes.
    for (size_t i = 0; i < capacity; ++i) {
        mask[i] = r.u8();
        if (mask[i] > 1) return r.fail(fmt::format("{}: mask byte {} is {}", what, i, mask[i]));
        if (i >= vector.active_length() && mask[i] != 0) {
            return r.fail(fmt::format("{}: reserved cell {} is marked as updated", what, i));
        }
    }
    // The reader's overall status is returned, so a read that ran out of input during the loops
    // still fails.
    return r.check();
}

// The mark stored for `name`, if any.
std::optional<Timestamp> mark_of(std::span<const NamedMark> marks, std::string_view name) {
    // This returns the first match; load rejects duplicate names, so there is at most one.
    for (const NamedMark& mark : marks) {
        if (mark.name == name) return mark.timestamp;
    }
    return std::nullopt;
}

// The clock of each derivation, from the route that feeds it: the global
// route sees every event at or beyond the watermark, so the last it saw set
// the watermark; a symbol route sees events at or before the symbol's mark,
// and the last one exactly when it takes every kind of event.
std::vector<DerivationClock> derivation_clocks(const EventRouter& router, size_t derivations,
                                               std::span<const NamedMark> marks,
                                               std::optional<Timestamp> watermark) {
    // Each kind is one bit, so a derivation that takes all six kinds has the mask (1 << 6) - 1 =
    // 63.
    constexpr size_t KINDS = 6;  // the event kinds, Price to Time
    std::vector<DerivationClock> clocks(derivations);
    std::vector<uint8_t> kinds(derivations, 0);
    for (size_t id = 0; id < interned_symbol_count(); ++id) {
        const Symbol symbol{static_cast<uint16_t>(id)};
        // The outer optional is empty until the lookup is done. The inner one is empty when the
        // symbol has no mark. The name is resolved only for symbols with subscribers, and only
        // once per symbol.
        std::optional<std::optional<Timestamp>> mark;  // looked up on first need
        for (size_t k = 0; k < KINDS; ++k) {
            for (const uint16_t d : router.kind_subscribers(symbol, static_cast<EventKind>(k))) {
                if (!mark) mark = mark_of(marks, resolve_as_string(symbol));
                clocks[d].newest = *mark;
                kinds[d] |= static_cast<uint8_t>(1u << k);
            }
        }
    }
    // A derivation fed kinds 0 to 4 but not kind 5 has the mask 31, not 63, so its clock is marked
    // inexact.
    for (size_t d = 0; d < derivations; ++d) clocks[d].exact = kinds[d] == (1u << KINDS) - 1;
    // This runs after the symbol loop, so a global subscription overrides any symbol-route clock.
    for (const uint16_t d : router.global_subscribers()) clocks[d] = {watermark, true};
    return clocks;
}

}  // namespace

// The save order is last timestamp, watermark, raw vector, marks, derivations, then books. The
// load below reads the fields in exactly this order.
void CheckpointAccess::save(ByteWriter& w, const FeatureExtractor& extractor) {
    w.opt_i64(extractor.last_timestamp_);
    w.opt_i64(extractor.watermark_);
    put_vector(w, extractor.vector_, extractor.update_mask_);
    // Marks are stored by name and sorted, since symbol ids are local to a process.
    std::vector<std::pair<std::string, Timestamp>> marks;
    for (size_t id = 0; id < SYMBOL_LIMIT; ++id) {
        if (const auto& mark = extractor.symbol_timestamps_[id]) {
            marks.emplace_back(resolve_as_string(Symbol{static_cast<uint16_t>(id)}), *mark);
        }
    }
    std::sort(marks.begin(), marks.end());
    w.u32(static_cast<uint32_t>(marks.size()));
    for (const auto& [name, timestamp] : marks) {
        w.text(name);
        w.i64(timestamp);
    }
    // Derivations are written in spec order. Load matches them by index, not by name.
    w.u32(static_cast<uint32_t>(extractor.derivations_.size()));
    for (const FeatureDerivation& d : extractor.derivations_) save(w, d);
    const auto books = books_of(extractor);
    w.u32(static_cast<uint32_t>(books.size()));
    for (const auto& [name, book] : books) {
        w.text(name);
        save(w, *book);
    }
}

// last_timestamp_ and watermark_ are assigned only at the end. The vectors, derivations and books
// are filled in place as reading goes, so a failure part-way can leave them partly restored.
CheckStatus CheckpointAccess::load(ByteReader& r, FeatureExtractor& extractor,
                                   std::vector<NamedMark>& marks) {
    r.section("the extractor's marks");
    const auto last = r.opt_i64();
    const auto watermark = r.opt_i64();
    ZELK_CHECK(r.check());
    // Both must be present or both absent, and last must not exceed the watermark. For example,
    // last 100 with watermark 90 is refused.
    if (last.has_value() != watermark.has_value() || (last && *last > *watermark)) {
        return r.fail("the extractor's last timestamp and watermark disagree");
    }
    ZELK_CHECK(take_vector(r, extractor.vector_, extractor.update_mask_, "the raw vector"));
    // The next event clears whatever the restored mask holds.
    extractor.forget_mask_writes();

    r.section("the extractor's marks");
    const uint32_t mark_count = r.u32();
    ZELK_CHECK(r.check());
    // The count is bounded before the loop, so a corrupt count cannot drive a huge read.
    if (mark_count > SYMBOL_LIMIT) {
        return r.fail(fmt::format("{} symbol marks is more than the {} symbols a process holds",
                                  mark_count, SYMBOL_LIMIT));
    }
    marks.clear();
    for (uint32_t i = 0; i < mark_count; ++i) {
        // A braced initializer evaluates left to right, so the name is read before the timestamp,
        // which matches the save order.
        NamedMark mark{r.text(), r.i64()};
        ZELK_CHECK(r.check());
        for (const char c : mark.name) {
            if (c >= 'A' && c <= 'Z') return r.fail("a marked symbol name is not lower-cased");
        }
        // The duplicate scan is quadratic but stays small because the count is bounded by
        // SYMBOL_LIMIT.
        for (const NamedMark& other : marks) {
            if (other.name == mark.name) {
                return r.fail(fmt::format("symbol {:?} is marked twice", mark.name));
            }
        }
        // With no watermark, every mark is refused, so no events means no marks.
        if (!watermark || mark.timestamp > *watermark) {
            return r.fail(fmt::format("symbol {:?} is marked after the watermark", mark.name));
        }
        marks.push_back(std::move(mark));
    }
    if (last && marks.empty()) return r.fail("the extractor has events but no symbol marks");
    // Each mark is its symbol's newest accepted timestamp, the watermark the
    // newest of all, and the last event set its own symbol's mark. (A mark
    // lies at or before the watermark, so marks imply events.)
    if (!marks.empty()) {
        const auto newest = std::max_element(
            marks.begin(), marks.end(),
            [](const NamedMark& a, const NamedMark& b) { return a.timestamp < b.timestamp; });
        // Example: marks aa=50 and bb=80 need watermark 80.
        if (newest->timestamp != *watermark) {
            return r.fail(fmt::format("the watermark {} is not the newest symbol mark ({})",
                                      *watermark, newest->timestamp));
        }
        // In that example, last must be 50 or 80.
        if (std::none_of(marks.begin(), marks.end(),
                         [&](const NamedMark& m) { return m.timestamp == *last; })) {
            return r.fail(fmt::format("the extractor's last timestamp {} is no symbol's mark",
                                      *last));
        }
    }
    // Before any event, the raw mask must be all zero.
    if (!last && std::ranges::any_of(extractor.update_mask_, [](uint8_t m) { return m != 0; })) {
        return r.fail("the raw vector is marked as updated before any event");
    }

    r.section("the derivation list");
    const uint32_t derivations = r.u32();
    ZELK_CHECK(r.check());
    if (derivations != extractor.derivations_.size()) {
        return r.fail(fmt::format("{} derivations do not match the spec's {}", derivations,
                                  extractor.derivations_.size()));
    }
    // The clocks come from the spec's router and the marks just read. They are not stored in the
    // checkpoint.
    const std::vector<DerivationClock> clocks =
        derivation_clocks(extractor.router_, derivations, marks, watermark);
    for (size_t i = 0; i < derivations; ++i) {
        ZELK_CHECK(load(r, extractor.derivations_[i], fmt::format("derivation {}", i), clocks[i]));
    }

    r.section("the book list");
    // The expected books come from the extractor as built from the spec, not from the checkpoint.
    const auto books = books_of(extractor);
    const uint32_t book_count = r.u32();
    ZELK_CHECK(r.check());
    if (book_count != books.size()) {
        return r.fail(fmt::format("{} order books do not match the spec's {}", book_count,
                                  books.size()));
    }
    // Books are matched by symbol name: symbol ids differ between processes.
    std::vector<bool> loaded(books.size(), false);
    for (size_t i = 0; i < books.size(); ++i) {
        r.section(fmt::format("order book {}", i));
        const std::string name = r.text();
        ZELK_CHECK(r.check());
        // books.size() serves as a "no match" sentinel. Skipping books already loaded makes a
        // repeated name fall through to the failure below.
        size_t match = books.size();
        for (size_t b = 0; b < books.size(); ++b) {
            if (!loaded[b] && books[b].first == name) match = b;
        }
        if (match == books.size()) {
            return r.fail(fmt::format("order book {} is for {:?}, which has no book in the spec or was given twice",
                                      i, name));
        }
        loaded[match] = true;
        // The storage owns its books as mutable objects; it only lends them
        // out as const.
        ZELK_CHECK(load(r, const_cast<OrderBook&>(*books[match].second),
                        fmt::format("order book {:?}", name),
                        mark_of(marks, name).has_value()));
    }
    // These are assigned only after every check has passed.
    extractor.last_timestamp_ = last;
    extractor.watermark_ = watermark;
    return {};
}

// Every mark is cleared first, so symbols absent from `marks` end up with none. If a symbol
// appears twice, its later entry wins.
void CheckpointAccess::set_marks(FeatureExtractor& extractor,
                                 std::span<const std::pair<Symbol, Timestamp>> marks) {
    extractor.symbol_timestamps_.fill(std::nullopt);
    for (const auto& [symbol, timestamp] : marks) extractor.symbol_timestamps_[symbol.id] = timestamp;
}

// The pipeline writes its extractor first, then the final vector, the transformers and the stages.
// The stage count is 0 when there is no stage runtime.
void CheckpointAccess::save(ByteWriter& w, const Pipeline& pipeline) {
    save(w, pipeline.extractor_);
    put_vector(w, pipeline.final_vector_, pipeline.final_mask_);
    w.u32(static_cast<uint32_t>(pipeline.transformers_.size()));
    for (const Transformer& t : pipeline.transformers_) save(w, t);
    const size_t stages = pipeline.stage_runtime_ ? pipeline.stage_runtime_->stages_.size() : 0;
    w.u32(static_cast<uint32_t>(stages));
    for (size_t i = 0; i < stages; ++i) save(w, pipeline.stage_runtime_->stages_[i]);
}

CheckStatus CheckpointAccess::load(ByteReader& r, Pipeline& pipeline,
                                   std::vector<NamedMark>& marks) {
    // Loading the extractor first sets last_timestamp_, which the checks below read.
    ZELK_CHECK(load(r, pipeline.extractor_, marks));
    ZELK_CHECK(take_vector(r, pipeline.final_vector_, pipeline.final_mask_, "the final vector"));
    r.section("the transformer list");
    const uint32_t transformers = r.u32();
    ZELK_CHECK(r.check());
    if (transformers != pipeline.transformers_.size()) {
        return r.fail(fmt::format("{} transformers do not match the spec's {}", transformers,
                                  pipeline.transformers_.size()));
    }
    // has_events is passed to each transformer and stage, so they can refuse state that implies
    // events when none occurred.
    const bool has_events = pipeline.extractor_.last_timestamp_.has_value();
    if (!has_events &&
        std::ranges::any_of(pipeline.final_mask_, [](uint8_t m) { return m != 0; })) {
        return r.fail("the final vector is marked as updated before any event");
    }
    for (size_t i = 0; i < transformers; ++i) {
        ZELK_CHECK(
            load(r, pipeline.transformers_[i], fmt::format("transformer {}", i), has_events));
    }
    r.section("the stage list");
    const uint32_t stages = r.u32();
    ZELK_CHECK(r.check());
    // Expecting 0 without a stage runtime means the loop below never dereferences a missing
    // runtime.
    const size_t expected = pipeline.stage_runtime_ ? pipeline.stage_runtime_->stages_.size() : 0;
    if (stages != expected) {
        return r.fail(fmt::format("{} stages do not match the spec's {}", stages, expected));
    }
    for (size_t i = 0; i < stages; ++i) {
        ZELK_CHECK(load(r, pipeline.stage_runtime_->stages_[i], fmt::format("stage {}", i),
                        has_events));
    }
    return {};
}

}  // namespace zelk
