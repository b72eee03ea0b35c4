// Docstrings of FeatureExtractorSpec (numpydoc), kept apart
// from the binding so that it reads as a table of the API. Each text follows
// the signature line nanobind puts first. Templates with {placeholders} are
// formatted once, when the class is registered.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zelk::python::doc::feature_extractor_spec {

// The example counts four outputs: one field, two log-return lags (1 and 10) and one volatility
// window (20). The extractor built from that spec reports the same four columns, which is the
// parity the summary promises.
inline constexpr const char* CLASS =
    R"doc(Declarative feature-vector spec: the ordered list of features an extractor produces,
and the parity contract between Python batch replay and live stepping.

Author it with the fluent builder methods, then pass it to FeatureExtractor.

Every builder method validates its arguments, adds one or more feature
definitions and returns the same spec, so calls chain. A refused call raises
and leaves the spec unchanged. Definitions are kept in a canonical order
(``feature_ids()``), which is the column order of every extractor built from
the spec. Checks that need the whole spec (window multiples, duplicate
features) run when a ``FeatureExtractor`` is built or the spec is saved.

Symbols are case-insensitive names (stored lower-cased) shared by the whole
process, at most 512 of them including the global symbol ``"__global__"``.

Examples
--------
>>> spec = (zelk.FeatureExtractorSpec()
...         .field("btc", id="btc_price")
...         .log_returns("btc", [1, 10])
...         .volatility("btc", [20]))
>>> spec.output_count()
4
>>> zelk.FeatureExtractor(spec).n_features()
4)doc";

// Constructor docstring. In the example, capacity=4 fixes the width at four cells while
// active_feature_count stays 0, because no definition has been added yet. A capacity of -1 shows
// the documented refusal, whose message quotes the given value.
inline constexpr const char* INIT = R"doc(Create an empty spec.

Parameters
----------
capacity : int, optional
    Keyword-only. The complete width of the feature vector, reserved
    trailing cells included. Once given, the width stays fixed and every
    later definition must fit in it; without it, the width follows the
    number of definitions.
checksum : str, optional
    Keyword-only. An opaque text stored in the artifact (a model version,
    say); zelk never interprets it.

Raises
------
ValueError
    "capacity must be an integer from 0 to 65535, got {capacity}" for a
    negative or oversized capacity.

Examples
--------
>>> spec = zelk.FeatureExtractorSpec(capacity=4, checksum="v1")
>>> spec.capacity, spec.active_feature_count, spec.checksum
(4, 0, 'v1')
>>> zelk.FeatureExtractorSpec(capacity=-1)
Traceback (most recent call last):
    ...
ValueError: capacity must be an integer from 0 to 65535, got -1)doc";

// Docstring of the static JSON loader. The loaded capacity counts as explicit, so a spec read back
// keeps a fixed width even if the saved spec's width followed its definitions. The example checks
// a round trip through to_json by comparing feature_ids. It also shows "{}" being refused, since
// every member is missing.
inline constexpr const char* FROM_JSON = R"doc(Loads the strict versioned JSON parity artifact.

Reads the "2.0" artifact that ``to_json`` writes. Reading is strict: unknown,
missing and duplicate members are refused, with their line and column, and
the features are checked as the builder methods check them. The capacity of
the result counts as given explicitly.

Parameters
----------
json : str
    The artifact text.

Returns
-------
FeatureExtractorSpec
    A new spec.

Raises
------
ValueError
    With the reader's message: malformed JSON, a wrong version, an unknown,
    missing or duplicate member, or a definition the builder would refuse.

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().volatility("btc", [20])
>>> zelk.FeatureExtractorSpec.from_json(spec.to_json()).feature_ids() == spec.feature_ids()
True
>>> zelk.FeatureExtractorSpec.from_json("{}")
Traceback (most recent call last):
    ...
ValueError: ...)doc";

// Docstring of to_json. Writing can fail with the compiler's messages, so the whole-spec checks
// that the class docstring defers to build time also run when saving. A spec that cannot compile
// therefore cannot be saved either.
inline constexpr const char* TO_JSON = R"doc(Serialises the spec with the canonical JSON writer.

The artifact ("version": "2.0") holds the definitions in canonical order,
the order books, the capacity and the checksum, pretty-printed with two
spaces; floats read back unchanged. ``FeatureExtractorSpec.from_json`` and
``FeatureExtractor.from_json`` read it.

Returns
-------
str
    The artifact text.

Raises
------
ValueError
    When the spec cannot be written: a definition that only the compiler
    refuses (a window that is not a multiple of its aggregation, a
    duplicate feature), with the compiler's message.

