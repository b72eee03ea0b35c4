"""The fields of a checkpoint, by name, for tests that edit one.

`fields(data)` reads a checkpoint of a FeatureExtractor or a
ModelInputPipeline and returns every stored value as a Field: its path (such
as "derivation 3.bucket 1.index"), where it sits and how it is stored. Tests
edit a field by path with `edit`, and the mutation fuzz picks fields to edit
with `fields` too. `reseal` recomputes the closing CRC-32 so that an edit
reaches the content checks.

The layout mirrors the writer: little-endian numbers, doubles as their
bits, texts as a u64 length and the bytes, an optional value as a presence
byte and the value, ring buffers as capacity, length and items.
"""

from __future__ import annotations

import dataclasses
import struct
import zlib

HEADER_SIZE = 21  # magic, version, class, payload length

# Stored widths: (struct format, kind). Kinds: "int" for counts, IDs,
# times and indices, "float", "flag" for a byte that is 0 or 1, "tag" for a
# byte that names a kind or state.
FORMATS = {"u8": ("B", "tag"), "bool": ("B", "flag"), "u32": ("I", "int"), "u64": ("Q", "int"),
           "i64": ("q", "int"), "f64": ("d", "float")}

# Derivation kinds (the order of the derivation alternatives).
(FIELD, DAY_OF_WEEK, RETURNS, VOLATILITY, CVD, VPT, SMA_TIMED, VOLATILITY_TIMED, OBV_TIMED,
 TRADE_VOLUME_TIMED, VWAP_TIMED, TRADE_COUNT_TIMED, TIME_SINCE_FIRST_EVENT, ORDER_BOOK) = range(14)
LAGGED, AVERAGE = 2, 3  # transformer kinds; 0 and 1 keep no state
SCALAR_STAGE = 0  # the only stage kind with state


@dataclasses.dataclass(frozen=True)
class Field:
    path: str
    at: int
    fmt: str  # struct format
    kind: str  # see FORMATS

    @property
    def size(self) -> int:
        return struct.calcsize(self.fmt)


