"""Calls replay() (or, with --floor, the core floor) of the (a2) session a given
number of times, for instruction counts under callgrind: a process making two
calls minus one making one is the cost of one call, start-up and data
generation cancelling out.

  valgrind --tool=callgrind python bench/python/replay_count.py --events 100000 --calls 1
  valgrind --tool=callgrind python bench/python/replay_count.py --events 100000 --calls 2

--floor replays the same events as one transform of the trades plus one
transform_order_book of the snapshots instead (the core's share).
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run  # noqa: E402
import streams  # noqa: E402
import table_session  # noqa: E402
import zelk  # noqa: E402
from peers import Config  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--events", type=int, default=100_000)
    parser.add_argument("--calls", type=int, default=1)
    parser.add_argument("--floor", action="store_true")
    args = parser.parse_args()
    st = streams.mixed(args.events)
    spec = run.build_spec(Config())
    if not args.floor:
        table = table_session.mixed_table(st)
        for _ in range(args.calls):
            zelk.FeatureExtractor(spec).replay(table, price_scale=1, size_scale=3)
        return
    texts = [st.snapshot_texts(i) for i in range(int(st.is_book.sum()))]
    events = [zelk.OrderBookEvent.snapshot(streams.SYMBOL, ts, i + 1, bids, asks)
              for i, (ts, (bids, asks)) in enumerate(zip(st.book_timestamp.tolist(), texts))]
    tr = st.trades
    kind = np.full(len(tr.timestamp), zelk.KIND_TRADE, dtype=np.uint8)
    for _ in range(args.calls):
        ext = zelk.FeatureExtractor(spec)
        symbol = np.full(len(kind), ext.symbol(streams.SYMBOL), dtype=np.int64)
        ext.transform(kind, symbol, tr.timestamp, price=tr.price, volume=tr.volume, side=tr.side)
        zelk.FeatureExtractor(spec).transform_order_book(events)


if __name__ == "__main__":
    main()
