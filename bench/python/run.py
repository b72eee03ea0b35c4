"""Python benchmarks: zelk side by side with what a user would otherwise write.

Run with `make bench-python`, or `python bench/python/run.py [--quick]` once
zelk and the bench extra (pandas, polars, river, sortedcontainers,
scikit-learn) are installed. Every section times both sides in this process
on the same seeded data, checks that they computed the same features (same
NaN cells, values within 1e-6 relative), and only then prints the ratio.
Times are the best process CPU time of --repeat runs; on a shared machine the
ratios are steadier than the absolute figures. polars runs on its own thread
pool, so its ratios are taken on wall-clock time, zelk's side timed the same
way in the same runs.

  (a) batch replay through a realistic spec vs pandas/NumPy and vs polars,
      for a trade stream (one transform call) and for a mixed trade + L2
      snapshot timeline (transform / transform_order_book over time-ordered
      runs, and one replay() call over the session as a table)
  (b) live stepping: update() + values(out=...) per event vs an incremental
      pure-Python loop and vs river's online statistics; and the cost of
      update(), values() and values(out=...) per call
  (c) L2 replay: transform_order_book vs a sortedcontainers book
  (d) model input, one row at a time: ModelInputPipeline update() + values()
      vs scikit-learn Pipeline.transform of one row, for the same fitted
      objects (converted with zelk.sklearn)
"""

from __future__ import annotations

import argparse
import os
import platform
import sys
import time
from pathlib import Path

# One BLAS thread: process CPU time counts every thread, and idle OpenBLAS
# workers spinning after a NumPy call would be charged to whatever runs next.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np
import pandas as pd
import polars as pl
import river

import zelk

sys.path.insert(0, str(Path(__file__).resolve().parent))
import peers  # noqa: E402
import polars_peer  # noqa: E402
import river_peer  # noqa: E402
import streams  # noqa: E402
import table_session  # noqa: E402
from peers import Config  # noqa: E402

SYMBOL = streams.SYMBOL
TOLERANCE = 1e-6


def best_of(repeat: int, fn):
    """Best CPU time of this process over `repeat` calls, and the last result.

    CPU time rather than wall time: on a shared machine the wall clock also
    counts the time other processes hold the cores."""
    best, _, result = best_times(repeat, fn)
    return best, result


def best_times(repeat: int, fn):
    """Best process CPU time and best wall-clock time over `repeat` calls,
    and the last result. Wall time is what a multithreaded peer saves."""
    best_cpu, best_wall, result = float("inf"), float("inf"), None
    for _ in range(repeat):
        t0, w0 = time.process_time(), time.perf_counter()
        result = fn()
        best_cpu = min(best_cpu, time.process_time() - t0)
        best_wall = min(best_wall, time.perf_counter() - w0)
    return best_cpu, best_wall, result


# ------------------------------------------------------------------ spec

def build_spec(cfg: Config, *, trade_features: bool = True, book_features: bool = True,
               buffer_size: int = 4096) -> zelk.FeatureExtractorSpec:
    spec = zelk.FeatureExtractorSpec()
    if trade_features:
        (spec.log_returns(SYMBOL, list(cfg.log_lags), source="trade_price")
             .volatility(SYMBOL, list(cfg.vol_windows), source="trade_price")
             .cvd(SYMBOL, list(cfg.cvd_windows))
             .vwap_timed(SYMBOL, f"{cfg.vwap_aggregation_ms}ms",
                         [f"{w}ms" for w in cfg.vwap_windows_ms]))
    if book_features:
        (spec.configure_order_book(SYMBOL, update_policy="contiguous", buffer_size=buffer_size)
             .order_book_mid_price(SYMBOL)
             .order_book_spread(SYMBOL)
             .order_book_microprice(SYMBOL)
             .order_book_imbalance(SYMBOL, list(cfg.imbalance_depths)))
    return spec


