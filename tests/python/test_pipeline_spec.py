"""PipelineSpec and ScalarStage: building, the capacity rule, fitting support,
argument conversion and every message raised by the Python builders."""

import re

import pytest

import zelk

RAW_IDS = ["btc:price", "eth:price", "sol:price"]


@pytest.fixture
def raw():
    spec = zelk.FeatureExtractorSpec()
    for feature_id in RAW_IDS:
        spec.field(feature_id.split(":")[0], id=feature_id)
    return spec


def identity_spec(raw, **kwargs):
    spec = zelk.PipelineSpec(raw, **kwargs)
    for feature_id in raw.feature_ids():
        spec.identity(feature_id)
    return spec


def test_capacity_follows_active_width_unless_authored(raw):
    follow = zelk.PipelineSpec(raw).sma("btc:price", window=5)
    assert (follow.capacity, follow.active_feature_count) == (1, 1)
    assert follow.feature_ids() == ["btc:price"]

    authored = zelk.PipelineSpec(raw, capacity=8).sma("btc:price", window=5)
    assert (authored.capacity, authored.active_feature_count) == (8, 1)
    assert authored.feature_ids() == ["btc:price"]
    assert authored.raw_feature_ids() == sorted(RAW_IDS) == raw.feature_ids()


def test_capacity_too_small_keeps_the_spec(raw):
    spec = zelk.PipelineSpec(raw, capacity=1).identity("btc:price")
    with pytest.raises(ValueError) as caught:
        spec.identity("eth:price")
    assert str(caught.value) == (
        "invalid argument: feature vector capacity 1 is smaller than active length 2"
    )
    assert spec.feature_ids() == ["btc:price"]


@pytest.mark.parametrize("capacity", [65536, 2**40, 2**64 - 1, 2**70, -1])
def test_capacity_above_the_bound_is_refused_before_allocating(raw, capacity):
    with pytest.raises(ValueError, match="65535"):
        zelk.PipelineSpec(raw, capacity=capacity)


def test_raw_spec_is_copied(raw):
    spec = zelk.PipelineSpec(raw)
    raw.field("xrp", id="xrp:price")
    assert "xrp:price" not in spec.raw_feature_ids()
    assert spec.raw_feature_ids() == sorted(RAW_IDS)


def test_base_transformations_after_stages_are_refused(raw):
    spec = identity_spec(raw).scale_stage([0.0] * 3, [1.0] * 3)
    with pytest.raises(ValueError) as caught:
        spec.identity("btc:price", output="again")
    assert str(caught.value) == (
        "cannot append base transformations after stages; use scalar_stage(ScalarStage(...))"
    )
    spec.scalar_stage(zelk.ScalarStage().identity("btc:price", output="again"))
    assert spec.feature_ids() == ["again"]
    assert spec.stage_count == 2


def test_scalar_stage_is_validated_when_appended(raw):
    spec = identity_spec(raw)
    stage = zelk.ScalarStage().lagged("btc:price", lag_window=0)
    with pytest.raises(ValueError) as caught:
        spec.scalar_stage(stage)
    assert "invalid pipeline stage 0:" in str(caught.value)
    assert "lag window must be positive" in str(caught.value)
    assert spec.stage_count == 0


def test_scalar_stage_is_copied_when_appended(raw):
    stage = zelk.ScalarStage().identity("btc:price")
    spec = identity_spec(raw).scalar_stage(stage)
    stage.identity("eth:price")
    assert spec.feature_ids() == ["btc:price"]
    copy = stage.copy()
    copy.identity("sol:price")
    assert "transformations=2" in repr(stage) and "transformations=3" in repr(copy)


@pytest.mark.parametrize(
    "indices, message",
    [
        ([3], "selection index 3 is out of bounds for 3 inputs"),
        ([0, 7], "selection index 7 is out of bounds for 3 inputs"),
        (
            [1, 0],
            "invalid pipeline stage 0: selection indices must be nonempty, unique, increasing, "
            "and below 3",
        ),
        ([], "invalid pipeline stage 0: input and output layouts must be nonempty"),
    ],
)
def test_select_stage_messages(raw, indices, message):
    spec = identity_spec(raw)
    with pytest.raises(ValueError) as caught:
        spec.select_stage(indices)
    assert str(caught.value) == message
    assert spec.stage_count == 0


