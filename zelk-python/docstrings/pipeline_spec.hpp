// Docstrings of PipelineSpec (numpydoc), kept apart from its binding. The
// five scalar transformations have their own texts here and, worded for a
// stage, in scalar_stage.hpp.
#pragma once

namespace zelk::python::doc::pipeline_spec {

// Summary text only. INIT's parameter note repeats its copy-on-construction rule, and
// feature_ids() reports the authored order, so these texts change together.
inline constexpr const char* CLASS =
    R"doc(Validated raw-feature and fitted scalar-transformation specification.

The raw spec is cloned at construction so later Python builder mutations do
not change the model artifact. Transformations remain in authored order.)doc";

// Sets the two-phase order the other builder texts rely on: base transformations first, then
// vector stages, each reading the previous layer's outputs. In the example, capacity=2 with one
// identity output leaves one trailing reserved cell. capacity reports 2 while feature_ids() lists
// only 'btc'. Capacity accepts 0 to 65535 and, once given, no longer follows the layer width.
inline constexpr const char* INIT = R"doc(Start a pipeline spec over a raw feature spec.

A pipeline first applies base scalar transformations to the raw features
(``identity``, ``lagged``, ``standard_scale``, ``sma``, ``ema``; their outputs
in call order form the base layout), then fitted vector stages, each over
the outputs of the one before. ``zelk.sklearn.to_pipeline_spec`` builds the
stages from fitted scikit-learn objects.

Parameters
----------
raw_feature_extractor_spec : FeatureExtractorSpec
    The raw features; copied, so later changes to it do not reach this
    pipeline.
capacity : int, optional
    Keyword-only. The complete final width, reserved trailing cells
    included. Once given it stays fixed; without it the width follows the
    last layer's width.
checksum : str, optional
    Keyword-only. An opaque model checksum stored in the artifact,
    independent of the raw spec's.

Raises
------
ValueError
    "capacity must be an integer from 0 to 65535, got {capacity}".

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> spec = zelk.PipelineSpec(raw, capacity=2, checksum="model-1").identity("btc")
>>> spec.feature_ids(), spec.capacity
(['btc'], 2))doc";

// Smoothing is 2 / (window + 1), so window 3 gives 0.5. The example uses FIRST_VALUE warmup: the
// first price 100 seeds the average, then 0.5 * 102 + 0.5 * 100 = 101. Under the default
// FULL_WINDOW, those two events are fewer than the window of 3, so warmup applies. A non-finite
// input yields NaN for that row only and leaves the average as it was.
inline constexpr const char* EMA =
    R"doc(Average finite source observations using the existing EMA calculator.

Appends one output: the exponential moving average (smoothing 2 / (window +
1)) of the input's values, updated each time an event writes the input. A
non-finite input value resets the output to NaN for that row without
touching the average.

Parameters
----------
input : str
    A raw feature ID (``raw_feature_ids()``).
window : int
    Keyword-only. The span in observations, at least 1.
warmup : WarmupPolicy, default WarmupPolicy.FULL_WINDOW
    Keyword-only. Whether the output reports before ``window`` observations.
output : str, optional
    Keyword-only. The output ID; by default ``input``.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "cannot append base transformations after stages; use
    scalar_stage(ScalarStage(...))"; "invalid transformation definition at
    index {index}: {reason}" for an unknown input, a reserved or repeated
    output, a window of 0 or more than 16 averages of one input; the
    capacity message when the outputs outgrow an explicit capacity.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> pipe = zelk.ModelInputPipeline(zelk.PipelineSpec(raw).ema(
...     "btc", window=3, warmup=zelk.WarmupPolicy.FIRST_VALUE, output="btc_ema3"))
>>> btc = pipe.symbol("btc")
>>> for t, price in enumerate([100.0, 102.0]):
...     pipe.update(zelk.KIND_PRICE, btc, t, price=price)
>>> pipe.values()
array([101.]))doc";

