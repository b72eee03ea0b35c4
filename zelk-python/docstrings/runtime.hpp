// Docstrings of the members FeatureExtractor and ModelInputPipeline share
// (numpydoc), as templates formatted once per class from its RuntimeText
// (feature_extractor.hpp, model_input_pipeline.hpp). Placeholders:
//   {cls}          the class name
//   {obj}          the name of the example object ("ext", "pipe")
//   {noun}         "extractor" or "pipeline"
//   {other}        the other runtime class, whose checkpoints this one refuses
//   {setup}        example lines building {obj} with one feature "btc", the
//                  latest price of symbol btc
//   {book_setup}   example lines building {obj} with the mid price of btc's book
//   {context_setup} example lines building {obj} with one context feature "score"
//   {summary}      the member's first line, which differs between the classes
// Literal braces are doubled.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zelk::python::doc::runtime {

// What differs between the two classes.
struct RuntimeText {
    // Substituted for {cls}. It appears in UPDATE's unknown-handle message and in the checkpoint
    // examples as zelk.{cls}.from_checkpoint. FROM_CHECKPOINT also uses it as the return type and
    // in its data description.
    const char* cls;
    // Substituted for {obj}, the receiver in every example line after the setup lines. It must
    // therefore name the variable that setup, book_setup and context_setup assign.
    const char* obj;
    // Substituted for {noun} in UPDATE_CONTEXT, TO_CHECKPOINT and FROM_CHECKPOINT.
    // format_runtime_doc reads its first character with front() to choose {article}, so it must be
    // nonempty.
    const char* noun;
    // Substituted for {other} only in FROM_CHECKPOINT, where it names the class whose checkpoints
    // are refused.
    const char* other;
    // Substituted for {setup} verbatim, with no prompt or newline added, so the text itself must
    // be whole doctest lines. Many templates place it first under Examples. REPLAY_PARQUET places
    // it after its import lines.
    const char* setup;
    // Substituted for {book_setup} in UPDATE_ORDER_BOOK, TRANSFORM_ORDER_BOOK and REPLAY. The
    // expected outputs there are mid prices, so the setup's feature must read btc's book.
    const char* book_setup;
    // Substituted for {context_setup} only in UPDATE_CONTEXT. Its expected array([0.25]) needs
    // "score" to be the only feature.
    const char* context_setup;
    // First lines of the members whose summary differs.
    const char* symbol;
    // These first lines are not substituted by field name. runtime_docs passes each one as the
    // summary argument to the template of the same name, where it fills {summary}.
    const char* feature_names;
    const char* n_features;
    const char* active_feature_count;
    const char* values;
    const char* update;
    // The templates from UPDATE_CONTEXT on have a literal first line, so they need no field here
    // and are formatted with an empty summary.
    const char* transform;
};

// The class's symbol summary goes first. Doubled braces make {{count}} render as the literal
// {count}, so the message reads as a pattern, not a filled value. The example's (0, 1, 0) shows
// btc keeping handle 0 across both calls.
inline constexpr const char* SYMBOL = R"doc({summary}

Handles are small integers local to this object: the ``symbol`` column of
``transform`` and the ``symbol`` argument of ``update`` take them. The same
name always gets the same handle; names are case-insensitive.

Parameters
----------
name : str
    The symbol's name.

Returns
-------
int
    The handle.

Raises
------
ValueError
    "invalid argument: symbol count {{count}} exceeds limit 512" when a new
    name would exceed the process-wide limit.

Examples
--------
{setup}
>>> {obj}.symbol("btc"), {obj}.symbol("ETH"), {obj}.symbol("btc")
(0, 1, 0))doc";

// "__reserved_{{i}}" renders as "__reserved_{i}". The expected ['btc'] depends on {setup} building
// exactly one feature, btc, and no reserved cells.
inline constexpr const char* FEATURE_NAMES = R"doc({summary}

Returns
-------
list of str
    The column names of ``values()`` and ``transform``: the active feature
    IDs, then "__reserved_{{i}}" for each trailing reserved cell i.

Examples
--------
{setup}
>>> {obj}.feature_names()
['btc'])doc";

// The expected 1 rests on the same one-feature setup. With reserved cells the width would exceed
// active_feature_count, which is why both methods exist.
inline constexpr const char* N_FEATURES = R"doc({summary}