def test_select_stage_keeps_the_selected_ids(raw):
    spec = identity_spec(raw).select_stage([0, 2])
    assert spec.feature_ids() == ["btc:price", "sol:price"]
    assert spec.capacity == 2


def test_fitting_support_lets_intermediate_layers_exceed_the_final_capacity(raw):
    spec = identity_spec(raw, capacity=4)
    impute = dict(
        outputs=RAW_IDS + ["missing_a", "missing_b", "missing_c"],
        retained_input_indices=[0, 1, 2],
        replacement_values=[0.0, 0.0, 0.0],
        indicator_input_indices=[0, 1, 2],
    )
    with pytest.raises(ValueError) as caught:
        spec.simple_impute_stage(**impute)
    assert str(caught.value) == (
        "invalid argument: feature vector capacity 4 is smaller than active length 6"
    )

    candidate = spec._fit_candidate()
    candidate.simple_impute_stage(**impute)
    assert candidate.capacity == 6
    candidate.pca_stage(
        ["pc0", "pc1", "pc2"],
        [0.0] * 6,
        [[1.0 if j == i else 0.0 for j in range(6)] for i in range(3)],
        [1.0, 1.0, 1.0],
    )
    assert candidate._finalize_fit(spec) is None
    assert (candidate.capacity, candidate.active_feature_count) == (4, 3)
    # The capacity is authored again: one more wide stage is refused.
    with pytest.raises(ValueError, match="is smaller than active length 6"):
        candidate.simple_impute_stage(
            outputs=["pc0", "pc1", "pc2", "m0", "m1", "m2"],
            retained_input_indices=[0, 1, 2],
            replacement_values=[0.0] * 3,
            indicator_input_indices=[0, 1, 2],
        )


def test_finalize_fit_refuses_a_final_width_above_the_authored_capacity(raw):
    spec = identity_spec(raw, capacity=3)
    candidate = spec._fit_candidate()
    candidate.simple_impute_stage(
        outputs=RAW_IDS + ["m0"],
        retained_input_indices=[0, 1, 2],
        replacement_values=[0.0] * 3,
        indicator_input_indices=[1],
    )
    with pytest.raises(ValueError, match="capacity 3 is smaller than active length 4"):
        candidate._finalize_fit(spec)
    assert candidate.capacity == 4


def test_finalize_fit_with_an_unauthored_base_keeps_following_the_width(raw):
    spec = identity_spec(raw)
    candidate = spec._fit_candidate()
    candidate.select_stage([1])
    candidate._finalize_fit(spec)
    candidate.scalar_stage(zelk.ScalarStage().identity("eth:price").identity("eth:price", output="b"))
    assert candidate.capacity == 2


def test_copy_keeps_whether_the_capacity_was_authored(raw):
    follow = identity_spec(raw).copy()
    follow.select_stage([0])
    assert follow.capacity == 1
    authored = identity_spec(raw, capacity=5).copy()
    authored.select_stage([0])
    assert authored.capacity == 5