// Window 2 over prices 100, 102, 107 keeps the last two, giving (102 + 107) / 2 = 104.5, and the
// default FULL_WINDOW is met from the second event on. The error example reads "eth", which the
// raw spec lacks. Since it is the first transformation, the message reports index 0. EMA's text
// gives the same limit of 16 averages per input.
inline constexpr const char* SMA =
    R"doc(Average finite source observations using the existing SMA calculator.

Appends one output: the simple moving average of the input's last
``window`` values, updated each time an event writes the input. A
non-finite input value resets the output to NaN for that row without
touching the average.

Parameters
----------
input : str
    A raw feature ID (``raw_feature_ids()``).
window : int
    Keyword-only. The number of observations averaged, at least 1.
warmup : WarmupPolicy, default WarmupPolicy.FULL_WINDOW
    Keyword-only. Whether the output reports before ``window`` observations.
output : str, optional
    Keyword-only. The output ID; by default ``input``.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "cannot append base transformations after stages; use
    scalar_stage(ScalarStage(...))"; "invalid transformation definition at
    index {index}: {reason}" for an unknown input, a reserved or repeated
    output, a window of 0 or more than 16 averages of one input; the
    capacity message when the outputs outgrow an explicit capacity.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> pipe = zelk.ModelInputPipeline(zelk.PipelineSpec(raw).sma("btc", window=2))
>>> btc = pipe.symbol("btc")
>>> for t, price in enumerate([100.0, 102.0, 107.0]):
...     pipe.update(zelk.KIND_PRICE, btc, t, price=price)
>>> pipe.values()
array([104.5])
>>> zelk.PipelineSpec(raw).sma("eth", window=2)
Traceback (most recent call last):
    ...
ValueError: invalid transformation definition at index 0: ...)doc";

// The output defaults to the input, so reading one raw feature twice needs a distinct output. The
// example's second identity uses "btc_copy"; without it the repeated "btc" would hit the
// repeated-output error.
inline constexpr const char* IDENTITY = R"doc(Append an unchanged scalar to the final model vector.

Parameters
----------
input : str
    A raw feature ID (``raw_feature_ids()``).
output : str, optional
    Keyword-only. The output ID; by default ``input``.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "cannot append base transformations after stages; use
    scalar_stage(ScalarStage(...))"; "invalid transformation definition at
    index {index}: {reason}" for an unknown input or a reserved or repeated
    output; the capacity message when the outputs outgrow an explicit
    capacity.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> zelk.PipelineSpec(raw).identity("btc").identity("btc", output="btc_copy").feature_ids()
['btc', 'btc_copy'])doc";

// History counts accepted events of every symbol, not writes of the input. With several symbols
// interleaved, lag_window therefore counts all their events. In the example, after prices 100 then
// 101, the identity reads 101 and prev reads 100; after only the first event, prev is still NaN.
// `1..=10_000` is the inclusive range written out below as 1 to 10000.
inline constexpr const char* LAGGED =
    R"doc(Append a raw scalar from `lag_window` accepted events earlier.
The window must be in `1..=10_000`; output remains NaN until enough history exists.

Every accepted event (of any symbol) advances the history by one, whether
or not it wrote the input.

Parameters
----------
input : str
    A raw feature ID (``raw_feature_ids()``).
lag_window : int
    Keyword-only. How many accepted events back, from 1 to 10000.
output : str, optional
    Keyword-only. The output ID; by default ``input``.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "cannot append base transformations after stages; use
    scalar_stage(ScalarStage(...))"; "invalid transformation definition at
    index {index}: {reason}" for an unknown input, a reserved or repeated
    output, or a lag outside 1 to 10000; the capacity message when the
    outputs outgrow an explicit capacity.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> pipe = zelk.ModelInputPipeline(
...     zelk.PipelineSpec(raw).identity("btc").lagged("btc", lag_window=1, output="prev"))
>>> btc = pipe.symbol("btc")
>>> for t, price in enumerate([100.0, 101.0]):
...     pipe.update(zelk.KIND_PRICE, btc, t, price=price)
>>> pipe.values()
array([101., 100.]))doc";

