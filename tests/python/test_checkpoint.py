"""Checkpoints of FeatureExtractor and ModelInputPipeline: a restored object
continues exactly like the original from any point of a mixed stream (in
this process, after pickling, and in a new process), keeps the handles,
dtype and lock, and every refused checkpoint raises ValueError with a
message that says what is wrong."""

import os
import pathlib
import pickle
import struct
import sys
import zlib

import numpy as np
import pytest

from conftest import run_isolated
from test_batch_live_parity import make_spec, random_stream, run_live
from test_model_input_pipeline import parity_spec
from zelk import (
    KIND_PRICE,
    KIND_TRADE,
    FeatureExtractor,
    FeatureExtractorSpec,
    ModelInputPipeline,
    OrderBookEvent,
    PipelineSpec,
    WarmupPolicy,
)

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tools"))
import checkpoint_layout as layout  # noqa: E402
from checkpoint_fuzz import fuzz  # noqa: E402

FUZZ_SECONDS = float(os.environ.get("ZELK_CHECKPOINT_FUZZ_SECONDS", "0"))

HANDLES = ("btc", "eth")


def handles_of(runtime):
    handles = {name: runtime.symbol(name) for name in HANDLES}
    handles["__global__"] = 0  # never read for time rows
    return handles


def bits(rows):
    return rows.view(np.uint64 if rows.dtype == np.float64 else np.uint32)


def restore_by(how, runtime):
    if how == "pickle":
        return pickle.loads(pickle.dumps(runtime))
    return type(runtime).from_checkpoint(runtime.to_checkpoint())


RUNTIMES = [
    pytest.param(lambda dtype: FeatureExtractor(make_spec(), output_dtype=dtype), id="extractor"),
    pytest.param(lambda dtype: ModelInputPipeline(parity_spec(), output_dtype=dtype),
                 id="pipeline"),
]


@pytest.mark.parametrize("build", RUNTIMES)
@pytest.mark.parametrize("seed, dtype", [(11, "float64"), (12, "float32"), (13, "float64")])
def test_restored_objects_continue_like_the_original(build, seed, dtype):
    rng = np.random.default_rng(seed)
    rows = [row for segment in random_stream(rng, 50) for row in segment]
    reference = build(dtype)
    expected, expected_errors = run_live(reference, handles_of(reference), rows)

    # One object checkpointed at several random points; after each, the run
    # continues on the restored copy only (from bytes or from a pickle).
    cuts = sorted(rng.choice(np.arange(1, len(rows)), size=4, replace=False))
    current = build(dtype)
    handles = handles_of(current)
    outputs, errors, start = [], {}, 0
    for k, cut in enumerate([*cuts, len(rows)]):
        part, part_errors = run_live(current, handles, rows[start:cut])
        outputs.append(part)
        errors.update({start + i: message for i, message in part_errors.items()})
        if cut < len(rows):
            current = restore_by("pickle" if k % 2 else "bytes", current)
        start = cut
    actual = np.concatenate(outputs)

    assert errors == expected_errors
    assert actual.dtype == expected.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(bits(actual), bits(expected))
    if isinstance(reference, ModelInputPipeline):
        np.testing.assert_array_equal(bits(current.raw_values()), bits(reference.raw_values()))
    # The stream reached the states a checkpoint must carry.
    assert any("expected update ID" in m for m in expected_errors.values())
    assert np.isfinite(expected[-1]).sum() >= 4


@pytest.mark.parametrize("build", RUNTIMES)
def test_a_restored_object_replays_batches_like_the_original(build):
    rng = np.random.default_rng(21)
    rows = [row for segment in random_stream(rng, 20) for row in segment]
    original = build("float64")
    handles = handles_of(original)
    run_live(original, handles, rows)
    restored = restore_by("bytes", original)
    kind = np.array([KIND_PRICE] * 5, dtype=np.uint8)
    symbol = np.array([handles["btc"]] * 5, dtype=np.int64)
    timestamp = np.arange(5, dtype=np.int64) + 10**9
    price = np.array([101.0, 99.5, 100.25, 102.0, 98.0])
    first = original.transform(kind, symbol, timestamp, price=price)
    second = restored.transform(kind, symbol, timestamp, price=price)
    np.testing.assert_array_equal(bits(first), bits(second))


