"""zelk demo: one spec, replayed in batch and stepped live, with identical results.

Run with `make demo` (or `python examples/demo.py` once zelk is installed).
It replays the bundled sample session (trades and level-2 book updates for two
symbols, see sample_data.py) through a spec of 22 features, first in batch and
then one event at a time, checks that both give bit-identical rows, writes the
session as a Parquet file and replays it in one call (again identical), prints
the last rows, and writes the spec's JSON artifact and a chart to examples/out/.

A checkpoint section then steps half the session, saves the extractor's
checkpoint, and has a new process restore it and step the rest, checking
those rows against the uninterrupted replay bit for bit.

Its last section fits a scikit-learn pipeline (imputer, scaler, quantile
transform, whitened PCA) on the replayed features, converts it with
zelk.sklearn, saves the model-input pipeline artifact, reloads it and serves
the same session live, checking the served rows against scikit-learn's
transform of the replayed features.
"""

from __future__ import annotations

import contextlib
import subprocess
import sys
import time
import warnings
from pathlib import Path

import numpy as np

import zelk
import zelk.sklearn

sys.path.insert(0, str(Path(__file__).resolve().parent))
from sample_data import CONTEXT_NAME, Delta, SampleData, Snapshot, Trade, generate  # noqa: E402

OUT_DIR = Path(__file__).resolve().parent / "out"


def build_spec() -> zelk.FeatureExtractorSpec:
    spec = zelk.FeatureExtractorSpec()
    for sym in ("btc", "eth"):
        spec.configure_order_book(sym, update_policy="contiguous", buffer_size=512)
    (spec.log_returns("btc", [1, 20], source="trade_price")
         .volatility("btc", [50, 200], source="trade_price")
         .vwap_timed("btc", "1s", ["30s", "5m"])
         .cvd("btc", [100])
         .trade_count_timed("btc", "1s", "1m")
         .order_book_mid_price("btc")
         .order_book_spread("btc")
         .order_book_microprice("btc")
         .order_book_imbalance("btc", [1, 5]))
    (spec.log_returns("eth", [1], source="trade_price")
         .volatility("eth", [50], source="trade_price")
         .vwap_timed("eth", "1s", ["30s"])
         .cvd("eth", [100])
         .order_book_mid_price("eth")
         .order_book_spread_bps("eth")
         .order_book_imbalance("eth", [5]))
    return spec.day_of_week().context("__global__", CONTEXT_NAME, id=CONTEXT_NAME)


def book_event(row: Snapshot | Delta) -> zelk.OrderBookEvent:
    if isinstance(row, Snapshot):
        return zelk.OrderBookEvent.snapshot(row.symbol, row.timestamp, row.update_id,
                                            row.bids, row.asks)
    return zelk.OrderBookEvent.delta(row.symbol, row.timestamp, row.update_id, row.changes)


def _runs(rows: list) -> list[tuple[int, int]]:
    """[start, end) ranges of consecutive rows that go through the same batch call."""
    runs, start = [], 0
    for i in range(1, len(rows) + 1):
        if i == len(rows) or isinstance(rows[i], Trade) != isinstance(rows[start], Trade):
            runs.append((start, i))
            start = i
    return runs


def replay_batch(spec: zelk.FeatureExtractorSpec, data: SampleData) -> np.ndarray:
    """Batch replay: trades through transform, book updates through
    transform_order_book, one call per run of consecutive rows in time order."""
    ext = zelk.FeatureExtractor(spec)
    handles = {}
    blocks = []
    for start, end in _runs(data.rows):
        rows = data.rows[start:end]
        context = {i - start: data.context[i] for i in range(start, end) if i in data.context}
        if isinstance(rows[0], Trade):
            for r in rows:
                if r.symbol not in handles:
                    handles[r.symbol] = ext.symbol(r.symbol)
            blocks.append(ext.transform(
                np.full(len(rows), zelk.KIND_TRADE, dtype=np.uint8),
                np.array([handles[r.symbol] for r in rows], dtype=np.int64),
                np.array([r.timestamp for r in rows], dtype=np.int64),
                price=np.array([r.price for r in rows]),
                volume=np.array([r.volume for r in rows]),
                side=np.array([r.side for r in rows], dtype=np.uint8),
                context_updates=context or None))
        else:
            blocks.append(ext.transform_order_book([book_event(r) for r in rows],
                                                   context_updates=context or None))
    return np.vstack(blocks) if blocks else np.empty((0, ext.n_features()))


def replay_live(spec: zelk.FeatureExtractorSpec, data: SampleData) -> np.ndarray:
    """Live stepping: the same rows one event at a time, reading values() after each."""
    return step_live(zelk.FeatureExtractor(spec), data)