def _id_pattern(cfg: Config, column: str) -> tuple[str, str]:
    """(feature kind, parameter fragment) of the zelk ID behind a reference column."""
    name, _, arg = column.partition("_")
    return {
        "logret": ("log_return", f"lag={arg}"),
        "vol": ("volatility", f"window={arg}"),
        "cvd": ("cvd", f"window={arg}"),
        "vwap": ("vwap_timed", f"window_ns={int(arg or 0) * 1_000_000}"),
        "mid": ("order_book_mid_price", ""),
        "spread": ("order_book_spread", ""),
        "microprice": ("order_book_microprice", ""),
        "imb": ("order_book_imbalance", f"n_levels={arg}"),
    }[name]


def column_index(names: list[str], cfg: Config, column: str) -> int:
    kind, fragment = _id_pattern(cfg, column)
    prefix = f"{kind}:symbol={len(SYMBOL)}:{SYMBOL}:"
    hits = [i for i, n in enumerate(names)
            if n.startswith(prefix) and (not fragment or f":{fragment}:" in n + ":")]
    if len(hits) != 1:
        raise LookupError(f"{column}: {len(hits)} matching feature IDs")
    return hits[0]


def compare(names: list[str], cfg: Config, got: np.ndarray, ref: dict) -> str:
    """'ok (max rel diff X)' when every reference column matches its zelk column."""
    worst = 0.0
    for column, expected in ref.items():
        actual = got[:, column_index(names, cfg, column)]
        expected = np.asarray(expected, dtype=np.float64)
        if actual.shape != expected.shape:
            return f"MISMATCH: {column} has {actual.shape} vs {expected.shape}"
        nan = np.isnan(actual)
        if not np.array_equal(nan, np.isnan(expected)):
            first = int(np.flatnonzero(nan != np.isnan(expected))[0])
            return (f"MISMATCH: {column} NaN cells differ, first at row {first} "
                    f"(zelk {actual[first]!r}, reference {expected[first]!r})")
        a, e = actual[~nan], expected[~nan]
        if a.size:
            # Relative to the value, or to the column's scale for values that
            # cancel to almost zero (a rolling sum computed two ways differs
            # there by rounding noise only).
            scale = np.maximum(np.abs(e), 1e-6 * float(np.abs(e).max()))
            rel = np.abs(a - e) / np.maximum(scale, 1e-300)
            worst = max(worst, float(rel.max()))
            if worst > TOLERANCE:
                at = int(rel.argmax())
                row = int(np.flatnonzero(~nan)[at])
                return f"MISMATCH: {column} row {row}: zelk {a[at]!r}, reference {e[at]!r}"
    return f"ok, {len(ref)} features agree (max rel diff {worst:.1e})"


def versus(peer: str, t_peer: float, t_zelk: float, check: str, figure: str,
           aim: float) -> None:
    """Prints the check, then the ratio only when both sides agree."""
    if not check.startswith("ok"):
        print(f"  vs {peer}: {check}; no ratio")
        record(figure, "MISMATCH", f"aim >= {aim:g}x", False)
        return
    ratio = t_peer / t_zelk
    print(f"  vs {peer}: check {check}; ratio {ratio:.1f}x")
    record(figure, f"{ratio:.1f}x", f"aim >= {aim:g}x", ratio >= aim)


# -------------------------------------------------------------- sections

RESULTS: list[tuple[str, str, str]] = []  # (figure, value, aim and verdict)


def record(figure: str, value: str, aim: str = "", met: bool | None = None) -> None:
    verdict = "" if met is None else (" -> met" if met else " -> NOT met")
    RESULTS.append((figure, value, aim + verdict))


