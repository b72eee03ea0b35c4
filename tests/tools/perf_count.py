#!/usr/bin/env python3
"""Instruction counts of the event path under callgrind (`make perf-count`).

Counts repeat from run to run where timings on a shared machine do not, so
they are the figures to compare two versions of the code by.

Core: build/bench/extractor_realistic_count runs the realistic stream of one
event kind once (65,537 events: the mix, prices, trades, book deltas);
callgrind collects only inside FeatureExtractor::handle_event, so the total
divided by the events is the inclusive cost of one call.

Python (with --python PY): the batch replay of the eight-output trade spec
(log returns at lags 1 and 10, volatility over 20 and 100, CVD over 50 and 200
trades, timed VWAP over 10 s and 60 s in 1 s buckets) through `transform`,
driving the installed extension. The process is counted twice, with one and
with two transform calls on the same rows; the difference divided by the rows
is the cost of one row, free of interpreter start-up and data generation.
The live loop over the same spec is counted the same way, per event: one
update() and the row read back, with values(out=...) into one buffer and with
values() making a new array, the Python loop included.
"""
from __future__ import annotations

import argparse
import os
import re
import subprocess
import sys
import tempfile

MIXES = [("mixed", 0), ("prices", 1), ("trades", 2), ("book deltas", 3)]

# The Python side: `calls` transform calls over the same `rows` trades.
REPLAY = r"""
import sys
import numpy as np
import zelk
rows, calls = int(sys.argv[1]), int(sys.argv[2])
rng = np.random.default_rng(1)
timestamp = np.cumsum(rng.integers(1, 50_000_000, rows)).astype(np.int64)
price = 100.0 + np.cumsum(rng.normal(0.0, 0.01, rows))
volume = rng.uniform(0.01, 5.0, rows)
side = rng.integers(0, 2, rows).astype(np.uint8)  # 0 buy, 1 sell
spec = (zelk.FeatureExtractorSpec()
        .log_returns("BTC", [1, 10], source="trade_price")
        .volatility("BTC", [20, 100], source="trade_price")
        .cvd("BTC", [50, 200])
        .vwap_timed("BTC", "1000ms", ["10000ms", "60000ms"]))
assert spec.output_count() == 8
kind = np.full(rows, zelk.KIND_TRADE, dtype=np.uint8)
for _ in range(calls):
    ext = zelk.FeatureExtractor(spec)
    symbol = np.full(rows, ext.symbol("BTC"), dtype=np.int64)
    out = ext.transform(kind, symbol, timestamp, price=price, volume=volume, side=side)
    assert out.shape == (rows, 8)
"""


# The live side: `calls` passes of update() then the row read back, over the
# same `rows` trades; argv[3] is "out" (values(out=...)) or "new" (values()).
LIVE = REPLAY.split("kind = np.full")[0] + r"""
rows_in = list(zip(timestamp.tolist(), price.tolist(), volume.tolist(), side.tolist()))


def run(into):
    # In a function, as a user's loop would be: at module level every name
    # the loop touches is a dict look-up.
    ext = zelk.FeatureExtractor(spec)
    h, update, values, trade = ext.symbol("BTC"), ext.update, ext.values, zelk.KIND_TRADE
    row = np.empty(ext.n_features())
    if into:
        for t, p, v, s in rows_in:
            update(trade, h, t, price=p, volume=v, side=s)
            values(out=row)
    else:
        for t, p, v, s in rows_in:
            update(trade, h, t, price=p, volume=v, side=s)
            row = values()


for _ in range(calls):
    run(sys.argv[3] == "out")
"""


def callgrind_total(command: list[str], toggle: str | None = None) -> tuple[int, str]:
    """Instructions callgrind collected for `command`, and the command's stdout."""
    with tempfile.TemporaryDirectory() as tmp:
        out_file = os.path.join(tmp, "callgrind.out")
        args = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}"]
        if toggle:
            args.append(f"--toggle-collect={toggle}")
        # A fixed string hash seed, so dict probing (and with it the count)
        # repeats from run to run; one BLAS thread, so no idle worker spins.
        env = dict(os.environ, PYTHONHASHSEED="0", OPENBLAS_NUM_THREADS="1")
        run = subprocess.run(args + command, capture_output=True, text=True, env=env)
        if run.returncode != 0:
            sys.exit(f"{' '.join(command)} failed:\n{run.stderr[-2000:]}")
        with open(out_file) as f:
            totals = re.search(r"^totals:\s+(\d+)", f.read(), re.MULTILINE)
        return int(totals.group(1)), run.stdout


def core(program: str) -> None:
    print("instructions per handle_event (inclusive), realistic spec, 20 outputs")
    for name, mix in MIXES:
        total, stdout = callgrind_total([program, str(mix)],
                                        toggle="zelk::FeatureExtractor::handle_event*")
        events = int(stdout.split()[0])
        print(f"  {name:<12} {total / events:9,.0f}   ({total:,} over {events:,} events)")


def python_replay(python: str, rows: int) -> None:
    once, _ = callgrind_total([python, "-c", REPLAY, str(rows), "1"])
    twice, _ = callgrind_total([python, "-c", REPLAY, str(rows), "2"])
    print("instructions per row of the Python batch replay (transform, 8 outputs)")
    print(f"  trades       {(twice - once) / rows:9,.0f}   ({twice - once:,} over {rows:,} rows)")
    print("instructions per event of the Python live loop (update() and the row, 8 outputs)")
    for mode, label in (("out", "values(out=...)"), ("new", "values()")):
        once, _ = callgrind_total([python, "-c", LIVE, str(rows), "1", mode])
        twice, _ = callgrind_total([python, "-c", LIVE, str(rows), "2", mode])
        print(f"  {label:<16} {(twice - once) / rows:9,.0f}   "
              f"({twice - once:,} over {rows:,} events)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", help="the built extractor_realistic_count; counts the core")
    parser.add_argument("--python", help="interpreter with zelk installed; counts the replay")
    parser.add_argument("--rows", type=int, default=200_000)
    args = parser.parse_args()
    if not args.program and not args.python:
        parser.error("give --program, --python or both")
    if args.program:
        core(args.program)
    if args.python:
        python_replay(args.python, args.rows)


if __name__ == "__main__":
    main()
