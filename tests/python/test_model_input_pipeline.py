"""ModelInputPipeline: final and raw snapshots, refresh rules for events and
context updates, dtype and lock rules, and batch/live agreement bit for bit
for a pipeline with lags, averages and fitted stages."""

import numpy as np
import pytest

import zelk
from test_batch_live_parity import (
    FUNDING,
    RATE,
    make_spec,
    random_stream,
    run_batches,
    run_live,
    split,
)
from zelk import KIND_PRICE, KIND_TRADE, ModelInputPipeline, PipelineSpec, ScalarStage


@pytest.fixture
def raw():
    return (
        zelk.FeatureExtractorSpec(capacity=4)
        .field("btc", id="btc:price")
        .context("btc", "funding", id="funding")
    )


def test_values_and_raw_values_have_their_own_widths_and_dtype(raw):
    spec = PipelineSpec(raw, capacity=5).identity("btc:price").sma("btc:price", window=2,
                                                                 output="sma")
    pipe = ModelInputPipeline(spec, output_dtype="float32")
    assert pipe.feature_names() == ["btc:price", "sma", "__reserved_2", "__reserved_3",
                                    "__reserved_4"]
    assert pipe.raw_feature_names() == ["btc:price", "funding", "__reserved_2", "__reserved_3"]
    assert (pipe.n_features(), pipe.active_feature_count()) == (5, 2)
    btc = pipe.symbol("btc")
    pipe.update(KIND_PRICE, btc, 1, price=10.0)
    pipe.update(KIND_PRICE, btc, 2, price=11.0)
    values, raw_values = pipe.values(), pipe.raw_values()
    assert values.dtype == raw_values.dtype == np.float32
    assert values.shape == (5,) and raw_values.shape == (4,)
    np.testing.assert_array_equal(values[:2], [11.0, 10.5])
    assert np.isnan(values[2:]).all()
    assert raw_values[0] == 11.0 and np.isnan(raw_values[1:]).all()


def test_values_and_raw_values_write_into_out(raw):
    spec = PipelineSpec(raw, capacity=5).identity("btc:price")
    pipe = ModelInputPipeline(spec, output_dtype="float32")
    pipe.update(KIND_PRICE, pipe.symbol("btc"), 1, price=0.1)
    for method, width in ((pipe.values, 5), (pipe.raw_values, 4)):
        out = np.zeros(width, np.float32)
        assert method(out=out) is out
        assert out.tobytes() == method().tobytes()
        wrong = np.zeros(width + 1, np.float32)
        with pytest.raises(ValueError) as error:
            method(out=wrong)
        assert str(error.value) == f"out must have shape ({width},), got ({width + 1},)"
        with pytest.raises(TypeError) as error:
            method(out=np.zeros(width))
        assert str(error.value) == "out must have dtype float32 (the output_dtype), got float64"


def test_context_updates_refresh_without_observing(raw):
    spec = (
        PipelineSpec(raw)
        .identity("funding")
        .sma("funding", window=2, warmup=zelk.WarmupPolicy.FIRST_VALUE, output="avg")
        .lagged("btc:price", lag_window=1, output="lag")
    )
    pipe = ModelInputPipeline(spec)
    assert not pipe._has_events
    pipe.update_context({})
    assert not pipe._has_events
    btc = pipe.symbol("btc")
    pipe.update_context({"funding": 1.5})
    assert pipe._has_events
    # The identity follows at once; the average's input was not written by
    # an event, so it stays empty.
    np.testing.assert_array_equal(pipe.values()[:1], [1.5])
    assert np.isnan(pipe.values()[1])
    pipe.update(KIND_PRICE, btc, 1, price=10.0)
    pipe.update(KIND_PRICE, btc, 2, price=11.0)
    assert pipe.values()[2] == 10.0
    # A context update does not advance the lag history.
    pipe.update_context({"funding": 2.0})
    np.testing.assert_array_equal(pipe.values(), [2.0, np.nan, 10.0])


def test_refused_events_leave_the_final_row_unchanged(raw):
    pipe = ModelInputPipeline(PipelineSpec(raw).identity("btc:price"))
    btc = pipe.symbol("btc")
    pipe.update(KIND_PRICE, btc, 5, price=10.0)
    with pytest.raises(ValueError, match="earlier than previous timestamp"):
        pipe.update(KIND_PRICE, btc, 4, price=11.0)
    with pytest.raises(ValueError) as caught:
        pipe.update(KIND_PRICE, 7, 6, price=11.0)
    assert str(caught.value) == "unknown symbol handle 7; call ModelInputPipeline.symbol(name) first"
    np.testing.assert_array_equal(pipe.values(), [10.0])


