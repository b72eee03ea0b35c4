"""Random arguments at every public method.

Three properties hold for any input:
- only TypeError and ValueError escape;
- a refused call changes nothing, checked against a twin object that only
  ever sees the accepted calls;
- every spec that can be written reads back equal.

For the pipeline classes every accepted PipelineSpec must also write, its
artifact must read back to the same bytes, and a pipeline built from either
must run a stream bit for bit alike.

`make test` runs a few examples of each. `make fuzz` runs them for
ZELK_FUZZ_SECONDS in total against the sanitizer build and prints the number
of inputs tried.
"""

import functools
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
    ModelInputPipeline,
    OrderBookEvent,
    PipelineSpec,
    ScalarStage,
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
    """Mostly `strategy`, sometimes anything at all. (Not one_of: it
    flattens nested one_ofs and picks among all their branches, so the seven
    of `junk` drew junk far more often than `strategy`.)"""
    return pick(strategy, strategy, strategy, other)


def pick(*strategies):
    """One of `strategies`, each as likely as the others."""
    return st.sampled_from(strategies).flatmap(lambda strategy: strategy)


class _Shifting:
    """Converting it runs `mutate` first, which empties and refills the list
    it sits in; then it converts as `value`."""

    def __init__(self, value, mutate):
        self.value, self.mutate = value, mutate

    def __float__(self):
        self.mutate()
        return float(self.value)

    def __index__(self):
        self.mutate()
        if isinstance(self.value, int):
            return self.value
        raise TypeError("not an integer")

    # A row (a sequence, not a list): reading its first cell shifts.
    def __len__(self):
        return len(self.value)

    def __getitem__(self, i):
        if i == 0:
            self.mutate()
        return self.value[i]


class Shifty:
    """Stands for a list whose first item, while it is converted, frees the
    list's item array and fills the memory with junk (a number's
    __float__/__index__, or a row's first read). Built afresh for every call,
    so a twin sees the same thing."""

    def __init__(self, items):
        self.items = list(items)

    def __repr__(self):
        return f"Shifty({self.items!r})"

    def build(self):
        container = []

        def mutate():
            container.clear()
            container.extend(bytearray(b"A" * 31) for _ in range(64))

        container.extend([_Shifting(self.items[0], mutate), *map(fresh, self.items[1:])])
        return container


class ShiftyDict(Shifty):
    """Stands for a dict whose first value, while it is converted, empties
    the dict and refills it."""

    def __repr__(self):
        return f"ShiftyDict({self.items!r})"

    def build(self):
        container = {}

        def mutate():
            container.clear()
            container.update((f"junk{i}", bytearray(b"A" * 31)) for i in range(64))

        (key, value), rest = self.items[0], self.items[1:]
        container[key] = _Shifting(value, mutate)
        container.update(fresh(dict(rest)))
        return container


def fresh(value):
    """`value` with every Shifty built anew (lists and tuples copied)."""
    if isinstance(value, Shifty):
        return value.build()
    if isinstance(value, list):
        return [fresh(v) for v in value]
    if isinstance(value, tuple):
        return tuple(fresh(v) for v in value)
    if isinstance(value, dict):
        return {k: fresh(v) for k, v in value.items()}
    return value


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


def written(spec):
    """The artifact text of a spec, or the writer's refusal."""
    try:
        return spec.to_json()
    except ValueError as error:
        return ("refused", str(error))


def spec_state(spec):
    text = written(spec)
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


def holds_bool(value):
    """True when `value` is a bool or a list, tuple or dict holding one."""
    if isinstance(value, bool):
        return True
    if isinstance(value, (list, tuple)):
        return any(map(holds_bool, value))
    if isinstance(value, dict):
        return any(map(holds_bool, value.values()))
    return False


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
    assert not holds_bool(options), options
    spec, twin = FeatureExtractorSpec(**options), FeatureExtractorSpec(**options)
    for name, args, kwargs in calls:
        before = spec_state(twin)
        if refused(getattr(spec, name), *args, **kwargs):
            assert spec_state(spec) == before, (name, args, kwargs)
        else:
            assert not holds_bool((args, kwargs)), (name, args, kwargs)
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



