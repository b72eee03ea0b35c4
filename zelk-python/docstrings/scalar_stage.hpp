// Docstrings of ScalarStage (numpydoc), kept apart from its binding. Its
// methods take the arguments of PipelineSpec's and record a transformation
// without checking it: PipelineSpec.scalar_stage checks them all against the
// layout the stage then reads.
#pragma once

namespace zelk::python::doc::scalar_stage {

// Each constant below is a raw string literal delimited by doc, so the backquotes, quotes and line
// breaks of the numpydoc text reach Python unchanged.
inline constexpr const char* CLASS =
    R"doc(Authors one group of scalar outputs whose inputs are resolved against the preceding stage.
Resolution is deferred until fitting because PCA output IDs may not exist yet.)doc";

// The example chains two builder calls on one stage. The repr then counts two transformations and
// lists the outputs in the order added, the second renamed through output.
inline constexpr const char* INIT = R"doc(Start an empty stage.

Add transformations with the builder methods (each returns the stage), then
append the stage with ``PipelineSpec.scalar_stage``.

Examples
--------
>>> zelk.ScalarStage().identity("pca0").lagged("pca0", lag_window=2, output="pca0_lag2")
<ScalarStage transformations=2 outputs=['pca0', 'pca0_lag2']>)doc";

// With the smoothing stated here, a window of 10 gives 2 / 11, about 0.18, so each new observation
// carries about 18 percent of the average. The example renames the output so it does not reuse the
// input ID.
inline constexpr const char* EMA =
    R"doc(Average finite source observations using the existing EMA calculator.

Records an exponential moving average (smoothing 2 / (window + 1)) of a
preceding-stage output; checked when the stage is appended.

Parameters
----------
input : str
    An output ID of the layer before this stage.
window : int
    Keyword-only. The span in observations, at least 1.
warmup : WarmupPolicy, default WarmupPolicy.FULL_WINDOW
    Keyword-only. Whether the output reports before ``window`` observations.
output : str, optional
    Keyword-only. The output ID; by default ``input``.

Returns
-------
ScalarStage
    This stage.

Examples
--------
>>> zelk.ScalarStage().ema("pca0", window=10, output="pca0_ema10")
<ScalarStage transformations=1 outputs=['pca0_ema10']>)doc";

// Same parameters and defaults as EMA, so the two docstrings differ only in the averaging they
// describe and in the example's output ID.
inline constexpr const char* SMA =
    R"doc(Average finite source observations using the existing SMA calculator.

Records a simple moving average of a preceding-stage output over its last
``window`` observations; checked when the stage is appended.

Parameters
----------
input : str
    An output ID of the layer before this stage.
window : int
    Keyword-only. The number of observations averaged, at least 1.
warmup : WarmupPolicy, default WarmupPolicy.FULL_WINDOW
    Keyword-only. Whether the output reports before ``window`` observations.
output : str, optional
    Keyword-only. The output ID; by default ``input``.

Returns
-------
ScalarStage
    This stage.

Examples
--------
>>> zelk.ScalarStage().sma("pca0", window=10, output="pca0_sma10")
<ScalarStage transformations=1 outputs=['pca0_sma10']>)doc";

// Without output the copy keeps the input's ID, as the outputs list in the example shows.
inline constexpr const char* IDENTITY = R"doc(Copy a scalar from the preceding stage.

Parameters
----------
input : str
    An output ID of the layer before this stage.
output : str, optional
    Keyword-only. The output ID; by default ``input``.

Returns
-------
ScalarStage
    This stage.

Examples
--------
>>> zelk.ScalarStage().identity("pca0")
<ScalarStage transformations=1 outputs=['pca0']>)doc";

// With lag_window=1 the output is the input's value at the previous accepted event. The range 1 to
// 10000 is documented here but only checked when the stage is appended.
inline constexpr const char* LAGGED =
    R"doc(Emit a preceding-stage scalar from `lag_window` accepted events earlier.

Parameters
----------
input : str
    An output ID of the layer before this stage.
lag_window : int
    Keyword-only. How many accepted events back, from 1 to 10000 (checked
    when the stage is appended).
output : str, optional
    Keyword-only. The output ID; by default ``input``.

Returns
-------
ScalarStage
    This stage.

Examples
--------
>>> zelk.ScalarStage().lagged("pca0", lag_window=1, output="pca0_prev")
<ScalarStage transformations=1 outputs=['pca0_prev']>)doc";

// In the example, mean 0.0 and scale 2.0 map an input of 3.0 to 1.5, and leaving output unset
// keeps the ID pca0.
inline constexpr const char* STANDARD_SCALE =
    R"doc(Apply fixed `(input - mean) / scale` parameters to a preceding-stage scalar.

Parameters
----------
input : str
    An output ID of the layer before this stage.
mean : float
    Keyword-only. The mean, finite.
scale : float
    Keyword-only. The scale, finite and positive (checked when the stage is
    appended).
output : str, optional
    Keyword-only. The output ID; by default ``input``.

Returns
-------
ScalarStage
    This stage.

Examples
--------
>>> zelk.ScalarStage().standard_scale("pca0", mean=0.0, scale=2.0)
<ScalarStage transformations=1 outputs=['pca0']>)doc";

// The example builds a tuple in which the copy gains a second transformation while the original
// still shows one.
inline constexpr const char* COPY =
    R"doc(Independent recipe snapshot, so later edits cannot change a pipeline.

Returns
-------
ScalarStage
    A new stage with the same transformations.

Examples
--------
>>> stage = zelk.ScalarStage().identity("pca0")
>>> stage.copy().identity("pca1"), stage
(<ScalarStage transformations=2 outputs=['pca0', 'pca1']>, <ScalarStage transformations=1 outputs=['pca0']>))doc";

}  // namespace zelk::python::doc::scalar_stage
