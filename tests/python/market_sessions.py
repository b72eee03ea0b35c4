"""A seeded mixed market session (trades, prices, volumes, clock ticks, book
snapshots and deltas over two symbols) as events, as a reference stepped
event by event, and as a table in the layout of zelk.tables: shared by the
table replay and backfill tests.
"""

from __future__ import annotations

import random
from dataclasses import dataclass, field
from decimal import Decimal

import numpy as np

import zelk

SYMBOLS = ("btc", "eth")
PRICE_SCALE, SIZE_SCALE = 1, 3


def price_text(ticks: int) -> str:
    return f"{ticks // 10}.{ticks % 10}"


def size_text(lots: int) -> str:
    return f"{lots // 1000}.{lots % 1000:03d}"


@dataclass
class Message:
    symbol: str
    timestamp: int
    update_id: int
    is_snapshot: bool
    levels: list = field(default_factory=list)  # (side, price ticks, size lots)


@dataclass
class Scalar:
    kind: int
    symbol: str | None
    timestamp: int
    price: float | None = None
    volume: float | None = None
    side: int | None = None


def session(seed: int, n: int = 240) -> list:
    """A seeded mixed session over two symbols with their own clocks: price,
    volume, trade (with and without side) and time rows, book snapshots
    (one of them empty) and deltas that add, resize and delete levels."""
    rng = random.Random(seed)
    clock = {s: 1_000 + 7 * i for i, s in enumerate(SYMBOLS)}
    global_clock = 1_000
    uid = {s: 0 for s in SYMBOLS}
    book = {s: ({}, {}) for s in SYMBOLS}
    mid = {"btc": 630_000, "eth": 31_000}
    events: list = []

    last_delta = {s: False for s in SYMBOLS}

    def snapshot(s: str, empty: bool = False) -> Message:
        bids, asks = book[s]
        bids.clear()
        asks.clear()
        if not empty:
            for k in range(1, rng.randint(2, 5)):
                bids[mid[s] - k] = rng.randint(1, 5_000)
                asks[mid[s] + k] = rng.randint(1, 5_000)
        levels = [("bid", p, q) for p, q in sorted(bids.items(), reverse=True)]
        levels += [("ask", p, q) for p, q in sorted(asks.items())]
        # The book as of the last delta may carry that delta's update ID.
        if not (last_delta[s] and rng.random() < 0.5):
            uid[s] += 1
        last_delta[s] = False
        return Message(s, clock[s], uid[s], True, levels)

    for s in SYMBOLS:
        events.append(snapshot(s))
    while len(events) < n:
        s = rng.choice(SYMBOLS)
        clock[s] += rng.randint(0, 15)
        r = rng.random()
        if r < 0.35:
            side = rng.choice([0, 1, None])
            events.append(Scalar(2, s, clock[s], (mid[s] + rng.randint(-3, 3)) / 10,
                                 rng.randint(1, 900) / 1000, side))
        elif r < 0.45:
            events.append(Scalar(0, s, clock[s], price=(mid[s] + rng.randint(-3, 3)) / 10))
        elif r < 0.5:
            events.append(Scalar(1, s, clock[s], volume=rng.randint(1, 900) / 1000))
        elif r < 0.55:
            global_clock = max(global_clock, clock[s])
            events.append(Scalar(4, None, global_clock))
        elif r < 0.6:
            events.append(snapshot(s, empty=rng.random() < 0.2))
        else:
            bids, asks = book[s]
            changes = []
            for _ in range(rng.randint(0, 3)):
                is_bid = rng.random() < 0.5
                levels = bids if is_bid else asks
                offset = rng.randint(1, 6)
                price = mid[s] - offset if is_bid else mid[s] + offset
                size = 0 if price in levels and rng.random() < 0.3 else rng.randint(1, 5_000)
                if size:
                    levels[price] = size
                else:
                    levels.pop(price, None)
                changes.append(("bid" if is_bid else "ask", price, size))
            uid[s] += rng.randint(1, 2)
            last_delta[s] = True
            events.append(Message(s, clock[s], uid[s], False, changes))
    return events