def edits_of(text, words=()):
    """A few random cuts and insertions into `text`."""
    return st.lists(
        st.tuples(
            st.integers(0, len(text) - 1),
            st.integers(0, 3),
            st.sampled_from(
                list('0123456789"{}[],:-.e ')
                + ["2.0", "null", "true", "65536", "__global__", *words]
            ),
        ),
        max_size=4,
    )


def edited(text, edits):
    for at, cut, insert in edits:
        text = text[:at] + insert + text[at + cut :]
    return text


edits = edits_of(BASE_JSON)


@SETTINGS
@given(edits=edits, output_dtype=maybe(st.sampled_from(["float32", "float64", np.float32])))
def artifact_edits(edits, output_dtype):
    count()
    text = edited(BASE_JSON, edits)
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
    ).map(lambda d: ShiftyDict(d.items()) if d and len(d) % 2 else d)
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
        return lambda e: e.update_context(*fresh(args))
    if name == "transform":
        args, kwargs = payload[0]
        return lambda e: e.transform(*args, **fresh(kwargs))
    if name == "update_order_book":
        event = make_event(payload[0])
        return lambda e: e.update_order_book(event)
    if name == "transform_order_book":
        events, context = payload[0]
        built = [make_event(event) for event in events]
        return lambda e: e.transform_order_book(built, context_updates=fresh(context))
    if name == "output_dtype":
        value = payload[0]
        return lambda e: setattr(e, "output_dtype", value)
    value = payload[0]
    return lambda e: e.symbol(value)


def runtime_state(ext):
    state = (ext.values().tobytes(), ext.output_dtype, ext.feature_names())
    if isinstance(ext, ModelInputPipeline):
        state += (ext.raw_values().tobytes(), ext.raw_feature_names(), ext._has_events)
    return state


def outcome(thunk, ext):
    try:
        result = thunk(ext)
    except (TypeError, ValueError) as error:
        return ("refused", type(error), str(error))
    if isinstance(result, np.ndarray):
        return ("array", result.shape, result.dtype, result.tobytes())
    return ("accepted", result)


def check_runtime_sequence(make, actions):
    """Runs `actions` on a runtime object from `make()` and on a twin that
    sees only what the first accepted, then probes both alike."""
    ext, twin = make(), make()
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
@given(actions=st.lists(runtime_actions, max_size=8))
def runtime_sequences(actions):
    count()
    check_runtime_sequence(lambda: FeatureExtractor(RUNTIME_SPEC), actions)


@SETTINGS
@given(events=st.lists(book_events, max_size=4))
def book_event_construction(events):
    count()
    for event in events:
        make_event(event)


# --- Pipeline builders ------------------------------------------------------

finite = st.floats(-4, 4)
positive = st.floats(0.25, 4)
reals = pick(
    finite,
    st.floats(allow_nan=True, allow_infinity=True),
    st.integers(-3, 3),
    st.sampled_from([np.float64(1.5), np.int64(2), 1e308, -0.0, 5e-324]),
)
positives = pick(positive, positive, positive, positive, reals)
finites = pick(finite, finite, finite, finite, reals)


def hostile(valid, item):
    """Mostly `valid` (a strategy of lists); else the same as a tuple, a
    NumPy array or a shifting list, a list of any length or of bad items
    (bools, None, nested lists, text), or no sequence at all."""

    def array(values):
        try:
            return np.array(values)
        except (OverflowError, ValueError):
            return values

    return pick(
        valid,
        valid,
        valid,
        valid,
        valid,
        valid.map(tuple),
        valid.map(array),
        valid.map(lambda v: Shifty(v) if v else v),
        st.lists(maybe(item), max_size=5),
        junk,
    )


def sized(width, item):
    return hostile(st.lists(item, min_size=width, max_size=width), item)


def increasing(width, min_size=0):
    """Unique increasing indices below `width`, hostile at times."""
    valid = st.sets(st.integers(0, max(width - 1, 0)), min_size=min(min_size, width))
    valid = valid.map(sorted) if width else st.just([])
    return hostile(valid, st.one_of(st.integers(-1, width + 1), counts, st.just(np.int64(0))))