def step_live(runtime: zelk.FeatureExtractor | zelk.ModelInputPipeline,
              data: SampleData) -> np.ndarray:
    """Feeds every row to `runtime` one event at a time; row i of the result
    is its values() after row i."""
    return step_rows(runtime, data, 0, len(data.rows))


def step_rows(runtime: zelk.FeatureExtractor | zelk.ModelInputPipeline, data: SampleData,
              start: int, stop: int) -> np.ndarray:
    """step_live over rows start to stop - 1 only."""
    out = np.empty((stop - start, runtime.n_features()))
    for i in range(start, stop):
        row = data.rows[i]
        if i in data.context:
            runtime.update_context(data.context[i])
        if isinstance(row, Trade):
            runtime.update(zelk.KIND_TRADE, runtime.symbol(row.symbol), row.timestamp,
                           price=row.price, volume=row.volume, side=row.side)
        else:
            runtime.update_order_book(book_event(row))
        out[i - start] = runtime.values()
    return out


def session_table(data: SampleData):
    """The session as one table, as it would be stored: one row per trade and
    one row per book level (kind 3), the levels of a message sharing its
    update ID; book prices and sizes stay exact decimal strings."""
    import pyarrow as pa

    cols: dict[str, list] = {name: [] for name in (
        "kind", "timestamp", "symbol", "price", "volume", "side", "update_id", "is_snapshot",
        "book_side", "book_price", "book_size")}

    def add(**cells) -> None:
        for name, column in cols.items():
            column.append(cells.get(name))

    for row in data.rows:
        if isinstance(row, Trade):
            add(kind=zelk.KIND_TRADE, timestamp=row.timestamp, symbol=row.symbol,
                price=row.price, volume=row.volume, side=row.side)
            continue
        message = dict(kind=zelk.KIND_ORDERBOOK, timestamp=row.timestamp, symbol=row.symbol,
                       update_id=row.update_id, is_snapshot=isinstance(row, Snapshot))
        if isinstance(row, Snapshot):
            levels = [("bid", *level) for level in row.bids] + [("ask", *a) for a in row.asks]
        else:
            levels = list(row.changes)
        for side, price, size in levels:
            add(**message, book_side=side, book_price=price, book_size=size)
        if not levels:  # an empty message still takes one row
            add(**message)
    return pa.table({
        **cols,
        "kind": pa.array(cols["kind"], pa.uint8()),
        "symbol": pa.array(cols["symbol"]).dictionary_encode(),
        "side": pa.array(cols["side"], pa.uint8()),
    })


def parquet_section(spec: zelk.FeatureExtractorSpec, data: SampleData,
                    batch: np.ndarray) -> bool:
    """Writes the session as Parquet and replays the file in one call."""
    try:
        import pyarrow.parquet as pq
    except ImportError:
        print("pyarrow is not installed: skipping the Parquet replay")
        return True
    path = OUT_DIR / "session.parquet"
    pq.write_table(session_table(data), path)
    t0 = time.perf_counter()
    ext = zelk.FeatureExtractor(spec)
    features = ext.replay(pq.read_table(path), context_updates=data.context, output="pandas")
    t1 = time.perf_counter()
    same = np.array_equal(features.iloc[:, 2:].to_numpy(), batch[:, : spec.output_count()],
                          equal_nan=True)
    print(f"session written as Parquet ({path.stat().st_size / 1e3:.0f} kB, "
          f"{pq.read_metadata(path).num_rows} rows), read and replayed in one replay() call: "
          f"{(t1 - t0) * 1e3:.1f} ms; equal to the batch replay: {'yes' if same else 'NO'}")
    print(features.iloc[-3:, :4].to_string())
    return same


# Columns of the printed table and the chart: label -> (feature kind, symbol, ID fragment).
COLUMNS = {
    "btc mid": ("order_book_mid_price", "btc", ""),
    "btc spread": ("order_book_spread", "btc", ""),
    "btc micro": ("order_book_microprice", "btc", ""),
    "btc imb5": ("order_book_imbalance", "btc", "n_levels=5"),
    "btc vwap30s": ("vwap_timed", "btc", "window_ns=30000000000:"),
    "btc vwap5m": ("vwap_timed", "btc", "window_ns=300000000000:"),
    "btc cvd100": ("cvd", "btc", ""),
    "btc vol200": ("volatility", "btc", "window=200"),
    "eth mid": ("order_book_mid_price", "eth", ""),
    "eth bps": ("order_book_spread_bps", "eth", ""),
}


def column_index(names: list[str], kind: str, symbol: str, fragment: str) -> int:
    prefix = f"{kind}:symbol={len(symbol)}:{symbol}:"
    found = [i for i, n in enumerate(names) if n.startswith(prefix) and fragment in n]
    if len(found) != 1:
        raise LookupError(f"{len(found)} features match {prefix}...{fragment}")
    return found[0]


