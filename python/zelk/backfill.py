"""Partitioned backfill: many sessions replayed on a Dask cluster from one artifact.

A backfill of years of sessions over many instruments outgrows one process.
`backfill` sends each session (a Parquet file or dataset of market events) to a
worker of a `dask.distributed` cluster, where a runtime object is built from the
JSON artifact (a feature-extractor spec "2.0" or a model-input pipeline "3.0"),
optionally restored from a checkpoint, fed the session through the table replay
and its rows written to one Parquet file per session.

Exactness across sessions
-------------------------
Every session starts from a fresh object (or from the checkpoint it is given),
so its rows equal a replay of that session alone in one local process, bit for
bit. Sessions are *independent* when that is also what a user wants: each
instrument's day replayed from an empty state, for example. A continuous
history split into chunks is different: windows, books, lags and pipeline
averages carry over from one chunk to the next, and a chunk replayed from a
fresh object differs from the same rows of one long run until its longest
window has refilled. Chain such chunks with ``Session(continues=...)``: the
later chunk then starts from the checkpoint the earlier one ended with, and the
chain runs in order on the cluster (other chains and independent sessions still
run in parallel), giving exactly the rows of one sequential run.

dask and distributed are optional dependencies: ``pip install 'zelk[dask]'``.
"""

from __future__ import annotations

import json
import os
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Iterable, Sequence, Union

import zelk
from zelk import tables

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["Session", "SessionResult", "backfill", "replay_session"]


@dataclass(frozen=True)
class Session:
    """One unit of a backfill.

    Parameters
    ----------
    name : str
        Names the outputs: ``{output_dir}/{name}.parquet`` (and
        ``{name}.checkpoint`` when checkpoints are saved). Unique in a backfill;
        letters, digits, ``-``, ``_`` and ``.`` only.
    source : str or os.PathLike
        A Parquet file or dataset directory in the table layout of
        ``FeatureExtractor.replay``.
    checkpoint : bytes, str, os.PathLike or None, default None
        State to start from: checkpoint bytes or the path of a checkpoint file,
        typically the one an earlier backfill saved for the session this one
        continues. It must come from an object built from the same artifact.
    continues : str or None, default None
        The name of another session in the same backfill that this one follows:
        it starts from the state that session ended in. Exclusive with
        `checkpoint`.

    Examples
    --------
    >>> from zelk.backfill import Session
    >>> Session("btc-2026-12-02", "data/btc/2026-12-02.parquet", continues="btc-2026-12-01")
    Session(name='btc-2026-12-02', source='data/btc/2026-12-02.parquet', checkpoint=None, continues='btc-2026-12-01')
    """

    name: str
    source: PathLike
    checkpoint: bytes | PathLike | None = None
    continues: str | None = None


@dataclass(frozen=True)
class SessionResult:
    """What one session produced.

    Attributes
    ----------
    name : str
        The session's name.
    rows : int
        The rows written (one per event).
    output : pathlib.Path
        The feature file, ``{output_dir}/{name}.parquet``.
    checkpoint : pathlib.Path or None
        The checkpoint of the session's final state, ``{output_dir}/{name}.checkpoint``;
        None unless it was saved.

    Examples
    --------
    >>> from pathlib import Path
    >>> from zelk.backfill import SessionResult
    >>> SessionResult("d1", 2, Path("features/d1.parquet"), None).rows
    2
    """

    name: str
    rows: int
    output: Path
    checkpoint: Path | None


def _artifact_text(artifact: Any) -> str:
    """The JSON text of an artifact given as text, a path, a spec or a pipeline spec."""
    if isinstance(artifact, (zelk.FeatureExtractorSpec, zelk.PipelineSpec)):
        return artifact.to_json()
    if isinstance(artifact, str) and artifact.lstrip().startswith("{"):
        return artifact
    if isinstance(artifact, (str, os.PathLike)):
        return Path(artifact).read_text(encoding="utf-8")
    raise TypeError(
        "artifact must be JSON text, the path of a JSON artifact, a FeatureExtractorSpec or a "
        f"PipelineSpec, got {type(artifact).__name__}")