def test_output_dtype_locks_after_the_first_event(raw):
    pipe = ModelInputPipeline(PipelineSpec(raw).identity("btc:price"))
    pipe.output_dtype = "float32"
    pipe.update(KIND_PRICE, pipe.symbol("btc"), 1, price=1.0)
    with pytest.raises(ValueError) as caught:
        pipe.output_dtype = "float32"
    assert str(caught.value) == (
        "output_dtype cannot be changed after the pipeline has processed an event or context "
        "update"
    )
    with pytest.raises(TypeError, match="can't delete attribute"):
        del pipe.output_dtype


def test_build_errors_come_before_dtype_errors(raw):
    spec = PipelineSpec(raw).identity("btc:price")
    with pytest.raises(ValueError, match="output_dtype must be"):
        ModelInputPipeline(spec, output_dtype="int8")


def test_the_pipeline_is_independent_of_its_builder(raw):
    spec = PipelineSpec(raw).identity("btc:price")
    pipe = ModelInputPipeline(spec)
    spec.identity("funding")
    assert pipe.feature_names() == ["btc:price"]


def test_repr_says_what_the_runtime_holds(raw):
    spec = PipelineSpec(raw, capacity=3, checksum="model-7").identity("btc:price")
    assert repr(ModelInputPipeline(spec)) == (
        "<ModelInputPipeline active=1 reserved=2 dtype=float64 ids=['btc:price'] "
        "checksum='model-7'>"
    )


def parity_spec():
    raw = make_spec()
    spec = PipelineSpec(raw, capacity=12, checksum="pipeline parity")
    for sym in ("btc", "eth"):
        price = f"field:symbol=3:{sym}:source=field.price"
        trade_price = f"field:symbol=3:{sym}:source=field.trade_price"
        spec.identity(price, output=f"{sym}:price")
        spec.sma(price, window=3, output=f"{sym}:sma3")
        spec.ema(trade_price, window=4, warmup=zelk.WarmupPolicy.FIRST_VALUE,
                 output=f"{sym}:ema4")
        spec.lagged(price, lag_window=2, output=f"{sym}:lag2")
    spec.identity(RATE, output="rate")
    spec.standard_scale(FUNDING, mean=0.5, scale=2.0, output="funding_z")
    ids = spec.feature_ids()
    n = len(ids)
    candidate = spec._fit_candidate()
    candidate.simple_impute_stage(
        outputs=ids + ["rate_missing"],
        retained_input_indices=list(range(n)),
        replacement_values=[100.0] * 8 + [0.0, 0.0],
        indicator_input_indices=[8],
    )
    candidate.scale_stage([100.0] * 8 + [0.0, 0.5, 0.0], [3.0] * 8 + [1.0, 2.0, 1.0])
    stage = ScalarStage()
    for feature_id in candidate.feature_ids():
        stage.identity(feature_id)
    stage.lagged("btc:price", lag_window=1, output="btc:price_prev")
    stage.ema("eth:sma3", window=5, output="eth:sma3_ema5")
    candidate.scalar_stage(stage)
    width = len(candidate.feature_ids())
    rng = np.random.default_rng(7)
    components = rng.normal(size=(4, width))
    candidate.pca_stage(
        [f"pc{i}" for i in range(4)], list(rng.normal(size=width)), components.tolist(),
        [1.0, 0.5, 0.25, 2.0],
    )
    candidate._finalize_fit(spec)
    return candidate


@pytest.mark.parametrize("seed", [4, 5])
@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_batch_and_live_agree_bit_for_bit(seed, dtype):
    rng = np.random.default_rng(seed)
    spec = parity_spec()
    segments = random_stream(rng, 60)
    rows = [row for segment in segments for row in segment]

    live = ModelInputPipeline(spec, output_dtype=dtype)
    live_handles = {s: live.symbol(s) for s in ("eth", "btc")}
    live_handles["__global__"] = 999
    live_rows, live_errors = run_live(live, live_handles, rows)

    batch = ModelInputPipeline.from_json(spec.to_json(), output_dtype=dtype)
    batch_handles = {s: batch.symbol(s) for s in ("btc", "eth")}
    batch_handles["__global__"] = -5
    batches = split(rng, segments, set(live_errors))
    batch_rows, batch_errors, observed = run_batches(
        batch, batch_handles, batches, batch.n_features()
    )

    assert batch_errors == live_errors
    bits = np.uint64 if dtype == "float64" else np.uint32
    np.testing.assert_array_equal(batch_rows.view(bits), live_rows[observed].view(bits))
    np.testing.assert_array_equal(batch.raw_values().view(bits), live.raw_values().view(bits))
    assert batch.n_features() == 12
    # The stages produced numbers, not just NaN.
    assert np.isfinite(live_rows[-20:, :4]).all()