// The example traces (102 - 100) / 4 = 0.5. This text names division by scale, while SCALE_STAGE
// names multiplication by 1 / scale. In floating point the two can differ in the last bit, so each
// text keeps its own formula.
inline constexpr const char* STANDARD_SCALE =
    R"doc(Append a fitted `(input - mean) / scale` scalar transformation.

Parameters
----------
input : str
    A raw feature ID (``raw_feature_ids()``).
mean : float
    Keyword-only. The fitted mean, finite.
scale : float
    Keyword-only. The fitted scale, finite and positive.
output : str, optional
    Keyword-only. The output ID; by default ``input``.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "cannot append base transformations after stages; use
    scalar_stage(ScalarStage(...))"; "invalid transformation definition at
    index {index}: {reason}" for an unknown input, a reserved or repeated
    output, a non-finite mean, or a scale that is not finite and positive;
    the capacity message when the outputs outgrow an explicit capacity.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> pipe = zelk.ModelInputPipeline(zelk.PipelineSpec(raw).standard_scale("btc", mean=100.0, scale=4.0))
>>> pipe.update(zelk.KIND_PRICE, pipe.symbol("btc"), 0, price=102.0)
>>> pipe.values()
array([0.5]))doc";

// Lengths must equal the current width. The example has one identity output, so mean and scale
// each hold one value, passed positionally as mean then scale. The ModelInputPipeline class
// example passes two of each for its two outputs. IDs pass through unchanged, so feature_ids()
// stays ['btc'] and stage_count becomes 1.
inline constexpr const char* SCALE_STAGE =
    R"doc(Append a fitted vector scaler, preserving the current active IDs.

Each output is ``(x - mean) * (1 / scale)`` of the same position, as
scikit-learn's ``StandardScaler.transform`` computes it.

Parameters
----------
mean, scale : sequence of float
    One value per current output (``feature_ids()``); scales finite and
    positive.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "invalid pipeline stage {index}: {reason}" for lengths that do not
    match the current width or values out of range; the capacity message.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> spec = zelk.PipelineSpec(raw).identity("btc").scale_stage([100.0], [4.0])
>>> spec.stage_count, spec.feature_ids()
(1, ['btc']))doc";

// With scale 0.5 and min -50, a price of 101 maps to 101 * 0.5 - 50 = 0.5. A price of 104 gives
// 2.0, which clip=(0.0, 1.0) lowers to 1.0. Without clip the value is not bounded. A clip that is
// neither a two-float tuple nor None raises TypeError rather than ValueError.
inline constexpr const char* MIN_MAX_SCALE_STAGE =
    R"doc(Append fitted sklearn MinMaxScaler state, preserving the current active IDs.

Each output is ``x * scale + min`` of the same position, clipped to ``clip``
when given, as ``MinMaxScaler.transform`` computes it.

Parameters
----------
scale, min : sequence of float
    The fitted ``scale_`` and ``min_``, one value per current output.
clip : tuple of (float, float), optional
    The ``feature_range`` to clip to (``MinMaxScaler(clip=True)``).

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "invalid pipeline stage {index}: {reason}"; the capacity message.
TypeError
    "`clip` must be a tuple of two floats or None".

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> spec = zelk.PipelineSpec(raw).identity("btc").min_max_scale_stage([0.5], [-50.0], clip=(0.0, 1.0))
>>> spec.stage_count
1)doc";

// Mean and scale apply after the transform, so a transformer that did not standardise is given
// zeros and ones. The example is a no-op: Yeo-Johnson with lambda 1 maps a nonnegative x to ((x +
// 1) - 1) / 1 = x, and mean 0, scale 1 leave it unchanged. The stage changes only stage_count.
inline constexpr const char* POWER_TRANSFORM_STAGE =
    R"doc(Append fitted sklearn PowerTransformer state, preserving the current active IDs.

Each output is the Yeo-Johnson or Box-Cox transform of the same position
with its fitted lambda, then standardised with ``mean`` and ``scale`` (pass
zeros and ones when the transformer did not standardise).

Parameters
----------
method : {"yeo-johnson", "box-cox"}
    The transform.