Examples
--------
>>> text = zelk.FeatureExtractorSpec().field("btc", id="btc").to_json()
>>> import json
>>> json.loads(text)["version"]
'2.0')doc";

// In the example, two volatility calls on the same symbol fall into one indicator group with three
// outputs (windows 5, 20 and 60). That is why indicator_count reads 1 while output_count reads 3.
inline constexpr const char* INDICATOR_COUNT =
    R"doc(Number of grouped builder calls; compatible calls may share one runtime derivation after compilation.

Returns
-------
int
    The number of indicator groups.

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().volatility("btc", [5, 20]).volatility("btc", [60])
>>> spec.indicator_count(), spec.output_count()
(1, 3))doc";

// The example's capacity of 8 does not enter the count. Only the two lags, 1 and 5, are outputs;
// the remaining six cells are reserved.
inline constexpr const char* OUTPUT_COUNT = R"doc(Number of output cells produced after compilation.

Returns
-------
int
    The number of definitions, without reserved cells.

Examples
--------
>>> zelk.FeatureExtractorSpec(capacity=8).log_returns("btc", [1, 5]).output_count()
2)doc";

// The sample IDs show the default form built when no id is given: the feature kind, the symbol
// part and the source, with the lag appended for a return. The example only holds while this text
// matches exactly what the builder produces.
inline constexpr const char* FEATURE_IDS =
    R"doc(Active stable feature IDs in canonical raw-vector order.

Returns
-------
list of str
    One ID per output cell, reserved cells excluded: the column names of an
    extractor built from this spec.

Examples
--------
>>> zelk.FeatureExtractorSpec().field("btc").simple_returns("btc", [1]).feature_ids()
['field:symbol=3:btc:source=field.price', 'simple_return:symbol=3:btc:source=field.price:lag=1'])doc";

// Property docstrings for the two width counters. capacity includes reserved cells and
// active_feature_count does not, so FeatureExtractorSpec(capacity=8) with two lags reads 8 and 2.
inline constexpr const char* CAPACITY =
    "Complete configured width, including trailing reserved cells.";
// Worded like the extractor's active_feature_count text in feature_extractor.hpp, so the two
// classes describe the same count the same way.
inline constexpr const char* ACTIVE_FEATURE_COUNT =
    "Number of configured outputs, excluding reserved cells.";
// The property reads None when the constructor was given no checksum.
inline constexpr const char* CHECKSUM = "Opaque checksum carried by the artifact, or None.";

// The example registers a global value under the explicit id "funding" and sets it through that
// key, so the single cell reads 0.0001. Before that update the cell would read NaN.
inline constexpr const char* CONTEXT =
    R"doc(Register a named, precomputed value. Use "__global__" for shared context.

A context cell holds a value computed outside zelk (a model score, a
funding rate) and set with ``update_context`` or the ``context_updates`` of a
batch. It is NaN until first set and keeps its value until replaced.

Parameters
----------
symbol : str
    The symbol the value belongs to, or ``"__global__"`` for a value shared
    by all symbols.
name : str
    The value's name, unique per symbol.
id : str, optional
    Keyword-only. The feature ID (the key of ``update_context``); by default
    one derived from the symbol and the name.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    "symbol must not be empty"; the symbol-limit message; or the core's
    message for an ID in the reserved ``"__reserved_"`` namespace or a full
    vector.

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().context("__global__", "funding", id="funding")
>>> ext = zelk.FeatureExtractor(spec)
>>> ext.update_context({"funding": 0.0001})
>>> ext.values()
array([0.0001]))doc";

// The second example is refused because source names are matched exactly. "Price" is not "price",
// even though symbols themselves are stored lower-cased. This template is never passed to fmt, so
// its braces and quotes are printed as written.
inline constexpr const char* FIELD = R"doc(Copy the latest matching scalar event field.

Parameters
----------
symbol : str
    The symbol whose events are read.
source : {"price", "volume", "trade_price", "trade_volume"}, default "price"
    Keyword-only. The field: the price of price events, the volume of
    volume events, or the price or volume of trades.
id : str, optional
    Keyword-only. The feature ID; by default one derived from the symbol
    and the source.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    "symbol must not be empty"; "invalid `source` {source}; expected
    "price", "volume", "trade_price", or "trade_volume""; the symbol-limit
    message; or the core's message for a reserved ID or a full vector.

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().field("btc", source="trade_volume", id="qty")
>>> spec.feature_ids()
['qty']
>>> spec.field("btc", source="Price")
Traceback (most recent call last):
    ...
ValueError: invalid `source` "Price"; expected "price", "volume", "trade_price", or "trade_volume")doc";