Returns
-------
int
    The width of ``values()`` and of a ``transform`` row, reserved cells
    included.

Examples
--------
{setup}
>>> {obj}.n_features()
1)doc";

// This counts only the leading feature cells, while N_FEATURES includes the reserved ones. With
// the one-feature setup both examples print 1.
inline constexpr const char* ACTIVE_FEATURE_COUNT = R"doc({summary}

Returns
-------
int
    The number of leading cells that hold features; the cells after them
    are reserved and always NaN.

Examples
--------
{setup}
>>> {obj}.active_feature_count()
1)doc";

// Appended to the values() docstring that snapshot_doc builds.
inline constexpr const char* VALUES_EXAMPLES = R"doc(

Examples
--------
{setup}
>>> {obj}.values()
array([nan])
>>> {obj}.update(zelk.KIND_PRICE, {obj}.symbol("btc"), 1, price=100.5)
>>> row = np.empty({obj}.n_features())
>>> {obj}.values(out=row) is row
True
>>> row
array([100.5]))doc";

// Each doubled-brace name in the Raises section renders as a literal braced word, e.g. {{handle}}
// becomes {handle}. {cls} is the only named argument substituted there. In the example, the second
// timestamp is one millisecond earlier than the first, which triggers the timestamp message.
inline constexpr const char* UPDATE = R"doc({summary}

Live stepping: the event goes through the same path as one row of
``transform``, so stepping a session event by event gives exactly the rows
a batch replay returns. Payload arguments a kind does not read are
ignored.

Parameters
----------
kind : int
    ``KIND_PRICE`` (needs ``price``), ``KIND_VOLUME`` (needs ``volume``),
    ``KIND_TRADE`` (needs ``price`` and ``volume``; ``side`` optional) or
    ``KIND_TIME`` (a clock tick; ``symbol`` is not read). Order-book events
    go to ``update_order_book``.
symbol : int
    A handle from ``symbol()``.
timestamp : int
    Milliseconds since the Unix epoch (UTC), never earlier than the
    previous accepted event of the same symbol.
price, volume : float, optional
    Keyword-only. The event's payload, finite.
side : int, optional
    Keyword-only. For a trade: ``SIDE_AGGRESSOR_BUY`` or
    ``SIDE_AGGRESSOR_SELL``; without it the trade has no side.
bid, ask : float, optional
    Keyword-only. Accepted and ignored.

Raises
------
ValueError
    Before anything changes: "KIND_ORDERBOOK no longer accepts bid/ask
    scalars; use OrderBookEvent with update_order_book or
    transform_order_book"; "unsupported event kind {{kind}} (expected
    0=price, 1=volume, 2=trade, 3=orderbook, 4=time)"; "unknown symbol
    handle {{handle}}; call {cls}.symbol(name) first"; "event kind requires
    the `{{name}}` column"; "invalid `side` {{side}}; expected
    SIDE_AGGRESSOR_BUY (0) or SIDE_AGGRESSOR_SELL (1)"; "invalid argument:
    event {{field}} must be finite"; "timestamp {{timestamp}} for {{kind}}
    event for symbol {{symbol}} is earlier than previous timestamp
    {{previous}}".

Examples
--------
{setup}
>>> btc = {obj}.symbol("btc")
>>> {obj}.update(zelk.KIND_PRICE, btc, 1_700_000_000_000, price=101.5)
>>> {obj}.values()
array([101.5])
>>> {obj}.update(zelk.KIND_PRICE, btc, 1_699_999_999_999, price=101.0)
Traceback (most recent call last):
    ...
ValueError: timestamp 1699999999999 for price event for symbol btc is earlier than previous timestamp 1700000000000)doc";

// The context_updates line shows the nested case. {{row: {{feature ID: value}}}} renders as {row:
// {feature ID: value}}, with each doubled pair collapsing to one brace. In the example, rows 1 and
// 2 give [100.] and [100.5]. The second call omits price and fails at row 0.
inline constexpr const char* TRANSFORM = R"doc({summary}

Batch replay: every row is checked and built into an event before the
first one runs; the events then run through the same path as ``update``.
Row i of the result is ``values()`` after row i.

Parameters
----------
kind : numpy.ndarray of uint8
    One row kind per row, as for ``update``.
symbol : numpy.ndarray of int64
    Symbol handles from ``symbol()``.