pairs = pick(
    st.none(),
    st.just((-5.2, 5.2)),
    st.tuples(finite, finite).map(sorted).map(tuple),
    st.tuples(finites, finites),
    st.tuples(finites),
    st.tuples(finites, finites, finites),
    st.lists(finites, min_size=2, max_size=2),
    st.tuples(st.booleans(), finites),
    st.tuples(finites, finites).map(lambda p: Shifty(p)),
    junk,
)

OUTPUT_NAMES = ["a", "b", "pc0", "pc1", "", "x:y", "__reserved_0", "btc:price", "é"]
outputs = maybe(st.none() | st.sampled_from(OUTPUT_NAMES))
windows = maybe(st.one_of(st.integers(0, 5), st.integers(0, 5), counts, st.just(10**4 + 1)))


def transformation_calls(inputs):
    """One of the five scalar transformations, as on PipelineSpec and
    ScalarStage."""
    return st.one_of(
        *[
            call(name, inputs, window=windows, warmup=warmups, output=outputs)
            for name in ("ema", "sma")
        ],
        call("identity", inputs, output=outputs),
        call("lagged", inputs, lag_window=windows, output=outputs),
        call("standard_scale", inputs, mean=finites, scale=positives, output=outputs),
    )


@st.composite
def quantile_call(draw, width):
    n = draw(st.integers(1, 3))
    columns = [sorted(draw(st.lists(finite, min_size=n, max_size=n))) for _ in range(width)]
    rows = [[column[r] for column in columns] for r in range(n)]
    references = [r / (n - 1) for r in range(n)] if n > 1 else [0.0]
    distribution = draw(maybe(st.sampled_from(["uniform", "normal", "Normal", ""])))
    clip = draw(st.one_of(st.none(), pairs) if distribution != "normal" else pairs)
    rows = draw(st.one_of(st.just(rows), st.just(rows), hostile(st.just(rows), junk)))
    if isinstance(rows, list) and rows and draw(st.booleans()):
        rows = Shifty(rows)  # the first row shifts the outer list when read
    return (
        "quantile_transform_stage",
        (
            distribution,
            rows,
            draw(hostile(st.just(references), finites)),
            draw(increasing(width)),
            draw(maybe(st.floats(0, 1e-3) | reals)),
        ),
        {"normal_clip": clip},
    )


@st.composite
def impute_call(draw, ids):
    width = len(ids)
    retained = draw(st.sets(st.integers(0, max(width - 1, 0))).map(sorted)) if width else []
    indicators = draw(st.sets(st.integers(0, max(width - 1, 0))).map(sorted)) if width else []
    names = [ids[i] for i in retained] + [
        draw(st.sampled_from(OUTPUT_NAMES)) for _ in indicators
    ]
    return (
        "simple_impute_stage",
        (
            draw(hostile(st.just(names), st.sampled_from(OUTPUT_NAMES))),
            draw(st.one_of(st.just(retained), increasing(width))),
            draw(sized(len(retained), finites)),
            draw(st.one_of(st.just(indicators), increasing(width))),
        ),
        {},
    )


@st.composite
def pca_call(draw, width):
    m = draw(st.integers(0, width))
    names = draw(st.lists(st.sampled_from(OUTPUT_NAMES), min_size=m, max_size=m))
    if draw(st.booleans()):
        names = [f"pc{j}" for j in range(m)]
    components = draw(sized(m, st.lists(finite, min_size=width, max_size=width)))
    if isinstance(components, list) and components and draw(st.booleans()):
        components = Shifty(components)
    return (
        "pca_stage",
        (
            draw(hostile(st.just(names), st.sampled_from(OUTPUT_NAMES))),
            draw(sized(width, finites)),
            components,
            draw(sized(m, positives)),
        ),
        {},
    )


def stage_calls(ids):
    width = len(ids)
    return st.one_of(
        call("scale_stage", sized(width, finites), sized(width, positives)),
        call("min_max_scale_stage", sized(width, positives), sized(width, finites), clip=pairs),
        call(
            "power_transform_stage",
            maybe(st.sampled_from(["yeo-johnson", "box-cox", "Box-Cox", ""])),
            sized(width, finites),
            sized(width, finites),
            sized(width, positives),
        ),
        quantile_call(width),
        call("select_stage", increasing(width, min_size=1)),
        impute_call(ids),
        pca_call(width),
    )