def test_transformation_messages_name_the_new_definition(raw):
    spec = zelk.PipelineSpec(raw).identity("btc:price")
    cases = [
        (lambda: spec.identity("nope"), "invalid transformation definition at index 1: "
         "input feature ID does not exist in the preceding layout"),
        (lambda: spec.identity("eth:price", output="btc:price"),
         "invalid transformation definition at index 1: "
         "output feature ID duplicates an earlier output"),
        (lambda: spec.sma("eth:price", window=0), "invalid transformation definition at "
         "index 1: average window must be positive"),
        (lambda: spec.lagged("eth:price", lag_window=10001), "invalid transformation "
         "definition at index 1: lag window exceeds the maximum of 10000 values"),
        (lambda: spec.standard_scale("eth:price", mean=0.0, scale=0.0),
         "invalid transformation definition at index 1: standard-scaler scale must be positive"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as caught:
            call()
        assert str(caught.value) == message
    assert spec.feature_ids() == ["btc:price"]


def test_stage_arguments_are_converted_from_any_sequence(raw):
    import numpy as np

    spec = identity_spec(raw)
    spec.scale_stage(np.zeros(3), (1, 2, 3.5))
    spec.min_max_scale_stage([1.0] * 3, [0.0] * 3, clip=(0.0, 1.0))
    assert spec.stage_count == 2


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.scale_stage("abc", [1.0] * 3),
        lambda s: s.scale_stage([True, 0.0, 0.0], [1.0] * 3),
        lambda s: s.scale_stage([None, 0.0, 0.0], [1.0] * 3),
        lambda s: s.min_max_scale_stage([1.0] * 3, [0.0] * 3, clip=[0.0, 1.0]),
        lambda s: s.min_max_scale_stage([1.0] * 3, [0.0] * 3, clip=(0.0, 1.0, 2.0)),
        lambda s: s.select_stage([-1]),
        lambda s: s.select_stage([0.0]),
        lambda s: s.pca_stage([1], [0.0] * 3, [[1.0, 0.0, 0.0]], [1.0]),
        lambda s: s.pca_stage(["a"], [0.0] * 3, [1.0, 0.0, 0.0], [1.0]),
        lambda s: s.sma("btc:price", window=-1),
        # A bool is not taken as a number (it was, as 1, for these).
        lambda s: s.sma("btc:price", window=True, output="w"),
        lambda s: s.ema("btc:price", window=True, output="w"),
        lambda s: s.lagged("btc:price", lag_window=True, output="w"),
        lambda s: s.standard_scale("btc:price", mean=False, scale=1.0, output="w"),
        lambda s: s.standard_scale("btc:price", mean=0.0, scale=True, output="w"),
        lambda s: s.quantile_transform_stage("uniform", [[0.0] * 3], [0.0], [], False),
        lambda s: s.scalar_stage(zelk.ScalarStage().lagged("btc:price", lag_window=True)),
    ],
)
def test_wrong_argument_types_raise_type_error(raw, call):
    spec = identity_spec(raw)
    before = spec.to_json()
    with pytest.raises(TypeError):
        call(spec)
    assert spec.to_json() == before


def test_a_list_mutated_by_its_items_conversion_is_safe(raw):
    """An item's __float__ that clears its list must not free what the
    conversion reads: the items are owned before any is converted."""
    values = []

    class Evil:
        def __float__(self):
            values.clear()
            values.extend(bytearray(b"A" * 31) for _ in range(64))
            return 0.0

    values.extend([Evil(), 0.0, 0.0])
    spec = identity_spec(raw).scale_stage(values, [1.0] * 3)
    assert spec.stage_count == 1


def test_properties_and_repr(raw):
    spec = identity_spec(raw, capacity=5, checksum='q"é')
    assert spec.checksum == 'q"é'
    assert spec.stage_count == 0
    text = repr(spec)
    assert text.startswith("<PipelineSpec active=3 reserved=2 ")
    assert "'btc:price'" in text and "checksum='q\"é'" in text
    assert repr(zelk.ScalarStage()) == "<ScalarStage transformations=0 outputs=[]>"


def test_docstrings_and_signatures():
    assert zelk.PipelineSpec.__doc__.startswith(
        "Validated raw-feature and fitted scalar-transformation specification."
    )
    assert zelk.ScalarStage.__doc__.startswith("Authors one group of scalar outputs")
    assert zelk.PipelineSpec.lagged.__doc__.split("\n\n")[1].endswith(
        "output remains NaN until enough history exists."
    )
    assert "Copy a scalar from the preceding stage." in zelk.ScalarStage.identity.__doc__
    assert "capacity" in zelk.PipelineSpec.__init__.__doc__