// In the example the window holds two classified trades, and FIRST_VALUE lets the cell report at
// once. Buy volume 2.0 minus sell volume 0.5 gives 1.5.
inline constexpr const char* CVD =
    R"doc(Grouped cumulative-volume-delta windows over classified trades.

For each window, the sum of buy volume minus sell volume over the symbol's
last ``window`` trades that carry an aggressor side; trades without a side
are ignored.

Parameters
----------
symbol : str
    The symbol whose trades are read.
windows : sequence of int
    Window lengths in trades; one output per window, in the given order.
warmup : WarmupPolicy, default WarmupPolicy.FULL_WINDOW
    Keyword-only. Whether a cell reports before its window is full.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    "windows must not be empty" (checked first); "symbol must not be
    empty"; the symbol-limit message; the core's message for a full vector.
    A window the indicator cannot hold (zero, say) is refused when an
    extractor is built.

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().cvd("btc", [2], warmup=zelk.WarmupPolicy.FIRST_VALUE)
>>> ext = zelk.FeatureExtractor(spec)
>>> btc = ext.symbol("btc")
>>> ext.update(zelk.KIND_TRADE, btc, 1, price=100.0, volume=2.0, side=zelk.SIDE_AGGRESSOR_BUY)
>>> ext.update(zelk.KIND_TRADE, btc, 2, price=100.0, volume=0.5, side=zelk.SIDE_AGGRESSOR_SELL)
>>> ext.values()
array([1.5]))doc";

// simple_returns and log_returns: {summary}, {method}, {formula}.
inline constexpr const char* RETURNS = R"doc({summary}

For each lag k, {formula} between the symbol's latest value of the source
and the value k observations earlier; NaN until k + 1 values were seen.

Parameters
----------
symbol : str
    The symbol whose events are read.
lags : sequence of int
    Lags in observations of the source; one output per lag, in the given
    order.
source : {{"price", "volume", "trade_price", "trade_volume"}}, default "price"
    Keyword-only. The scalar field the returns are taken of.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    In this order: "lags must not be empty"; "lags must be positive";
    "lags are too large"; "symbol must not be empty"; the symbol-limit
    message; the invalid-source message; the core's message for a full
    vector.

Examples
--------
>>> ext = zelk.FeatureExtractor(zelk.FeatureExtractorSpec().{method}("btc", [1]))
>>> btc = ext.symbol("btc")
>>> ext.update(zelk.KIND_PRICE, btc, 1, price=100.0)
>>> ext.update(zelk.KIND_PRICE, btc, 2, price=110.0)
>>> ext.values().round(6)
array([{value}])
>>> zelk.FeatureExtractorSpec().{method}("btc", [])
Traceback (most recent call last):
    ...
ValueError: lags must not be empty)doc";

// This text is used unformatted, so its braces stay single. The example passes windows out of
// order, [20, 5, 10], and they still form one indicator with three outputs.
inline constexpr const char* VOLATILITY =
    R"doc(Grouped population volatility of simple returns over sample windows.

For each window w, the population standard deviation of the last w simple
returns of the source.

Parameters
----------
symbol : str
    The symbol whose events are read.
windows : sequence of int
    Window lengths in returns; one output per window, in the given order.
source : {"price", "volume", "trade_price", "trade_volume"}, default "price"
    Keyword-only. The scalar field the returns are taken of.
warmup : WarmupPolicy, default WarmupPolicy.FULL_WINDOW
    Keyword-only. Whether a cell reports before its window is full.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    "windows must not be empty" (checked first); "symbol must not be
    empty"; the symbol-limit message; the invalid-source message; the
    core's message for a full vector.

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().volatility("btc", [20, 5, 10])
>>> spec.output_count(), spec.indicator_count()
(3, 1))doc";

// The timed methods over a scalar field (sma_timed, volatility_timed):
// {summary}, {method}, {what}.
inline constexpr const char* TIMED_FIELD = R"doc({summary}

Values are collected in buckets of ``aggregation``; each window covers the
buckets of its last ``window`` of time and reports {what}.

Parameters
----------
symbol : str
    The symbol whose events are read.
aggregation : str
    The bucket length: an integer with a unit, "500ms", "1s", "5m" or "1h".
windows : sequence of str
    Window lengths, each a multiple of ``aggregation``; one output per
    window, in the given order.
source : {{"price", "volume", "trade_price", "trade_volume"}}, default "price"
    Keyword-only. The scalar field read.
