// Docstrings of OrderBookEvent (numpydoc), kept apart from its binding.
#pragma once

namespace zelk::python::doc::order_book_event {

// The "OrderBookEvent()\n--\n\n" prefix is CPython's internal signature
// form: it becomes __text_signature__ and is stripped from __doc__.
inline constexpr const char* CLASS =
    "OrderBookEvent()\n--\n\n"
    "Immutable, validated snapshot or delta with exact decimal price/size values.\n"
    "Construction owns payload allocation; both Python runtimes reuse core dispatch.";

// The Raises section documents this validation order. The symbol is interned first, so the
// symbol-limit error comes before any level check. Then each pair's price is checked before its
// size, bids before asks, and only the first bad value is reported. DELTA places the symbol-limit
// check after the changes instead. Empty bids and asks are allowed. In the examples, the repr
// counts levels (one bid, one ask), and a size of "-2" fails the nonnegative check. A negative
// update ID is listed under TypeError, not ValueError.
inline constexpr const char* SNAPSHOT =
    R"doc(Builds a snapshot from (price, size) pairs of exact decimal strings.

A snapshot replaces the whole book of its symbol: both sides are set to
the given levels. Deltas the book kept that are newer than the snapshot
are replayed on top of it. The event is checked here, once, and can then
be fed to any number of extractors and pipelines.

Parameters
----------
symbol : str
    The book's symbol.
timestamp : int
    Milliseconds since the Unix epoch (UTC).
update_id : int
    The exchange's update ID of the book as of this snapshot, from 0 to
    2**63 - 1.
bids, asks : sequence of (str, str)
    The levels as (price, size) pairs of exact decimal strings, such as
    ("100.25", "1.5"); they may be empty.

Returns
-------
OrderBookEvent
    The validated event.

Raises
------
ValueError
    The symbol-limit message (the symbol is interned first); then, for the
    first bad price or size (each pair's price before its size, bids before
    asks), "invalid exact decimal: {error}" or "book prices and sizes must
    be nonnegative".
TypeError
    For a pair that is not two strings, or an update ID that is negative.

Examples
--------
>>> zelk.OrderBookEvent.snapshot("btc", 1_000, 7, bids=[("100.5", "2")], asks=[("101", "1.5")])
<OrderBookEvent snapshot symbol='btc' timestamp=1000 update_id=7 bids=1 asks=1>
>>> zelk.OrderBookEvent.snapshot("btc", 1_000, 7, bids=[("100.5", "-2")], asks=[])
Traceback (most recent call last):
    ...
ValueError: book prices and sizes must be nonnegative)doc";

// Each change is checked side, then price, then size. The side must be exactly the lowercase "bid"
// or "ask", so "BID" in the second example is refused. A size of "0" deletes the level rather than
// storing zero, so the first change removes bid 100.5. Changes apply in the given order, so a
// later change at the same price replaces an earlier one. The repr counts changes, here 2. Whether
// the delta applies is decided only when a runtime receives it.
inline constexpr const char* DELTA =
    R"doc(Builds a delta from (side, price, size) triples; zero sizes delete levels.

Each change sets the size at a price (replacing what was there) or, with a
size of zero, deletes that level. Whether the delta applies, waits for a
snapshot or is refused depends on the book's state and update policy when
it is fed to a runtime.

Parameters
----------
symbol : str
    The book's symbol.
timestamp : int
    Milliseconds since the Unix epoch (UTC).
update_id : int
    The exchange's update ID of this delta, from 0 to 2**63 - 1.
changes : sequence of (str, str, str)
    The changes as ("bid" or "ask", price, size), prices and sizes exact
    decimal strings, applied in order.

Returns
-------
OrderBookEvent
    The validated event.

Raises
------
ValueError
    For the first bad change (side, then price, then size): "book side must
    be bid or ask", "invalid exact decimal: {error}" or "book prices and
    sizes must be nonnegative"; then the symbol-limit message.
TypeError
    For a change that is not three strings, or an update ID that is
    negative.

Examples
--------
>>> zelk.OrderBookEvent.delta("btc", 1_001, 8, [("bid", "100.5", "0"), ("ask", "101.5", "3")])
<OrderBookEvent delta symbol='btc' timestamp=1001 update_id=8 changes=2>
>>> zelk.OrderBookEvent.delta("btc", 1_001, 8, [("BID", "100.5", "0")])
Traceback (most recent call last):
    ...
ValueError: book side must be bid or ask)doc";

}  // namespace zelk::python::doc::order_book_event