def batch_trades(cfg: Config, n: int, repeat: int) -> None:
    print(f"\n(a1) batch replay, {n:,} classified trades, one transform call")
    tr = streams.trades(n)
    spec = build_spec(cfg, book_features=False)
    kind = np.full(n, zelk.KIND_TRADE, dtype=np.uint8)

    def run_zelk():
        ext = zelk.FeatureExtractor(spec)
        symbol = np.full(n, ext.symbol(SYMBOL), dtype=np.int64)
        return ext.transform(kind, symbol, tr.timestamp, price=tr.price, volume=tr.volume,
                             side=tr.side)

    t_z, w_z, out = best_times(repeat, run_zelk)
    t_p, ref = best_of(repeat, lambda: peers.vectorised_trades(
        cfg, tr.timestamp, tr.price, tr.volume, tr.side))
    _, w_pl, ref_pl = best_times(repeat, lambda: polars_peer.trades(cfg, tr))
    print(f"  zelk  transform            {t_z * 1e3:9.1f} ms  {n / t_z / 1e6:6.2f} M events/s"
          f"  ({spec.output_count()} features; wall {w_z * 1e3:.1f} ms)")
    print(f"  pandas/NumPy vectorised    {t_p * 1e3:9.1f} ms  {n / t_p / 1e6:6.2f} M events/s")
    print(f"  polars, {pl.thread_pool_size()} threads, wall   {w_pl * 1e3:9.1f} ms"
          f"  {n / w_pl / 1e6:6.2f} M events/s")
    record("(a1) trade batch replay", f"{n / t_z / 1e6:.2f} M events/s", "aim >= 10 M/s",
           n / t_z >= 10e6)
    ids = spec.feature_ids()
    versus("pandas/NumPy", t_p, t_z, compare(ids, cfg, out, ref), "(a1) vs pandas/NumPy", 5)
    versus("polars (wall)", w_pl, w_z, compare(ids, cfg, out, ref_pl), "(a1) vs polars", 2)


def batch_mixed(cfg: Config, n: int, repeat: int) -> None:
    st = streams.mixed(n)
    m = int(st.is_book.sum())
    print(f"\n(a2) batch replay, {n:,} events: {n - m:,} trades and {m:,} L2 snapshots "
          f"({streams.DEPTH} levels a side), interleaved")
    spec = build_spec(cfg)
    # The decimal texts are formatted first, so the build time below is
    # zelk's alone.
    texts = [st.snapshot_texts(i) for i in range(m)]
    t0 = time.process_time()
    events = [zelk.OrderBookEvent.snapshot(SYMBOL, ts, i + 1, bids, asks)
              for i, (ts, (bids, asks)) in enumerate(zip(st.book_timestamp.tolist(), texts))]
    t_build = time.process_time() - t0
    # Runs of consecutive rows of one kind, in time order; each run is one call.
    edges = np.flatnonzero(np.diff(st.is_book.astype(np.int8))) + 1
    bounds = list(zip(np.concatenate(([0], edges)).tolist(), np.concatenate((edges, [n])).tolist()))
    n_trades_before = np.concatenate(([0], np.cumsum(~st.is_book)))
    tr = st.trades
    kind = np.full(len(tr.timestamp), zelk.KIND_TRADE, dtype=np.uint8)

    def run_zelk():
        ext = zelk.FeatureExtractor(spec)
        symbol = np.full(len(kind), ext.symbol(SYMBOL), dtype=np.int64)
        out = np.empty((n, ext.n_features()))
        for start, end in bounds:
            a, b = n_trades_before[start], n_trades_before[end]
            if st.is_book[start]:
                out[start:end] = ext.transform_order_book(events[start - a:end - b])
            else:
                out[start:end] = ext.transform(kind[a:b], symbol[a:b], tr.timestamp[a:b],
                                               price=tr.price[a:b], volume=tr.volume[a:b],
                                               side=tr.side[a:b])
        return out

    t_z, w_z, out = best_times(repeat, run_zelk)
    t_p, ref = best_of(repeat, lambda: peers.vectorised_mixed(cfg, st))
    _, w_pl, ref_pl = best_times(repeat, lambda: polars_peer.mixed(cfg, st))
    print(f"  zelk  {len(bounds):,} runs of transform / transform_order_book")
    print(f"                             {t_z * 1e3:9.1f} ms  {n / t_z / 1e6:6.2f} M events/s"
          f"  ({spec.output_count()} features; wall {w_z * 1e3:.1f} ms)")
    print(f"  pandas/NumPy vectorised    {t_p * 1e3:9.1f} ms  {n / t_p / 1e6:6.2f} M events/s"
          f"  (book features from wide top-{streams.DEPTH} columns)")
    print(f"  polars, {pl.thread_pool_size()} threads, wall   {w_pl * 1e3:9.1f} ms"
          f"  {n / w_pl / 1e6:6.2f} M events/s  (the same, in polars)")
    print(f"  (not timed: building the {m:,} OrderBookEvent objects took {t_build * 1e3:.0f} ms, "
          f"{t_build / m * 1e9:.0f} ns each)")
    record("(a2) mixed batch replay", f"{n / t_z / 1e6:.2f} M events/s", "aim >= 10 M/s",
           n / t_z >= 10e6)
    ids = spec.feature_ids()
    versus("pandas/NumPy", t_p, t_z, compare(ids, cfg, out, ref), "(a2) vs pandas/NumPy", 5)
    versus("polars (wall)", w_pl, w_z, compare(ids, cfg, out, ref_pl), "(a2) vs polars", 2)
    table_session.run(spec, st, out, t_z, t_p, repeat, best_of,
                      lambda got: compare(ids, cfg, got, ref), record)