lambdas : sequence of float
    The fitted ``lambdas_``, one per current output.
mean, scale : sequence of float
    The standardisation applied after the transform, one per current
    output.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "invalid pipeline stage {index}: {reason}" for an unknown method,
    mismatched lengths or values out of range; the capacity message.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> spec = zelk.PipelineSpec(raw).identity("btc").power_transform_stage(
...     "yeo-johnson", [1.0], [0.0], [1.0])
>>> spec.stage_count
1)doc";

// quantiles is a table with one row per reference and one column per output. In the example,
// references 0, 0.5 and 1 pin 90, 100 and 110. A price of 105 lies halfway from 100 to 110, so it
// maps halfway from 0.5 to 1, giving 0.75. An empty all_nan_input_indices list forces no column to
// NaN.
inline constexpr const char* QUANTILE_TRANSFORM_STAGE =
    R"doc(Append fitted sklearn QuantileTransformer state, preserving the current active IDs.

Each output maps its input through the fitted quantiles onto a uniform or
normal distribution, as ``QuantileTransformer.transform`` does.

Parameters
----------
output_distribution : {"uniform", "normal"}
    The target distribution.
quantiles : sequence of sequence of float
    The fitted ``quantiles_``: one row per reference, one column per
    current output.
references : sequence of float
    The fitted ``references_``, increasing from 0 to 1.
all_nan_input_indices : sequence of int
    The columns that were all NaN in training (their quantiles are
    placeholders); they always output NaN.
bounds_threshold : float
    The margin kept from the ends of the distribution (scikit-learn's
    ``BOUNDS_THRESHOLD``, 1e-7).
normal_clip : tuple of (float, float), optional
    The bounds of a normal output.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "invalid pipeline stage {index}: {reason}"; the capacity message.
TypeError
    "`normal_clip` must be a tuple of two floats or None".

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> spec = zelk.PipelineSpec(raw).identity("btc").quantile_transform_stage(
...     "uniform", [[90.0], [100.0], [110.0]], [0.0, 0.5, 1.0], [], 1e-7)
>>> pipe = zelk.ModelInputPipeline(spec)
>>> pipe.update(zelk.KIND_PRICE, pipe.symbol("btc"), 0, price=105.0)
>>> pipe.values()
array([0.75]))doc";

// Indices refer to the current width, not the raw spec. After select_stage([1]) keeps 'eth', one
// output remains, so the later select_stage([3]) reports "for 1 inputs" although the raw spec has
// two fields. The bounds check runs before the order and repeat checks.
inline constexpr const char* SELECT_STAGE =
    R"doc(Append an ordered fitted column selection, preserving retained input IDs.

Parameters
----------
input_indices : sequence of int
    The positions kept, in increasing order, among the current outputs.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "selection index {index} is out of bounds for {count} inputs" (checked
    first); "invalid pipeline stage {index}: {reason}" for indices out of
    order or repeated; the capacity message.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc").field("eth", id="eth")
>>> spec = zelk.PipelineSpec(raw).identity("btc").identity("eth").select_stage([1])
>>> spec.feature_ids()
['eth']
>>> spec.select_stage([3])
Traceback (most recent call last):
    ...
ValueError: selection index 3 is out of bounds for 1 inputs)doc";

// The output count must equal retained plus indicator columns, here 2 + 1 = 3, and
// replacement_values holds one value per retained column. In the example only eth has a price, so
// btc is NaN. btc is replaced by its fitted 100, eth keeps 11, and the indicator for position 0
// reads 1.0, giving [100, 11, 1].
inline constexpr const char* SIMPLE_IMPUTE_STAGE =
    R"doc(Append fitted sklearn SimpleImputer state and its frozen output layout.

NaN inputs of the retained columns are replaced by their fitted values;
the indicator columns then read 1.0 where their input was NaN and 0.0
elsewhere, as ``SimpleImputer(add_indicator=True)`` lays them out.

Parameters
----------
outputs : sequence of str
    The output IDs: one per retained column, then one per indicator.
retained_input_indices : sequence of int
    The current positions kept, in increasing order (scikit-learn drops
    columns whose statistic is NaN).
