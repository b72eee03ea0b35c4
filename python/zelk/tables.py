"""Market data tables in, feature tables out.

``FeatureExtractor.replay`` and ``ModelInputPipeline.replay`` replay a whole
time-ordered session, trades and order-book levels mixed, given as one table;
``replay_parquet`` does the same for a Parquet file or dataset larger than
memory. The rows are read in C++ straight from the table's Arrow buffers
(the ``__arrow_c_stream__`` protocol that pyarrow, polars and pandas
implement), checked as a whole, and replayed through the same event path as
``update`` and ``update_order_book``.

pyarrow, pandas, polars and tqdm are optional: each is imported only when a
call needs it.

Table layout (columns are found by name; other columns are ignored):

===============  ============================================================
``kind``         integer: ``KIND_PRICE`` 0, ``KIND_VOLUME`` 1, ``KIND_TRADE``
                 2, ``KIND_ORDERBOOK`` 3 (one order-book level), ``KIND_TIME``
                 4. Required.
``timestamp``    int64 milliseconds, or a timestamp type (s, ms, us, ns; any
                 time zone) that converts to whole milliseconds. Required.
``symbol``       strings or dictionary-encoded (categorical) strings; not
                 read for time rows.
``price``        float, for price and trade rows.
``volume``       float, for volume and trade rows.
``side``         integer ``SIDE_AGGRESSOR_BUY`` 0 / ``SIDE_AGGRESSOR_SELL`` 1
                 for trade rows; null for a trade without side.
``update_id``    non-negative integer: the book message of an order-book row.
``is_snapshot``  bool: whether that message is a snapshot (else a delta).
``book_side``    "bid" or "ask".
``book_price``   exact: decimal128, decimal strings, or integer ticks with
                 ``price_scale`` (value = ticks * 10**-price_scale).
``book_size``    the same, with ``size_scale``.
===============  ============================================================

A book message is the run of consecutive order-book rows sharing its symbol,
update ID and ``is_snapshot`` (and its timestamp); a snapshot's bid and ask
levels keep their row order. A row whose ``book_side``, ``book_price``
and ``book_size`` are all null adds no level: one such row writes an empty
snapshot or delta. Each message is one event, and its output row stands at
its first row. Update IDs of one symbol's messages must increase within a
table, except that a snapshot may repeat the ID of the delta just before it
(the book as of that update). A null payload cell reads as a missing column
for that row: a trade with a null price is refused as ``transform`` refuses a
trade without the price column.
"""

from __future__ import annotations

import importlib
from typing import Any

import numpy as np

__all__ = ["replay", "replay_parquet"]

OUTPUTS = ("numpy", "pandas", "polars", "pyarrow")


def _require(module: str, purpose: str) -> Any:
    try:
        return importlib.import_module(module)
    except ImportError as error:
        raise ImportError(
            f"{purpose} needs {module.split('.')[0]}: pip install 'zelk[tables]'"
        ) from error


def _arrow_stream(table: Any) -> Any:
    """An ``arrow_array_stream`` capsule over ``table``, without copying
    columns where the source already holds them in Arrow layout."""
    if isinstance(table, dict):
        pa = _require("pyarrow", "replaying a dict of arrays")
        return pa.table(table).__arrow_c_stream__()
    if hasattr(table, "__arrow_c_stream__"):
        return table.__arrow_c_stream__()
    module = type(table).__module__.split(".")[0]
    if module == "pandas" or hasattr(table, "__arrow_c_array__"):
        pa = _require("pyarrow", "replaying this table")
        if module == "pandas":
            return pa.Table.from_pandas(table, preserve_index=False).__arrow_c_stream__()
        return pa.record_batch(table).__arrow_c_stream__()
    raise TypeError(
        "replay expects a pyarrow Table or RecordBatch, a pandas or polars DataFrame, or a dict "
        f"of NumPy arrays; got {type(table).__name__}")


def _symbol_values(codes: np.ndarray, names: list[str]) -> list[str | None]:
    """Each event's symbol name (None for time rows)."""
    lookup = np.array([*names, None], dtype=object)
    # A list, not the object array: polars infers an object array's type
    # from its first value, which is None when the first event is a time row.
    return lookup[codes].tolist()  # code -1 picks the trailing None