def test_handles_dtype_and_lock_come_back():
    ext = FeatureExtractor(make_spec(), output_dtype="float32")
    assert ext.symbol("eth") == 0 and ext.symbol("btc") == 1
    fresh = FeatureExtractor.from_checkpoint(ext.to_checkpoint())
    assert fresh.output_dtype == "float32"
    fresh.output_dtype = "float64"  # nothing processed yet: still settable
    assert fresh.symbol("eth") == 0 and fresh.symbol("btc") == 1
    assert fresh.symbol("sol") == 2

    ext.update_context({"funding": 1.5})
    locked = pickle.loads(pickle.dumps(ext))
    assert locked.feature_names() == ext.feature_names()
    assert repr(locked) == repr(ext)
    with pytest.raises(ValueError, match="output_dtype cannot be changed after the extractor"):
        locked.output_dtype = "float64"

    pipe = ModelInputPipeline(parity_spec())
    assert not ModelInputPipeline.from_checkpoint(pipe.to_checkpoint())._has_events
    pipe.update(KIND_PRICE, pipe.symbol("btc"), 5, price=100.0)
    assert ModelInputPipeline.from_checkpoint(pipe.to_checkpoint())._has_events


def test_a_new_process_restores_and_continues(tmp_path):
    rng = np.random.default_rng(31)
    rows = [row for segment in random_stream(rng, 30) for row in segment]
    cut = len(rows) // 2
    original = ModelInputPipeline(parity_spec())
    handles = handles_of(original)
    run_live(original, handles, rows[:cut])
    (tmp_path / "ckpt").write_bytes(original.to_checkpoint())
    expected, _ = run_live(original, handles, rows[cut:])
    np.save(tmp_path / "expected.npy", expected)

    # The other process interns names in another order first, so every
    # symbol has another id there.
    out = run_isolated(f"""
        import sys
        import numpy as np
        sys.path.insert(0, {str(__import__("pathlib").Path(__file__).parent)!r})
        import zelk
        from test_batch_live_parity import random_stream, run_live
        zelk.FeatureExtractorSpec().field("zzz").field("eth").field("btc")
        pipe = zelk.ModelInputPipeline.from_checkpoint(open({str(tmp_path / "ckpt")!r}, "rb").read())
        handles = {{"btc": pipe.symbol("btc"), "eth": pipe.symbol("eth"), "__global__": 0}}
        rng = np.random.default_rng(31)
        rows = [row for segment in random_stream(rng, 30) for row in segment][{cut}:]
        actual, _ = run_live(pipe, handles, rows)
        expected = np.load({str(tmp_path / "expected.npy")!r})
        print(np.array_equal(actual.view(np.uint64), expected.view(np.uint64)), handles["btc"])
    """)
    assert out.split() == ["True", str(handles["btc"])]


# ---- refusals -------------------------------------------------------------


def reseal(data):
    """The checkpoint with its closing CRC-32 recomputed (zlib's, from the
    standard library), so an edit reaches the content checks."""
    body = bytes(data[:-4])
    return body + struct.pack("<I", zlib.crc32(body))


class Walk:
    """Reads a checkpoint's fields in order, to find where one sits."""

    def __init__(self, data):
        self.data, self.at = data, 21  # past the header

    def take(self, fmt):
        (value,) = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize(fmt)
        return value

    def text(self):
        n = self.take("Q")
        self.at += n

    def optional(self):
        if self.take("B"):
            self.at += 8

    def to_derivations(self):
        """From the header to the first derivation's kind byte."""
        self.text()  # spec artifact
        self.at += 2  # dtype, lock
        for _ in range(self.take("I")):
            self.text()
        self.optional()
        self.optional()
        capacity = self.take("Q")
        self.at += capacity * 9
        for _ in range(self.take("I")):
            self.text()
            self.at += 8
        assert self.take("I") >= 1
        return self

    def edit(self, at, fmt, value):
        data = bytearray(self.data)
        struct.pack_into("<" + fmt, data, at, value)
        return reseal(data)


