/*
 * Builds the symbol-to-position table behind OrderBookStorage's lookups and makes the error values
 * that its inline lookup and update paths return.
 */
#include "zelk/order_book/order_book_storage.hpp"

#include <algorithm>

namespace zelk {

Result<OrderBookStorage> OrderBookStorage::create(std::vector<std::pair<Symbol, OrderBook>> books) {
    if (books.size() > MAX_BOOKS) {
        return std::unexpected(ZelkError{arg::LimitExceeded{LimitTarget::OrderBooks,
                                                            books.size(), MAX_BOOKS - 1}});
    }
    // The table covers handles 0 up to the largest configured id; with ids 3 and 7 it has 8 slots,
    // six of which stay NO_BOOK.
    size_t table_size = 0;
    for (const auto& [symbol, book] : books) {
        table_size = std::max(table_size, static_cast<size_t>(symbol.id) + 1);
    }
    std::vector<uint32_t> positions(table_size, NO_BOOK);
    for (size_t i = 0; i < books.size(); ++i) {
        uint32_t& slot = positions[books[i].first.id];
        // A filled slot means an earlier entry had this symbol, so the later occurrence is
        // reported and no storage is built.
        if (slot != NO_BOOK) {
            return std::unexpected(ZelkError{err::DuplicateOrderBook{books[i].first}});
        }
        slot = static_cast<uint32_t>(i);
    }
    OrderBookStorage storage;
    storage.books_.reserve(books.size());
    for (auto& entry : books) storage.books_.push_back(std::move(entry.second));
    storage.positions_ = std::move(positions);
    return storage;
}

std::unexpected<ZelkError> OrderBookStorage::not_configured(Symbol symbol) {
    return std::unexpected(ZelkError{err::OrderBookNotConfigured{symbol}});
}

std::unexpected<ZelkError> OrderBookStorage::book_error(OrderBookUpdateError error) {
    return std::unexpected(ZelkError{std::move(error)});
}

}  // namespace zelk