def live(cfg: Config, n: int, repeat: int) -> None:
    print(f"\n(b) live stepping, {n:,} classified trades, current vector read after each")
    tr = streams.trades(n, seed=4)
    cols = (tr.timestamp.tolist(), tr.price.tolist(), tr.volume.tolist(), tr.side.tolist())
    spec = build_spec(cfg, book_features=False)

    def run_zelk(limit=n, keep=False):
        ext = zelk.FeatureExtractor(spec)
        h, update, values, trade = ext.symbol(SYMBOL), ext.update, ext.values, zelk.KIND_TRADE
        # One row buffer, refilled after every event: nothing is allocated
        # per event. Kept rows are copies.
        row = np.empty(ext.n_features())
        rows = []
        for t, p, v, s in zip(*(c[:limit] for c in cols)):
            update(trade, h, t, price=p, volume=v, side=s)
            values(out=row)
            if keep:
                rows.append(row.copy())
        return np.array(rows) if keep else row

    def run_zelk_new_rows():
        """The same loop reading a new array from values() after each event."""
        ext = zelk.FeatureExtractor(spec)
        h, update, values, trade = ext.symbol(SYMBOL), ext.update, ext.values, zelk.KIND_TRADE
        row = None
        for t, p, v, s in zip(*cols):
            update(trade, h, t, price=p, volume=v, side=s)
            row = values()
        return row

    def run_peer(make, limit=n, keep=False):
        ind = make(cfg)
        rows, row = [], None
        for t, p, v, s in zip(*(c[:limit] for c in cols)):
            row = ind.update(t, p, v, s)
            if keep:
                rows.append(row)
        return np.array(rows) if keep else row

    t_z, _ = best_of(repeat, run_zelk)
    t_new, _ = best_of(repeat, run_zelk_new_rows)
    t_p, _ = best_of(repeat, lambda: run_peer(peers.LiveIndicators))
    t_r, _ = best_of(repeat, lambda: run_peer(river_peer.RiverIndicators))
    check_n = min(n, 50_000)
    zelk_rows = run_zelk(check_n, keep=True)
    print(f"  zelk  update() + values(out=...) {t_z / n * 1e9:6.0f} ns/event")
    print(f"  zelk  update() + values()  {t_new / n * 1e9:9.0f} ns/event  (a new array each: "
          f"{t_p / t_new:.1f}x pure Python, {t_r / t_new:.1f}x river)")
    print(f"  pure-Python incremental    {t_p / n * 1e9:9.0f} ns/event")
    print(f"  river {river.__version__} online statistics {t_r / n * 1e9:6.0f} ns/event")
    for name, make, t_peer, aim_name in (
            ("pure Python", peers.LiveIndicators, t_p, "(b) live stepping vs pure Python"),
            ("river", river_peer.RiverIndicators, t_r, "(b) live stepping vs river")):
        rows = run_peer(make, check_n, keep=True)
        ref = {c: rows[:, i] for i, c in enumerate(cfg.trade_columns())}
        check = compare(spec.feature_ids(), cfg, zelk_rows, ref)
        versus(name, t_peer, t_z, f"{check} over the first {check_n:,} events", aim_name, 20)

    # update() alone: the loop around it is measured and subtracted.
    def loop_only():
        for t, p, v, s in zip(*cols):
            pass

    def updates_only(which):
        ext = zelk.FeatureExtractor(which)
        h, update, trade = ext.symbol(SYMBOL), ext.update, zelk.KIND_TRADE
        for t, p, v, s in zip(*cols):
            update(trade, h, t, price=p, volume=v, side=s)

    def values_only(into):
        ext = zelk.FeatureExtractor(spec)
        values = ext.values
        if into:
            row = np.empty(ext.n_features())
            for _ in cols[0]:
                values(out=row)
        else:
            for _ in cols[0]:
                values()

    # The same events through transform: core dispatch and event building
    # per row, with no Python argument handling.
    kind = np.full(n, zelk.KIND_TRADE, dtype=np.uint8)

    def batch_only(which):
        ext = zelk.FeatureExtractor(which)
        symbol = np.full(n, ext.symbol(SYMBOL), dtype=np.int64)
        ext.transform(kind, symbol, tr.timestamp, price=tr.price, volume=tr.volume, side=tr.side)

    minimal = zelk.FeatureExtractorSpec().field(SYMBOL, source="trade_price")
    t_loop, _ = best_of(repeat, loop_only)
    t_real, _ = best_of(repeat, lambda: updates_only(spec))
    t_min, _ = best_of(repeat, lambda: updates_only(minimal))
    t_values, _ = best_of(repeat, lambda: values_only(False))
    t_values_out, _ = best_of(repeat, lambda: values_only(True))
    t_batch_min, _ = best_of(repeat, lambda: batch_only(minimal))

    def per(t):
        return t / n * 1e9

    print(f"  update() per call, loop excluded: realistic spec {per(t_real - t_loop):5.0f} ns; "
          f"one-field spec {per(t_min - t_loop):4.0f} ns (the bare loop: {per(t_loop):.0f} ns)")
    print(f"  of which argument handling (one-field update() minus the same rows through "
          f"transform, {per(t_batch_min):.0f} ns): {per(t_min - t_loop - t_batch_min):.0f} ns")
    print(f"  values() per call, loop excluded: {per(t_values - t_loop):.0f} ns; "
          f"values(out=...) {per(t_values_out - t_loop):.0f} ns")
    print(f"  update() alone vs the pure-Python loop (which still builds its vector): "
          f"{t_p / t_real:.1f}x")
    record("(b) update() per call, realistic spec", f"{per(t_real - t_loop):.0f} ns",
           "aim < 150 ns", per(t_real - t_loop) < 150)
    record("(b) update() per call, one-field spec", f"{per(t_min - t_loop):.0f} ns",
           "aim < 150 ns", per(t_min - t_loop) < 150)
    record("(b) update() argument handling", f"{per(t_min - t_loop - t_batch_min):.0f} ns")
    record("(b) values() per call", f"{per(t_values - t_loop):.0f} ns")
    record("(b) values(out=...) per call", f"{per(t_values_out - t_loop):.0f} ns")


