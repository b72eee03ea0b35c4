"""Random edits of real checkpoints: refused, or restored into a sound object.

Checkpoints of extractors (every derivation kind; books sparse and dense,
monotonic and contiguous) and of pipelines (every transformer and stage
kind), taken at several points of seeded mixed streams, are edited and
resealed with a fresh CRC-32 so that every edit reaches the content checks.
Most edits set one stored field (found with checkpoint_layout) to a nearby
or an edge value, or swap or copy fields of one kind; the rest cut, flip,
insert or delete bytes. Each edited checkpoint must either

- be refused with ValueError "invalid checkpoint: ...", or
- restore into a sound object: its own checkpoint reads back, it takes the
  stream's next events (an event it refuses raises ValueError), and its
  checkpoint reads back again.

Each case runs in a worker process, so that a crash or a sanitizer report
is caught and charged to the case that caused it; a new worker takes over
after a crash, and after every few hundred cases (an accepted edit of a
symbol name interns that name, and a process holds 512).

    python tests/tools/checkpoint_fuzz.py [--cases N | --seconds S] [--seed K]

prints the figures: cases tried, refused, accepted, and failures, each
failure with the edit that caused it.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "python"))

import checkpoint_layout as layout  # noqa: E402

CASES_PER_WORKER = 300
# Values at the edges of what a field may hold, by kind.
INT_EDGES = [0, 1, 2, 3, 7, 2**31, 2**32 - 1, 2**53, 2**63 - 1, 2**63, 2**64 - 1]
FLOAT_EDGES = [0.0, -0.0, 1.0, -1.0, 0.5, 1e-300, 1e300, float("inf"), float("-inf"),
               float("nan"), 2.0**53]
LIMITS = {"B": (0, 2**8 - 1), "I": (0, 2**32 - 1), "Q": (0, 2**64 - 1), "q": (-2**63, 2**63 - 1)}


# ---- the real checkpoints ---------------------------------------------------


def dense_spec():
    """The parity spec with both books on a 0.5 grid from 80 to 120."""
    from test_batch_live_parity import make_spec

    import zelk

    document = json.loads(make_spec().to_json())
    for book in document["order_books"]:
        book["dense"] = {"tick_size": "0.5", "min_price": "80", "max_price": "120"}
    return zelk.FeatureExtractorSpec.from_json(json.dumps(document))


def staged_spec():
    """A pipeline whose stages are the kinds the parity pipeline lacks:
    selection, min-max, power, quantile, and a scalar stage of averages."""
    from test_batch_live_parity import make_spec

    import zelk

    spec = zelk.PipelineSpec(make_spec(), checksum="checkpoint fuzz")
    for sym in ("btc", "eth"):
        price = f"field:symbol=3:{sym}:source=field.price"
        spec.identity(price, output=f"{sym}:price")
        spec.sma(price, window=4, output=f"{sym}:sma4")
        spec.lagged(price, lag_window=3, output=f"{sym}:lag3")
    candidate = spec._fit_candidate()
    candidate.select_stage([0, 1, 2, 3, 4])
    candidate.min_max_scale_stage([0.01] * 5, [-1.0] * 5, clip=(0.0, 1.0))
    candidate.power_transform_stage("yeo-johnson", [0.5, 1.0, 1.5, 2.0, 0.0], [0.0] * 5,
                                    [1.0] * 5)
    candidate.quantile_transform_stage("uniform", [[-1.0] * 5, [0.0] * 5, [1.0] * 5],
                                       [0.0, 0.5, 1.0], [], 1e-7)
    stage = zelk.ScalarStage()
    for feature_id in candidate.feature_ids():
        stage.identity(feature_id)
    stage.sma("btc:sma4", window=3, warmup=zelk.WarmupPolicy.FIRST_VALUE, output="sma_sma")
    stage.ema("eth:sma4", window=2, output="sma_ema")
    stage.lagged("btc:price", lag_window=2, output="price_lag")
    candidate.scalar_stage(stage)
    candidate._finalize_fit(spec)
    return candidate


def runtimes():
    """(name, factory) of every runtime the edits start from."""
    from test_batch_live_parity import make_spec
    from test_model_input_pipeline import parity_spec

    import zelk

    return [
        ("sparse extractor", lambda: zelk.FeatureExtractor(make_spec())),
        ("dense extractor", lambda: zelk.FeatureExtractor(dense_spec())),
        ("parity pipeline", lambda: zelk.ModelInputPipeline(parity_spec())),
        ("staged pipeline", lambda: zelk.ModelInputPipeline(staged_spec(), output_dtype="float32")),
    ]


def handles_of(runtime):
    handles = {name: runtime.symbol(name) for name in ("btc", "eth")}
    handles["__global__"] = 0  # never read for time rows
    return handles


def bases():
    """(runtime index, checkpoint, rows that follow it) at several points of
    one seeded stream per runtime; the same in every process."""
    from test_batch_live_parity import random_stream, run_live

    out = []
    for index, (_, build) in enumerate(runtimes()):
        rng = np.random.default_rng(100 + index)
        rows = [row for segment in random_stream(rng, 40) for row in segment]
        runtime = build()
        handles = handles_of(runtime)
        done = 0
        for cut in (0, 5, len(rows) // 3, 2 * len(rows) // 3, len(rows) - 25):
            run_live(runtime, handles, rows[done:cut])
            done = cut
            out.append((index, runtime.to_checkpoint(), rows[cut:cut + 25]))
    return out


# ---- edits ------------------------------------------------------------------


def _clamp(fmt, value):
    low, high = LIMITS.get(fmt, (None, None))
    if low is None:
        return value
    return min(max(int(value), low), high)


def _edited_value(rng, f, old, same_kind_values):
    """A new value for field `f` (holding `old`)."""
    roll = rng.random()
    if f.kind == "flag":
        return int(rng.choice([1 - old if old in (0, 1) else 0, 2, 255]))
    if f.kind == "tag":
        return int(rng.choice([old + 1, old - 1 if old else 1, int(rng.integers(0, 16))]))
    if roll < 0.3 and same_kind_values:
        return same_kind_values[int(rng.integers(0, len(same_kind_values)))]
    if f.kind == "float":
        if roll < 0.6:
            return float(rng.choice(FLOAT_EDGES))
        return float(rng.choice([old * 2, old + 1, -old, old - 0.5, np.nextafter(old, np.inf)]))
    if roll < 0.55:
        delta = int(rng.choice([1, 1, 2, 3, 10, 1000, 86_400_000, 10**6]))
        return _clamp(f.fmt, old + delta * int(rng.choice([-1, 1])))
    return _clamp(f.fmt, int(rng.choice(INT_EDGES)))


def edit_fields(rng, data):
    """`data` with one or two of its fields edited, and what was done."""
    fields = layout.fields(data)
    # The spec artifact is read by the JSON reader, which has a fuzz of its own.
    fields = [f for f in fields if f.path != "spec.length"]
    out = bytearray(data)
    done = []
    for _ in range(1 if rng.random() < 0.75 else 2):
        f = fields[int(rng.integers(0, len(fields)))]
        old = struct.unpack_from("<" + f.fmt, out, f.at)[0]
        peers = [g for g in fields if g.kind == f.kind and g.fmt == f.fmt and g is not f]
        if rng.random() < 0.15 and peers:  # swap with a field of its kind
            g = peers[int(rng.integers(0, len(peers)))]
            other = struct.unpack_from("<" + g.fmt, out, g.at)[0]
            layout.put(out, f, other)
            layout.put(out, g, old)
            done.append(f"swap {f.path} <-> {g.path}")
            continue
        sample = [struct.unpack_from("<" + g.fmt, out, g.at)[0]
                  for g in peers[:: max(1, len(peers) // 16)]]
        new = _edited_value(rng, f, old, sample)
        layout.put(out, f, new)
        done.append(f"{f.path}: {old!r} -> {new!r}")
    return layout.reseal(out), "; ".join(done)


def edit_bytes(rng, data):
    """`data` cut, bit-flipped (not resealed), or with bytes inserted or
    deleted (length field kept true, resealed)."""
    data = bytearray(data)
    choice = int(rng.integers(0, 3))
    if choice == 0:
        n = int(rng.integers(0, len(data)))
        return bytes(data[:n]), f"cut at {n}"
    if choice == 1:
        i = int(rng.integers(0, len(data)))
        data[i] ^= 1 << int(rng.integers(0, 8))
        return bytes(data), f"bit flip at {i}"
    i = int(rng.integers(layout.HEADER_SIZE, len(data) - 4))
    if rng.random() < 0.5:
        n = int(rng.integers(1, 9))
        del data[i:i + n]
        what = f"delete {n} at {i}"
    else:
        extra = rng.integers(0, 256, size=int(rng.integers(1, 9)), dtype=np.uint8).tobytes()
        data[i:i] = extra
        what = f"insert {len(extra)} at {i}"
    struct.pack_into("<Q", data, 13, len(data) - layout.HEADER_SIZE - 4)
    return layout.reseal(data), what


def mutate(rng, data):
    if rng.random() < 0.85:
        return edit_fields(rng, data)
    return edit_bytes(rng, data)


# ---- the worker ---------------------------------------------------------------


def check_case(runtime_class, data, handles_rows):
    """The property for one edited checkpoint: "refused", "accepted", or
    "failure: ..." (a crash ends the process instead)."""
    from test_batch_live_parity import run_live

    try:
        restored = runtime_class.from_checkpoint(data)
    except ValueError as error:
        if str(error).startswith("invalid checkpoint: "):
            return "refused"
        return f"failure: refused without the checkpoint prefix: {error}"
    except Exception as error:  # noqa: BLE001 - any other exception is the fault
        return f"failure: {type(error).__name__} on restore: {error}"
    for step in ("restored", "after events"):
        try:
            runtime_class.from_checkpoint(restored.to_checkpoint())
        except Exception as error:  # noqa: BLE001
            return f"failure: its own checkpoint ({step}) is refused: {error}"
        if step == "restored":
            try:
                run_live(restored, handles_of(restored), handles_rows)
            except Exception as error:  # noqa: BLE001 - run_live catches ValueError
                return f"failure: {type(error).__name__} on further events: {error}"
    return "accepted"


def worker():
    """Reads cases (base index, length, bytes) from stdin; writes one result
    line per case."""
    cases = bases()
    classes = [type(build()) for _, build in runtimes()]
    source, sink = sys.stdin.buffer, sys.stdout
    while header := source.read(12):
        index, n = struct.unpack("<IQ", header)
        data = source.read(n)
        runtime, _, rows = cases[index]
        sink.write(check_case(classes[runtime], data, rows) + "\n")
        sink.flush()


class Worker:
    """A worker process; its stderr goes to a file so a crash report is kept."""

    def __init__(self):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [sys.executable, __file__, "--worker"], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self.log, env=os.environ.copy())
        self.cases = 0

    def run(self, index, data):
        """The result line, or None when the worker died on this case."""
        self.cases += 1
        try:
            self.process.stdin.write(struct.pack("<IQ", index, len(data)) + data)
            self.process.stdin.flush()
        except BrokenPipeError:
            return None
        line = self.process.stdout.readline().decode()
        return line.strip() or None

    def crash_report(self):
        self.process.wait()
        self.log.seek(0)
        text = self.log.read().decode(errors="replace")
        return f"worker exited with {self.process.returncode}: {text[-2000:]}"

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait()
        self.log.close()


def fuzz(cases=None, seconds=None, seed=0):
    """Runs edits until `cases` were tried or `seconds` passed. Returns the
    figures and the failures (each with its edit)."""
    rng = np.random.default_rng(seed)
    starts = bases()
    deadline = time.monotonic() + seconds if seconds else None
    figures = {"tried": 0, "refused": 0, "accepted": 0}
    failures = []
    current = None
    try:
        while (cases is None or figures["tried"] < cases) and \
                (deadline is None or time.monotonic() < deadline):
            if current is None or current.cases >= CASES_PER_WORKER:
                if current is not None:
                    current.close()
                current = Worker()
            index = int(rng.integers(0, len(starts)))
            data, what = mutate(rng, starts[index][1])
            figures["tried"] += 1
            result = current.run(index, data)
            if result is None:
                failures.append(f"base {index}, {what}: {current.crash_report()}")
                current.close()
                current = None
            elif result in figures:
                figures[result] += 1
            else:
                failures.append(f"base {index}, {what}: {result}")
    finally:
        if current is not None:
            current.close()
    return figures, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--cases", type=int)
    parser.add_argument("--seconds", type=float)
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()
    if args.worker:
        worker()
        return
    started = time.monotonic()
    figures, failures = fuzz(args.cases, args.seconds, args.seed)
    print(f"checkpoint fuzz, seed {args.seed}: {figures['tried']} edits in "
          f"{time.monotonic() - started:.0f} s: {figures['refused']} refused, "
          f"{figures['accepted']} accepted, {len(failures)} failures")
    for failure in failures:
        print("  " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