def spec() -> zelk.FeatureExtractorSpec:
    sp = zelk.FeatureExtractorSpec()
    for s in SYMBOLS:
        (sp.field(s, source="price").field(s, source="volume")
           .log_returns(s, [1, 2], source="trade_price").cvd(s, [5])
           .trade_volume_timed(s, "10ms", ["50ms"])
           .configure_order_book(s, update_policy="monotonic", buffer_size=64)
           .order_book_mid_price(s).order_book_spread(s).order_book_microprice(s)
           .order_book_imbalance(s, [1, 3]).order_book_best_bid_size(s))
    return sp


def step(runtime, events: list) -> np.ndarray:
    """The reference: every event through update / update_order_book."""
    rows = []
    for e in events:
        if isinstance(e, Message):
            if e.is_snapshot:
                bids = [(price_text(p), size_text(q)) for side, p, q in e.levels if side == "bid"]
                asks = [(price_text(p), size_text(q)) for side, p, q in e.levels if side == "ask"]
                event = zelk.OrderBookEvent.snapshot(e.symbol, e.timestamp, e.update_id, bids, asks)
            else:
                event = zelk.OrderBookEvent.delta(
                    e.symbol, e.timestamp, e.update_id,
                    [(side, price_text(p), size_text(q)) for side, p, q in e.levels])
            runtime.update_order_book(event)
        else:
            handle = 0 if e.symbol is None else runtime.symbol(e.symbol)
            runtime.update(e.kind, handle, e.timestamp, price=e.price, volume=e.volume,
                           side=e.side)
        rows.append(runtime.values())
    return np.array(rows).reshape(len(events), runtime.n_features())


def table_rows(events: list) -> dict:
    """Column lists (None for null) of the table holding `events`."""
    cols = {k: [] for k in ("kind", "timestamp", "symbol", "price", "volume", "side", "update_id",
                            "is_snapshot", "book_side", "book_price", "book_size")}

    def add(**cells):
        for k in cols:
            cols[k].append(cells.get(k))

    for e in events:
        if isinstance(e, Message):
            header = dict(kind=3, timestamp=e.timestamp, symbol=e.symbol, update_id=e.update_id,
                          is_snapshot=e.is_snapshot)
            if not e.levels:
                add(**header)
            for side, p, q in e.levels:
                add(**header, book_side=side, book_price=p, book_size=q)
        else:
            add(kind=e.kind, timestamp=e.timestamp, symbol=e.symbol, price=e.price,
                volume=e.volume, side=e.side)
    return cols


def book_values(values: list, encoding: str, text, scale: int):
    import pyarrow as pa

    if encoding == "ticks":
        return pa.array(values, pa.int64())
    texts = [None if v is None else text(v) for v in values]
    if encoding == "string":
        return pa.array(texts, pa.string())
    return pa.array([None if t is None else Decimal(t) for t in texts], pa.decimal128(18, scale))


def arrow_table(events: list, encoding: str):
    import pyarrow as pa

    cols = table_rows(events)
    return pa.table({
        "kind": pa.array(cols["kind"], pa.uint8()),
        "timestamp": pa.array(cols["timestamp"], pa.int64()),
        "symbol": pa.array(cols["symbol"], pa.string()),
        "price": pa.array(cols["price"], pa.float64()),
        "volume": pa.array(cols["volume"], pa.float64()),
        "side": pa.array(cols["side"], pa.uint8()),
        "update_id": pa.array(cols["update_id"], pa.uint64()),
        "is_snapshot": pa.array(cols["is_snapshot"], pa.bool_()),
        "book_side": pa.array(cols["book_side"], pa.string()).dictionary_encode(),
        "book_price": book_values(cols["book_price"], encoding, price_text, PRICE_SCALE),
        "book_size": book_values(cols["book_size"], encoding, size_text, SIZE_SCALE),
        "venue": pa.array(["x"] * len(cols["kind"])),  # an unread column
    })