replacement_values : sequence of float
    The fitted statistic of each retained column.
indicator_input_indices : sequence of int
    The current positions that get a missing-value indicator.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "invalid pipeline stage {index}: {reason}" for lengths that do not add
    up, indices out of range or order, or a repeated or reserved output;
    the capacity message.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc").field("eth", id="eth")
>>> spec = zelk.PipelineSpec(raw).identity("btc").identity("eth").simple_impute_stage(
...     ["btc", "eth", "missing_btc"], [0, 1], [100.0, 10.0], [0])
>>> pipe = zelk.ModelInputPipeline(spec)
>>> pipe.update(zelk.KIND_PRICE, pipe.symbol("eth"), 1, price=11.0)  # no btc price yet
>>> pipe.values()
array([100.,  11.,   1.]))doc";

// Each component row spans the current width and yields one output. For the example, btc 101 and
// eth 11 would give (101 - 100) * 0.6 + (11 - 10) * 0.8 = 1.4, divided by output_scale 1. Outputs
// take the names given, so feature_ids() becomes ['pc0'] and the input IDs drop out.
inline constexpr const char* PCA_STAGE =
    R"doc(Append fitted PCA state; component rows follow output order.

Output j is ``sum((x - mean) * components[j]) / output_scale[j]``, as
``PCA.transform`` computes it (``output_scale`` is 1 without whitening, else
the square root of the explained variance).

Parameters
----------
outputs : sequence of str
    One output ID per component.
mean : sequence of float
    The fitted ``mean_``, one per current output.
components : sequence of sequence of float
    The fitted ``components_``: one row per output, one column per current
    output.
output_scale : sequence of float
    One positive divisor per component.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "invalid pipeline stage {index}: {reason}" for mismatched shapes,
    non-finite values or a repeated or reserved output; the capacity
    message.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc").field("eth", id="eth")
>>> spec = zelk.PipelineSpec(raw).identity("btc").identity("eth").pca_stage(
...     ["pc0"], [100.0, 10.0], [[0.6, 0.8]], [1.0])
>>> spec.feature_ids()
['pc0'])doc";

// Once a stage exists, this is the only way to add scalar outputs, since the base methods refuse
// to run after stages. In the example, "btc" in the ScalarStage names the scaled output of
// scale_stage, not the raw price. The lag adds "prev" beside it, so feature_ids() becomes ['btc',
// 'prev']. Inputs are checked against the layout at the time of the call.
inline constexpr const char* SCALAR_STAGE =
    R"doc(Append independent scalar outputs consuming the current active layout.

The stage's transformations read the outputs of the layer before it (a
PCA's components, say) and are checked against that layout now.

Parameters
----------
stage : ScalarStage
    The transformations; copied, so later changes to it do not reach this
    spec.

Returns
-------
PipelineSpec
    This spec.

Raises
------
ValueError
    "invalid pipeline stage {index}: {reason}" for a transformation the
    layout refuses (an unknown input, a lag of 0, ...); the capacity
    message.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> spec = (zelk.PipelineSpec(raw).identity("btc").scale_stage([100.0], [4.0])
...         .scalar_stage(zelk.ScalarStage().identity("btc").lagged("btc", lag_window=1, output="prev")))
>>> spec.feature_ids()
['btc', 'prev'])doc";

// Keeps the explicit-capacity flag. A copy of a spec built with capacity= keeps that width fixed;
// a copy of one built without it keeps following its last layer. The example extends only the
// copy, so the original still lists ['btc'].
inline constexpr const char* COPY =
    R"doc(Independent snapshot retaining whether final capacity was explicitly authored.

Returns
-------
PipelineSpec
    A new spec; changes to either do not reach the other.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> spec = zelk.PipelineSpec(raw).identity("btc")
>>> copy = spec.copy().identity("btc", output="again")
>>> spec.feature_ids(), copy.feature_ids()
(['btc'], ['btc', 'again']))doc";

