"""Arguments that fight back: containers changed by the conversion of their
own items, unbounded capacities, scopes the artifact cannot hold, integers
out of range and look-alike types.

A reproducer that used to crash runs in a child interpreter, so a crash
fails its test instead of ending the run."""

import re

import numpy as np
import pytest
from conftest import run_isolated

from zelk import FeatureExtractor, FeatureExtractorSpec

# Defines Evil, whose conversion empties `target` (a list or dict) and then
# fills the freed memory with junk, so a read through a stale pointer sees
# garbage or crashes rather than the old item.
EVIL = """
import zelk
junk = []
class Evil:
    target = None
    def _strike(self):
        Evil.target.clear()
        junk.extend(bytearray(b"A" * 31) for _ in range(64))
    def __index__(self):
        self._strike()
        return 5
    def __float__(self):
        self._strike()
        return 2.5
"""

LIST_METHODS = [
    ("cvd", "cvd:symbol=3:btc:source=event.trade:window={}:warmup=full_window"),
    ("simple_returns", "simple_return:symbol=3:btc:source=field.price:lag={}"),
    ("log_returns", "log_return:symbol=3:btc:source=field.price:lag={}"),
    ("volatility", "volatility:symbol=3:btc:source=field.price:window={}:warmup=full_window"),
    ("order_book_imbalance", "order_book_imbalance:symbol=3:btc:source=order_book:n_levels={}"),
]


@pytest.mark.parametrize("method, id_format", LIST_METHODS)
def test_builder_lists_survive_an_item_that_clears_them(method, id_format):
    out = run_isolated(
        EVIL
        + f"""
windows = [Evil(), 6, 7, 8]
Evil.target = windows
spec = getattr(zelk.FeatureExtractorSpec(), "{method}")("btc", windows)
print(len(windows))
print("\\n".join(spec.feature_ids()))
"""
    )
    lines = out.splitlines()
    assert lines[0] == "0"  # the list was cleared during the call
    assert sorted(lines[1:]) == sorted(id_format.format(n) for n in (5, 6, 7, 8))


BOOK_ROW = """
class Row:
    def __init__(self, cells):
        self.cells = cells
    def __len__(self):
        return len(self.cells)
    def __getitem__(self, i):
        if i == 0 and Evil.target is not None:
            Evil._strike(None)
            Evil.target = None
        return self.cells[i]
"""


@pytest.mark.parametrize("kind", ["snapshot", "delta"])
def test_book_rows_survive_a_row_that_clears_the_list(kind):
    out = run_isolated(
        EVIL
        + BOOK_ROW
        + f"""
from zelk import OrderBookEvent
spec = (zelk.FeatureExtractorSpec()
        .configure_order_book("btc", update_policy="monotonic", buffer_size=8)
        .order_book_best_bid_price("btc").order_book_best_bid_size("btc")
        .order_book_nth_price("btc", "bid", 2))
ext = zelk.FeatureExtractor(spec)
if "{kind}" == "snapshot":
    rows = [Row(["1.5", "2"]), ["1.25", "3"]]
    Evil.target = rows
    event = OrderBookEvent.snapshot("btc", 1, 1, rows, [])
else:
    ext.update_order_book(OrderBookEvent.snapshot("btc", 0, 1, [], []))
    rows = [Row(["bid", "1.5", "2"]), ["bid", "1.25", "3"]]
    Evil.target = rows
    event = OrderBookEvent.delta("btc", 1, 2, rows)
ext.update_order_book(event)
print(len(rows), *ext.values().tolist())
"""
    )
    # The list was cleared during the call; the event holds both rows as
    # they were passed.
    assert out.split() == ["0", "1.5", "2.0", "1.25"]


def test_context_value_that_clears_its_dict():
    out = run_isolated(
        EVIL
        + """
spec = zelk.FeatureExtractorSpec().context("__global__", "a", id="a").context("__global__", "b", id="b")
ext = zelk.FeatureExtractor(spec)
updates = {"a": Evil(), "b": 1.0}
Evil.target = updates
ext.update_context(updates)
print(len(updates), *ext.values().tolist())
"""
    )
    assert out.split() == ["0", "2.5", "1.0"]


def test_replay_context_value_that_clears_the_row_dict():
    out = run_isolated(
        EVIL
        + """
import numpy as np
spec = zelk.FeatureExtractorSpec().context("__global__", "a", id="a")
ext = zelk.FeatureExtractor(spec)
rows = {0: {"a": Evil()}, 1: {"a": 4.0}}
Evil.target = rows
kind = np.array([4, 4], dtype=np.uint8)
zero = np.zeros(2, dtype=np.int64)
out = ext.transform(kind, zero, np.array([1, 2], dtype=np.int64), context_updates=rows)
print(len(rows), *out[:, 0].tolist())
"""
    )
    assert out.split() == ["0", "2.5", "4.0"]


def test_event_list_cleared_by_a_context_value():
    out = run_isolated(
        EVIL
        + """
from zelk import OrderBookEvent
spec = (zelk.FeatureExtractorSpec()
        .configure_order_book("btc", update_policy="monotonic", buffer_size=8)
        .order_book_best_bid_price("btc").context("__global__", "a", id="a"))
ext = zelk.FeatureExtractor(spec)
events = [OrderBookEvent.snapshot("btc", 1, 1, [("1.5", "2")], []),
          OrderBookEvent.delta("btc", 2, 2, [("bid", "1.75", "1")])]
Evil.target = events
out = ext.transform_order_book(events, context_updates={1: {"a": Evil()}})
print(len(events), *out.ravel().tolist())
"""
    )
    assert out.split() == ["0", "nan", "1.5", "2.5", "1.75"]


