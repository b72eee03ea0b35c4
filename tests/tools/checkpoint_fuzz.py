"""Mutation fuzzing of checkpoints through the Python classes.

Valid checkpoints of an extractor (books, context, every indicator kind)
and of a pipeline (lags, averages, fitted stages) are cut, bit-flipped, or
edited field by field and resealed with a fresh CRC-32 so the edit reaches
the content checks. Each input must restore, after which the object must
keep working, or raise ValueError with an "invalid checkpoint: " message.
Anything else (another exception, a crash, a sanitizer report) is a fault.

Run it in a process of its own: edited symbol names are interned when a
checkpoint is accepted. `python tests/tools/checkpoint_fuzz.py SECONDS`
runs for that long and prints the number of inputs tried.
"""

import pathlib
import struct
import sys
import time
import zlib

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "python"))

from test_batch_live_parity import make_spec, random_stream, run_live  # noqa: E402
from test_model_input_pipeline import parity_spec  # noqa: E402

import zelk  # noqa: E402

# Values that sit on the edges of what a field may hold.
EDGES = [0, 1, 2, 3, 7, 0x7F, 0x80, 0xFF, 0xFFFF, 2**31, 2**32 - 1, 2**63, 2**64 - 1]


def seeds():
    """Checkpoints at a few points of seeded streams, with their classes."""
    out = []
    for build, seed in ((lambda: zelk.FeatureExtractor(make_spec()), 41),
                        (lambda: zelk.ModelInputPipeline(parity_spec()), 42)):
        rng = np.random.default_rng(seed)
        rows = [row for segment in random_stream(rng, 30) for row in segment]
        runtime = build()
        handles = {"btc": runtime.symbol("btc"), "eth": runtime.symbol("eth"), "__global__": 0}
        done = 0
        for cut in (0, len(rows) // 3, len(rows)):
            run_live(runtime, handles, rows[done:cut])
            done = cut
            out.append((type(runtime), runtime.to_checkpoint(), handles, rows[:20]))
    return out


def reseal(data):
    body = bytes(data[:-4])
    return body + struct.pack("<I", zlib.crc32(body))


def mutate(rng, data):
    data = bytearray(data)
    choice = rng.integers(0, 6)
    if choice == 0:  # cut anywhere
        return bytes(data[: rng.integers(0, len(data))])
    if choice == 1:  # flip one bit; the CRC catches it
        i = rng.integers(0, len(data))
        data[i] ^= 1 << int(rng.integers(0, 8))
        return bytes(data)
    if choice == 2:  # delete or insert a few bytes, fix the length, reseal
        i = int(rng.integers(21, len(data) - 4))
        if rng.random() < 0.5:
            del data[i: i + int(rng.integers(1, 9))]
        else:
            data[i:i] = rng.integers(0, 256, size=int(rng.integers(1, 9)), dtype=np.uint8).tobytes()
        struct.pack_into("<Q", data, 13, len(data) - 25)
        return reseal(data)
    # Edit one field-sized slot in the payload to an edge or random value.
    width = int(rng.choice([1, 2, 4, 8]))
    i = int(rng.integers(21, len(data) - 4 - width))
    value = int(rng.choice(EDGES)) if rng.random() < 0.6 else int(rng.integers(0, 2**63))
    value &= (1 << (8 * width)) - 1
    data[i: i + width] = value.to_bytes(width, "little")
    if choice == 5:  # a second edit nearby
        j = min(len(data) - 5, i + int(rng.integers(1, 64)))
        data[j] = int(rng.integers(0, 256))
    return reseal(data)


def exercise(runtime, handles, rows):
    """A restored object must keep working: values, a checkpoint, events."""
    runtime.values()
    type(runtime).from_checkpoint(runtime.to_checkpoint())
    run_live(runtime, handles, rows)


def fuzz(inputs=None, seconds=None, seed=0):
    """Tries `inputs` mutations (or as many as fit in `seconds`); returns
    "tried accepted refused"."""
    rng = np.random.default_rng(seed)
    bases = seeds()
    tried = accepted = refused = 0
    deadline = time.monotonic() + seconds if seconds else None
    while (inputs is None or tried < inputs) and (deadline is None or time.monotonic() < deadline):
        cls, data, handles, rows = bases[int(rng.integers(0, len(bases)))]
        mutated = mutate(rng, data)
        tried += 1
        try:
            restored = cls.from_checkpoint(mutated)
        except ValueError as error:
            if not str(error).startswith("invalid checkpoint: "):
                raise AssertionError(f"unexpected refusal: {error}") from error
            refused += 1
            continue
        accepted += 1
        exercise(restored, handles, rows)
    return f"{tried} {accepted} {refused}"


if __name__ == "__main__":
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 60
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    started = time.monotonic()
    tried, accepted, refused = fuzz(seconds=seconds, seed=seed).split()
    print(f"checkpoint fuzz: {tried} inputs in {time.monotonic() - started:.0f} s "
          f"({accepted} restored, {refused} refused), seed {seed}")