def book(cfg: Config, n: int, repeat: int) -> None:
    snapshot_every = 1_000
    updates = streams.l2_stream(n, snapshot_every=snapshot_every)
    n_snap = sum(u.is_snapshot for u in updates)
    print(f"\n(c) L2 replay, {n:,} messages: {n - n_snap:,} deltas (1-3 changes) and {n_snap:,} "
          f"full snapshots (every {snapshot_every:,} deltas)")
    spec = build_spec(cfg, trade_features=False, buffer_size=2 * snapshot_every)
    t0 = time.process_time()
    events = [zelk.OrderBookEvent.snapshot(SYMBOL, u.timestamp, u.update_id, *u.text)
              if u.is_snapshot else
              zelk.OrderBookEvent.delta(SYMBOL, u.timestamp, u.update_id, u.text)
              for u in updates]
    t_build = time.process_time() - t0

    t_z, out = best_of(repeat, lambda: zelk.FeatureExtractor(spec).transform_order_book(events))
    t_p, rows = best_of(repeat, lambda: peers.python_book_replay(cfg, updates))
    ref = {c: rows[:, i] for i, c in enumerate(cfg.book_columns())}
    print(f"  zelk  transform_order_book {t_z * 1e3:9.1f} ms  {n / t_z / 1e6:6.2f} M msgs/s"
          f"  (exact decimals)")
    print(f"  Python SortedDict book     {t_p * 1e3:9.1f} ms  {n / t_p / 1e6:6.2f} M msgs/s"
          f"  (float prices)")
    print(f"  (not timed: building the OrderBookEvent objects took {t_build * 1e3:.0f} ms, "
          f"{t_build / n * 1e9:.0f} ns each)")
    versus("Python SortedDict book", t_p, t_z, compare(spec.feature_ids(), cfg, out, ref),
           "(c) L2 replay vs Python book", 40)