warmup : WarmupPolicy, default WarmupPolicy.FULL_WINDOW
    Keyword-only. Whether a cell reports before its window has covered its
    whole length.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    In this order: "windows must not be empty"; "symbol must not be
    empty"; the symbol-limit message; the invalid-source message; "invalid
    `aggregation` duration {{text}}; use an integer with a unit: "500ms",
    "1s", "5m", "1h"" and the same for `windows`. A window that is not a
    multiple of the aggregation is refused when an extractor is built.

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().{method}("btc", "1s", ["10s", "1m"])
>>> spec.output_count()
2
>>> zelk.FeatureExtractorSpec().{method}("btc", "1 s", ["10s"])
Traceback (most recent call last):
    ...
ValueError: invalid `aggregation` duration "1 s"; use an integer with a unit: "500ms", "1s", "5m", "1h")doc";

// The timed methods over classified trades (obv_timed, trade_volume_timed,
// vwap_timed): {summary}, {method}, {what}.
inline constexpr const char* TIMED_TRADE = R"doc({summary}

Trades are collected in buckets of ``aggregation``; each window covers the
buckets of its last ``window`` of time and reports {what}.

Parameters
----------
symbol : str
    The symbol whose trades are read.
aggregation : str
    The bucket length: an integer with a unit, "500ms", "1s", "5m" or "1h".
windows : sequence of str
    Window lengths, each a multiple of ``aggregation``; one output per
    window, in the given order.
warmup : WarmupPolicy, default WarmupPolicy.FULL_WINDOW
    Keyword-only. Whether a cell reports before its window has covered its
    whole length.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    In this order: "windows must not be empty"; "symbol must not be
    empty"; the symbol-limit message; "invalid `aggregation` duration
    {{text}}; use an integer with a unit: "500ms", "1s", "5m", "1h"" and the
    same for `windows`. A window that is not a multiple of the aggregation
    is refused when an extractor is built.

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().{method}("btc", "1s", ["5s"], warmup=zelk.WarmupPolicy.FIRST_VALUE)
>>> ext = zelk.FeatureExtractor(spec)
>>> btc = ext.symbol("btc")
>>> ext.update(zelk.KIND_TRADE, btc, 1_000, price=100.0, volume=1.0, side=zelk.SIDE_AGGRESSOR_BUY)
>>> ext.update(zelk.KIND_TRADE, btc, 2_000, price=102.0, volume=3.0, side=zelk.SIDE_AGGRESSOR_SELL)
>>> ext.values()
array([{value}]))doc";

// In the example the first trade has no earlier price and adds nothing. The second adds 2 × (110 −
// 100) / 100 = 0.2.
inline constexpr const char* VPT = R"doc(Cumulative volume-price trend over trades for one symbol.

From the second trade on, each trade adds its volume times its relative
price change since the previous trade.

Parameters
----------
symbol : str
    The symbol whose trades are read.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    "symbol must not be empty"; the symbol-limit message; the core's
    message for a full vector.

Examples
--------
>>> ext = zelk.FeatureExtractor(zelk.FeatureExtractorSpec().vpt("btc"))
>>> btc = ext.symbol("btc")
>>> ext.update(zelk.KIND_TRADE, btc, 1, price=100.0, volume=1.0)
>>> ext.update(zelk.KIND_TRADE, btc, 2, price=110.0, volume=2.0)
>>> ext.values().round(6)
array([0.2]))doc";

// Never formatted, so {text} in the Raises section is printed literally; keep it single-braced.
// The example's three trades, at 1.0 s, 1.5 s and 4.0 s, all fall inside one 10 s window. With
// FIRST_VALUE the cell already reads 3.
inline constexpr const char* TRADE_COUNT_TIMED =
    R"doc(Rolling count of `symbol` trades over a `window`, bucketed by
`aggregation` (duration strings).

Parameters
----------
symbol : str
    The symbol whose trades are counted.
aggregation : str
    The bucket length: an integer with a unit, "500ms", "1s", "5m" or "1h".
window : str
    The window length, a multiple of ``aggregation``.
warmup : WarmupPolicy, default WarmupPolicy.FULL_WINDOW
    Keyword-only. Whether the cell reports before the window has covered
    its whole length.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    In this order: "symbol must not be empty"; the symbol-limit message;
    "invalid `aggregation` duration {text}; use an integer with a unit:
    "500ms", "1s", "5m", "1h""; the same for `window`.

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().trade_count_timed(
...     "btc", "1s", "10s", warmup=zelk.WarmupPolicy.FIRST_VALUE)
>>> ext = zelk.FeatureExtractor(spec)
>>> btc = ext.symbol("btc")
>>> for t in (1_000, 1_500, 4_000):
...     ext.update(zelk.KIND_TRADE, btc, t, price=100.0, volume=1.0)
>>> ext.values()
array([3.]))doc";