def _runtime_class(artifact_json: str) -> type:
    """FeatureExtractor for a "2.0" spec artifact, ModelInputPipeline for "3.0"."""
    try:
        version = json.loads(artifact_json).get("version")
    except (ValueError, AttributeError):
        version = None
    if version == "2.0":
        return zelk.FeatureExtractor
    if version == "3.0":
        return zelk.ModelInputPipeline
    raise ValueError(
        'artifact must be a feature-extractor spec ("version": "2.0") or a model-input '
        f'pipeline ("version": "3.0"), got version {version!r}')


def _checkpoint_bytes(checkpoint: bytes | PathLike) -> bytes:
    if isinstance(checkpoint, (bytes, bytearray, memoryview)):
        return bytes(checkpoint)
    return Path(checkpoint).read_bytes()


def replay_session(artifact_json: str, session: Session, output_dir: PathLike, *,
                   output_dtype: str = "float64", save_checkpoint: bool = False,
                   start: bytes | None = None, batch_size: int = 65_536,
                   price_scale: int | None = None,
                   size_scale: int | None = None) -> SessionResult:
    """Replays one session in this process, exactly as a backfill worker does.

    Builds the runtime object from `artifact_json`, restores `start` (or the
    session's own checkpoint) when given, replays the session's Parquet source
    in record batches into ``{output_dir}/{session.name}.parquet`` (creating
    `output_dir` when missing) and, with `save_checkpoint`, writes the final
    state to ``{session.name}.checkpoint``. A backfill's rows for a session
    equal what this function writes for it.

    Parameters
    ----------
    artifact_json : str
        The JSON artifact of a feature-extractor spec ("2.0") or of a
        model-input pipeline ("3.0").
    session : Session
        The session to replay.
    output_dir : str or os.PathLike
        Where the feature file (and the checkpoint) are written; created if
        missing.
    output_dtype : {"float64", "float32"}, default "float64"
        Keyword-only. The runtime object's output dtype.
    save_checkpoint : bool, default False
        Keyword-only. Also write the final state as ``{name}.checkpoint``.
    start : bytes or None, default None
        Keyword-only. Checkpoint bytes to start from instead of the
        session's own checkpoint.
    batch_size : int, default 65536
        Keyword-only. Rows per record batch read from the source.
    price_scale, size_scale : int or None, default None
        Keyword-only. The scales of integer tick columns, as for
        ``zelk.tables.replay``.

    Returns
    -------
    SessionResult
        The rows written and the files.

    Raises
    ------
    ValueError
        'artifact must be a feature-extractor spec ("version": "2.0") or a
        model-input pipeline ("version": "3.0"), got version {version}';
        "session {name}: the checkpoint was taken from an object built from
        another artifact"; "session {name}: the checkpoint's output dtype is
        {dtype}, the backfill's is {dtype}"; the messages of
        ``from_json``, ``from_checkpoint`` and ``zelk.tables.replay_parquet``.

    Examples
    --------
    >>> import pathlib, tempfile
    >>> import pyarrow as pa, pyarrow.parquet as pq, zelk
    >>> from zelk.backfill import Session, replay_session
    >>> folder = pathlib.Path(tempfile.mkdtemp())
    >>> pq.write_table(pa.table({"kind": [0, 0], "timestamp": [1, 2], "symbol": ["btc"] * 2,
    ...                         "price": [100.0, 101.0]}), folder / "day.parquet")
    >>> artifact = zelk.FeatureExtractorSpec().field("btc", id="btc").to_json()
    >>> result = replay_session(artifact, Session("day", folder / "day.parquet"), folder / "out",
    ...                         save_checkpoint=True)
    >>> result.rows, result.output.name, result.checkpoint.name
    (2, 'day.parquet', 'day.checkpoint')
    """
    runtime_class = _runtime_class(artifact_json)
    runtime = runtime_class.from_json(artifact_json, output_dtype=output_dtype)
    state = start if start is not None else session.checkpoint
    if state is not None:
        restored = runtime_class.from_checkpoint(_checkpoint_bytes(state))
        if restored.feature_names() != runtime.feature_names():
            raise ValueError(
                f"session {session.name!r}: the checkpoint was taken from an object built from "
                "another artifact")
        if restored.output_dtype != runtime.output_dtype:
            raise ValueError(
                f"session {session.name!r}: the checkpoint's output dtype is "
                f"{restored.output_dtype}, the backfill's is {runtime.output_dtype}")
        runtime = restored
    out_dir = Path(output_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    output = out_dir / f"{session.name}.parquet"
    rows = tables.replay_parquet(runtime, session.source, output, batch_size=batch_size,
                                 price_scale=price_scale, size_scale=size_scale)
    checkpoint_path = None
    if save_checkpoint:
        checkpoint_path = out_dir / f"{session.name}.checkpoint"
        checkpoint_path.write_bytes(runtime.to_checkpoint())
    return SessionResult(session.name, rows, output, checkpoint_path)


def _run_on_worker(artifact_json: str, session: Session, output_dir: str,
                   options: dict[str, Any], previous: SessionResult | None) -> SessionResult:
    start = previous.checkpoint.read_bytes() if previous is not None else None
    return replay_session(artifact_json, session, output_dir, start=start, **options)


_NAME_CHARACTERS = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.")


def _check_sessions(sessions: Sequence[Session]) -> list[Session]:
    """The sessions in an order where each comes after the one it continues."""
    by_name: dict[str, Session] = {}
    for s in sessions:
        if not isinstance(s, Session):
            raise TypeError(f"sessions must hold Session objects, got {type(s).__name__}")
        if not s.name or not set(s.name) <= _NAME_CHARACTERS or s.name in (".", ".."):
            raise ValueError(
                f"session name {s.name!r} must be non-empty and hold only letters, digits, "
                "'-', '_' and '.'")
        if s.name in by_name:
            raise ValueError(f"session name {s.name!r} is used twice")
        if s.continues is not None and s.checkpoint is not None:
            raise ValueError(
                f"session {s.name!r}: pass either checkpoint or continues, not both")
        by_name[s.name] = s
    for s in sessions:
        if s.continues is not None and s.continues not in by_name:
            raise ValueError(f"session {s.name!r} continues {s.continues!r}, which is not in "
                             "this backfill")
    ordered: list[Session] = []
    state: dict[str, int] = {}  # 1 while being placed, 2 once placed

    def place(s: Session) -> None:
        if state.get(s.name) == 2:
            return
        if state.get(s.name) == 1:
            raise ValueError(f"sessions continue each other in a cycle through {s.name!r}")
        state[s.name] = 1
        if s.continues is not None:
            place(by_name[s.continues])
        state[s.name] = 2
        ordered.append(s)

    for s in sessions:
        place(s)
    return ordered


def backfill(artifact: Any, sessions: Iterable[Session], output_dir: PathLike, *,
             client: Any = None, n_workers: int = 2, output_dtype: str = "float64",
             save_checkpoints: bool = False, batch_size: int = 65_536,
             price_scale: int | None = None, size_scale: int | None = None,
             progress: bool = True) -> dict[str, SessionResult]:
    """Replays many sessions on a Dask cluster from one artifact.

    Each worker builds its runtime object from the artifact's JSON, so every
    worker serves the same compiled spec. Independent sessions run in
    parallel; a session that ``continues`` another starts from that session's
    final checkpoint (saved for it even when `save_checkpoints` is False), so a
    chained history is exact. Each session's rows equal ``replay_session`` of
    it in one local process, bit for bit.

    Parameters
    ----------
    artifact : str, os.PathLike, FeatureExtractorSpec or PipelineSpec
        The JSON artifact (text or path) of a spec ("2.0") or of a model-input
        pipeline ("3.0"), or the spec object itself.
    sessions : iterable of Session
        The sessions; names must be unique.
    output_dir : str or os.PathLike
        Created if missing; one ``{name}.parquet`` per session is written there.
    client : dask.distributed.Client or None, default None
        The cluster to run on. None starts a local cluster of `n_workers`
        single-threaded worker processes for this call and closes it after.
    n_workers : int, default 2
        Worker processes of the local cluster (ignored with `client`).
    output_dtype : {"float64", "float32"}, default "float64"
        The runtime objects' output dtype.
    save_checkpoints : bool, default False
        Also write each session's final state as ``{name}.checkpoint``, so a
        later backfill can continue it (``Session(checkpoint=...)``).
    batch_size : int, default 65536
        Rows per record batch read from each source; memory stays constant in
        the session's length.
    price_scale, size_scale : int or None, default None
        The scales of integer tick columns, as for ``zelk.tables.replay``.
    progress : bool, default True
        Show the sessions done (tqdm when installed, else a line per session
        on stderr).

    Returns
    -------
    dict of str to SessionResult
        By session name, in the order given.

    Raises
    ------
    TypeError, ValueError
        For a wrong artifact, duplicate or malformed session names, a session
        that continues an unknown one, or a cycle of continuations, before
        anything runs. The first error a session raises on a worker is raised
        here, after the other running sessions finish.
        The artifact messages are those of ``replay_session``; the others
        read "session name {name} must be non-empty and hold only letters,
        digits, '-', '_' and '.'", "session name {name} is used twice",
        "session {name}: pass either checkpoint or continues, not both",
        "session {name} continues {other}, which is not in this backfill",
        "sessions continue each other in a cycle through {name}".
    ImportError
        "backfill needs dask.distributed: pip install 'zelk[dask]'".

    Examples
    --------
    >>> import pathlib, tempfile
    >>> import pyarrow as pa, pyarrow.parquet as pq, zelk
    >>> from zelk.backfill import Session, backfill
    >>> folder = pathlib.Path(tempfile.mkdtemp())
    >>> for day, times in (("d1", [1, 2]), ("d2", [3, 4])):
    ...     pq.write_table(pa.table({"kind": [0, 0], "timestamp": times, "symbol": ["btc"] * 2,
    ...                              "price": [100.0, 101.0]}), folder / f"{day}.parquet")
    >>> spec = zelk.FeatureExtractorSpec().field("btc", id="btc")
    >>> sessions = [Session("d1", folder / "d1.parquet"), Session("d2", folder / "d2.parquet")]
    >>> results = backfill(spec, sessions, folder / "features", n_workers=1, progress=False)
    >>> sorted((name, result.rows) for name, result in results.items())
    [('d1', 2), ('d2', 2)]
    >>> backfill(spec, [Session("d1", folder / "d1.parquet", continues="d0")], folder)
    Traceback (most recent call last):
        ...
    ValueError: session 'd1' continues 'd0', which is not in this backfill
    """
    try:
        from dask.distributed import Client, LocalCluster, as_completed
    except ImportError as error:  # pragma: no cover - depends on the environment
        raise ImportError("backfill needs dask.distributed: pip install 'zelk[dask]'") from error

    artifact_json = _artifact_text(artifact)
    _runtime_class(artifact_json)  # refuse a wrong artifact before starting a cluster
    given = list(sessions)
    ordered = _check_sessions(given)
    continued = {s.continues for s in given if s.continues is not None}
    out_dir = Path(output_dir)
    out_dir.mkdir(parents=True, exist_ok=True)

    own_cluster = None
    if client is None:
        own_cluster = LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True,
                                   dashboard_address=":0")
        client = Client(own_cluster)
    try:
        futures = {}
        for s in ordered:
            previous = futures.get(s.continues) if s.continues is not None else None
            options = dict(output_dtype=output_dtype,
                           save_checkpoint=save_checkpoints or s.name in continued,
                           batch_size=batch_size, price_scale=price_scale,
                           size_scale=size_scale)
            futures[s.name] = client.submit(_run_on_worker, artifact_json, s, str(out_dir),
                                            options, previous, pure=False)
        results: dict[str, SessionResult] = {}
        bar = _progress(len(futures)) if progress else None
        first_error: BaseException | None = None
        for future in as_completed(list(futures.values())):
            try:
                result = future.result()
                results[result.name] = result
            except Exception as error:  # noqa: BLE001 - re-raised below
                first_error = first_error or error
            if bar is not None:
                bar(1)
        if first_error is not None:
            raise first_error
        return {s.name: results[s.name] for s in given}
    finally:
        if own_cluster is not None:
            client.close()
            own_cluster.close()


def _progress(total: int):
    """A callable advancing a progress display by n sessions."""
    try:
        from tqdm.auto import tqdm
    except ImportError:
        done = [0]

        def step(n: int) -> None:
            done[0] += n
            print(f"zelk backfill: {done[0]}/{total} sessions done", file=sys.stderr)

        return step
    bar = tqdm(total=total, unit="session", desc="zelk backfill")

    def advance(n: int) -> None:
        bar.update(n)
        if bar.n >= total:
            bar.close()

    return advance
