"""Random arguments at every public method.

Three properties hold for any input:
- only TypeError and ValueError escape;
- a refused call changes nothing, checked against a twin object that only
  ever sees the accepted calls;
- every spec that can be written reads back equal.

`make test` runs a few examples of each. `make fuzz` runs them for
ZELK_FUZZ_SECONDS in total against the sanitizer build and prints the number
of inputs tried.
"""

import gc
import os
import sys
import time

import numpy as np
import pytest
from conftest import SCALAR_BOOK_METHODS
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from zelk import (
    FeatureExtractor,
    FeatureExtractorSpec,
    OrderBookEvent,
    WarmupPolicy,
)

FUZZ_SECONDS = float(os.environ.get("ZELK_FUZZ_SECONDS", "0"))
EXAMPLES = 25  # per property and round

SETTINGS = settings(
    max_examples=EXAMPLES,
    deadline=None,
    database=None,
    suppress_health_check=list(HealthCheck),
)

# The symbol table is process-wide and holds 512 names: symbols come from a
# small pool so the suite never fills it.
SYMBOLS = ["btc", "BTC", "eth", "", "__global__", "__GLOBAL__", "sol usd", "é"]

# --- Strategies -------------------------------------------------------------

junk = st.one_of(
    st.none(),
    st.booleans(),
    st.floats(allow_nan=True, allow_infinity=True),
    st.text(max_size=4),
    st.binary(max_size=4),
    st.lists(st.integers(-2, 3), max_size=2),
    st.dictionaries(st.integers(0, 2), st.integers(0, 2), max_size=2),
)


hashable_junk = st.one_of(
    st.none(), st.booleans(), st.floats(allow_nan=False), st.text(max_size=4), st.integers(-2, 3)
)


def maybe(strategy, other=junk):
    """Mostly `strategy`, sometimes anything at all."""
    return st.one_of(strategy, strategy, strategy, other)


big_ints = st.sampled_from([2**16, 2**31, 2**32 + 1, 2**61, 2**63 - 1, 2**63, 2**64, -(2**63)])
counts = st.one_of(st.integers(-2, 40), big_ints, st.booleans())
symbols = maybe(st.sampled_from(SYMBOLS))
number_lists = maybe(st.lists(counts, max_size=5))
durations = st.one_of(
    st.sampled_from(
        ["1s", "2s", "500ms", "1m", "4s", "0s", "1h", " 2s ", "1.5s", "", "s", "9" * 21 + "h"]
    ),
    st.text(max_size=6),
)
duration_lists = maybe(st.lists(durations, max_size=4))
sources = maybe(st.sampled_from(["price", "volume", "trade_price", "trade_volume", "Price", ""]))
warmups = maybe(
    st.sampled_from(["FIRST_VALUE", "FULL_WINDOW"]).map(lambda n: getattr(WarmupPolicy, n))
)
ids = maybe(st.none() | st.sampled_from(["a", "b", "__reserved_1", "", "x:y"]))
book_sides = maybe(st.sampled_from(["bid", "ask", "BID", ""]))
decimals = maybe(
    st.sampled_from(
        ["1", "0.5", "0", "-0", "-1", "1e3", "abc", "", "2.25", "79228162514264337593543950336"]
    )
)
tzs = maybe(st.sampled_from(["UTC", "", "UTC+3", "-05:30", "+14", "UTC+14:30", "Europe/Paris"]))


def call(name, *args, **kwargs):
    """A strategy of one call: (method name, positional, keyword arguments)."""
    return st.tuples(st.just(name), st.tuples(*args), st.fixed_dictionaries(kwargs))