// The example's timestamp 0 ms falls on a Thursday, which is 4 in the 0 = Sunday numbering. It is
// fed as a KIND_TIME row with symbol handle 0, and no price event is needed, since the feature
// belongs to the global symbol.
inline constexpr const char* DAY_OF_WEEK =
    R"doc(Day-of-week clock feature (`0 = Sunday ..= 6 = Saturday`). Refreshes
at or beyond the maximum accepted timestamp, retaining its value on older rows.

The day is that of the event's UTC timestamp. The feature belongs to the
global symbol: every event (and every ``KIND_TIME`` row) refreshes it.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    The core's message for a full vector.

Examples
--------
>>> ext = zelk.FeatureExtractor(zelk.FeatureExtractorSpec().day_of_week())
>>> ext.update(zelk.KIND_TIME, 0, 0)  # 1970-01-01 was a Thursday
>>> ext.values()
array([4.]))doc";

// With tz "UTC+1", 3,600,000 ms is 01:00 UTC, or 02:00 local, and is the first event of that local
// day, so it reads 0. The event at 3,660,000 ms is 60,000 ms later, which is the value shown.
inline constexpr const char* TIME_SINCE_FIRST_EVENT_OF_DAY =
    R"doc(Milliseconds since the first observed event after a local day boundary.

The first event of each local day (in the fixed offset ``tz``) reads 0;
later events of that day read the milliseconds since it. Like
``day_of_week``, it belongs to the global symbol.

Parameters
----------
tz : str, default "UTC"
    "UTC", or a fixed offset: "UTC+3", "+3", "-05:30" (at most 14 hours).
    Named time zones are not supported.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    "invalid `tz` {tz}; use "UTC" or a fixed offset like "UTC+3" or
    "-05:30" (named zones are not supported: the core has no timezone
    database)"; the core's message for a full vector.

Examples
--------
>>> ext = zelk.FeatureExtractor(zelk.FeatureExtractorSpec().time_since_first_event_of_day("UTC+1"))
>>> for t in (3_600_000, 3_660_000):  # 02:00 and 02:01 local time on day one
...     ext.update(zelk.KIND_TIME, 0, t)
>>> ext.values()
array([60000.])
>>> zelk.FeatureExtractorSpec().time_since_first_event_of_day("Europe/Paris")
Traceback (most recent call last):
    ...
ValueError: invalid `tz` "Europe/Paris"; use "UTC" or a fixed offset like "UTC+3" or "-05:30" (named zones are not supported: the core has no timezone database))doc";

// The example's second call is refused even though its buffer_size differs. A duplicate book is
// recognised by its symbol alone, and the spec keeps the first configuration.
inline constexpr const char* CONFIGURE_ORDER_BOOK =
    R"doc(Configures a fresh book; parameters are preserved in the saved artifact.

A book is needed for every symbol whose order-book features are requested
and whose ``OrderBookEvent`` objects are fed to an extractor. It starts
empty and waiting for a snapshot; deltas that arrive before it are kept and
replayed on top of it.

Parameters
----------
symbol : str
    The book's symbol (not ``"__global__"``).
update_policy : {"monotonic", "contiguous"}
    Keyword-only. "monotonic": each delta must carry a larger update ID than
    the last one, gaps allowed. "contiguous": each delta must carry exactly
    the previous ID + 1; a gap stops the book until the next snapshot.
buffer_size : int
    Keyword-only. How many deltas the book keeps since its last snapshot
    (to replay them on a later, older snapshot). A feed must send a
    snapshot at least every ``buffer_size`` deltas.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    "update_policy must be monotonic or contiguous"; "order-book symbol
    must not be empty"; the symbol-limit message; "more than one order book
    is configured for symbol {symbol}"; "invalid argument: order books
    require a non-global symbol".

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().configure_order_book(
...     "btc", update_policy="monotonic", buffer_size=1024)
>>> spec.configure_order_book("btc", update_policy="monotonic", buffer_size=8)
Traceback (most recent call last):
    ...
ValueError: more than one order book is configured for symbol btc)doc";

// The nine scalar book features: {method}, {what}, {value}.
inline constexpr const char* SCALAR_BOOK =
    R"doc(Adds the {method} scalar output for a configured book.

The cell holds {what}, recomputed after every applied book update; NaN
while the book cannot answer (an empty side, say).

Parameters
----------
symbol : str
    The book's symbol; ``configure_order_book`` must configure it before an
    extractor is built.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    "symbol must not be empty"; the symbol-limit message; the core's
    message for a full vector.