def print_table(data: SampleData, names: list[str], values: np.ndarray, last: int) -> None:
    labels = ["btc mid", "btc spread", "btc micro", "btc imb5", "btc vwap30s", "btc cvd100",
              "eth mid", "eth bps"]
    cols = [column_index(names, *COLUMNS[label]) for label in labels]
    print(f"{'t+s':>7} {'event':<9}" + "".join(f"{label:>12}" for label in labels))
    for i in range(len(data.rows) - last, len(data.rows)):
        row = data.rows[i]
        event = f"{row.symbol} {type(row).__name__.lower()[:5]}"
        cells = "".join(f"{values[i, c]:>12.4f}" for c in cols)
        print(f"{(row.timestamp - data.rows[0].timestamp) / 1000:>7.1f} {event:<9}{cells}")


def plot(data: SampleData, names: list[str], values: np.ndarray, path: Path) -> bool:
    try:
        import matplotlib
    except ImportError:
        print("matplotlib is not installed: skipping the chart (pip install 'zelk[demo]')")
        return False
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    minutes = (np.array([r.timestamp for r in data.rows]) - data.rows[0].timestamp) / 60_000
    col = {label: values[:, column_index(names, *spec)] for label, spec in COLUMNS.items()}
    fig, axes = plt.subplots(4, 1, figsize=(10, 9), sharex=True)
    for label in ("btc mid", "btc micro", "btc vwap30s", "btc vwap5m"):
        axes[0].plot(minutes, col[label], label=label, lw=0.9)
    axes[0].set_ylabel("price")
    axes[1].plot(minutes, col["btc spread"], label="btc spread", lw=0.8, color="tab:purple")
    axes[1].set_ylabel("spread")
    axes[2].plot(minutes, col["btc imb5"], label="btc imbalance (5 levels)", lw=0.6,
                 color="tab:green")
    axes[2].axhline(0, color="grey", lw=0.5)
    axes[2].set_ylabel("imbalance")
    axes[3].plot(minutes, col["btc cvd100"], label="btc CVD (100 trades)", lw=0.9,
                 color="tab:red")
    axes[3].set_ylabel("CVD")
    axes[3].set_xlabel("minutes since session start")
    for ax in axes:
        ax.legend(loc="upper left", fontsize=8)
        ax.grid(alpha=0.3)
    fig.suptitle("zelk demo: btc features over the sample session")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return True


def main() -> int:
    data = generate()
    spec = build_spec()
    kinds = {k: sum(isinstance(r, k) for r in data.rows) for k in (Trade, Delta, Snapshot)}
    print(f"zelk demo: {len(data.rows)} events for btc and eth ({kinds[Trade]} trades, "
          f"{kinds[Delta]} book deltas, {kinds[Snapshot]} snapshots), "
          f"{spec.output_count()} features:")
    names = spec.feature_ids()
    for i, name in enumerate(names):
        print(f"  {i:2d} {name}")

    t0 = time.perf_counter()
    batch = replay_batch(spec, data)
    t1 = time.perf_counter()
    live = replay_live(spec, data)
    t2 = time.perf_counter()
    print(f"batch replay, one transform / transform_order_book call per run of same-kind rows "
          f"({len(_runs(data.rows))} runs): {(t1 - t0) * 1e3:.1f} ms")
    print(f"live stepping (update / update_order_book per event): {(t2 - t1) * 1e3:.1f} ms")
    same = np.array_equal(batch, live, equal_nan=True)
    print(f"batch == live, bit for bit ({batch.shape[0]} x {batch.shape[1]} cells): "
          f"{'yes' if same else 'NO'}")

    OUT_DIR.mkdir(exist_ok=True)
    same = parquet_section(spec, data, batch) and same
    (OUT_DIR / "spec.json").write_text(spec.to_json())
    print(f"spec artifact: {OUT_DIR / 'spec.json'}")
    print("last rows (t+s: seconds since start; book cells hold the last committed book):")
    print_table(data, names, batch, last=8)
    if plot(data, names, batch, OUT_DIR / "features.png"):
        print(f"chart: {OUT_DIR / 'features.png'}")
    resumed = checkpoint_section(spec, data, batch)
    served = model_input_section(spec, data, batch)
    return 0 if same and resumed and served else 1