builder_calls = st.one_of(
    call("context", symbols, maybe(st.sampled_from(["a", "b", ""])), id=ids),
    call("field", symbols, source=sources, id=ids),
    call("cvd", symbols, number_lists, warmup=warmups),
    call("simple_returns", symbols, number_lists, source=sources),
    call("log_returns", symbols, number_lists, source=sources),
    call("volatility", symbols, number_lists, source=sources, warmup=warmups),
    *[
        call(name, symbols, durations, duration_lists, source=sources, warmup=warmups)
        for name in ("sma_timed", "volatility_timed")
    ],
    *[
        call(name, symbols, durations, duration_lists, warmup=warmups)
        for name in ("obv_timed", "trade_volume_timed", "vwap_timed")
    ],
    call("vpt", symbols),
    call("trade_count_timed", symbols, durations, durations, warmup=warmups),
    call("day_of_week"),
    call("time_since_first_event_of_day", tzs),
    call(
        "configure_order_book",
        symbols,
        update_policy=maybe(st.sampled_from(["monotonic", "contiguous", "x"])),
        buffer_size=maybe(counts),
    ),
    *[call(name, symbols) for name in SCALAR_BOOK_METHODS],
    call("order_book_imbalance", symbols, number_lists),
    *[
        call(name, symbols, book_sides, decimals)
        for name in (
            "order_book_level_size",
            "order_book_depth_until_price",
            "order_book_depth_until_size_price_from",
            "order_book_depth_until_size_price_to",
            "order_book_depth_until_size_total_size",
        )
    ],
    *[
        call(name, symbols, book_sides, maybe(counts))
        for name in ("order_book_nth_price", "order_book_nth_size")
    ],
    call("order_book_volume_between_prices", symbols, book_sides, decimals, decimals),
)

# --- Helpers ----------------------------------------------------------------

inputs_tried = 0


def count():
    global inputs_tried
    inputs_tried += 1


def spec_state(spec):
    try:
        text = spec.to_json()
    except ValueError as error:
        text = ("refused", str(error))
    return (
        spec.feature_ids(),
        spec.capacity,
        spec.active_feature_count,
        spec.indicator_count(),
        spec.output_count(),
        spec.checksum,
        text,
    )


def assert_reads_back(spec):
    """A spec that writes reads back equal (and the capacity explicit)."""
    try:
        text = spec.to_json()
    except ValueError:
        return  # the writer refuses what the compiler refuses
    loaded = FeatureExtractorSpec.from_json(text)
    assert loaded.to_json() == text
    assert loaded.feature_ids() == spec.feature_ids()
    assert (loaded.capacity, loaded.checksum) == (spec.capacity, spec.checksum)


def refused(function, *args, **kwargs):
    """Calls function; True when it raised TypeError or ValueError. Anything
    else propagates and fails the property."""
    try:
        function(*args, **kwargs)
    except (TypeError, ValueError):
        return True
    return False


# --- Builder ----------------------------------------------------------------


@SETTINGS
@given(
    capacity=st.one_of(st.none(), st.integers(-1, 70), st.just(65535), big_ints, st.booleans()),
    checksum=st.none() | st.text(max_size=5) | st.integers(0, 3),
    calls=st.lists(builder_calls, max_size=8),
)
def builder_sequences(capacity, checksum, calls):
    count()
    options = (
        {"checksum": checksum} if capacity is None else {"capacity": capacity, "checksum": checksum}
    )
    if refused(FeatureExtractorSpec, **options):
        return
    spec, twin = FeatureExtractorSpec(**options), FeatureExtractorSpec(**options)
    for name, args, kwargs in calls:
        before = spec_state(twin)
        if refused(getattr(spec, name), *args, **kwargs):
            assert spec_state(spec) == before, (name, args, kwargs)
        else:
            getattr(twin, name)(*args, **kwargs)
    assert spec_state(spec) == spec_state(twin)
    assert_reads_back(spec)


# --- Artifact reader --------------------------------------------------------

BASE = (
    FeatureExtractorSpec(capacity=12, checksum="c1")
    .volatility("btc", [2, 4])
    .sma_timed("eth", "1s", ["2s", "4s"])
    .context("__global__", "ctx", id="ctx")
    .day_of_week()
    .configure_order_book("btc", update_policy="monotonic", buffer_size=8)
    .order_book_imbalance("btc", [1, 3])
    .order_book_level_size("btc", "bid", "1.5")
)
BASE_JSON = BASE.to_json()

edits = st.lists(
    st.tuples(
        st.integers(0, len(BASE_JSON) - 1),
        st.integers(0, 3),
        st.sampled_from(
            list('0123456789"{}[],:-.e ') + ["2.0", "null", "true", "65536", "__global__"]
        ),
    ),
    max_size=4,
)


