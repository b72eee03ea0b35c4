// CommittedBook: what the book derivations of one symbol read after a
// commit, gathered once for all of them.
//
// The revision and the lowest changed rank of each side come from the book
// as it stands; the best levels are read on first need only, since after most
// commits no derivation needs them (a change below the best levels leaves
// every top-of-book value as it was).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "zelk/order_book/book.hpp"
#include "zelk/order_book/queries.hpp"

namespace zelk {

class CommittedBook {
  public:
    explicit CommittedBook(const OrderBook& book)
        : book_(book),
          revision_(book.revision()),
          bids_from_(book.changed_from_rank(Side::Bid)),
          asks_from_(book.changed_from_rank(Side::Ask)) {}

    const OrderBook& book() const { return book_; }
    uint64_t revision() const { return revision_; }
    // The book's changed_from_rank of each side.
    size_t bids_from() const { return bids_from_; }
    size_t asks_from() const { return asks_from_; }
    // Whether the last commit may have changed a best level: a reader that
    // saw revision() - 1 knows the best levels otherwise.
    bool top_may_have_changed() const { return bids_from_ == 0 || asks_from_ == 0; }
    // book_top(book()), read once.
    const BookTop& top() {
        if (!top_) top_ = book_top(book_);
        return *top_;
    }

  private:
    const OrderBook& book_;
    uint64_t revision_;
    size_t bids_from_;
    size_t asks_from_;
    std::optional<BookTop> top_;
};

}  // namespace zelk
