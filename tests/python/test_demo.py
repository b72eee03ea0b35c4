"""The demo's replay must keep working: batch and live agree on its sample data."""

import importlib.util
import sys
from pathlib import Path

import numpy as np
import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@pytest.fixture(scope="module")
def demo():
    spec = importlib.util.spec_from_file_location("zelk_demo", EXAMPLES / "demo.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def sample(demo):
    return demo.generate(n_rows=2000)


def test_sample_data_is_deterministic_and_time_ordered(demo, sample):
    assert demo.generate(n_rows=2000) == sample
    stamps = [row.timestamp for row in sample.rows]
    assert stamps == sorted(stamps)
    kinds = {type(row).__name__ for row in sample.rows}
    assert kinds == {"Trade", "Snapshot", "Delta"}
    assert {row.symbol for row in sample.rows} == {"btc", "eth"}


def test_batch_replay_equals_live_stepping(demo, sample):
    spec = demo.build_spec()
    batch = demo.replay_batch(spec, sample)
    live = demo.replay_live(spec, sample)
    assert batch.shape == (len(sample.rows), spec.output_count())
    assert np.array_equal(batch, live, equal_nan=True)
    # The slice is long enough for every feature to hold a value by the end,
    # so the comparison covers real values and not only NaN cells.
    names = spec.feature_ids()
    missing = [names[i] for i in np.flatnonzero(np.isnan(batch[-1]))]
    assert missing == []
    assert len(demo._runs(sample.rows)) > 2


def test_context_values_reach_their_rows(demo, sample):
    spec = demo.build_spec()
    batch = demo.replay_batch(spec, sample)
    col = spec.feature_ids().index(demo.CONTEXT_NAME)
    for row, values in sample.context.items():
        assert batch[row, col] == values[demo.CONTEXT_NAME]


def test_table_columns_resolve_to_single_features(demo):
    names = demo.build_spec().feature_ids()
    indices = [demo.column_index(names, *spec) for spec in demo.COLUMNS.values()]
    assert len(set(indices)) == len(indices)


def test_chart_is_skipped_without_matplotlib(demo, sample, monkeypatch, tmp_path, capsys):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    spec = demo.build_spec()
    path = tmp_path / "features.png"
    assert not demo.plot(sample, spec.feature_ids(), np.zeros((0, 0)), path)
    assert not path.exists()
    assert "matplotlib is not installed" in capsys.readouterr().out


def test_model_input_rows_equal_sklearn_transform(demo, sample):
    pytest.importorskip("sklearn")
    spec = demo.build_spec()
    features = demo.replay_batch(spec, sample)
    model = demo.fit_model(features)
    pipeline = demo.zelk.ModelInputPipeline(demo.zelk.sklearn.to_pipeline_spec(spec, model))
    served = demo.step_live(pipeline, sample)[:, :pipeline.active_feature_count()]
    with demo.quiet_empty_features():
        expected = model.transform(features)
    assert served.shape == expected.shape == (len(sample.rows), 6)
    assert np.max(np.abs(served - expected)) <= demo.SERVED_TOLERANCE


def test_model_input_section_saves_reloads_and_serves(demo, sample, monkeypatch, tmp_path,
                                                      capsys):
    pytest.importorskip("sklearn")
    monkeypatch.setattr(demo, "OUT_DIR", tmp_path)
    spec = demo.build_spec()
    assert demo.model_input_section(spec, sample, demo.replay_batch(spec, sample))
    text = (tmp_path / "pipeline.json").read_text()
    assert demo.zelk.PipelineSpec.from_json(text).checksum == "demo-model"
    assert "served rows == scikit-learn transform of the replayed features: yes" in (
        capsys.readouterr().out
    )


def test_checkpoint_section_resumes_in_a_new_process(demo, sample, monkeypatch, tmp_path,
                                                     capsys):
    monkeypatch.setattr(demo, "OUT_DIR", tmp_path)
    spec = demo.build_spec()
    assert demo.checkpoint_section(spec, sample, demo.replay_batch(spec, sample))
    assert "rows == uninterrupted replay, bit for bit: yes" in capsys.readouterr().out
    # A replay that differs in one cell is caught.
    changed = demo.replay_batch(spec, sample)
    changed[-1, 0] += 1.0
    assert not demo.checkpoint_section(spec, sample, changed)
