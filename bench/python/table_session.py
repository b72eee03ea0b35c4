"""(a2) through one replay() call: the interleaved session as one table.

The mixed stream becomes the long table a user would load from Parquet: one
row per trade and one row per book level (2 x DEPTH rows per snapshot, all
sharing the snapshot's update ID). Book prices and sizes are exact: integer
ticks with a declared scale, decimal128, or decimal strings.
"""

from __future__ import annotations

import numpy as np

import streams


def mixed_table(st: streams.MixedStream, encoding: str = "ticks"):
    """The session as a pyarrow Table; book values encoded as `encoding`
    ("ticks": int64 with price_scale=1, size_scale=3; "decimal"; "string")."""
    import pyarrow as pa

    n = len(st.timestamp)
    per_event = np.where(st.is_book, 2 * streams.DEPTH, 1)
    event_of_row = np.repeat(np.arange(n), per_event)
    rows = len(event_of_row)
    book_row = st.is_book[event_of_row]
    first_row = np.concatenate(([0], np.cumsum(per_event)[:-1]))
    trade_rows = first_row[~st.is_book]

    price = np.full(rows, np.nan)
    volume = np.full(rows, np.nan)
    side = np.zeros(rows, np.uint8)
    tr = st.trades
    price[trade_rows], volume[trade_rows], side[trade_rows] = tr.price, tr.volume, tr.side
    # Level rows: the bids best first, then the asks, per snapshot.
    level_price = np.zeros(rows, np.int64)
    level_size = np.zeros(rows, np.int64)
    level_price[book_row] = np.hstack([st.bid_ticks, st.ask_ticks]).ravel()
    level_size[book_row] = np.hstack([st.bid_lots, st.ask_lots]).ravel()
    level_side = np.zeros(rows, np.int8)
    level_side[book_row] = np.tile(np.repeat([0, 1], streams.DEPTH), int(st.is_book.sum()))
    update_id = np.zeros(rows, np.int64)
    update_id[book_row] = np.cumsum(st.is_book)[event_of_row[book_row]]

    def exact(values: np.ndarray, scale: int):
        if encoding == "ticks":
            return pa.array(values)
        if encoding == "decimal":  # 16-byte little-endian unscaled integers
            words = np.zeros((rows, 2), np.int64)
            words[:, 0] = values
            return pa.Array.from_buffers(pa.decimal128(18, scale), rows,
                                         [None, pa.py_buffer(words)])
        texts = (streams.price_text if scale == 1 else streams.size_text)
        return pa.array([texts(v) for v in values.tolist()], pa.string())

    return pa.table({
        "kind": np.where(book_row, 3, 2).astype(np.uint8),
        "timestamp": st.timestamp[event_of_row],
        "symbol": pa.DictionaryArray.from_arrays(np.zeros(rows, np.int32), [streams.SYMBOL]),
        "price": price,
        "volume": volume,
        "side": side,
        "update_id": update_id,
        "is_snapshot": np.ones(rows, bool),
        "book_side": pa.DictionaryArray.from_arrays(level_side, ["bid", "ask"]),
        "book_price": exact(level_price, 1),
        "book_size": exact(level_size, 3),
    })


def run(spec, st, runs_out: np.ndarray, t_runs: float, t_pandas: float, repeat: int,
        best_of, check, record) -> None:
    """Times replay() on the session as pyarrow (three encodings), pandas and
    polars tables, checks each result against the runs' output bit for bit
    and the pandas reference (`check`), then prints the ratios."""
    try:
        import pyarrow  # noqa: F401
    except ImportError:
        print("  (replay() skipped: pyarrow is not installed)")
        return
    import zelk

    n = len(st.timestamp)
    table = mixed_table(st)
    inputs = [("replay(), pyarrow, int ticks", table)]
    inputs.append(("replay(), pyarrow, decimal128", mixed_table(st, "decimal")))
    inputs.append(("replay(), pyarrow, strings", mixed_table(st, "string")))
    try:
        import pandas as pd
        inputs.append(("replay(), pandas, int ticks", table.to_pandas(types_mapper=pd.ArrowDtype)))
    except ImportError:
        pass
    try:
        import polars as pl
        inputs.append(("replay(), polars, int ticks", pl.from_arrow(table)))
    except ImportError:
        pass
    print(f"  one replay() call over a {table.num_rows:,}-row table "
          f"(one row per trade and per book level):")
    for label, source in inputs:
        t, out = best_of(repeat, lambda: zelk.FeatureExtractor(spec).replay(
            source, price_scale=1, size_scale=3))
        same = out.shape == runs_out.shape and out.tobytes() == runs_out.tobytes()
        print(f"  zelk  {label:<30} {t * 1e3:9.1f} ms  {n / t / 1e6:6.2f} M events/s"
              f"  {t_pandas / t:5.1f}x pandas, {t_runs / t:5.1f}x the runs;  "
              f"{'equal to the runs bit for bit' if same else 'MISMATCH with the runs'}, "
              f"{check(out)}")
        if same and label.endswith("pyarrow, int ticks"):
            record("(a2) one replay() call", f"{n / t / 1e6:.2f} M events/s", "aim >= 10 M/s",
                   n / t >= 10e6)
            record("(a2) replay() vs pandas/NumPy", f"{t_pandas / t:.1f}x", "aim >= 5x",
                   t_pandas / t >= 5)
