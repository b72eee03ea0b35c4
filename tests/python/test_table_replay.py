"""replay(): a mixed trade and order-book table in one call.

The reference is the same session stepped event by event with update() and
update_order_book(); every input type and every book value encoding must
give exactly the same bytes.
"""

from __future__ import annotations

import sys
import zlib
from decimal import Decimal

import numpy as np
import pytest

import zelk

# pandas and polars are needed only by the cases that use them: CI also runs
# the suite against NumPy 1.x, which current pandas no longer imports with.
pa = pytest.importorskip("pyarrow", exc_type=ImportError)
pq = pytest.importorskip("pyarrow.parquet", exc_type=ImportError)


from market_sessions import (  # noqa: E402
    PRICE_SCALE, SIZE_SCALE, arrow_table, session, spec, step,
)


def need(module: str):
    return pytest.importorskip(module, exc_type=ImportError)


def numpy_dict(table) -> dict:
    """The table as NumPy arrays: typed where the column has no nulls,
    object arrays (None for null) where it has."""
    out = {}
    for name in table.column_names:
        column = table.column(name)
        if pa.types.is_dictionary(column.type):
            column = column.cast(column.type.value_type)
        if column.null_count or pa.types.is_string(column.type) or pa.types.is_decimal(column.type):
            out[name] = np.array(column.to_pylist(), dtype=object)
        else:
            out[name] = column.to_numpy()
    return out


INPUTS = {
    "pyarrow.Table": lambda t: t,
    "pyarrow.RecordBatch": lambda t: t.combine_chunks().to_batches()[0],
    "pyarrow.Table, several batches": lambda t: pa.Table.from_batches(
        t.combine_chunks().to_batches(max_chunksize=17)),
    "pandas": lambda t: t.to_pandas(types_mapper=need("pandas").ArrowDtype),
    "pandas, NumPy-backed": lambda t: need("pandas").DataFrame(
        {k: need("pandas").array(v, dtype="Int64") if k in ("side", "update_id") else v
         for k, v in numpy_dict(t).items()}),
    "polars, categorical symbol": lambda t: need("polars").from_arrow(t).with_columns(
        need("polars").col("symbol").cast(need("polars").Categorical)),
    "dict of NumPy arrays": numpy_dict,
}


def replay(runtime, table, **options):
    return runtime.replay(table, price_scale=PRICE_SCALE, size_scale=SIZE_SCALE, **options)


@pytest.mark.parametrize("encoding", ["decimal", "string", "ticks"])
@pytest.mark.parametrize("source", list(INPUTS))
def test_replay_equals_stepping(source, encoding):
    events = session(seed=zlib.crc32(f"{source}|{encoding}".encode()) % 1000)
    expected = step(zelk.FeatureExtractor(spec()), events)
    got = replay(zelk.FeatureExtractor(spec()), INPUTS[source](arrow_table(events, encoding)))
    assert got.shape == expected.shape and got.dtype == expected.dtype
    assert got.tobytes() == expected.tobytes()