def book_checkpoint():
    """A book after a snapshot (ID 10, two bids) and an applied delta (ID
    11), walked to its first field."""
    spec = (
        FeatureExtractorSpec()
        .configure_order_book("btc", update_policy="monotonic", buffer_size=4)
        .order_book_mid_price("btc")
    )
    ext = FeatureExtractor(spec)
    ext.update_order_book(
        OrderBookEvent.snapshot("btc", 1, 10, [("100", "1"), ("99", "2")], [("101", "1")])
    )
    ext.update_order_book(OrderBookEvent.delta("btc", 2, 11, [("ask", "102", "3")]))
    walk = Walk(ext.to_checkpoint()).to_derivations()
    walk.at += 1  # the book derivation keeps no state
    assert walk.take("I") == 1
    walk.text()
    return walk


def returns_checkpoint():
    """Returns over lag 2 (a buffer of 3) after one price, walked to the
    buffer's capacity."""
    ext = FeatureExtractor(FeatureExtractorSpec(capacity=3).simple_returns("btc", [2]))
    ext.update(KIND_PRICE, ext.symbol("btc"), 1, price=100.0)
    walk = Walk(ext.to_checkpoint()).to_derivations()
    walk.at += 1
    return walk


def edited_book(field, value):
    walk = book_checkpoint()
    start = walk.at
    offsets = {"state": (start, "B"), "last": (start + 2, "Q")}
    at, fmt = offsets[field]
    return walk.edit(at, fmt, value)


def swapped_bids():
    walk = book_checkpoint()
    walk.at += 1 + 9 + 9 + 24  # state, last, snapshot, revision and ranks
    assert walk.take("Q") == 2
    data = bytearray(walk.data)
    level = 28  # price and size, 14 bytes each
    first, second = walk.at, walk.at + level
    data[first:second], data[second : second + level] = (
        data[second : second + level],
        data[first:second],
    )
    return reseal(data)


def returns_edit(offset, fmt, value):
    walk = returns_checkpoint()
    return walk.edit(walk.at + offset, fmt, value)


def header_edit(at, fmt, value, seal=True):
    data = bytearray(FeatureExtractor(make_spec()).to_checkpoint())
    struct.pack_into("<" + fmt, data, at, value)
    return reseal(data) if seal else bytes(data)


def good():
    return FeatureExtractor(make_spec()).to_checkpoint()


BOOK = 'invalid checkpoint: order book "btc": '
REFUSALS = [
    ("empty", lambda: b"", "invalid checkpoint: the data is not a zelk checkpoint"),
    ("json", lambda: b'{"version": "2.0"}', "invalid checkpoint: the data is not a zelk checkpoint"),
    ("truncated", lambda: good()[:-1],
     "invalid checkpoint: the data is truncated (it ends inside the payload)"),
    ("truncated header", lambda: good()[:12],
     "invalid checkpoint: the data is truncated (it ends inside the header)"),
    ("trailing", lambda: good() + b"\0\0",
     "invalid checkpoint: 2 unexpected bytes after the end of the checkpoint"),
    ("altered", lambda: header_edit(40, "B", 0x7F, seal=False),
     "invalid checkpoint: checksum mismatch (the data was altered or corrupted)"),
    ("version", lambda: header_edit(8, "I", 7),
     "invalid checkpoint: unsupported format version 7 (this build reads version 1)"),
    ("other class", lambda: ModelInputPipeline(parity_spec()).to_checkpoint(),
     "invalid checkpoint: it holds a ModelInputPipeline, not a FeatureExtractor"),
    ("unknown class", lambda: header_edit(12, "B", 9),
     "invalid checkpoint: it holds a unknown class 9, not a FeatureExtractor"),
    ("window beyond buffer", lambda: returns_edit(8, "Q", 4),
     "invalid checkpoint: derivation 0: 4 buffered values is more than its buffer of 3"),
    ("buffer of another size", lambda: returns_edit(0, "Q", 5),
     "invalid checkpoint: derivation 0: buffer capacity 5 does not match the spec's 3"),
    ("levels out of order", swapped_bids,
     BOOK + "bid levels are out of order at level 1 (100 after 99)"),
    ("update ID behind the history", lambda: edited_book("last", 10),
     BOOK + "the last update ID 10 is behind the delta history, which reaches 11"),
    ("sync state", lambda: edited_book("state", 7), BOOK + "unknown sync state 7"),
]