@functools.lru_cache(maxsize=512)
def pipeline_steps(ids, raw_ids):
    """One step on a PipelineSpec and its two ScalarStages, given the spec's
    active and raw IDs."""
    ids = list(ids)
    known = st.sampled_from(ids + list(raw_ids)) if ids or raw_ids else st.nothing()
    inputs = pick(known, known, known, st.sampled_from(OUTPUT_NAMES), junk)
    return pick(
        st.tuples(st.just("spec"), transformation_calls(inputs)),
        st.tuples(st.just("spec"), stage_calls(ids)),
        st.tuples(st.just("spec"), stage_calls(ids)),
        st.tuples(st.sampled_from(["stage0", "stage1"]), transformation_calls(inputs)),
        st.tuples(st.sampled_from(["append0", "append1"]), st.just(None)),
        st.tuples(st.just("spec"), call("scalar_stage", junk)),
        st.tuples(st.just("spec"), call("_finalize_fit", junk)),
        st.tuples(
            st.sampled_from(["copy", "copy_stage", "candidate", "finalize", "finalize", "reload"]),
            st.just(None),
        ),
    )


def pipeline_state(spec):
    return (
        written(spec),
        spec.feature_ids(),
        spec.raw_feature_ids(),
        spec.capacity,
        spec.active_feature_count,
        spec.stage_count,
        spec.checksum,
    )


def scalar_stage_state(stage, spec):
    """What a ScalarStage holds, seen through its repr and through appending
    it to a copy of `spec` (whose artifact then spells every definition)."""
    return repr(stage), outcome(lambda s: pipeline_state(s.copy().scalar_stage(stage)), spec)


def step_both(target, twin, state, name, args, kwargs):
    """Calls `name` on `target`; when accepted, on `twin` too, with freshly
    built arguments each time. A refusal must leave `target` as `twin` is.
    No argument of these builders is a bool, nor takes one as a number."""
    before = state(twin)
    if refused(getattr(target, name), *fresh(args), **fresh(kwargs)):
        assert state(target) == before, (name, args, kwargs)
        return False
    assert not holds_bool((args, kwargs)), (name, args, kwargs)
    getattr(twin, name)(*fresh(args), **fresh(kwargs))
    assert state(target) == state(twin), (name, args, kwargs)
    return True


def step_pair(spec, twin, name, argument):
    """Calls `name` on `spec` with the first of `argument`, an object and its
    twin; when accepted, on `twin` with the second."""
    before = pipeline_state(twin)
    if refused(getattr(spec, name), argument[0]):
        assert pipeline_state(spec) == before, name
        return False
    getattr(twin, name)(argument[1])
    assert pipeline_state(spec) == pipeline_state(twin), name
    return True


def assert_pipeline_reads_back(spec):
    """Every accepted spec writes, and its artifact reads back to the same
    bytes, layout and capacity."""
    text = spec.to_json()
    loaded = PipelineSpec.from_json(text)
    assert loaded.to_json() == text
    assert pipeline_state(loaded)[1:] == pipeline_state(spec)[1:]
    return text


def pipeline_probe(pipe):
    """The same short stream through a ModelInputPipeline: every outcome and
    every snapshot, bit for bit."""
    steps = [
        lambda p: p.symbol("btc"),
        lambda p: p.symbol("eth"),
        lambda p: p.update_context({"ctx": 0.25}),
        lambda p: p.update(0, 0, 1, price=10.0),
        lambda p: p.update(0, 1, 2, price=3.5),
        lambda p: p.update(2, 0, 3, price=11.0, volume=2.0, side=0),
        lambda p: p.update(0, 0, 4, price=9.75),
        lambda p: p.update(1, 1, 5, volume=1.0),
    ]
    return [
        (outcome(step, pipe), pipe.values().tobytes(), pipe.raw_values().tobytes())
        for step in steps
    ]


PIPELINE_RAW = [
    FeatureExtractorSpec()
    .field("btc", id="btc:price")
    .field("eth", id="eth:price")
    .context("__global__", "ctx", id="ctx"),
    FeatureExtractorSpec(capacity=6, checksum="raw").volatility("btc", [2, 3]).field("eth"),
    FeatureExtractorSpec(),
]