timestamp : numpy.ndarray of int64
    Milliseconds since the Unix epoch (UTC).
price, volume : numpy.ndarray of float64, optional
    Keyword-only. Payload columns; rows whose kind does not read them may
    hold anything (NaN, say).
side : numpy.ndarray of uint8, optional
    Keyword-only. Trade sides.
bid, ask : numpy.ndarray of float64, optional
    Keyword-only. Accepted (length-checked) and ignored.
context_updates : dict of int to dict of str to float or None, optional
    Keyword-only. ``{{row: {{feature ID: value}}}}``: each batch is applied
    just before the event of its row, as ``update_context`` applies it.

All columns are one-dimensional, contiguous arrays of the same length;
nothing is converted.

Returns
-------
numpy.ndarray
    Shape ``(n_rows, n_features())``, of ``output_dtype``.

Raises
------
TypeError
    For a column of another dtype or dimension, a list instead of an
    array, or "The given array is not contiguous".
ValueError
    Before anything changes: "kind, symbol and timestamp must have the same
    length"; "the `{{name}}` column must match the length of `kind`";
    "context row index must be an integer", "context row index must be
    nonnegative", "context row {{row}} is outside this replay", "row {{row}}:
    {{message}}" for a refused context batch; "row {{i}}: {{message}}" for
    the first row ``update`` would refuse. A refusal while replaying (a
    timestamp earlier than the symbol's previous one) raises "row {{i}}:
    {{message}}" too: the rows before it stay applied.

Examples
--------
{setup}
>>> btc = {obj}.symbol("btc")
>>> {obj}.transform(
...     np.array([zelk.KIND_PRICE, zelk.KIND_PRICE], dtype=np.uint8),
...     np.array([btc, btc]), np.array([1, 2]), price=np.array([100.0, 100.5]))
array([[100. ],
       [100.5]])
>>> {obj}.transform(np.array([zelk.KIND_PRICE], dtype=np.uint8), np.array([btc]),
...                 np.array([3]))
Traceback (most recent call last):
    ...
ValueError: row 0: event kind requires the `price` column)doc";

// This template has no {summary}; runtime_docs passes the empty default and fmt ignores named
// arguments a pattern does not use. The example dicts are written with doubled braces so they
// render as {"score": 0.25} and {"scores": 1.0}.
inline constexpr const char* UPDATE_CONTEXT =
    R"doc(Replace context values atomically without advancing market-event state.

The context features named by the keys (``FeatureExtractorSpec.context``)
take the given values; None clears a value to NaN. Either every value is
set or, when one is refused, none.

Parameters
----------
updates : dict of str to float or None
    Context feature IDs and their new values.

Raises
------
TypeError
    "updates: expected a dict of feature ID to float or None, got {{type}}",
    "updates: feature IDs must be str, got {{type}}", "updates: the value of
    {{id}} must be a float or None, got {{type}}".
ValueError
    "context update {{index}}: {{reason}}" for an ID that is not a context
    feature of this {noun} (index in the dict's order).

Examples
--------
{context_setup}
>>> {obj}.update_context({{"score": 0.25}})
>>> {obj}.values()
array([0.25])
>>> {obj}.update_context({{"scores": 1.0}})
Traceback (most recent call last):
    ...
ValueError: context update 0: ...)doc";

// Only {book_setup} and {obj} vary here. In the example, the snapshot gives best bid 100 and best
// ask 101, and the delta adds an ask at 100.5. The mid is therefore (100 + 100.5) / 2 = 100.25.
inline constexpr const char* UPDATE_ORDER_BOOK =
    R"doc(Applies a validated snapshot/delta, preserving core synchronization semantics.

The book of the event's symbol takes the update according to its update
policy: a delta before the first snapshot is kept and replayed when the
snapshot arrives; a delta that is not newer than the book is ignored; a gap
under the contiguous policy stops the book until the next snapshot. The
book's features are recomputed after every applied update.

Parameters
----------
event : OrderBookEvent
    A snapshot or delta; the object is not consumed and can be fed again
    or to other runtimes.

Raises
------
ValueError
    "no order book is configured for symbol {{symbol}}"; the timestamp
    message of ``update``; "order-book update failed: {{reason}}" when the
    book refuses the update, such as "order-book update failed: expected
    update ID {{expected}}, received {{received}}". A refused update still
    leaves the book resynchronising where the policy says so.

