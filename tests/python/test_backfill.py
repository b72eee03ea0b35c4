"""backfill(): sessions replayed on a two-worker dask.distributed local cluster.

Every session's feature file must equal its replay in this process, bit for
bit; a chain of sessions must equal one replay of the whole history.
"""

from __future__ import annotations

import numpy as np
import pytest

import zelk

pa = pytest.importorskip("pyarrow", exc_type=ImportError)
pq = pytest.importorskip("pyarrow.parquet", exc_type=ImportError)
distributed = pytest.importorskip("distributed", exc_type=ImportError)

from market_sessions import arrow_table, session, spec  # noqa: E402
from zelk.backfill import Session, backfill, replay_session  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as c:
            yield c


def write(path, events) -> str:
    pq.write_table(arrow_table(events, "string"), path)
    return str(path)


def rows(path) -> pa.Table:
    return pq.read_table(path)


def assert_same_bits(actual: pa.Table, expected: pa.Table) -> None:
    assert actual.column_names == expected.column_names
    assert actual.num_rows == expected.num_rows
    for name in actual.column_names:
        a, e = actual.column(name), expected.column(name)
        if pa.types.is_floating(a.type):
            a_bits = a.to_numpy().view(np.uint64 if a.type.bit_width == 64 else np.uint32)
            e_bits = e.to_numpy().view(np.uint64 if e.type.bit_width == 64 else np.uint32)
            assert a.type == e.type and np.array_equal(a_bits, e_bits), name
        else:
            assert a.to_pylist() == e.to_pylist(), name


def pipeline_spec() -> zelk.PipelineSpec:
    raw = spec()
    mid = next(i for i in raw.feature_ids() if i.startswith("order_book_mid_price"))
    return zelk.PipelineSpec(raw).identity(mid).ema(mid, window=3, output="mid_ema3")


@pytest.mark.parametrize("artifact", [spec, pipeline_spec], ids=["extractor", "pipeline"])
def test_sessions_and_chains_equal_local_replays(tmp_path, client, artifact):
    text = artifact().to_json()
    days = {f"day-{i}": session(seed=i, n=200) for i in range(3)}
    history = session(seed=40, n=450)
    parts = [history[:150], history[150:300], history[300:]]
    sessions = [Session(name, write(tmp_path / f"{name}.in.parquet", ev))
                for name, ev in days.items()]
    # The chain is given out of order: backfill orders it by `continues`.
    sessions += [
        Session("h-3", write(tmp_path / "h3.in.parquet", parts[2]), continues="h-2"),
        Session("h-1", write(tmp_path / "h1.in.parquet", parts[0])),
        Session("h-2", write(tmp_path / "h2.in.parquet", parts[1]), continues="h-1"),
    ]
    results = backfill(text, sessions, tmp_path / "out", client=client, progress=False)

    assert list(results) == [s.name for s in sessions]
    for name, events in days.items():
        assert results[name].rows == len(events)
        local = replay_session(text, Session(name, tmp_path / f"{name}.in.parquet"),
                               tmp_path / "local")
        assert_same_bits(rows(results[name].output), rows(local.output))
    whole = replay_session(text, Session("whole", write(tmp_path / "whole.in.parquet", history)),
                           tmp_path / "local")
    chained = pa.concat_tables([rows(results[f"h-{k}"].output) for k in (1, 2, 3)])
    assert_same_bits(chained, rows(whole.output))
    # Independent sessions save no checkpoint unless asked; links of a chain do.
    assert results["day-0"].checkpoint is None
    assert results["h-1"].checkpoint is not None


def test_saved_checkpoints_continue_in_a_later_backfill_on_its_own_cluster(tmp_path):
    text = spec().to_json()
    history = session(seed=41, n=300)
    first = write(tmp_path / "a.in.parquet", history[:160])
    second = write(tmp_path / "b.in.parquet", history[160:])
    # No client: backfill starts a local cluster for the call and closes it.
    done = backfill(text, [Session("a", first)], tmp_path / "out", save_checkpoints=True,
                    progress=False)
    assert done["a"].checkpoint.is_file()
    later = backfill(text, [Session("b", second, checkpoint=done["a"].checkpoint)],
                     tmp_path / "out", progress=False)
    whole = replay_session(text, Session("whole", write(tmp_path / "w.in.parquet", history)),
                           tmp_path / "local")
    chained = pa.concat_tables([rows(done["a"].output), rows(later["b"].output)])
    assert_same_bits(chained, rows(whole.output))


def test_a_checkpoint_of_another_spec_is_refused(tmp_path):
    other = zelk.FeatureExtractorSpec().field("btc", source="price")
    ext = zelk.FeatureExtractor(other)
    ext.update(zelk.KIND_PRICE, ext.symbol("btc"), 1, price=1.0)
    source = write(tmp_path / "s.in.parquet", session(seed=1, n=20))
    with pytest.raises(ValueError, match="taken from an object built from another artifact"):
        replay_session(spec().to_json(), Session("s", source, checkpoint=ext.to_checkpoint()),
                       tmp_path)


@pytest.mark.parametrize(
    ("artifact", "sessions", "error", "message"),
    [
        ("{}", [], ValueError, "artifact must be a feature-extractor spec"),
        (42, [], TypeError, "artifact must be JSON text"),
        (None, ["s.parquet"], TypeError, "sessions must hold Session objects, got str"),
        (None, [Session("a", "x"), Session("a", "y")], ValueError, "'a' is used twice"),
        (None, [Session("../a", "x")], ValueError, "session name '../a' must be non-empty"),
        (None, [Session("", "x")], ValueError, "session name '' must be non-empty"),
        (None, [Session("a", "x", continues="b")], ValueError,
         "session 'a' continues 'b', which is not in this backfill"),
        (None, [Session("a", "x", continues="b"), Session("b", "y", continues="a")], ValueError,
         "sessions continue each other in a cycle"),
        (None, [Session("a", "x", checkpoint=b"", continues="b"), Session("b", "y")], ValueError,
         "pass either checkpoint or continues, not both"),
    ],
)
def test_refusals_come_before_any_cluster_starts(tmp_path, artifact, sessions, error, message):
    text = spec().to_json() if artifact is None else artifact
    with pytest.raises(error, match=message):
        backfill(text, sessions, tmp_path / "out", progress=False)
    assert not (tmp_path / "out").exists()