@SETTINGS
@given(
    # By index: a strategy holding the specs would keep them, and the
    # binding's types, alive past the module's teardown.
    raw=maybe(st.integers(0, len(PIPELINE_RAW) - 1).map(lambda i: PIPELINE_RAW[i])),
    capacity=maybe(st.none() | st.integers(0, 12), st.one_of(st.integers(-1, 1), big_ints, junk)),
    checksum=maybe(st.none() | st.text(max_size=3), st.integers(0, 2)),
    length=st.integers(0, 10),
    output_dtype=maybe(st.sampled_from(["float64", "float32"])),
    data=st.data(),
)
def pipeline_builder_sequences(raw, capacity, checksum, length, output_dtype, data):
    count()
    options = {"checksum": checksum}
    if capacity is not None:
        options["capacity"] = capacity
    if refused(PipelineSpec, raw, **options):
        return
    assert not holds_bool(options), options
    spec, twin = PipelineSpec(raw, **options), PipelineSpec(raw, **options)
    assert_pipeline_reads_back(spec)
    # Most sequences start from some raw IDs passed through.
    raw_ids = spec.raw_feature_ids()
    passed = st.lists(st.sampled_from(raw_ids), min_size=1, unique=True) if raw_ids else st.just([])
    for feature_id in data.draw(passed):
        step_both(spec, twin, pipeline_state, "identity", (feature_id,), {})
    stages = [(ScalarStage(), ScalarStage()) for _ in range(2)]
    base = (spec, twin)  # the spec a candidate is finalized against
    earlier = []  # replaced objects with their state then: later steps must not reach them
    for _ in range(length):
        where, step = data.draw(
            pipeline_steps(tuple(spec.feature_ids()), tuple(spec.raw_feature_ids()))
        )
        if where == "spec":
            if step_both(spec, twin, pipeline_state, *step):
                assert_pipeline_reads_back(spec)
        elif where.startswith("stage"):
            stage, stage_twin = stages[int(where[-1])]
            step_both(stage, stage_twin, lambda s: scalar_stage_state(s, twin), *step)
        elif where.startswith("append"):
            if step_pair(spec, twin, "scalar_stage", stages[int(where[-1])]):
                assert_pipeline_reads_back(spec)
        elif where == "finalize":
            # Against the spec the candidate came from, or against itself.
            against = base if data.draw(st.booleans()) else (spec, twin)
            step_pair(spec, twin, "_finalize_fit", against)
        elif where == "copy_stage":
            k = data.draw(st.sampled_from([0, 1]))
            stage, stage_twin = stages[k]
            earlier.append((stage, scalar_stage_state(stage, twin), twin.copy()))
            stages[k] = (stage.copy(), stage_twin.copy())
            assert scalar_stage_state(stages[k][0], twin) == earlier[-1][1]
        else:
            earlier.append((spec, pipeline_state(spec), None))
            if where == "copy":
                spec, twin = spec.copy(), twin.copy()
            elif where == "candidate":
                base = (spec, twin)
                spec, twin = spec._fit_candidate(), twin._fit_candidate()
            else:  # reload: the capacity now counts as authored, on both
                text = assert_pipeline_reads_back(spec)
                spec, twin = PipelineSpec.from_json(text), PipelineSpec.from_json(twin.to_json())
            assert pipeline_state(spec) == pipeline_state(twin)
    # Copies and replaced objects are independent of what came after.
    for old, state, stage_twin in earlier:
        if isinstance(old, PipelineSpec):
            assert pipeline_state(old) == state
        else:
            assert scalar_stage_state(old, stage_twin) == state
    # Hidden state (whether the capacity is authored) agrees: the next wider
    # step gets the same capacity on both.
    if spec.feature_ids():
        wider = ScalarStage().identity(spec.feature_ids()[0], output="probe:a")
        wider.identity(spec.feature_ids()[0], output="probe:b")
        results = [outcome(lambda s: pipeline_state(s.copy().scalar_stage(wider)), s)
                   for s in (spec, twin)]
        assert results[0] == results[1]
    # The artifact runs exactly as the spec it came from.
    text = assert_pipeline_reads_back(spec)
    built = outcome(lambda s: ModelInputPipeline(s, output_dtype=output_dtype), spec)
    loaded = outcome(lambda t: ModelInputPipeline.from_json(t, output_dtype=output_dtype), text)
    if built[0] == "refused":
        # The same error; a binding TypeError names the method it came from.
        assert loaded[:2] == built[:2] and (built[1] is TypeError or loaded == built)
    else:
        assert loaded[0] != "refused", loaded
        pipes = [ModelInputPipeline(spec, output_dtype=output_dtype),
                 ModelInputPipeline.from_json(text, output_dtype=output_dtype)]
        assert pipeline_probe(pipes[0]) == pipeline_probe(pipes[1])