Examples
--------
{book_setup}
>>> {obj}.update_order_book(zelk.OrderBookEvent.snapshot(
...     "btc", 1, 10, bids=[("100", "1")], asks=[("101", "2")]))
>>> {obj}.update_order_book(zelk.OrderBookEvent.delta("btc", 2, 11, [("ask", "100.5", "1")]))
>>> {obj}.values()
array([100.25]))doc";

// Worked rows for the example: the snapshot's mid is (100 + 101) / 2 = 100.5. The delta then
// raises the best bid to 100.5, giving (100.5 + 101) / 2 = 100.75.
inline constexpr const char* TRANSFORM_ORDER_BOOK =
    R"doc(Replay a list of OrderBookEvent objects; returns one row per event. A
state-dependent error reports row N: prior rows remain applied, later rows are
skipped, and the rejected row keeps the core's resynchronisation effects.

Parameters
----------
events : sequence of OrderBookEvent
    The events, in time order.
context_updates : dict of int to dict of str to float or None, optional
    Keyword-only. Context batches applied before the event of their row,
    as for ``transform``.

Returns
-------
numpy.ndarray
    Shape ``(len(events), n_features())``, of ``output_dtype``.

Raises
------
ValueError
    Before anything changes: "row {{i}}: no order book is configured for
    symbol {{symbol}}" and the context-row messages of ``transform``. While
    replaying: "row {{i}}: {{message}}" with the message of
    ``update_order_book``.

Examples
--------
{book_setup}
>>> {obj}.transform_order_book([
...     zelk.OrderBookEvent.snapshot("btc", 1, 10, bids=[("100", "1")], asks=[("101", "2")]),
...     zelk.OrderBookEvent.delta("btc", 2, 11, [("bid", "100.5", "3")]),
... ])
array([[100.5 ],
       [100.75]]))doc";

// {{"numpy", ...}} renders as a literal set of output names, and the session dict's doubled braces
// render as one. In the example, the two rows with update_id 7 form one snapshot message, and the
// trade is a second event. That gives two rows, both at mid (100 + 101) / 2 = 100.5.
inline constexpr const char* REPLAY =
    R"doc(Replay a time-ordered table of trades and order-book rows in one call.

Takes a pyarrow Table or RecordBatch, a pandas or polars DataFrame, or a dict
of NumPy arrays, read in place through the Arrow C stream interface. Every
row is checked before the first event runs; the events then go through the
same path as ``update`` and ``update_order_book``, so the result equals
stepping them one by one. The table layout is described in
:mod:`zelk.tables`; a book message (consecutive order-book rows sharing
symbol, update ID and ``is_snapshot``) is one event.

Parameters
----------
table : pyarrow.Table, pyarrow.RecordBatch, pandas.DataFrame, polars.DataFrame or dict
    The session, with the columns ``kind``, ``timestamp``, ``symbol`` and
    the payload columns its rows need.
price_scale, size_scale : int, optional
    Keyword-only. Decimal places of one tick (0 to 28), for integer
    ``book_price`` / ``book_size`` columns.
output : {{"numpy", "pandas", "polars", "pyarrow"}}, default "numpy"
    Keyword-only. "numpy" returns the array ``transform`` would; the others
    a table with ``timestamp``, ``symbol`` and one column per feature.
include_reserved : bool, default False
    Keyword-only. Whether a table output keeps the reserved cells.
context_updates : dict of int to dict of str to float or None, optional
    Keyword-only. Context batches applied before the event (output row) of
    their key.

Returns
-------
numpy.ndarray, pandas.DataFrame, polars.DataFrame or pyarrow.Table
    One row per event, in table order.

Raises
------
TypeError
    For an unsupported table object, an option of the wrong type, or a
    column of the wrong type, such as "column `{{name}}` must be {{types}},
    got {{type}}".
ValueError
    Before anything changes: "the table has no `kind` column" (or
    `timestamp`), a bad option (a scale outside 0 to 28, an unknown
    ``output``), a feature ID that repeats the ``timestamp`` or ``symbol``
    column of a pandas or polars output, "row {{i}}: {{message}}" naming the
    refused row and column. While replaying: "row {{i}}: {{message}}";
    earlier rows stay applied.
ImportError
    When a table library the call needs is not installed.

