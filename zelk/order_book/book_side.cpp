/*
 * Builds a dense side, passing on any DenseBookSide::create failure, and applies snapshots. A
 * sparse form takes the levels itself, while a dense form is cleared and fed them in list order,
 * so the later of two equal prices wins.
 */
#include "zelk/order_book/book_side.hpp"

namespace zelk {

std::expected<BookSide, OrderBookUpdateError> BookSide::dense(Side side,
                                                              const DenseBookConfig& config) {
    auto form = DenseBookSide::create(side, config);
    if (!form) return std::unexpected(form.error());
    return BookSide(std::move(*form));
}

void BookSide::apply_snapshot(std::span<const Level> levels) {
    if (auto* s = std::get_if<SparseBookSide>(&form_)) {
        s->apply_snapshot(levels);
        return;
    }
    auto& dense = *std::get_if<DenseBookSide>(&form_);
    dense.clear();
    for (const Level& level : levels) dense.update_level(level.price, level.size);
}

}  // namespace zelk