class _Reader:
    def __init__(self, data: bytes):
        self.data, self.at, self.out = data, HEADER_SIZE, []

    def take(self, width: str, path: str):
        fmt, kind = FORMATS[width]
        (value,) = struct.unpack_from("<" + fmt, self.data, self.at)
        self.out.append(Field(path, self.at, fmt, kind))
        self.at += struct.calcsize(fmt)
        return value

    def text(self, path: str) -> str:
        n = self.take("u64", path + ".length")
        value = self.data[self.at:self.at + n].decode("utf-8", "replace")
        self.at += n
        return value

    def optional(self, width: str, path: str):
        if self.take("bool", path + ".present"):
            return self.take(width, path)
        return None

    def ring(self, path: str, item) -> int:
        self.take("u64", path + ".capacity")
        n = self.take("u64", path + ".length")
        for i in range(n):
            item(f"{path} {i}")
        return n

    def doubles(self, path: str) -> int:
        return self.ring(path, lambda p: self.take("f64", p))

    def decimal(self, path: str) -> None:
        for width, name in (("u64", "low"), ("u32", "high"), ("u8", "scale"),
                            ("bool", "negative")):
            self.take(width, f"{path}.{name}")

    # -- units ---------------------------------------------------------------

    def vector(self, path: str) -> None:
        n = self.take("u64", path + ".capacity")
        for i in range(n):
            self.take("f64", f"{path}.cell {i}")
        for i in range(n):
            self.take("bool", f"{path}.mask {i}")

    def extractor(self) -> None:
        self.optional("i64", "last timestamp")
        self.optional("i64", "watermark")
        self.vector("raw vector")
        for i in range(self.take("u32", "marks.count")):
            self.text(f"mark {i}.name")
            self.take("i64", f"mark {i}.timestamp")
        for i in range(self.take("u32", "derivations.count")):
            self.derivation(f"derivation {i}")
        for i in range(self.take("u32", "books.count")):
            self.text(f"book {i}.name")
            self.book(f"book {i}")

    def moments(self, path: str) -> None:
        self.take("u64", path + ".count")
        self.take("f64", path + ".mean")
        self.take("f64", path + ".m2")

    def timed(self, path: str, bucket, window) -> None:
        self.optional("i64", path + ".first timestamp")
        self.optional("i64", path + ".last observed")
        self.optional("i64", path + ".expired through")
        for w in range(self.take("u32", path + ".ready.count")):
            self.take("bool", f"{path}.ready {w}")

        def one_bucket(p):
            self.take("i64", p + ".index")
            bucket(p)

        self.ring(path + ".bucket", one_bucket)
        for w in range(self.take("u32", path + ".windows.count")):
            window(f"{path}.window {w}")

    def derivation(self, path: str) -> None:
        kind = self.take("u8", path + ".kind")
        sums = {TRADE_VOLUME_TIMED: 1, VWAP_TIMED: 2, TRADE_COUNT_TIMED: 1}
        if kind == RETURNS:
            self.doubles(path + ".input")
        elif kind == VOLATILITY:
            self.optional("f64", path + ".previous")
            self.doubles(path + ".return")
            for w in range(self.take("u32", path + ".windows.count")):
                self.moments(f"{path}.window {w}")
        elif kind == CVD:
            self.doubles(path + ".volume")
            for w in range(self.take("u32", path + ".windows.count")):
                self.take("f64", f"{path}.window {w}.sum")
        elif kind == VPT:
            self.take("f64", path + ".value")
            self.optional("f64", path + ".previous")
        elif kind == SMA_TIMED:
            self.timed(path, lambda p: self.take("f64", p + ".mean"),
                       lambda p: (self.take("u64", p + ".buckets"), self.take("f64", p + ".sum")))
            self.take("f64", path + ".bucket sum")
            self.take("u64", path + ".bucket samples")
        elif kind == VOLATILITY_TIMED:
            self.timed(path, self.moments,
                       lambda p: (self.take("u64", p + ".buckets"), self.moments(p)))
            self.optional("f64", path + ".previous")
        elif kind == OBV_TIMED:
            self.timed(path,
                       lambda p: [self.take("f64", f"{p}.{n}")
                                  for n in ("close", "volume", "direction")],
                       lambda p: (self.take("u64", p + ".front"), self.take("f64", p + ".sum")))
        elif kind in sums:
            n = sums[kind]
            self.timed(path, lambda p: [self.take("f64", f"{p}.sum {i}") for i in range(n)],
                       lambda p: (self.take("u64", p + ".front"),
                                  [self.take("f64", f"{p}.sum {i}") for i in range(n)]))
        elif kind == TIME_SINCE_FIRST_EVENT:
            self.optional("i64", path + ".day")
            self.take("i64", path + ".first timestamp")
        elif kind not in (FIELD, DAY_OF_WEEK, ORDER_BOOK):
            raise ValueError(f"{path}: unknown derivation kind {kind}")

    def book(self, path: str) -> None:
        self.take("u8", path + ".state")
        self.optional("u64", path + ".last update ID")
        self.optional("u64", path + ".snapshot update ID")
        for name in ("revision", "bids changed from", "asks changed from"):
            self.take("u64", f"{path}.{name}")
        for side in ("bid", "ask"):
            for i in range(self.take("u64", f"{path}.{side}s.count")):
                self.decimal(f"{path}.{side} {i}.price")
                self.decimal(f"{path}.{side} {i}.size")
        self.take("u64", path + ".history.capacity")
        for i in range(self.take("u64", path + ".history.length")):
            self.take("u64", f"{path}.delta {i}.update ID")
            for j in range(self.take("u64", f"{path}.delta {i}.changes.count")):
                self.take("u8", f"{path}.delta {i}.change {j}.side")
                self.decimal(f"{path}.delta {i}.change {j}.price")
                self.decimal(f"{path}.delta {i}.change {j}.size")

    def transformer(self, path: str) -> None:
        kind = self.take("u8", path + ".kind")
        if kind not in (LAGGED, AVERAGE):
            return
        for k in range(self.take("u32", path + ".outputs.count")):
            self.take("f64", f"{path}.output {k}")
        if kind == LAGGED:
            self.doubles(path + ".input")
            return
        if self.take("u8", path + ".calculator") == 0:  # simple
            self.doubles(path + ".input")
            for w in range(self.take("u32", path + ".windows.count")):
                self.take("f64", f"{path}.window {w}.sum")
                self.take("f64", f"{path}.window {w}.average")
        else:  # exponential
            self.take("u64", path + ".observations")
            for w in range(self.take("u32", path + ".windows.count")):
                self.take("bool", f"{path}.window {w}.initialized")
                self.take("f64", f"{path}.window {w}.value")

    def pipeline(self) -> None:
        self.extractor()
        self.vector("final vector")
        for i in range(self.take("u32", "transformers.count")):
            self.transformer(f"transformer {i}")
        for i in range(self.take("u32", "stages.count")):
            if self.take("u8", f"stage {i}.kind") == SCALAR_STAGE:
                for k in range(self.take("u32", f"stage {i}.transformers.count")):
                    self.transformer(f"stage {i}.transformer {k}")


def fields(data: bytes) -> list[Field]:
    """Every stored field of a checkpoint, in order."""
    reader = _Reader(data)
    reader.text("spec")
    reader.take("u8", "host.dtype")
    reader.take("bool", "host.locked")
    for i in range(reader.take("u32", "host.handles.count")):
        reader.text(f"host.handle {i}")
    if data[12] == 2:
        reader.pipeline()
    else:
        reader.extractor()
    if reader.at != len(data) - 4:
        raise ValueError(f"the layout ends at {reader.at}, the payload at {len(data) - 4}")
    return reader.out


def field(data: bytes, path: str) -> Field:
    matches = [f for f in fields(data) if f.path == path]
    if len(matches) != 1:
        raise KeyError(f"{path!r} names {len(matches)} fields")
    return matches[0]


def value(data: bytes, path: str):
    f = field(data, path)
    return struct.unpack_from("<" + f.fmt, data, f.at)[0]


def reseal(data) -> bytes:
    """The checkpoint with its closing CRC-32 recomputed."""
    body = bytes(data[:-4])
    return body + struct.pack("<I", zlib.crc32(body))


def put(data: bytearray, f: Field, new) -> None:
    struct.pack_into("<" + f.fmt, data, f.at, new)


def edit(data: bytes, changes: dict) -> bytes:
    """`data` with each named field set (a callable gets the old value) and
    resealed."""
    out = bytearray(data)
    for path, new in changes.items():
        f = field(data, path)
        if callable(new):
            new = new(struct.unpack_from("<" + f.fmt, data, f.at)[0])
        put(out, f, new)
    return reseal(out)