See Also
--------
zelk.tables.replay : the same function, with the table layout.

Examples
--------
{book_setup}
>>> import pyarrow as pa
>>> session = pa.table({{
...     "kind": [3, 3, 2], "timestamp": [1, 1, 2], "symbol": ["btc"] * 3,
...     "price": [None, None, 100.5], "volume": [None, None, 0.2],
...     "update_id": [7, 7, None], "is_snapshot": [True, True, None],
...     "book_side": ["bid", "ask", None], "book_price": ["100", "101", None],
...     "book_size": ["1.5", "2", None]}})
>>> {obj}.replay(session)
array([[100.5],
       [100.5]]))doc";

inline constexpr const char* REPLAY_PARQUET =
    R"doc(Replay a Parquet file or dataset in record batches, writing features to Parquet.

Memory stays bounded whatever the session's size: each batch is replayed
as ``replay`` replays a table and its feature rows are appended to
``destination``. A book message cut by a batch boundary is carried into the
next batch whole, so the file written equals ``replay(whole table,
output="pyarrow")``.

Parameters
----------
source : str or os.PathLike
    A Parquet file, or a directory of Parquet files read as one dataset in
    path order, in the table layout of :mod:`zelk.tables`.
destination : str or os.PathLike
    The Parquet file to write: ``timestamp``, ``symbol`` and one column per
    feature.
batch_size : int, default 65536
    Keyword-only. Rows read per batch.
price_scale, size_scale : int, optional
    Keyword-only. As for ``replay``.
include_reserved : bool, default False
    Keyword-only. Whether the file keeps the reserved cells.
progress : bool, default False
    Keyword-only. Show a tqdm progress bar.

Returns
-------
int
    The number of events replayed (rows written).

Raises
------
TypeError, ValueError
    As ``replay``, for the batch holding the refused row; row numbers count
    from the start of that batch, and every earlier batch has been applied
    and written. A ``batch_size`` that is not an int (TypeError) or not from
    1 to 2**31 - 1 (ValueError) is refused before anything is read.
ImportError
    When pyarrow (or tqdm, with ``progress``) is not installed.

See Also
--------
zelk.tables.replay_parquet : the same function.

Examples
--------
>>> import pathlib, tempfile
>>> import pyarrow as pa, pyarrow.parquet as pq
{setup}
>>> folder = pathlib.Path(tempfile.mkdtemp())
>>> pq.write_table(pa.table({{"kind": [0, 0], "timestamp": [1, 2], "symbol": ["btc", "btc"],
...                          "price": [100.0, 100.5]}}), folder / "session.parquet")
>>> {obj}.replay_parquet(folder / "session.parquet", folder / "features.parquet")
2
>>> pq.read_table(folder / "features.parquet").column("btc").to_pylist()
[100.0, 100.5])doc";

// {noun} fills the first line and {cls} the restore call in the example. The example restores
// right after one price update, so the restored values equal the saved 100.5.
inline constexpr const char* TO_CHECKPOINT =
    R"doc(Save the complete running state of this {noun} as bytes.

The checkpoint holds the spec artifact, every window, book and history, the
context values, the timestamp marks, the symbol handles, the output dtype and
its lock. {cls}.from_checkpoint (or pickle) restores an object that
continues exactly as this one would.

Returns
-------
bytes
    A versioned, little-endian checkpoint sealed with a CRC-32.

Raises
------
ValueError
    If the spec cannot be written as an artifact.

Examples
--------
{setup}
>>> {obj}.update(zelk.KIND_PRICE, {obj}.symbol("btc"), 1, price=100.5)
>>> data = {obj}.to_checkpoint()
>>> zelk.{cls}.from_checkpoint(data).values()
array([100.5]))doc";

// {article} is used only here; format_runtime_doc derives it from the noun. A noun of "extractor"
// renders "Restore an extractor", and "pipeline" renders "Restore a pipeline". The example shows
// the restored copy and the original diverging after one more update: 101.0 against 100.5.
inline constexpr const char* FROM_CHECKPOINT =
    R"doc(Restore {article} {noun} from bytes written by to_checkpoint.

Parameters
----------
data : bytes
    A checkpoint of a {cls}.

Returns
-------
{cls}
    A new object in the saved state, with the same symbol handles and output
    dtype.