def _output_module(output: str) -> Any:
    """The library `output` needs (None for "numpy"), imported before any
    event is applied so that a missing one leaves the runtime unchanged."""
    if output not in OUTPUTS:
        raise ValueError(f"output must be one of {', '.join(map(repr, OUTPUTS))}; got {output!r}")
    return None if output == "numpy" else _require(output, f"output={output!r}")


def _check_column_names(runtime: Any, output: str) -> None:
    """Refuses, before any event is applied, a feature ID that would repeat
    the leading ``timestamp`` or ``symbol`` column: pandas and polars
    cannot hold two columns of one name."""
    if output not in ("pandas", "polars"):
        return
    active = runtime.feature_names()[:runtime.active_feature_count()]
    for name in ("timestamp", "symbol"):
        if name in active:
            raise ValueError(
                f"feature ID {name!r} repeats the {name!r} column of output={output!r}; rename "
                f"the feature, or use output='pyarrow' or 'numpy'")


def _feature_table(runtime: Any, values: np.ndarray, timestamps: np.ndarray, codes: np.ndarray,
                   names: list[str], output: str, module: Any, include_reserved: bool) -> Any:
    if output == "numpy":
        return values
    width = values.shape[1] if include_reserved else runtime.active_feature_count()
    ids = runtime.feature_names()[:width]
    if output == "pandas":
        pd = module
        frame = pd.DataFrame(values[:, :width], columns=ids, copy=False)
        frame.insert(0, "symbol", pd.Categorical.from_codes(codes, categories=names))
        frame.insert(0, "timestamp", timestamps)
        return frame
    if output == "polars":
        pl = module
        columns = [pl.Series("timestamp", timestamps),
                   pl.Series("symbol", _symbol_values(codes, names), dtype=pl.String)
                   .cast(pl.Categorical)]
        columns += [pl.Series(name, values[:, j]) for j, name in enumerate(ids)]
        return pl.DataFrame(columns)
    pa = module
    symbol = pa.DictionaryArray.from_arrays(pa.array(codes, mask=codes < 0),
                                            pa.array(names, pa.string()))
    columns = [pa.array(timestamps), symbol] + [pa.array(values[:, j]) for j in range(width)]
    return pa.Table.from_arrays(columns, names=["timestamp", "symbol", *ids])