# --- Scopes the artifact cannot hold ----------------------------------------

SCOPE = (
    '{} requires a symbol-specific scope; "__global__" is only for context values and the clock '
    "features"
)


@pytest.mark.parametrize(
    "build, kind",
    [
        (lambda s, sym: s.field(sym), "field"),
        (lambda s, sym: s.cvd(sym, [2]), "cvd"),
        (lambda s, sym: s.simple_returns(sym, [1]), "simple_return"),
        (lambda s, sym: s.log_returns(sym, [1]), "log_return"),
        (lambda s, sym: s.volatility(sym, [2]), "volatility"),
        (lambda s, sym: s.sma_timed(sym, "1s", ["2s"]), "sma_timed"),
        (lambda s, sym: s.volatility_timed(sym, "1s", ["2s"]), "volatility_timed"),
        (lambda s, sym: s.obv_timed(sym, "1s", ["2s"]), "obv_timed"),
        (lambda s, sym: s.trade_volume_timed(sym, "1s", ["2s"]), "trade_volume_timed"),
        (lambda s, sym: s.vwap_timed(sym, "1s", ["2s"]), "vwap_timed"),
        (lambda s, sym: s.vpt(sym), "vpt"),
        (lambda s, sym: s.trade_count_timed(sym, "1s", "2s"), "trade_count_timed"),
        (lambda s, sym: s.order_book_mid_price(sym), "order_book_mid_price"),
        (lambda s, sym: s.order_book_imbalance(sym, [1]), "order_book_imbalance"),
        (lambda s, sym: s.order_book_nth_price(sym, "bid", 1), "order_book_nth_price"),
        (lambda s, sym: s.context(sym, "x"), None),
    ],
)
def test_builder_refuses_what_the_reader_refuses(build, kind):
    spec = FeatureExtractorSpec().vpt("btc")
    before = spec.to_json()
    with pytest.raises(ValueError) as error:
        build(spec, "")
    assert str(error.value) == "symbol must not be empty"
    if kind is None:  # context is the one kind allowed on the global symbol
        build(spec, "__GLOBAL__")
        assert FeatureExtractorSpec.from_json(spec.to_json()).to_json() == spec.to_json()
        return
    for name in ("__global__", "__GLOBAL__"):
        with pytest.raises(ValueError) as error:
            build(spec, name)
        assert str(error.value) == SCOPE.format(kind)
    assert spec.to_json() == before


def test_configure_order_book_refuses_an_empty_symbol():
    spec = FeatureExtractorSpec()
    with pytest.raises(ValueError) as error:
        spec.configure_order_book("", update_policy="monotonic", buffer_size=8)
    assert str(error.value) == "order-book symbol must not be empty"
    with pytest.raises(ValueError) as error:
        spec.configure_order_book("__global__", update_policy="monotonic", buffer_size=8)
    assert "global" in str(error.value)


# --- Look-alike types -------------------------------------------------------


def test_only_numpy_arrays_are_columns():
    ext = FeatureExtractor(FeatureExtractorSpec().field("btc"))
    h = ext.symbol("btc")
    good = (np.zeros(1, np.uint8), np.full(1, h, np.int64), np.ones(1, np.int64))
    price = np.ones(1)
    assert ext.transform(*good, price=price).shape == (1, 1)
    for bad in (b"\x00", bytearray(b"\x00"), memoryview(b"\x00")):
        with pytest.raises(TypeError):
            ext.transform(bad, *good[1:], price=price)
        with pytest.raises(TypeError):
            ext.transform(*good, price=price, side=bad)


@pytest.mark.parametrize(
    "call",
    [
        lambda: FeatureExtractorSpec().cvd("btc", [True]),
        lambda: FeatureExtractorSpec().order_book_nth_price("btc", "bid", True),
        lambda: FeatureExtractorSpec().configure_order_book(
            "btc", update_policy="monotonic", buffer_size=True
        ),
        lambda: FeatureExtractor(FeatureExtractorSpec().field("btc")).update(0, 0, 1, price=True),
        lambda: FeatureExtractor(FeatureExtractorSpec().field("btc")).update(
            2, 0, 1, price=1.0, volume=1.0, side=False
        ),
        lambda: FeatureExtractorSpec().cvd("btc", "12"),
        lambda: FeatureExtractorSpec().cvd("btc", {1: 2}),
    ],
)
def test_bools_strings_and_dicts_are_not_numbers_or_lists(call):
    with pytest.raises(TypeError):
        call()


def test_window_buffer_too_large_for_memory_says_so():
    spec = FeatureExtractorSpec().volatility("btc", [2**58])
    with pytest.raises(ValueError) as error:
        FeatureExtractor(spec)
    assert re.fullmatch(
        r"invalid indicator definition at index 0: rolling volatility: invalid argument: "
        r"cannot allocate a window buffer of \d+ entries",
        str(error.value),
    ), str(error.value)