Examples
--------
>>> spec = (zelk.FeatureExtractorSpec()
...         .configure_order_book("btc", update_policy="monotonic", buffer_size=64)
...         .{method}("btc"))
>>> ext = zelk.FeatureExtractor(spec)
>>> ext.update_order_book(zelk.OrderBookEvent.snapshot(
...     "btc", 1, 1, bids=[("100", "3")], asks=[("101", "1")]))
>>> ext.values()
array([{value}]))doc";

// With the example snapshot, depth 1 gives (3 − 1) / (3 + 1) = 0.5. Depth 2 sums two levels per
// side and gives (3 + 1 − (1 + 3)) / 8 = 0, which prints as "0. ".
inline constexpr const char* IMBALANCE = R"doc(Adds grouped imbalance depths in the supplied order.

For each depth n, (bid size - ask size) / (bid size + ask size) over the best
n levels of each side.

Parameters
----------
symbol : str
    The book's symbol.
n_levels : sequence of int
    One to sixteen positive depths; one output per depth, in the given
    order.

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    "imbalance requires one to sixteen positive depths" (checked first);
    "symbol must not be empty"; the symbol-limit message.

Examples
--------
>>> spec = (zelk.FeatureExtractorSpec()
...         .configure_order_book("btc", update_policy="monotonic", buffer_size=64)
...         .order_book_imbalance("btc", [1, 2]))
>>> ext = zelk.FeatureExtractor(spec)
>>> ext.update_order_book(zelk.OrderBookEvent.snapshot(
...     "btc", 1, 1, bids=[("100", "3"), ("99", "1")], asks=[("101", "1"), ("102", "3")]))
>>> ext.values()
array([0.5, 0. ]))doc";

// The eight book queries: {method}, {what}, {parameters}, {checks},
// {arguments}, {value}.
inline constexpr const char* QUERY =
    R"doc(Adds an exact book query; side is bid or ask and prices/sizes are strings.

The cell holds {what}. Prices and sizes are exact decimals, compared
exactly; the cell is NaN when the book cannot answer.

Parameters
----------
symbol : str
    The book's symbol.
side : {{"bid", "ask"}}
    The side queried.
{parameters}

Returns
-------
FeatureExtractorSpec
    This spec.

Raises
------
ValueError
    In this order: {checks}; "symbol must not be empty"; the symbol-limit
    message; "book side must be bid or ask".

Examples
--------
>>> spec = (zelk.FeatureExtractorSpec()
...         .configure_order_book("btc", update_policy="monotonic", buffer_size=64)
...         .{method}("btc", {arguments}))
>>> ext = zelk.FeatureExtractor(spec)
>>> ext.update_order_book(zelk.OrderBookEvent.snapshot(
...     "btc", 1, 1, bids=[("100", "3"), ("99.5", "2"), ("99", "4")], asks=[("101", "1")]))
>>> ext.values()
array([{value}]))doc";

// Fragment inserted at {parameters}. Its second line is indented by four spaces, so it reads as
// the parameter's description in the numpydoc layout.
inline constexpr const char* PRICE_PARAMETER = R"doc(price : str
    An exact decimal price, such as "99.5".)doc";
// Fragment inserted at {checks}. Text passed in as an argument value is not parsed as a pattern,
// so the "{error}" inside is printed literally, with single braces.
inline constexpr const char* PRICE_CHECKS =
    R"doc("invalid exact decimal: {error}" and "book prices and sizes must be
    nonnegative" for the price)doc";
// Parameter fragment for the nth_price and nth_size queries.
inline constexpr const char* N_LEVELS_PARAMETER = R"doc(n_levels : int
    The level, counted from the best (1).)doc";
// The only extra check for an n-th level query; it is placed before the symbol checks in the
// documented order.
inline constexpr const char* N_LEVELS_CHECKS = R"doc("n_levels must be positive")doc";
// Parameter fragment for the three depth_until_size queries, which share the same size argument.
inline constexpr const char* SIZE_PARAMETER = R"doc(size : str
    The exact decimal size to accumulate from the best level.)doc";
// Checks fragment for the size queries. Parsing and sign errors come first, then the stricter
// check that the size is above zero.
inline constexpr const char* SIZE_CHECKS =
    R"doc("invalid exact decimal: {error}" and "book prices and sizes must be
    nonnegative" for the size; "target size must be positive")doc";
// Parameter fragment for volume_between_prices; the two names share one numpydoc entry.
inline constexpr const char* RANGE_PARAMETERS = R"doc(from_price, to_price : str
    The exact decimal price range, ``from_price`` < ``to_price``.)doc";