def replay(runtime: Any, table: Any, *, price_scale: int | None = None,
           size_scale: int | None = None, output: str = "numpy",
           include_reserved: bool = False,
           context_updates: dict[int, dict[str, float | None]] | None = None) -> Any:
    """Replay a time-ordered table of trades and order-book rows in one call.

    Every row is checked before the first event is dispatched; the events
    then run through the same path as ``update`` and ``update_order_book``,
    so the result equals stepping them one by one, bit for bit. The table
    layout is described in :mod:`zelk.tables`.

    Parameters
    ----------
    runtime : FeatureExtractor or ModelInputPipeline
        The object to replay through (``runtime.replay(table, ...)`` calls
        this function).
    table : pyarrow.Table, pyarrow.RecordBatch, pandas.DataFrame, polars.DataFrame or dict
        The session. A dict maps column names to NumPy arrays (pyarrow is
        needed to read it). Arrow-backed columns are read in place.
    price_scale, size_scale : int, optional
        Decimal places of one tick, for integer ``book_price`` /
        ``book_size`` columns (0 to 28). Required for integer columns,
        unused otherwise.
    output : {"numpy", "pandas", "polars", "pyarrow"}, default "numpy"
        "numpy" returns the ``(n_events, n_features())`` array that
        ``transform`` would, reserved cells included. The others return a
        table with a ``timestamp`` column (int64 milliseconds), a
        ``symbol`` column (categorical; null for time rows) and one column
        per feature name, in ``output_dtype``.
    include_reserved : bool, default False
        Whether a table output keeps the trailing reserved cells.
    context_updates : dict, optional
        ``{event index: {feature ID: float or None}}``: each batch is
        applied just before that event (that output row), as ``transform``
        applies its ``context_updates``. Every batch is checked before the
        first event runs.

    Returns
    -------
    numpy.ndarray, pandas.DataFrame, polars.DataFrame or pyarrow.Table
        One row per event in table order; a book message is one event.

    Raises
    ------
    TypeError
        "replay expects a pyarrow Table or RecordBatch, a pandas or polars
        DataFrame, or a dict of NumPy arrays; got {type}"; "price_scale must
        be an int or None, got {type}" (or size_scale); "context_updates
        must be a dict {event index: {feature ID: value}} or None, got
        {type}"; a column of the wrong type, naming the column (for example
        a float ``book_price`` column: exactness is never dropped silently).
    ValueError
        "output must be one of 'numpy', 'pandas', 'polars', 'pyarrow'; got
        {output}"; "feature ID {id} repeats the {column} column of
        output={output}; rename the feature, or use output='pyarrow' or
        'numpy'"; "the table has no `kind` column" (or `timestamp`); a bad
        option value (such as a scale outside 0 to 28); and a refused row:
        "row {i}: ..." naming the row and the column. Nothing is applied in
        these cases. A core refusal during the replay (a book sequence
        error, say) also names its row; earlier rows stay applied, as in
        ``transform``.
    ImportError
        When pyarrow, or the library ``output`` names, is not installed
        ("output='pandas' needs pandas: pip install 'zelk[tables]'");
        nothing is applied.

    Examples
    --------
    >>> import pyarrow as pa, zelk
    >>> spec = (zelk.FeatureExtractorSpec()
    ...         .configure_order_book("btc", update_policy="monotonic", buffer_size=64)
    ...         .order_book_mid_price("btc"))
    >>> ext = zelk.FeatureExtractor(spec)
    >>> session = pa.table({
    ...     "kind": [3, 3, 2], "timestamp": [1, 1, 2], "symbol": ["btc"] * 3,
    ...     "price": [None, None, 100.5], "volume": [None, None, 0.2],
    ...     "update_id": [7, 7, None], "is_snapshot": [True, True, None],
    ...     "book_side": ["bid", "ask", None], "book_price": ["100", "101", None],
    ...     "book_size": ["1.5", "2", None]})
    >>> ext.replay(session, output="pandas").iloc[:, 2].tolist()
    [100.5, 100.5]
    """
    module = _output_module(output)
    _check_column_names(runtime, output)
    for name, scale in (("price_scale", price_scale), ("size_scale", size_scale)):
        if scale is not None and (isinstance(scale, bool) or not isinstance(scale, int)):
            raise TypeError(f"{name} must be an int or None, got {type(scale).__name__}")
    if context_updates is not None and not isinstance(context_updates, dict):
        raise TypeError("context_updates must be a dict {event index: {feature ID: value}} or "
                        f"None, got {type(context_updates).__name__}")
    values, timestamps, codes, names = runtime._replay_arrow(
        _arrow_stream(table), price_scale=price_scale, size_scale=size_scale,
        context_updates=context_updates)
    return _feature_table(runtime, values, timestamps, codes, names, output, module,
                          include_reserved)


def _message_tail_start(chunk: Any) -> int:
    """Index of the first row of the book message the chunk ends in (its
    length when the last row is not an order-book row)."""
    pa = _require("pyarrow", "replay_parquet")
    pc = _require("pyarrow.compute", "replay_parquet")
    n = chunk.num_rows
    kind = chunk.column("kind")
    if n == 0 or kind[n - 1].as_py() != 3:
        return n
    same = pc.equal(kind, 3)
    for name in ("symbol", "update_id"):
        if name not in chunk.column_names:
            continue
        column = chunk.column(name)
        if pa.types.is_dictionary(column.type):
            column = column.cast(column.type.value_type)
        if pa.types.is_string(column.type) or pa.types.is_large_string(column.type):
            # Symbols are case-insensitive (ASCII letters fold, as when they
            # are interned): "BTC" and "btc" rows belong to one message.
            column = pc.ascii_lower(column)
        same = pc.and_(same, pc.equal(column, column[n - 1]))
    flags = same.fill_null(False).to_numpy(zero_copy_only=False)
    breaks = np.flatnonzero(~flags)
    return int(breaks[-1]) + 1 if len(breaks) else 0


# The largest batch pyarrow reads (its batch size is a 32-bit int).
_BATCH_SIZE_LIMIT = 2**31 - 1


