// OrderBookStorage: the books of one extractor, looked up by symbol.
//
// Books sit in one array in the order they were configured; a table indexed
// by symbol handle (0 up to the largest configured handle) maps each symbol
// to its book's position, so a lookup is one bounds check and one load. Owns
// its books; movable. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/order_book/book.hpp"
#include "zelk/types.hpp"

namespace zelk {

class OrderBookStorage {
public:
    // The most books one storage holds; positions must fit 16 bits.
    static constexpr size_t MAX_BOOKS = 65536;

    // No books.
    OrderBookStorage() = default;

    // Takes the books in list order. Fails with LimitExceeded (target
    // OrderBooks, limit 65535) for more than MAX_BOOKS books, and with
    // DuplicateOrderBook for the first symbol that already has a book.
    static Result<OrderBookStorage> create(std::vector<std::pair<Symbol, OrderBook>> books);

    // The book of `symbol`, owned by the storage; nullptr when none.
    const OrderBook* find(Symbol symbol) const {
        if (symbol.id >= positions_.size()) return nullptr;
        const uint32_t position = positions_[symbol.id];
        return position == NO_BOOK ? nullptr : &books_[position];
    }
    // Number of books.
    size_t size() const { return books_.size(); }

    // The book's decision on the update (see OrderBook::prepare_update), or
    // OrderBookNotConfigured when the symbol has no book.
    // Inline, so that the caller builds the decision in place.
    Result<PreparedUpdate> prepare_update(Symbol symbol, const OrderBookSnapshot& snapshot) const {
        const OrderBook* book = find(symbol);
        if (book == nullptr) [[unlikely]]
            return not_configured(symbol);
        return book->prepare_update(snapshot);
    }
    Result<PreparedUpdate> prepare_update(Symbol symbol, const OrderBookDelta& delta) const {
        const OrderBook* book = find(symbol);
        if (book == nullptr) [[unlikely]]
            return not_configured(symbol);
        return book->prepare_update(delta);
    }

    // Commits a prepared update to the symbol's book. A book error comes back
    // as the OrderBookUpdateFailed case; a symbol without a book fails with
    // OrderBookNotConfigured and the update is dropped.
    // REQUIRES: as OrderBook::commit_update.
    // The update may be an OrderBookUpdate, an OrderBookDelta or an
    // OrderBookSnapshot; it is only read.
    template <typename Update>
    Result<UpdateOutcome> commit_update(Symbol symbol, const PreparedUpdate& prepared,
                                        const Update& update) {
        OrderBook* book = find_mut(symbol);
        if (book == nullptr) [[unlikely]]
            return not_configured(symbol);
        auto outcome = book->commit_update(prepared, update);
        if (!outcome) [[unlikely]]
            return book_error(std::move(outcome.error()));
        return *outcome;
    }

private:
    static constexpr uint32_t NO_BOOK = UINT32_MAX;

    static std::unexpected<ZelkError> not_configured(Symbol symbol);
    static std::unexpected<ZelkError> book_error(OrderBookUpdateError error);

    OrderBook* find_mut(Symbol symbol) {
        return const_cast<OrderBook*>(std::as_const(*this).find(symbol));
    }

    std::vector<OrderBook> books_;
    std::vector<uint32_t> positions_;  // by symbol handle; NO_BOOK when empty
};

}  // namespace zelk