// Paired with FINALIZE_FIT: together the texts describe lifting the capacity limit while
// intermediate stages are fitted, then restoring it.
inline constexpr const char* FIT_CANDIDATE =
    "Allow temporary training prefixes to exceed the configured final capacity.";
// Applies after every intermediate stage is fitted. The restored capacity is the authored one, not
// the wider width the training prefixes reached.
inline constexpr const char* FINALIZE_FIT =
    "Restore the authored final capacity after all intermediate stages have been fitted.";

// A loaded spec counts its capacity as explicit, so unlike COPY it does not keep whether the
// authoring spec gave one, and its width stays fixed. The builder methods' checks apply here too,
// so the JSON cannot carry a stage those methods would refuse. The example round-trips one scale
// stage and reads stage_count 1.
inline constexpr const char* FROM_JSON =
    R"doc(Loads the strict versioned canonical model-input artifact.

Reads the "3.0" artifact that ``to_json`` writes, raw spec included, with
every check of the builder methods. The capacity counts as given
explicitly.

Parameters
----------
json : str
    The artifact text.

Returns
-------
PipelineSpec
    A new spec.

Raises
------
ValueError
    With the reader's message: malformed JSON, a wrong version, an unknown,
    missing or duplicate member, or a transformation or stage the builder
    would refuse.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> spec = zelk.PipelineSpec(raw).identity("btc").scale_stage([100.0], [4.0])
>>> zelk.PipelineSpec.from_json(spec.to_json()).stage_count
1)doc";

// The "3.0" version written here is the one both from_json texts require. The only failure listed
// comes from the embedded raw spec, for a feature only the compiler refuses; the builder methods
// have already checked the transformations and stages.
inline constexpr const char* TO_JSON =
    R"doc(Serialises the spec with the canonical JSON writer of the core.

The artifact ("version": "3.0") embeds the raw spec's artifact and holds
the transformations, the stages, the capacity and the checksum.
``ModelInputPipeline.from_json`` builds a runtime from it directly.

Returns
-------
str
    The artifact text.

Raises
------
ValueError
    When the raw spec cannot be written (a feature that only the compiler
    refuses), with the compiler's message.

Examples
--------
>>> import json
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> json.loads(zelk.PipelineSpec(raw).identity("btc").to_json())["version"]
'3.0')doc";

// Excludes reserved cells, unlike ModelInputPipeline.feature_names(), which includes them. With
// output="x" the list is ['x'], not the raw 'btc'.
inline constexpr const char* FEATURE_IDS = R"doc(Active final IDs in authored transformation order.

Returns
-------
list of str
    The output IDs of the last layer (the stages' inputs when fitting):
    the column names of a ``ModelInputPipeline`` built from this spec,
    reserved cells excluded.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> zelk.PipelineSpec(raw).identity("btc", output="x").feature_ids()
['x'])doc";

// These are the inputs base transformations may name; stages read feature_ids() instead, the
// outputs of the previous layer.
inline constexpr const char* RAW_FEATURE_IDS = R"doc(Active raw IDs in canonical extraction order.

Returns
-------
list of str
    The raw spec's ``feature_ids()``: the IDs base transformations may read.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> zelk.PipelineSpec(raw).raw_feature_ids()
['btc'])doc";

// Capacity minus active_feature_count gives the number of reserved cells: INIT's example has
// capacity 2 and one output, leaving one.
inline constexpr const char* CAPACITY =
    "Complete configured final width, including trailing reserved cells.";
// Counts the outputs of the last layer only, which is the length of feature_ids().
inline constexpr const char* ACTIVE_FEATURE_COUNT =
    "Number of configured final outputs, excluding reserved cells.";
// Set by INIT's checksum keyword and stored in the JSON artifact; the raw spec's own checksum
// plays no part in it.
inline constexpr const char* CHECKSUM =
    "Opaque model checksum, independent of the raw-spec checksum.";
// Counts vector stages only. Base transformations are not stages, so identity followed by
// scale_stage gives 1, as in SCALE_STAGE's example.
inline constexpr const char* STAGE_COUNT = "Number of already fitted vector stages.";

}  // namespace zelk::python::doc::pipeline_spec