def replay_parquet(runtime: Any, source: Any, destination: Any, *, batch_size: int = 65_536,
                   price_scale: int | None = None, size_scale: int | None = None,
                   include_reserved: bool = False, progress: bool = False) -> int:
    """Replay a Parquet file or dataset in record batches, writing features to Parquet.

    Memory stays bounded by a few batches whatever the session's size: each
    batch is replayed with :func:`replay` and its feature rows are appended
    to ``destination``. A book message cut by a batch boundary is carried
    into the next batch whole, so the file written equals
    ``replay(whole_table, output="pyarrow")``.

    Parameters
    ----------
    runtime : FeatureExtractor or ModelInputPipeline
        The object to replay through (``runtime.replay_parquet(source,
        destination, ...)`` calls this function).
    source : str or path-like
        A Parquet file, or a directory of Parquet files read as one dataset
        in path order. Its columns follow the layout of :mod:`zelk.tables`.
    destination : str or path-like
        The Parquet file to write: ``timestamp``, ``symbol`` and one column
        per feature, as ``replay(..., output="pyarrow")`` returns them.
    batch_size : int, default 65536
        Rows read per batch, from 1 to 2**31 - 1.
    price_scale, size_scale, include_reserved
        As for :func:`replay`.
    progress : bool, default False
        Show a tqdm progress bar counting events (and events per second).
        Needs tqdm.

    Returns
    -------
    int
        The number of events replayed (rows written).

    Raises
    ------
    TypeError, ValueError
        As :func:`replay`, for the batch holding the refused row; row
        numbers count from the start of that batch, and every earlier batch
        has been applied and written. "batch_size must be an int, got
        {type}" (TypeError) and "batch_size must be from 1 to {limit}, got
        {batch_size}" (ValueError) are raised before anything is read.
    ImportError
        "replay_parquet needs pyarrow: pip install 'zelk[tables]'", or the
        same for tqdm with ``progress=True``.

    Examples
    --------
    >>> import pathlib, tempfile
    >>> import pyarrow as pa, pyarrow.parquet as pq, zelk
    >>> folder = pathlib.Path(tempfile.mkdtemp())
    >>> pq.write_table(pa.table({"kind": [0, 0, 0], "timestamp": [1, 2, 3],
    ...                         "symbol": ["btc"] * 3, "price": [100.0, 100.5, 101.0]}),
    ...                folder / "session.parquet")
    >>> ext = zelk.FeatureExtractor(zelk.FeatureExtractorSpec().field("btc", id="btc"))
    >>> ext.replay_parquet(folder / "session.parquet", folder / "features.parquet", batch_size=2)
    3
    >>> pq.read_table(folder / "features.parquet").column("btc").to_pylist()
    [100.0, 100.5, 101.0]
    """
    if isinstance(batch_size, bool) or not isinstance(batch_size, int):
        raise TypeError(f"batch_size must be an int, got {type(batch_size).__name__}")
    if not 1 <= batch_size <= _BATCH_SIZE_LIMIT:
        raise ValueError(f"batch_size must be from 1 to {_BATCH_SIZE_LIMIT}, got {batch_size}")
    ds = _require("pyarrow.dataset", "replay_parquet")
    pa = _require("pyarrow", "replay_parquet")
    pq = _require("pyarrow.parquet", "replay_parquet")
    bar = _require("tqdm", "progress=True").tqdm(unit=" events", unit_scale=True) \
        if progress else None
    writer = None
    events = 0

    def run(chunk: Any) -> None:
        nonlocal writer, events
        out = replay(runtime, chunk, price_scale=price_scale, size_scale=size_scale,
                     output="pyarrow", include_reserved=include_reserved)
        if writer is None:
            writer = pq.ParquetWriter(destination, out.schema)
        writer.write_table(out)
        events += out.num_rows
        if bar is not None:
            bar.update(out.num_rows)

    pending = None  # the rows of a book message cut by the last batch boundary
    try:
        dataset = ds.dataset(source, format="parquet")
        for batch in dataset.to_batches(batch_size=batch_size):
            chunk = pa.Table.from_batches([batch])
            if pending is not None:
                chunk = pa.concat_tables([pending, chunk]).combine_chunks()
            cut = _message_tail_start(chunk)
            pending = chunk.slice(cut) if cut < chunk.num_rows else None
            if cut:
                run(chunk.slice(0, cut))
        if pending is not None:
            run(pending)
        if writer is None:  # an empty session still writes the feature schema
            run(dataset.schema.empty_table())
    finally:
        if writer is not None:
            writer.close()
        if bar is not None:
            bar.close()
    return events