def model_input_spec() -> zelk.FeatureExtractorSpec:
    """20 trade features for the model-input section."""
    return (zelk.FeatureExtractorSpec()
            .log_returns(SYMBOL, [1, 2, 5, 10, 20], source="trade_price")
            .simple_returns(SYMBOL, [1, 5, 20], source="trade_price")
            .volatility(SYMBOL, [10, 20, 50, 100], source="trade_price")
            .cvd(SYMBOL, [20, 50, 100, 200])
            .vwap_timed(SYMBOL, "1s", ["5s", "10s", "30s", "60s"]))


def model_input(n: int, n_sklearn: int, repeat: int) -> None:
    from sklearn.decomposition import PCA
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import PowerTransformer, QuantileTransformer, StandardScaler

    import sklearn

    import zelk.sklearn

    spec = model_input_spec()
    tr = streams.trades(n, seed=5)
    ext = zelk.FeatureExtractor(spec)
    symbol = np.full(n, ext.symbol(SYMBOL), dtype=np.int64)
    kind = np.full(n, zelk.KIND_TRADE, dtype=np.uint8)
    raw = ext.transform(kind, symbol, tr.timestamp, price=tr.price, volume=tr.volume,
                        side=tr.side)
    # The quantile map follows the imputer directly: it jumps at ties in its
    # training data, so its input must be exactly what scikit-learn's is
    # (after a scaler, rounding could move a value across a jump).
    model = make_pipeline(SimpleImputer(),
                          QuantileTransformer(n_quantiles=1000, output_distribution="normal"),
                          StandardScaler(), PowerTransformer(), PCA(n_components=8, whiten=True))
    model.fit(raw[: n // 2])
    steps = " -> ".join(type(s).__name__ for _, s in model.steps)
    print(f"\n(d) model input, one row per trade, {raw.shape[1]} raw features: {steps} "
          f"(scikit-learn {sklearn.__version__})")
    pipeline_spec = zelk.sklearn.to_pipeline_spec(spec, model)
    cols = (tr.timestamp.tolist(), tr.price.tolist(), tr.volume.tolist(), tr.side.tolist())

    def run_zelk(keep=False):
        pipe = zelk.ModelInputPipeline(pipeline_spec)
        h, update, values, trade = pipe.symbol(SYMBOL), pipe.update, pipe.values, zelk.KIND_TRADE
        rows, row = [], None
        for t, p, v, s in zip(*cols):
            update(trade, h, t, price=p, volume=v, side=s)
            row = values()
            if keep:
                rows.append(row)
        return np.array(rows) if keep else row

    # scikit-learn is given the raw rows ready made: its side does not
    # compute features, zelk's does.
    rows = [raw[i : i + 1] for i in range(n - n_sklearn, n)]

    def run_sklearn():
        transform = model.transform
        return [transform(row) for row in rows]

    t_z, _ = best_of(repeat, run_zelk)
    t_s, out = best_of(repeat, run_sklearn)
    served = run_zelk(keep=True)[n - n_sklearn :, : pipeline_spec.active_feature_count]
    diff = float(np.max(np.abs(served - np.vstack(out))))
    per_z, per_s = t_z / n * 1e9, t_s / n_sklearn * 1e9
    print(f"  zelk  update() + values()  {per_z:9.0f} ns/row  (raw features included, "
          f"{n:,} trades)")
    print(f"  scikit-learn transform     {per_s:9.0f} ns/row  (one-row calls on ready raw rows, "
          f"{n_sklearn:,} rows)")
    print(f"  ratio {per_s / per_z:.0f}x;  check: served rows vs scikit-learn, "
          f"max abs difference {diff:.1e} over {n_sklearn:,} rows"
          f"{'' if diff <= 1e-9 else '  MISMATCH'}")
    # Where scikit-learn's time goes: each step alone on one-row inputs.
    shares, inputs = [], rows[: max(1, n_sklearn // 4)]
    for name, step in model.steps:
        t_step, inputs = best_of(1, lambda: [step.transform(row) for row in inputs])
        shares.append(f"{type(step).__name__} {t_step / len(inputs) * 1e6:.0f} us")
    print(f"  scikit-learn per step and row: {', '.join(shares)}")
    record("(d) one model-input row vs scikit-learn", f"{per_s / per_z:.0f}x", "aim >= 1000x",
           per_s / per_z >= 1000)
    record("(d) update() + values() per row", f"{per_z:.0f} ns")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--events", type=int, default=1_000_000, help="events for (a)")
    parser.add_argument("--live-events", type=int, default=200_000, help="events for (b)")
    parser.add_argument("--book-events", type=int, default=200_000, help="messages for (c)")
    parser.add_argument("--model-events", type=int, default=100_000, help="trades for (d)")
    parser.add_argument("--model-rows", type=int, default=2_000,
                        help="one-row scikit-learn calls timed in (d)")
    parser.add_argument("--repeat", type=int, default=3, help="runs per side; best is kept")
    parser.add_argument("--quick", action="store_true", help="a tenth of the sizes, one run")
    parser.add_argument("--sections", default="a1,a2,b,c,d",
                        help="comma-separated sections to run (default: all)")
    args = parser.parse_args()
    if args.quick:
        args.events, args.live_events, args.book_events, args.repeat = (
            args.events // 10, args.live_events // 10, args.book_events // 10, 1)
        args.model_events, args.model_rows = args.model_events // 10, args.model_rows // 10

    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), platform.processor())
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"zelk {getattr(zelk, '__version__', '')} | Python {platform.python_version()} | "
          f"NumPy {np.__version__} | pandas {pd.__version__} | polars {pl.__version__} "
          f"({pl.thread_pool_size()} threads) | river {river.__version__}")
    print(f"{cpu}, {os.cpu_count()} logical CPUs, load average {load}; "
          f"best of {args.repeat} (process CPU time)")
    cfg = Config()
    sections = {
        "a1": lambda: batch_trades(cfg, args.events, args.repeat),
        "a2": lambda: batch_mixed(cfg, args.events, args.repeat),
        "b": lambda: live(cfg, args.live_events, args.repeat),
        "c": lambda: book(cfg, args.book_events, args.repeat),
        "d": lambda: model_input(args.model_events, args.model_rows, args.repeat),
    }
    chosen = args.sections.split(",")
    if unknown := [name for name in chosen if name not in sections]:
        parser.error(f"unknown sections {unknown}; choose from {', '.join(sections)}")
    for name in chosen:
        sections[name]()

    print("\nsummary")
    width = max(len(r[0]) for r in RESULTS)
    for figure, value, aim in RESULTS:
        print(f"  {figure:<{width}}  {value:>16}  {aim}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