// Checks fragment for the range query. Each price is parsed and sign-checked on its own before the
// two are compared.
inline constexpr const char* RANGE_CHECKS =
    R"doc("invalid exact decimal: {error}" and "book prices and sizes must be
    nonnegative" for each price; "from_price must be less than to_price")doc";

// The docstrings formatted from the templates above, one per method, kept for
// the life of the module (nanobind keeps the pointers).
struct FormattedDocs {
    // Members are set in formatted_docs with designated initializers, which must follow this
    // declaration order. A new member has to be added at the matching position in both places.
    std::string simple_returns, log_returns, sma_timed, volatility_timed, obv_timed,
        trade_volume_timed, vwap_timed;
    // Nine entries, in the order formatted_docs builds them: mid, spread, spread bps, weighted
    // mid, microprice, best bid price, best bid size, best ask price and best ask size. Any index
    // into this array relies on that order, and the bound 9 must match the count of initializers.
    std::string scalar_book[9];
    // The eight query docstrings. The three depth_until_size ones differ only in what the cell
    // holds and in its example value.
    std::string level_size, nth_price, nth_size, depth_until_price, depth_until_size_price_from,
        depth_until_size_price_to, depth_until_size_total_size, volume_between_prices;
};

// Fills RETURNS for one of the two return kinds. {value} is the rounded result of the shared 100 →
// 110 example.
inline std::string returns_doc(std::string_view summary, std::string_view method,
                               std::string_view formula, std::string_view value) {
    // fmt::runtime makes the pattern checked when the call runs rather than at compile time. A
    // malformed placeholder therefore throws fmt::format_error on the first call to
    // formatted_docs.
    return fmt::format(fmt::runtime(RETURNS), fmt::arg("summary", summary),
                       fmt::arg("method", method), fmt::arg("formula", formula),
                       fmt::arg("value", value));
}

// Takes the pattern as an argument because it serves both TIMED_FIELD and TIMED_TRADE. value
// defaults to empty for the TIMED_FIELD callers, whose template has no {value}.
inline std::string timed_doc(const char* pattern, std::string_view summary, std::string_view method,
                             std::string_view what, std::string_view value = "") {
    // fmt ignores named arguments that the pattern never uses. Passing "value" to TIMED_FIELD is
    // therefore harmless, and one call shape serves both templates.
    return fmt::format(fmt::runtime(pattern), fmt::arg("summary", summary),
                       fmt::arg("method", method), fmt::arg("what", what),
                       fmt::arg("value", value));
}

// Fills SCALAR_BOOK; what is pasted into the "The cell holds" sentence and value into the sample
// array.
inline std::string scalar_book_doc(std::string_view method, std::string_view what,
                                   std::string_view value) {
    // Checked at run time like the other formatters; a stray single brace in what or value is
    // inserted as plain text, not parsed.
    return fmt::format(fmt::runtime(SCALAR_BOOK), fmt::arg("method", method),
                       fmt::arg("what", what), fmt::arg("value", value));
}

// Fills QUERY. parameters and checks take the *_PARAMETER(S) and *_CHECKS fragments, and arguments
// is the literal argument text of the example call after the symbol.
inline std::string query_doc(std::string_view method, std::string_view what,
                             std::string_view parameters, std::string_view checks,
                             std::string_view arguments, std::string_view value) {
    // All six placeholders of QUERY are supplied. If a placeholder in the template has no matching
    // argument, fmt throws instead of leaving it empty.
    return fmt::format(fmt::runtime(QUERY), fmt::arg("method", method), fmt::arg("what", what),
                       fmt::arg("parameters", parameters), fmt::arg("checks", checks),
                       fmt::arg("arguments", arguments), fmt::arg("value", value));
}