def staged_spec(raw):
    spec = identity_spec(raw, capacity=9, checksum='model "7" ✓')
    spec.sma("btc:price", window=3, output="sma")
    candidate = spec._fit_candidate()
    candidate.simple_impute_stage(
        outputs=RAW_IDS + ["sma", "sma_missing"],
        retained_input_indices=[0, 1, 2, 3],
        replacement_values=[1.0, 2.0, 3.0, 0.1],
        indicator_input_indices=[3],
    )
    candidate.min_max_scale_stage([2.0] * 5, [-1.0] * 5, clip=(0.0, 1.0))
    candidate.power_transform_stage("yeo-johnson", [0.5, 1.0, 1.5, 2.0, 0.0], [0.0] * 5, [1.0] * 5)
    candidate.quantile_transform_stage(
        "normal",
        [[-1.0] * 5, [0.0] * 5, [1.0] * 5],
        [0.0, 0.5, 1.0],
        [4],
        1e-7,
        normal_clip=(-5.2, 5.2),
    )
    candidate.scalar_stage(
        zelk.ScalarStage().identity("btc:price").lagged("sma", lag_window=2, output="sma_lag")
    )
    candidate.pca_stage(["pc0"], [0.0, 0.5], [[0.6, 0.8]], [1.0])
    candidate._finalize_fit(spec)
    return candidate


def test_json_round_trip_is_byte_identical_and_counts_the_capacity_as_authored(raw):
    spec = staged_spec(raw)
    text = spec.to_json()
    back = zelk.PipelineSpec.from_json(text)
    assert back.to_json() == text
    assert (back.capacity, back.active_feature_count, back.stage_count) == (9, 1, 6)
    assert back.checksum == 'model "7" ✓'
    assert back.feature_ids() == ["pc0"]
    assert back.raw_feature_ids() == spec.raw_feature_ids()
    # Read from an artifact, the capacity is fixed: a wider stage is refused.
    with pytest.raises(ValueError, match="capacity 9 is smaller than active length 10"):
        back.scalar_stage(
            zelk.ScalarStage().identity("pc0").identity("pc0", output="a")
            .identity("pc0", output="b").identity("pc0", output="c")
            .identity("pc0", output="d").identity("pc0", output="e")
            .identity("pc0", output="f").identity("pc0", output="g")
            .identity("pc0", output="h").identity("pc0", output="i")
        )
    pipe = zelk.ModelInputPipeline.from_json(text)
    assert pipe.feature_names()[0] == "pc0" and pipe.n_features() == 9


def test_json_reader_messages(raw):
    import json

    document = json.loads(identity_spec(raw).to_json())

    def refusal(edit):
        changed = json.loads(json.dumps(document))
        edit(changed)
        with pytest.raises(ValueError) as caught:
            zelk.PipelineSpec.from_json(json.dumps(changed))
        with pytest.raises(ValueError) as again:
            zelk.ModelInputPipeline.from_json(json.dumps(changed))
        assert str(again.value) == str(caught.value)
        return str(caught.value)

    assert refusal(lambda d: d.update(version="2.0")) == (
        'unsupported model-input spec version "2.0"; expected 3.0; migrate sample averages to '
        "field extraction plus sma/ema transformations and re-export"
    )
    assert refusal(lambda d: d["model_input"].pop("stages")) == (
        "missing field model_input.stages"
    )
    assert refusal(lambda d: d["model_input"].update(stages=None)) == (
        "missing field model_input.stages"
    )
    assert refusal(lambda d: d["model_input"].update(length=4)) == (
        "model_input.length 4 does not match transformation count or final stage width 3"
    )
    assert refusal(lambda d: d["model_input"].update(capacity=2)) == (
        "model_input.capacity 2 is smaller than model_input.length 3"
    )
    assert re.fullmatch(
        r"unknown field `extra`, expected one of `capacity`, `length`, `transformations`, "
        r"`stages` at line 1 column \d+",
        refusal(lambda d: d["model_input"].update(extra=1)),
    )
    assert "at line" in refusal(lambda d: d["model_input"]["transformations"][0].update(type="x"))
    assert "missing field `warmup_policy`" in refusal(
        lambda d: d["model_input"]["transformations"].append(
            {"type": "ema", "input": "btc:price", "output": "e", "window": 3}
        )
    )