Raises
------
ValueError
    If the bytes are truncated or altered, the checksum or the format version
    does not match, the checkpoint holds a {other}, or a value breaks an
    invariant; the message starts with "invalid checkpoint: ". Nothing is
    built then.

Examples
--------
{setup}
>>> {obj}.update(zelk.KIND_PRICE, {obj}.symbol("btc"), 1, price=100.5)
>>> restored = zelk.{cls}.from_checkpoint({obj}.to_checkpoint())
>>> restored.update(zelk.KIND_PRICE, restored.symbol("btc"), 2, price=101.0)
>>> restored.values(), {obj}.values()
(array([101.]), array([100.5]))
>>> zelk.{cls}.from_checkpoint(b"zelk")
Traceback (most recent call last):
    ...
ValueError: invalid checkpoint: ...)doc";

// The docstrings of one class, formatted from the templates above; kept for
// the life of the module (nanobind keeps the pointers).
struct RuntimeDocs {
    // Declaration order matters. runtime_docs fills these with designated initializers, which C++
    // requires in the same order. values_examples holds only an Examples tail, not a whole
    // docstring.
    std::string symbol, feature_names, n_features, active_feature_count, values_examples, update,
        transform, update_context, update_order_book, transform_order_book, replay, replay_parquet,
        to_checkpoint, from_checkpoint;
};

// Every named argument is passed to every pattern, and fmt ignores those a pattern does not
// reference, so one call shape serves all templates. summary defaults to empty for templates whose
// first line is literal.
inline std::string format_runtime_doc(const char* pattern, const RuntimeText& text,
                                      std::string_view summary = {}) {
    // This is a view over the noun's C string, so front() reads its first character.
    const std::string_view noun = text.noun;
    // The article is chosen from the first letter alone. "extractor" starts with e, which is found
    // in "aeiou", so it gets "an". "pipeline" starts with p, which gives npos and so "a". Only
    // lowercase vowels count.
    const std::string_view article =
        std::string_view("aeiou").find(noun.front()) != std::string_view::npos ? "an" : "a";
    // fmt::runtime defers checking to this call. A stray single brace or an unknown name in a
    // pattern throws fmt::format_error when runtime_docs runs, not at compile time. fmt::format
    // returns an owned std::string, so the RuntimeText strings only need to outlive this call.
    return fmt::format(fmt::runtime(pattern), fmt::arg("cls", text.cls), fmt::arg("obj", text.obj),
                       fmt::arg("noun", noun), fmt::arg("article", article),
                       fmt::arg("other", text.other), fmt::arg("setup", text.setup),
                       fmt::arg("book_setup", text.book_setup),
                       fmt::arg("context_setup", text.context_setup), fmt::arg("summary", summary));
}

// Formats every template for one class in one pass. The members whose first line differs get their
// RuntimeText summary. The rest format with the empty default, which their patterns never use.
inline RuntimeDocs runtime_docs(const RuntimeText& text) {
    // values_examples gets no summary because VALUES_EXAMPLES has no {summary}. An exception from
    // any malformed template propagates out of here before the struct is built.
    return RuntimeDocs{
        .symbol = format_runtime_doc(SYMBOL, text, text.symbol),
        .feature_names = format_runtime_doc(FEATURE_NAMES, text, text.feature_names),
        .n_features = format_runtime_doc(N_FEATURES, text, text.n_features),
        .active_feature_count =
            format_runtime_doc(ACTIVE_FEATURE_COUNT, text, text.active_feature_count),
        .values_examples = format_runtime_doc(VALUES_EXAMPLES, text),
        .update = format_runtime_doc(UPDATE, text, text.update),
        .transform = format_runtime_doc(TRANSFORM, text, text.transform),
        .update_context = format_runtime_doc(UPDATE_CONTEXT, text),
        .update_order_book = format_runtime_doc(UPDATE_ORDER_BOOK, text),
        .transform_order_book = format_runtime_doc(TRANSFORM_ORDER_BOOK, text),
        .replay = format_runtime_doc(REPLAY, text),
        .replay_parquet = format_runtime_doc(REPLAY_PARQUET, text),
        .to_checkpoint = format_runtime_doc(TO_CHECKPOINT, text),
        .from_checkpoint = format_runtime_doc(FROM_CHECKPOINT, text),
    };
}

}  // namespace zelk::python::doc::runtime