@SETTINGS
@given(edits=edits, output_dtype=maybe(st.sampled_from(["float32", "float64", np.float32])))
def artifact_edits(edits, output_dtype):
    count()
    text = BASE_JSON
    for at, cut, insert in edits:
        text = text[:at] + insert + text[at + cut :]
    try:
        spec = FeatureExtractorSpec.from_json(text)
    except ValueError:
        assert refused(FeatureExtractor.from_json, text, output_dtype=output_dtype)
        return
    assert_reads_back(spec)
    refused(FeatureExtractor.from_json, text, output_dtype=output_dtype)


# --- Runtime ----------------------------------------------------------------

RUNTIME_SPEC = (
    FeatureExtractorSpec(capacity=16)
    .field("btc")
    .volatility("btc", [2, 3], warmup=WarmupPolicy.FIRST_VALUE)
    .cvd("eth", [2])
    .sma_timed("eth", "1s", ["2s"], warmup=WarmupPolicy.FIRST_VALUE)
    .context("__global__", "ctx", id="ctx")
    .configure_order_book("btc", update_policy="monotonic", buffer_size=8)
    .order_book_mid_price("btc")
    .order_book_nth_size("btc", "ask", 2)
)

kinds = maybe(
    st.one_of(st.integers(-1, 6), st.sampled_from([255, 256, 2**70, np.uint8(2), np.int64(300)]))
)
handles = maybe(st.integers(-1, 3) | big_ints)
timestamps = maybe(st.integers(-5, 60) | big_ints)
floats = maybe(st.floats(allow_nan=True, allow_infinity=True) | st.integers(-3, 3))
event_sides = maybe(st.integers(-1, 3) | st.sampled_from([256, -(2**70)]))
context_dicts = maybe(
    st.dictionaries(
        maybe(
            st.sampled_from(["ctx", "nope", "field:symbol=3:btc:source=field.price"]), hashable_junk
        ),
        maybe(st.none() | st.floats(allow_nan=True)),
        max_size=3,
    )
)
levels = st.lists(maybe(st.tuples(decimals, decimals)), max_size=3)
changes = st.lists(maybe(st.tuples(book_sides, decimals, decimals)), max_size=3)
book_events = st.one_of(
    call("snapshot", symbols, timestamps, maybe(st.integers(0, 5)), maybe(levels), maybe(levels)),
    call("delta", symbols, timestamps, maybe(st.integers(0, 5)), maybe(changes)),
)


@st.composite
def columns(draw):
    n = draw(st.integers(0, 4))
    dtype = lambda usual: draw(st.sampled_from([usual] * 6 + [np.int32, np.float32, np.uint8]))

    def array(data, usual):
        try:
            with np.errstate(all="ignore"):
                return np.array(data, dtype=dtype(usual))
        except (OverflowError, ValueError):
            return np.zeros(len(data), dtype=usual)

    def column(usual, values):
        kind = draw(st.integers(0, 9))
        length = n if kind else draw(st.integers(0, 5))
        data = [draw(values) for _ in range(length)]
        if kind == 1:
            return bytes(len(data))
        if kind == 2:
            return array(data, usual)[::2]  # strided, or too short
        if kind == 3:
            return data  # a plain list
        return array(data, usual)

    small = st.integers(-1, 5)
    args = [column(np.uint8, small), column(np.int64, small), column(np.int64, st.integers(-5, 60))]
    kwargs = {}
    for name, usual, values in (
        ("price", np.float64, st.floats(allow_nan=True, allow_infinity=True)),
        ("volume", np.float64, st.floats(allow_nan=True, allow_infinity=True)),
        ("side", np.uint8, small),
        ("bid", np.float64, st.floats()),
    ):
        if draw(st.booleans()):
            kwargs[name] = column(usual, values)
    if draw(st.booleans()):
        kwargs["context_updates"] = draw(
            maybe(
                st.dictionaries(maybe(st.integers(-1, n), hashable_junk), context_dicts, max_size=2)
            )
        )
    return args, kwargs


runtime_actions = st.one_of(
    call("update", kinds, handles, timestamps, price=floats, volume=floats, side=event_sides),
    call("update", kinds, handles, timestamps, price=floats),
    call("update_context", context_dicts),
    st.tuples(st.just("transform"), columns()),
    st.tuples(st.just("update_order_book"), book_events),
    st.tuples(
        st.just("transform_order_book"),
        st.tuples(
            st.lists(book_events, max_size=3),
            maybe(st.none() | st.dictionaries(st.integers(0, 2), context_dicts, max_size=2)),
        ),
    ),
    st.tuples(
        st.just("output_dtype"), maybe(st.sampled_from(["float32", "float64", "int8", np.float32]))
    ),
    st.tuples(st.just("symbol"), symbols),
)