def checkpoint_section(spec: zelk.FeatureExtractorSpec, data: SampleData,
                       uninterrupted: np.ndarray) -> bool:
    """Steps half the session, saves a checkpoint, and lets a new process
    restore it and step the rest; True when its rows equal the uninterrupted
    replay's bit for bit."""
    half = len(data.rows) // 2
    extractor = zelk.FeatureExtractor(spec)
    step_rows(extractor, data, 0, half)
    t0 = time.perf_counter()
    checkpoint = extractor.to_checkpoint()
    saved = time.perf_counter() - t0
    OUT_DIR.mkdir(exist_ok=True)
    path, rows_path = OUT_DIR / "session.ckpt", OUT_DIR / "resumed.npy"
    path.write_bytes(checkpoint)
    subprocess.run([sys.executable, __file__, "--resume", str(path), str(len(data.rows)),
                    str(half), str(rows_path)], check=True)
    resumed = np.load(rows_path)
    same = resumed.shape == uninterrupted[half:].shape and np.array_equal(
        resumed.view(np.uint64), uninterrupted[half:].view(np.uint64))
    print(f"\ncheckpoint after {half} events: {len(checkpoint)} bytes, saved in "
          f"{saved * 1e3:.2f} ms to {path}")
    print(f"a new process restored it and stepped the other {len(data.rows) - half} events; "
          f"rows == uninterrupted replay, bit for bit: {'yes' if same else 'NO'}")
    return same


def resume(path: str, n_rows: str, start: str, out: str) -> int:
    """The second process of checkpoint_section: restore, continue, save the rows."""
    data = generate(n_rows=int(n_rows))
    extractor = zelk.FeatureExtractor.from_checkpoint(Path(path).read_bytes())
    np.save(out, step_rows(extractor, data, int(start), len(data.rows)))
    return 0


# The model is fitted on this share of the replayed rows; the whole session
# is served and compared.
TRAIN_SHARE = 0.75
# The quantile map's inverse normal and the PCA's sums round differently
# from scikit-learn's; the difference stays far below this.
SERVED_TOLERANCE = 1e-9


def fit_model(features: np.ndarray):
    """A scikit-learn preprocessing pipeline fitted on the first replayed rows."""
    from sklearn.decomposition import PCA
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import QuantileTransformer, StandardScaler

    # The quantile map comes straight after the imputer: it jumps at ties in
    # its training data (a feature keeps its value until its symbol's next
    # event), and the imputer hands it exactly the values scikit-learn sees.
    model = make_pipeline(SimpleImputer(add_indicator=True),
                          QuantileTransformer(n_quantiles=200, output_distribution="normal"),
                          StandardScaler(), PCA(n_components=6, whiten=True))
    with quiet_empty_features():
        return model.fit(features[:int(len(features) * TRAIN_SHARE)])


@contextlib.contextmanager
def quiet_empty_features():
    """A feature without any value in the training rows is dropped by the
    imputer, and by the served pipeline alike: no need to warn about it."""
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "Skipping features without any observed values")
        yield


def model_input_section(spec: zelk.FeatureExtractorSpec, data: SampleData,
                        features: np.ndarray) -> bool:
    """Fit, convert, save, reload and serve; True when the served rows equal
    scikit-learn's transform within SERVED_TOLERANCE."""
    try:
        model = fit_model(features)
    except ImportError:
        print("\nscikit-learn is not installed: skipping the model-input pipeline "
              "(pip install 'zelk[sklearn]')")
        return True
    print(f"\nmodel input: {' -> '.join(type(s).__name__ for _, s in model.steps)}, "
          f"fitted on the first {TRAIN_SHARE:.0%} of the replayed rows")
    pipeline_spec = zelk.sklearn.to_pipeline_spec(spec, model, checksum="demo-model")
    path = OUT_DIR / "pipeline.json"
    path.write_text(pipeline_spec.to_json())
    print(f"pipeline artifact: {path} ({pipeline_spec.stage_count} stages, "
          f"{pipeline_spec.active_feature_count} model inputs: "
          f"{', '.join(pipeline_spec.feature_ids())})")
    pipeline = zelk.ModelInputPipeline.from_json(path.read_text())
    t0 = time.perf_counter()
    served = step_live(pipeline, data)[:, :pipeline.active_feature_count()]
    elapsed = time.perf_counter() - t0
    with quiet_empty_features():
        expected = model.transform(features)
    diff = float(np.max(np.abs(served - expected)))
    ok = served.shape == expected.shape and diff <= SERVED_TOLERANCE
    print(f"reloaded and served live: {len(data.rows)} rows in {elapsed * 1e3:.1f} ms "
          f"({elapsed / len(data.rows) * 1e6:.1f} us per event, features included)")
    print(f"served rows == scikit-learn transform of the replayed features: "
          f"{'yes' if ok else 'NO'} (max abs difference {diff:.1e})")
    return ok


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "--resume":
        sys.exit(resume(*sys.argv[2:]))
    sys.exit(main())