# --- Pipeline runtime -------------------------------------------------------

RUNTIME_IDS = RUNTIME_SPEC.feature_ids()


def runtime_pipeline_spec():
    """Every kind of step over the runtime raw spec, fitted through a
    candidate so the intermediate layers may be wider than the final one."""
    spec = PipelineSpec(RUNTIME_SPEC, capacity=12, checksum="m")
    for feature_id in RUNTIME_IDS:
        spec.identity(feature_id)
    spec.sma(RUNTIME_IDS[0], window=2, warmup=WarmupPolicy.FIRST_VALUE, output="avg")
    spec.lagged(RUNTIME_IDS[1], lag_window=2, output="lag")
    width = len(RUNTIME_IDS) + 2
    candidate = spec._fit_candidate()
    candidate.simple_impute_stage(
        outputs=candidate.feature_ids() + ["missing"],
        retained_input_indices=list(range(width)),
        replacement_values=[0.5] * width,
        indicator_input_indices=[width - 1],
    )
    width += 1
    candidate.min_max_scale_stage([0.5] * width, [-1.0] * width, clip=(-2.0, 2.0))
    candidate.quantile_transform_stage(
        "normal", [[-3.0] * width, [0.0] * width, [3.0] * width], [0.0, 0.5, 1.0], [],
        1e-7, normal_clip=(-5.0, 5.0),
    )
    candidate.scalar_stage(
        ScalarStage().identity("avg").lagged("lag", lag_window=1, output="lag2")
        .ema("missing", window=2, warmup=WarmupPolicy.FIRST_VALUE, output="e")
        .standard_scale("avg", mean=0.5, scale=2.0, output="z")
        .identity(candidate.feature_ids()[0], output="first")
    )
    candidate.pca_stage(["pc0", "pc1"], [0.0] * 5, [[0.6, 0.8, 0.0, 0.0, 0.0],
                                                   [0.0, 0.0, 1.0, 0.0, 0.0]], [1.0, 2.0])
    candidate.scalar_stage(ScalarStage().identity("pc0").identity("pc1").sma(
        "pc1", window=3, output="pc1avg"))
    candidate._finalize_fit(spec)
    return candidate


RUNTIME_PIPELINE = runtime_pipeline_spec()


PIPELINE_JSON = RUNTIME_PIPELINE.to_json()


@SETTINGS
@given(
    edits=edits_of(PIPELINE_JSON, ["-1.0", "1e308", '"pc0"', '"normal"', "[]", "0.5"]),
    output_dtype=maybe(st.sampled_from(["float32", "float64"])),
)
def pipeline_artifact_edits(edits, output_dtype):
    count()
    text = edited(PIPELINE_JSON, edits)
    if refused(PipelineSpec.from_json, text):
        assert refused(ModelInputPipeline.from_json, text, output_dtype=output_dtype)
        return
    assert_pipeline_reads_back(PipelineSpec.from_json(text))
    refused(ModelInputPipeline.from_json, text, output_dtype=output_dtype)


@SETTINGS
@given(actions=st.lists(runtime_actions, max_size=8))
def pipeline_runtime_sequences(actions):
    count()
    check_runtime_sequence(lambda: ModelInputPipeline(RUNTIME_PIPELINE), actions)


PROPERTIES = [
    builder_sequences,
    artifact_edits,
    runtime_sequences,
    book_event_construction,
    pipeline_builder_sequences,
    pipeline_artifact_edits,
    pipeline_runtime_sequences,
]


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