BATCH = {"transform", "transform_order_book"}


def make_event(event):
    name, args, kwargs = event
    try:
        return getattr(OrderBookEvent, name)(*args, **kwargs)
    except (TypeError, ValueError):
        return None


def perform(ext, action):
    """Applies one action; returns a thunk for the twin."""
    name, payload = action[0], action[1:]
    if name == "update":
        args, kwargs = payload
        return lambda e: e.update(*args, **kwargs)
    if name == "update_context":
        (args, _) = payload
        return lambda e: e.update_context(*args)
    if name == "transform":
        args, kwargs = payload[0]
        return lambda e: e.transform(*args, **kwargs)
    if name == "update_order_book":
        event = make_event(payload[0])
        return lambda e: e.update_order_book(event)
    if name == "transform_order_book":
        events, context = payload[0]
        built = [make_event(event) for event in events]
        return lambda e: e.transform_order_book(built, context_updates=context)
    if name == "output_dtype":
        value = payload[0]
        return lambda e: setattr(e, "output_dtype", value)
    value = payload[0]
    return lambda e: e.symbol(value)


def runtime_state(ext):
    return ext.values().tobytes(), ext.output_dtype, ext.feature_names()


def outcome(thunk, ext):
    try:
        result = thunk(ext)
    except (TypeError, ValueError) as error:
        return ("refused", type(error), str(error))
    if isinstance(result, np.ndarray):
        return ("array", result.shape, result.dtype, result.tobytes())
    return ("accepted", result)


@SETTINGS
@given(actions=st.lists(runtime_actions, max_size=8))
def runtime_sequences(actions):
    count()
    ext, twin = FeatureExtractor(RUNTIME_SPEC), FeatureExtractor(RUNTIME_SPEC)
    for e in (ext, twin):
        assert (e.symbol("btc"), e.symbol("eth")) == (0, 1)
    for action in actions:
        thunk = perform(ext, action)
        before = runtime_state(ext)
        result = outcome(thunk, ext)
        if result[0] == "refused" and action[0] not in BATCH:
            assert runtime_state(ext) == before, (action, result)
            continue
        # Accepted calls, and batch refusals (a replay keeps the rows before
        # a failing one), must do the same to the twin.
        assert outcome(thunk, twin) == result, action
        assert runtime_state(ext) == runtime_state(twin), action
    # Hidden state (windows, books, marks) agrees too: probe both alike.
    probe = [
        lambda e: e.update(2, 1, 10**6, price=2.0, volume=3.0, side=1),
        lambda e: e.update(0, 0, 10**6, price=5.0),
        lambda e: e.update_order_book(
            OrderBookEvent.snapshot("btc", 10**6, 99, [("1", "1")], [("2", "1"), ("3", "4")])
        ),
    ]
    for step in probe:
        assert outcome(step, ext) == outcome(step, twin)
        assert runtime_state(ext) == runtime_state(twin)


@SETTINGS
@given(events=st.lists(book_events, max_size=4))
def book_event_construction(events):
    count()
    for event in events:
        make_event(event)


PROPERTIES = [builder_sequences, artifact_edits, runtime_sequences, book_event_construction]


@pytest.fixture(scope="module", autouse=True)
def report_inputs():
    start = time.monotonic()
    yield
    # Cycles through stored tracebacks can hold runtime objects; collected
    # here rather than left to interpreter exit, where the binding would
    # report them as leaks.
    gc.collect()
    # Written past the capture so `make fuzz` shows it.
    sys.__stdout__.write(
        f"\nproperty inputs tried: {inputs_tried} in {time.monotonic() - start:.0f} s\n"
    )


@pytest.mark.parametrize("prop", PROPERTIES, ids=lambda p: p.__name__)
def test_property(prop):
    # Under `make fuzz` each property gets an equal share of the time, run in
    # rounds of fresh random examples.
    stop = time.monotonic() + FUZZ_SECONDS / len(PROPERTIES)
    prop()
    while time.monotonic() < stop:
        prop()