// Formats every templated docstring once and returns them by reference, so the binding's pointers
// into these strings stay valid for the rest of the program.
inline const FormattedDocs& formatted_docs() {
    // A function-local static is built on the first call only, and C++ makes that first
    // initialization thread-safe. If a format call throws, the object stays unbuilt and the next
    // call tries again. Worked values for the 100 × 3 / 101 × 1 snapshot: spread bps is 1 / 100.5
    // × 10000 ≈ 99.50248756, weighted mid is (300 + 101) / 4 = 100.25, and microprice is (100 +
    // 303) / 4 = 100.75.
    static const FormattedDocs docs{
        .simple_returns =
            returns_doc("Simple percentage returns over ordered sample lags.", "simple_returns",
                        "the simple return x_t / x_(t-k) - 1", "0.1"),
        .log_returns = returns_doc("Logarithmic returns over ordered sample lags.", "log_returns",
                                   "the log return ln(x_t / x_(t-k))", "0.09531"),
        .sma_timed = timed_doc(TIMED_FIELD,
                               "Grouped time-bucketed moving averages over ordered duration "
                               "windows.",
                               "sma_timed", "the average of its bucket means"),
        .volatility_timed = timed_doc(TIMED_FIELD,
                                      "Grouped population volatility of simple returns over timed "
                                      "windows.",
                                      "volatility_timed",
                                      "the population volatility of the simple returns between "
                                      "its buckets"),
        .obv_timed =
            timed_doc(TIMED_TRADE, "Grouped time-bucketed on-balance-volume windows.", "obv_timed",
                      "the on-balance volume: each trade's volume, added when its price "
                      "rose and subtracted when it fell",
                      "3."),
        .trade_volume_timed =
            timed_doc(TIMED_TRADE, "Grouped rolling trade-volume sums over timed windows.",
                      "trade_volume_timed", "the sum of the trade volumes", "4."),
        .vwap_timed = timed_doc(TIMED_TRADE,
                                "Grouped volume-weighted average trade prices over timed windows.",
                                "vwap_timed",
                                "the sum of price times volume divided by the sum of volume "
                                "(NaN without volume)",
                                "101.5"),
        .scalar_book =
            {
                scalar_book_doc("order_book_mid_price", "(best bid price + best ask price) / 2",
                                "100.5"),
                scalar_book_doc("order_book_spread", "best ask price - best bid price", "1."),
                scalar_book_doc("order_book_spread_bps",
                                "the spread in basis points of the mid price", "99.50248756"),
                scalar_book_doc("order_book_weighted_mid_price",
                                "each best price weighted by its own side's size: (bid price * "
                                "bid size + ask price * ask size) / (bid size + ask size)",
                                "100.25"),
                scalar_book_doc("order_book_microprice",
                                "each best price weighted by the opposite side's size: (bid "
                                "price * ask size + ask price * bid size) / (bid size + ask size)",
                                "100.75"),
                scalar_book_doc("order_book_best_bid_price", "the best (highest) bid price",
                                "100."),
                scalar_book_doc("order_book_best_bid_size", "the size at the best bid", "3."),
                scalar_book_doc("order_book_best_ask_price", "the best (lowest) ask price", "101."),
                scalar_book_doc("order_book_best_ask_size", "the size at the best ask", "1."),
            },
        .level_size = query_doc("order_book_level_size", "the size resting at exactly ``price``",
                                PRICE_PARAMETER, PRICE_CHECKS, "\"bid\", \"99.5\"", "2."),
        .nth_price = query_doc("order_book_nth_price", "the price of the n-th best level",
                               N_LEVELS_PARAMETER, N_LEVELS_CHECKS, "\"bid\", 2", "99.5"),
        .nth_size = query_doc("order_book_nth_size", "the size of the n-th best level",
                              N_LEVELS_PARAMETER, N_LEVELS_CHECKS, "\"bid\", 2", "2."),
        .depth_until_price = query_doc("order_book_depth_until_price",
                                       "the total size from the best level down to ``price`` "
                                       "(included)",
                                       PRICE_PARAMETER, PRICE_CHECKS, "\"bid\", \"99.5\"", "5."),
        .depth_until_size_price_from =
            query_doc("order_book_depth_until_size_price_from",
                      "the price of the best level, where accumulating ``size`` starts",
                      SIZE_PARAMETER, SIZE_CHECKS, "\"bid\", \"4\"", "100."),
        .depth_until_size_price_to =
            query_doc("order_book_depth_until_size_price_to",
                      "the price of the level at which the accumulated size reaches ``size``",
                      SIZE_PARAMETER, SIZE_CHECKS, "\"bid\", \"4\"", "99.5"),
        .depth_until_size_total_size =
            query_doc("order_book_depth_until_size_total_size",
                      "the accumulated size when it first reaches ``size``", SIZE_PARAMETER,
                      SIZE_CHECKS, "\"bid\", \"4\"", "5."),
        .volume_between_prices =
            query_doc("order_book_volume_between_prices",
                      "the total size of the levels priced from "
                      "``from_price`` (included) to ``to_price`` (excluded)",
                      RANGE_PARAMETERS, RANGE_CHECKS, "\"bid\", \"99\", \"99.5\"", "4."),
    };
    // Returns the same static object on every call, so repeated registration reuses one set of
    // strings and never re-formats them.
    return docs;
}

}  // namespace zelk::python::doc::feature_extractor_spec