def test_replay_continues_state_and_splits_like_one_call():
    """Two replays of consecutive halves equal one replay of the whole."""
    events = session(seed=5)
    table = arrow_table(events, "string")
    whole = replay(zelk.FeatureExtractor(spec()), table)
    ext = zelk.FeatureExtractor(spec())
    cut = next(i for i in range(table.num_rows // 2, table.num_rows)
               if table.column("kind")[i].as_py() != 3)
    parts = np.vstack([replay(ext, table.slice(0, cut)), replay(ext, table.slice(cut))])
    assert parts.tobytes() == whole.tobytes()


def test_pipeline_replay_equals_stepping():
    raw = spec()
    mid = next(i for i in raw.feature_ids() if i.startswith("order_book_mid_price"))
    pipeline = zelk.PipelineSpec(raw).identity(mid).ema(mid, window=3, output="mid_ema3")
    events = session(seed=11)
    expected = step(zelk.ModelInputPipeline(pipeline, output_dtype="float32"), events)
    got = replay(zelk.ModelInputPipeline(pipeline, output_dtype="float32"),
                 arrow_table(events, "decimal"))
    assert got.dtype == np.float32 and got.tobytes() == expected.tobytes()


@pytest.mark.parametrize("output", ["pandas", "polars", "pyarrow"])
@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_feature_table_outputs(output, dtype):
    events = session(seed=3, n=60)
    sp = spec()
    table = arrow_table(events, "ticks")
    values = replay(zelk.FeatureExtractor(sp, output_dtype=dtype), table)
    ext = zelk.FeatureExtractor(sp, output_dtype=dtype)
    if output != "pyarrow":
        need(output)
    frame = replay(ext, table, output=output)
    if output == "pandas":
        frame = pa.Table.from_pandas(frame, preserve_index=False)
    elif output == "polars":
        frame = frame.to_arrow()
    ids = sp.feature_ids()
    assert frame.column_names == ["timestamp", "symbol", *ids]
    assert frame.num_rows == len(events)
    assert frame.column("timestamp").to_pylist() == [e.timestamp for e in events]
    symbols = frame.column("symbol")
    assert pa.types.is_dictionary(symbols.type)
    assert symbols.to_pylist() == [e.symbol for e in events]  # None for time rows
    features = np.column_stack([frame.column(i).to_numpy() for i in ids])
    assert features.dtype == np.dtype(dtype)
    assert features.tobytes() == np.ascontiguousarray(values[:, : len(ids)]).tobytes()


def time_row_first() -> pa.Table:
    """The base session after a clock tick: the first event has no symbol."""
    cols = base_columns()
    return pa.table({name: pa.concat_arrays([pa.array([value], column.type), column])
                     for (name, column), value in zip(
                         cols.items(), [4, 9, None, None, None, None, None, None, None, None,
                                        None])})


@pytest.mark.parametrize("output", ["pandas", "polars", "pyarrow"])
def test_a_session_opening_with_a_time_row_converts_to_every_table_output(output):
    if output != "pyarrow":
        need(output)
    table = time_row_first()
    values = zelk.FeatureExtractor(book_spec()).replay(table)
    frame = zelk.FeatureExtractor(book_spec()).replay(table, output=output)
    if output == "pandas":
        frame = pa.Table.from_pandas(frame, preserve_index=False)
    elif output == "polars":
        frame = frame.to_arrow()
    assert frame.column("symbol").to_pylist() == [None, "btc", "btc", "btc"]
    ids = book_spec().feature_ids()
    features = np.column_stack([frame.column(i).to_numpy() for i in ids])
    assert features.tobytes() == np.ascontiguousarray(values[:, : len(ids)]).tobytes()


def test_a_missing_output_library_is_refused_before_any_event(monkeypatch):
    ext = zelk.FeatureExtractor(book_spec())
    before = ext.to_checkpoint()
    monkeypatch.setitem(sys.modules, "polars", None)  # `import polars` fails
    with pytest.raises(ImportError, match=r"^output='polars' needs polars: pip install "):
        ext.replay(time_row_first(), output="polars")
    assert ext.to_checkpoint() == before


@pytest.mark.parametrize("output", ["pandas", "polars"])
@pytest.mark.parametrize("name", ["timestamp", "symbol"])
def test_a_feature_id_repeating_a_leading_column_is_refused_before_any_event(output, name):
    need(output)
    ext = zelk.FeatureExtractor(book_spec().context("btc", "x", id=name))
    before = ext.to_checkpoint()
    with pytest.raises(ValueError) as raised:
        ext.replay(pa.table(base_columns()), output=output)
    assert str(raised.value) == (
        f"feature ID {name!r} repeats the {name!r} column of output={output!r}; rename the "
        f"feature, or use output='pyarrow' or 'numpy'")
    assert ext.to_checkpoint() == before


def test_include_reserved_keeps_reserved_cells():
    sp = zelk.FeatureExtractorSpec(capacity=8).field("btc", source="price")
    table = pa.table({"kind": [0], "timestamp": [1], "symbol": ["btc"], "price": [2.5]})
    ext = zelk.FeatureExtractor(sp)
    frame = ext.replay(table, output="pyarrow", include_reserved=True)
    assert frame.column_names[2:] == ext.feature_names()
    assert frame.shape == (1, 2 + 8)


def test_timestamp_types_convert_exactly():
    sp = zelk.FeatureExtractorSpec().field("btc", source="price")
    ms = [1_700_000_000_000, 1_700_000_000_250]
    got = []
    for unit, factor in (("s", None), ("ms", 1), ("us", 1_000), ("ns", 1_000_000)):
        values = [m // 1000 for m in ms] if factor is None else [m * factor for m in ms]
        column = pa.array(values, pa.timestamp(unit, tz="UTC" if unit == "ns" else None))
        table = pa.table({"kind": [0, 0], "timestamp": column, "symbol": ["btc"] * 2,
                          "price": [1.0, 2.0]})
        frame = zelk.FeatureExtractor(sp).replay(table, output="pyarrow")
        got.append(frame.column("timestamp").to_pylist())
    assert got == [[1_700_000_000_000] * 2] + [ms] * 3


# ------------------------------------------------------------------ refusals

def base_columns() -> dict:
    """A good two-message session for btc, as pyarrow arrays by name."""
    return {
        "kind": pa.array([3, 3, 2, 3], pa.int8()),
        "timestamp": pa.array([10, 10, 11, 12], pa.int64()),
        "symbol": pa.array(["btc"] * 4),
        "price": pa.array([None, None, 100.5, None], pa.float64()),
        "volume": pa.array([None, None, 1.0, None], pa.float64()),
        "side": pa.array([None, None, 0, None], pa.int64()),
        "update_id": pa.array([5, 5, None, 6], pa.int64()),
        "is_snapshot": pa.array([True, True, None, False]),
        "book_side": pa.array(["bid", "ask", None, "bid"]),
        "book_price": pa.array(["100", "101", None, "99.5"]),
        "book_size": pa.array(["1", "2", None, "3"]),
    }


def book_spec() -> zelk.FeatureExtractorSpec:
    return (zelk.FeatureExtractorSpec()
            .configure_order_book("btc", update_policy="monotonic", buffer_size=16)
            .order_book_mid_price("btc").order_book_best_bid_size("btc")
            .log_returns("btc", [1], source="trade_price"))


def changed(**columns) -> dict:
    cols = base_columns()
    for name, value in columns.items():
        if value is None:
            del cols[name]
        else:
            cols[name] = value
    return cols


REFUSALS = [
    # (case, columns, options, error type, message)
    ("float book price", changed(book_price=pa.array([100.0, 101.0, None, 99.5])), {}, TypeError,
     "column `book_price` is float64: book prices and sizes must be exact (decimal128, strings, "
     "or integer ticks with price_scale=)"),
    ("float book size", changed(book_size=pa.array([1.0, 2.0, None, 3.0], pa.float32())), {},
     TypeError, "column `book_size` is float32: book prices and sizes must be exact (decimal128, "
     "strings, or integer ticks with size_scale=)"),
    ("integer ticks without a scale", changed(book_price=pa.array([1000, 1010, None, 995])), {},
     TypeError, "column `book_price` holds integer ticks: pass price_scale= (the number of "
     "decimal places of one tick)"),
    ("float kind", changed(kind=pa.array([3.0, 3.0, 2.0, 3.0])), {}, TypeError,
     "column `kind` must be an integer column, got float64"),
    ("string timestamp", changed(timestamp=pa.array(["10", "10", "11", "12"])), {}, TypeError,
     "column `timestamp` must be int64 milliseconds or a timestamp, got string"),
    ("integer symbol", changed(symbol=pa.array([1, 1, 1, 1])), {}, TypeError,
     "column `symbol` must be a string column, got int64"),
    ("integer is_snapshot", changed(is_snapshot=pa.array([1, 1, None, 0])), {}, TypeError,
     "column `is_snapshot` must be a bool column, got int64"),
    ("string trade price", changed(price=pa.array([None, None, "100.5", None])), {}, TypeError,
     "column `price` must be a float column, got string"),
    ("decimal256 book price",
     changed(book_price=pa.array([Decimal(1), Decimal(2), None, Decimal(3)], pa.decimal256(40, 2))),
     {}, TypeError, "column `book_price` must be decimal128, string, or integer ticks with "
     "price_scale=, got decimal256(40, 2)"),
    ("no kind column", changed(kind=None), {}, ValueError, "the table has no `kind` column"),
    ("no timestamp column", changed(timestamp=None), {}, ValueError,
     "the table has no `timestamp` column"),
    ("no symbol column", changed(symbol=None), {}, ValueError,
     "row 0: event kind requires the `symbol` column"),
    ("no update_id column", changed(update_id=None), {}, ValueError,
     "row 0: order-book rows require the `update_id` column"),
    ("no book_size column", changed(book_size=None), {}, ValueError,
     "row 0: order-book rows require the `book_size` column"),
    ("no price column for a trade", changed(price=None), {}, ValueError,
     "row 2: event kind requires the `price` column"),
    ("null trade volume", changed(volume=pa.array([None] * 4, pa.float64())), {}, ValueError,
     "row 2: event kind requires the `volume` column"),
    ("level row without its message", changed(update_id=pa.array([5, None, None, 6])), {},
     ValueError, "row 1: order-book row without its message: `update_id` is null"),
    ("level row without its kind of message",
     changed(is_snapshot=pa.array([True, None, None, False])), {}, ValueError,
     "row 1: order-book row without its message: `is_snapshot` is null"),
    ("mixed-up update IDs",
     changed(kind=pa.array([3, 3, 3, 3]), update_id=pa.array([5, 6, 5, 7]),
             is_snapshot=pa.array([True, True, True, False]),
             book_side=pa.array(["bid", "bid", "ask", "bid"]),
             book_price=pa.array(["100", "99", "101", "99.5"]),
             book_size=pa.array(["1", "1", "2", "3"])), {}, ValueError,
     "row 2: `update_id` 5 for symbol btc does not follow update ID 6 of row 1: the rows of one "
     "message must be consecutive and update IDs must increase (a snapshot may repeat the ID of "
     "the delta before it)"),
    ("a delta repeating a snapshot's update ID",
     changed(is_snapshot=pa.array([True, False, None, False])), {}, ValueError,
     "row 1: `update_id` 5 for symbol btc does not follow update ID 5 of row 0: the rows of one "
     "message must be consecutive and update IDs must increase (a snapshot may repeat the ID of "
     "the delta before it)"),
    ("one message, two timestamps", changed(timestamp=pa.array([10, 11, 11, 12])), {}, ValueError,
     "row 1: `timestamp` 11 differs from the earlier rows of update ID 5 (row 0)"),
    ("unsorted timestamps", changed(timestamp=pa.array([10, 10, 11, 9])), {}, ValueError,
     "row 3: `timestamp` 9 for symbol btc is earlier than 11 at row 2"),
    ("sub-millisecond timestamp",
     changed(timestamp=pa.array([10_000, 10_000, 11_500, 12_000], pa.timestamp("us"))), {},
     ValueError, "row 2: `timestamp` 11500 us is not a whole number of milliseconds"),
    ("null timestamp", changed(timestamp=pa.array([10, 10, None, 12])), {}, ValueError,
     "row 2: `timestamp` is null"),
    ("kind out of range", changed(kind=pa.array([3, 3, 7, 3], pa.int8())), {}, ValueError,
     "row 2: unsupported event kind 7 (expected 0=price, 1=volume, 2=trade, 3=orderbook, 4=time)"),
    ("bad trade side", changed(side=pa.array([None, None, 2, None])), {}, ValueError,
     "row 2: invalid `side` 2; expected SIDE_AGGRESSOR_BUY (0) or SIDE_AGGRESSOR_SELL (1)"),
    ("non-finite trade price", changed(price=pa.array([None, None, float("nan"), None])), {},
     ValueError, "row 2: invalid argument: event trade price must be finite"),
    ("upper-case book side", changed(book_side=pa.array(["bid", "ASK", None, "bid"])), {},
     ValueError, "row 1: `book_side`: book side must be bid or ask"),
    ("half a level", changed(book_size=pa.array(["1", None, None, "3"])), {}, ValueError,
     "row 1: `book_size` is null"),
    ("bad decimal text", changed(book_price=pa.array(["100", "1.0.1", None, "99.5"])), {},
     ValueError, "row 1: `book_price`: invalid exact decimal: Invalid decimal: two decimal points"),
    ("negative decimal",
     changed(book_size=pa.array([Decimal("1"), Decimal("-2"), None, Decimal("3")])), {},
     ValueError, "row 1: `book_size`: book prices and sizes must be nonnegative"),
    ("negative ticks", changed(book_price=pa.array([1000, -1, None, 995])), {"price_scale": 1},
     ValueError, "row 1: `book_price`: book prices and sizes must be nonnegative"),
    ("scale out of range", changed(book_price=pa.array([1000, 1010, None, 995])),
     {"price_scale": 29}, ValueError, "price_scale must be from 0 to 28, got 29"),
    ("scale beyond 64 bits", changed(book_price=pa.array([1000, 1010, None, 995])),
     {"price_scale": 2**64}, ValueError,
     "price_scale must be from 0 to 28, got 18446744073709551616"),
    ("negative scale beyond 64 bits", changed(book_size=pa.array([1, 2, None, 3])),
     {"size_scale": -2**64}, ValueError,
     "size_scale must be from 0 to 28, got -18446744073709551616"),
    ("context row beyond 64 bits", changed(), {"context_updates": {2**64: {}}}, ValueError,
     "context row 18446744073709551616 is outside this replay"),
    ("context updates not a dict", changed(), {"context_updates": [(0, {})]}, TypeError,
     "context_updates must be a dict {event index: {feature ID: value}} or None, got list"),
    ("book row for a symbol without a book", changed(symbol=pa.array(["eth"] * 4)), {},
     ValueError, "row 0: no order book is configured for symbol eth"),
]


@pytest.mark.parametrize("columns, options, error, message",
                         [case[1:] for case in REFUSALS], ids=[case[0] for case in REFUSALS])
def test_refusals_name_row_and_column_and_change_nothing(columns, options, error, message):
    sp = book_spec()
    warm = pa.table({"kind": pa.array([0], pa.int8()), "timestamp": [1], "symbol": ["btc"],
                     "price": [1.0]})
    ext = zelk.FeatureExtractor(sp)
    ext.replay(warm)
    before = ext.values()
    with pytest.raises(error) as raised:
        ext.replay(pa.table(columns), **options)
    assert str(raised.value) == message
    assert ext.values().tobytes() == before.tobytes()
    # Nothing of the refused table was applied: the good session still
    # replays exactly as on an object that never saw the refused one.
    fresh = zelk.FeatureExtractor(sp)
    fresh.replay(warm)
    good = pa.table(base_columns())
    assert ext.replay(good).tobytes() == fresh.replay(good).tobytes()


def test_argument_refusals():
    ext = zelk.FeatureExtractor(book_spec())
    table = pa.table(base_columns())
    with pytest.raises(ValueError, match=r"^output must be one of 'numpy', 'pandas', 'polars', "
                                         r"'pyarrow'; got 'csv'$"):
        ext.replay(table, output="csv")
    with pytest.raises(TypeError, match=r"^price_scale must be an int or None, got bool$"):
        ext.replay(table, price_scale=True)
    with pytest.raises(TypeError, match=r"^replay expects a pyarrow Table or RecordBatch, a "
                                        r"pandas or polars DataFrame, or a dict of NumPy arrays; "
                                        r"got list$"):
        ext.replay([1, 2])


def test_core_error_mid_replay_names_the_row_and_keeps_earlier_rows():
    """A refusal only the core can see (a timestamp earlier than the state
    left by an earlier call) names its table row; the rows before it stay
    applied, as in transform."""
    sp = book_spec().field("eth", source="price")
    ext = zelk.FeatureExtractor(sp)
    ext.replay(pa.table(base_columns()))
    later = pa.table({"kind": pa.array([0, 3, 3], pa.int8()), "timestamp": [5, 4, 4],
                      "symbol": ["eth", "btc", "btc"], "price": [7.0, None, None],
                      "update_id": [None, 9, 9], "is_snapshot": [None, True, True],
                      "book_side": [None, "bid", "ask"], "book_price": [None, "1", "2"],
                      "book_size": [None, "1", "1"]})
    with pytest.raises(ValueError) as raised:
        ext.replay(later)
    assert str(raised.value) == (
        "row 1: timestamp 4 for order book snapshot event for symbol btc is earlier than "
        "previous timestamp 12")
    reference = zelk.FeatureExtractor(sp)
    reference.replay(pa.table(base_columns()))
    reference.update(zelk.KIND_PRICE, reference.symbol("eth"), 5, price=7.0)
    assert ext.values().tobytes() == reference.values().tobytes()


# ------------------------------------------------------------------ Parquet

def test_parquet_in_small_batches_equals_one_call(tmp_path):
    events = session(seed=21, n=400)
    table = arrow_table(events, "decimal")
    source = tmp_path / "session.parquet"
    pq.write_table(table, source, row_group_size=50)
    expected = replay(zelk.FeatureExtractor(spec()), table, output="pyarrow")
    out = tmp_path / "features.parquet"
    # 7-row batches cut most book messages in two.
    n = zelk.FeatureExtractor(spec()).replay_parquet(
        source, out, batch_size=7, price_scale=PRICE_SCALE, size_scale=SIZE_SCALE,
        progress=True)
    assert n == len(events)
    written = pq.read_table(out)
    assert written.column_names == expected.column_names
    for name in ("timestamp", "symbol"):
        assert written.column(name).to_pylist() == expected.column(name).to_pylist()
    for name in expected.column_names[2:]:
        assert written.column(name).to_numpy().tobytes() == \
            expected.column(name).to_numpy().tobytes(), name


def test_parquet_book_message_spelling_its_symbol_two_ways_spans_batches(tmp_path):
    """Symbols are case-insensitive: a snapshot whose rows say "btc" and
    "BTC" is one message, also when a batch boundary cuts it."""
    cols = base_columns()
    cols["kind"] = pa.array([3, 3, 3, 3, 2], pa.int8())
    cols["timestamp"] = pa.array([10, 10, 10, 10, 11], pa.int64())
    cols["symbol"] = pa.array(["btc", "BTC", "btc", "BTC", "Btc"])
    cols["price"] = pa.array([None, None, None, None, 100.5], pa.float64())
    cols["volume"] = pa.array([None, None, None, None, 1.0], pa.float64())
    cols["side"] = pa.array([None, None, None, None, 0], pa.int64())
    cols["update_id"] = pa.array([5, 5, 5, 5, None], pa.int64())
    cols["is_snapshot"] = pa.array([True, True, True, True, None])
    cols["book_side"] = pa.array(["bid", "bid", "ask", "ask", None])
    cols["book_price"] = pa.array(["100", "99", "101", "102", None])
    cols["book_size"] = pa.array(["1", "2", "3", "4", None])
    table = pa.table(cols)
    source = tmp_path / "session.parquet"
    pq.write_table(table, source)
    expected = zelk.FeatureExtractor(book_spec()).replay(table, output="pyarrow")
    for batch_size in (1, 2, 3, 4):
        out = tmp_path / f"features-{batch_size}.parquet"
        n = zelk.FeatureExtractor(book_spec()).replay_parquet(source, out, batch_size=batch_size)
        assert n == expected.num_rows == 2
        written = pq.read_table(out)
        assert written.column_names == expected.column_names
        for name in ("timestamp", "symbol"):
            assert written.column(name).to_pylist() == expected.column(name).to_pylist()
        for name in expected.column_names[2:]:
            assert written.column(name).to_numpy().tobytes() == \
                expected.column(name).to_numpy().tobytes(), (batch_size, name)


@pytest.mark.parametrize("batch_size, error, message", [
    (0, ValueError, "batch_size must be from 1 to 2147483647, got 0"),
    (-1, ValueError, "batch_size must be from 1 to 2147483647, got -1"),
    (2**31, ValueError, "batch_size must be from 1 to 2147483647, got 2147483648"),
    (2**64, ValueError, "batch_size must be from 1 to 2147483647, got 18446744073709551616"),
    (2.0, TypeError, "batch_size must be an int, got float"),
    (True, TypeError, "batch_size must be an int, got bool"),
])
def test_parquet_batch_size_out_of_range_is_refused_before_reading(tmp_path, batch_size, error,
                                                                  message):
    source = tmp_path / "session.parquet"
    pq.write_table(pa.table(base_columns()), source)
    ext = zelk.FeatureExtractor(book_spec())
    before = ext.to_checkpoint()
    with pytest.raises(error) as raised:
        ext.replay_parquet(source, tmp_path / "out.parquet", batch_size=batch_size)
    assert str(raised.value) == message
    assert ext.to_checkpoint() == before
    assert not (tmp_path / "out.parquet").exists()


def test_parquet_dataset_directory_is_read_in_path_order(tmp_path):
    events = session(seed=22, n=200)
    table = arrow_table(events, "string")
    folder = tmp_path / "session"
    folder.mkdir()
    cut = table.num_rows // 2
    pq.write_table(table.slice(0, cut), folder / "part-0.parquet")
    pq.write_table(table.slice(cut), folder / "part-1.parquet")
    out = tmp_path / "features.parquet"
    zelk.FeatureExtractor(spec()).replay_parquet(folder, out, batch_size=1_000)
    expected = zelk.FeatureExtractor(spec()).replay(table, output="pyarrow")
    assert pq.read_table(out).column("symbol").to_pylist() == expected.column("symbol").to_pylist()
    got = np.column_stack([pq.read_table(out).column(i).to_numpy() for i in spec().feature_ids()])
    want = np.column_stack([expected.column(i).to_numpy() for i in spec().feature_ids()])
    assert got.tobytes() == want.tobytes()


def test_zelk_imports_and_steps_without_the_table_libraries():
    from conftest import run_isolated

    out = run_isolated("""
        import sys
        for name in ("pyarrow", "pandas", "polars", "tqdm"):
            sys.modules[name] = None  # makes `import name` fail
        import numpy as np, zelk
        ext = zelk.FeatureExtractor(zelk.FeatureExtractorSpec().field("btc", source="price"))
        try:
            ext.replay({"kind": np.zeros(1, np.uint8)})
        except ImportError as error:
            print(error)
    """)
    assert out == "replaying a dict of arrays needs pyarrow: pip install 'zelk[tables]'\n"


def test_context_updates_apply_before_their_event():
    sp = book_spec().context("__global__", "regime", id="regime")
    table = pa.table(base_columns())  # events: snapshot (rows 0-1), trade, delta
    got = zelk.FeatureExtractor(sp).replay(table, context_updates={1: {"regime": 2.0}})
    ref = zelk.FeatureExtractor(sp)
    rows = []
    ref.update_order_book(zelk.OrderBookEvent.snapshot("btc", 10, 5, [("100", "1")],
                                                       [("101", "2")]))
    rows.append(ref.values())
    ref.update_context({"regime": 2.0})
    ref.update(zelk.KIND_TRADE, ref.symbol("btc"), 11, price=100.5, volume=1.0, side=0)
    rows.append(ref.values())
    ref.update_order_book(zelk.OrderBookEvent.delta("btc", 12, 6, [("bid", "99.5", "3")]))
    rows.append(ref.values())
    assert got.tobytes() == np.array(rows).tobytes()

    fresh = zelk.FeatureExtractor(sp)
    for updates, message in (({3: {}}, "context row 3 is outside this replay"),
                             ({0: {"nope": 1.0}}, "row 0: context update 0: unknown "
                                                  "feature ID")):
        with pytest.raises(ValueError) as raised:
            fresh.replay(table, context_updates=updates)
        assert str(raised.value) == message
    assert not np.isfinite(fresh.values()).any()


def test_readme_opening_example_runs():
    import pathlib
    import re

    need("pandas")
    readme = (pathlib.Path(__file__).resolve().parents[2] / "README.md").read_text()
    code = re.search(r"```python\n(.*?)```", readme, re.S).group(1)
    namespace: dict = {}
    exec(compile(code, "README.md", "exec"), namespace)
    features = namespace["features"]
    assert list(features["timestamp"]) == [1_000, 1_005, 1_009, 1_010]
    mid = next(c for c in features.columns if c.startswith("order_book_mid_price"))
    assert features[mid].tolist() == [100.75, 100.75, 100.75, 100.9]


@pytest.mark.parametrize("output", ["numpy", "pyarrow", "pandas", "polars"])
def test_empty_table_gives_empty_result_with_all_columns(output):
    if output in ("pandas", "polars"):
        need(output)
    sp = book_spec()
    empty = pa.table(base_columns()).slice(0, 0)
    got = zelk.FeatureExtractor(sp).replay(empty, output=output)
    if output == "numpy":
        assert got.shape == (0, zelk.FeatureExtractor(sp).n_features())
    else:
        assert len(got) == 0
        names = got.column_names if output == "pyarrow" else list(got.columns)
        assert names == ["timestamp", "symbol", *sp.feature_ids()]