@pytest.mark.parametrize("runtime_class", [FeatureExtractor])
@pytest.mark.parametrize("name, data, message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_checkpoints_say_what_is_wrong(runtime_class, name, data, message):
    with pytest.raises(ValueError) as raised:
        runtime_class.from_checkpoint(data())
    assert str(raised.value) == message


def test_a_refused_unpickle_raises_value_error():
    state = FeatureExtractor(make_spec()).__reduce_ex__(2)
    with pytest.raises(ValueError, match="it holds a FeatureExtractor, not a ModelInputPipeline"):
        ModelInputPipeline.from_checkpoint(pickle.loads(pickle.dumps(state[2])))
    with pytest.raises(TypeError):
        FeatureExtractor.from_checkpoint("not bytes")


# ---- states no stream of events leaves behind ---------------------------


def trade_count_checkpoint():
    """A 50 ms trade count in 10 ms buckets after trades at 1000000 and
    1000005 (bucket 100000) and 1000030 (bucket 100003): one window holding
    both buckets, 3 trades, not yet ready (30 ms of its 50 ms seen). Cell 1
    is reserved."""
    spec = FeatureExtractorSpec(capacity=2).trade_count_timed(
        "btc", "10ms", "50ms", warmup=WarmupPolicy.FULL_WINDOW)
    ext = FeatureExtractor(spec)
    btc = ext.symbol("btc")
    for t in (1_000_000, 1_000_005, 1_000_030):
        ext.update(KIND_TRADE, btc, t, price=100.0, volume=1.0)
    return ext.to_checkpoint()


def pipeline_checkpoint():
    """Lags of 1 and 3, an SMA of 3 and an EMA of 2 over the btc price,
    after prices 100, 101 and 103."""
    price = "field:symbol=3:btc:source=field.price"
    spec = PipelineSpec(FeatureExtractorSpec().field("btc"))
    spec.lagged(price, lag_window=1, output="lag1")
    spec.lagged(price, lag_window=3, output="lag3")
    spec.sma(price, window=3, output="sma3")
    spec.ema(price, window=2, output="ema2")
    pipe = ModelInputPipeline(spec)
    for t, p in enumerate((100.0, 101.0, 103.0)):
        pipe.update(KIND_PRICE, pipe.symbol("btc"), t, price=p)
    return pipe.to_checkpoint()


def returns_inputs():
    ext = FeatureExtractor(FeatureExtractorSpec(capacity=3).simple_returns("btc", [1]))
    ext.update(KIND_PRICE, ext.symbol("btc"), 1, price=100.0)
    return ext.to_checkpoint()


def book_bytes():
    walk = book_checkpoint()
    return walk.data


D0 = "invalid checkpoint: derivation 0: "
UNREACHABLE = [
    # Timed windows: their buckets against each other, the schedule and the
    # marks. The first is the state of a bucket moved into the future, which
    # one more event turned into a count of trades long gone.
    ("bucket in the future", trade_count_checkpoint,
     {"derivation 0.bucket 1.index": lambda b: b + 10**5},
     D0 + "bucket 1 is newer than its last observed timestamp"),
    ("bucket before the first timestamp", trade_count_checkpoint,
     {"derivation 0.bucket 0.index": 99_000},
     D0 + "bucket 0 is older than its first timestamp"),
    ("buckets out of order", trade_count_checkpoint,
     {"derivation 0.bucket 0.index": 100_004},
     D0 + "bucket 1 is not newer than the one before it"),
    ("window count", trade_count_checkpoint, {"derivation 0.window 0.sum 0": 4.0},
     D0 + "window 0 counts 4 trades where its buckets hold 3"),
    ("fractional bucket count", trade_count_checkpoint, {"derivation 0.bucket 0.sum 0": 2.5},
     D0 + "bucket 0 does not hold a whole number of trades"),
    ("window front", trade_count_checkpoint, {"derivation 0.window 0.front": 1},
     D0 + "window 0 holds 1 buckets where their times place 2 inside it"),
    ("observed time against the mark", trade_count_checkpoint,
     {"derivation 0.last observed": 1_000_040},
     D0 + "its last event time 1000040 does not fit the timestamp mark 1000030 of the events "
          "routed to it"),
    ("expiry pass", trade_count_checkpoint, {"derivation 0.expired through": 100_002},
     D0 + "its last expiry pass (bucket 100002) is not at the bucket of its last observed "
          "timestamp (100003)"),
    ("readiness", trade_count_checkpoint, {"derivation 0.ready 0": 1},
     D0 + "window 0 is ready, which its timestamps contradict"),
    # Marks.
    ("watermark", trade_count_checkpoint, {"watermark": 1_000_031},
     "invalid checkpoint: the watermark 1000031 is not the newest symbol mark (1000030)"),
    ("last timestamp", trade_count_checkpoint, {"last timestamp": 1_000_029},
     "invalid checkpoint: the extractor's last timestamp 1000029 is no symbol's mark"),
    ("reserved cell marked", trade_count_checkpoint, {"raw vector.mask 1": 1},
     "invalid checkpoint: the raw vector: reserved cell 1 is marked as updated"),
    # Sample windows.
    ("infinite input", returns_inputs, {"derivation 0.input 0": float("inf")},
     D0 + "input 0 is inf"),
    # Books and their history.
    ("update ID past the history", book_bytes, {"book 0.last update ID": 12},
     BOOK + "the last update ID 12 is neither the snapshot's nor that of the last applied "
            "delta"),
    ("level the history contradicts", book_bytes, {"book 0.ask 1.size.low": 4},
     BOOK + "the ask level at 102 does not hold what applied delta 0 left there"),
    ("revision", book_bytes, {"book 0.revision": 0},
     BOOK + "a book with a snapshot has revision 0"),
    # Transformers.
    ("lag output", pipeline_checkpoint, {"transformer 0.output 0": 100.0},
     "invalid checkpoint: transformer 0: lag 1 does not output the input it lags"),
    ("average sum", pipeline_checkpoint, {"transformer 1.window 0.sum": 305.0},
     "invalid checkpoint: transformer 1: average window 0 does not hold the mean of its values"),
    ("average output", pipeline_checkpoint, {"transformer 1.output 0": 0.0},
     "invalid checkpoint: transformer 1: output 0 is not its window's current value"),
    ("observation count", pipeline_checkpoint, {"transformer 2.observations": 0},
     "invalid checkpoint: transformer 2: an average window is set before any observation"),
]


@pytest.mark.parametrize("name, base, changes, message", UNREACHABLE,
                         ids=[case[0] for case in UNREACHABLE])
def test_states_no_stream_leaves_are_refused(name, base, changes, message):
    data = base()
    runtime_class = ModelInputPipeline if data[12] == 2 else FeatureExtractor
    runtime_class.from_checkpoint(data)  # the unedited state is fine
    with pytest.raises(ValueError) as raised:
        runtime_class.from_checkpoint(layout.edit(data, changes))
    assert str(raised.value) == message


def test_edited_checkpoints_are_refused_or_sound():
    """Random edits of real checkpoints (tests/tools/checkpoint_fuzz.py),
    resealed: each is refused with "invalid checkpoint: ..." or restores
    into an object whose checkpoint reads back, before and after further
    events. The cases run in a worker process, so a crash is caught.
    ZELK_CHECKPOINT_FUZZ_SECONDS=N runs for N seconds instead of a short
    fixed run (ZELK_CHECKPOINT_FUZZ_SEED picks the seed)."""
    seed = int(os.environ.get("ZELK_CHECKPOINT_FUZZ_SEED", "5"))
    if FUZZ_SECONDS:
        figures, failures = fuzz(seconds=FUZZ_SECONDS, seed=seed)
    else:
        figures, failures = fuzz(cases=400, seed=seed)
    print(f"checkpoint edits, seed {seed}: {figures}, {len(failures)} failures")
    assert failures == []
    assert figures["refused"] > 0 and figures["accepted"] > 0
