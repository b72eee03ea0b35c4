// Docstrings of ModelInputPipeline (numpydoc), kept apart from its binding:
// its own members here, the members it shares with FeatureExtractor formatted
// from the templates of runtime.hpp with TEXT.
#pragma once

#include "zelk-python/docstrings/runtime.hpp"

namespace zelk::python::doc::model_input_pipeline {

// Text of the class docstring. Its example traces as follows. After prices 101 and 104, identity
// gives 104 and the one-event lag gives 101. scale_stage then maps (104 - 100) / 2 = 2.0 and (101
// - 100) / 2 = 0.5. The raw snapshot holds only the one field, 104. The R"doc( delimiter lets the
// quoted dtype names and parentheses sit unescaped, because the literal ends only at )doc".
inline constexpr const char* CLASS =
    R"doc(Runs a compiled PipelineSpec: raw features, then the fitted transformations, after
every event. Batch replay and live stepping share one event path and agree exactly.

It has the methods of ``FeatureExtractor``; ``values()`` and every returned
row hold the final model input, ``raw_values()`` the raw features behind it.

Notes
-----
``output_dtype`` ("float64" or "float32") is the dtype of every array
returned, final and raw. It can be set until the first event or context update
is processed; then setting it raises "output_dtype cannot be changed after the
pipeline has processed an event or context update". Any other value raises
"output_dtype must be "float32", "float64", numpy.float32, or numpy.float64".

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> spec = (zelk.PipelineSpec(raw)
...         .identity("btc")
...         .lagged("btc", lag_window=1, output="btc_prev")
...         .scale_stage(mean=[100.0, 100.0], scale=[2.0, 2.0]))
>>> pipe = zelk.ModelInputPipeline(spec)
>>> btc = pipe.symbol("btc")
>>> for t, price in enumerate([101.0, 104.0]):
...     pipe.update(zelk.KIND_PRICE, btc, t, price=price)
>>> pipe.values(), pipe.raw_values()
(array([2. , 0.5]), array([104.])))doc";

// The Raises section fixes the order of two checks: a raw spec the compiler refuses fails before
// output_dtype is looked at. The float16 example reaches the dtype message only because its
// one-field spec compiles. The accepted dtype values are the same ones CLASS lists for the
// output_dtype setter.
inline constexpr const char* INIT = R"doc(Compile a pipeline spec into a runnable pipeline.

Parameters
----------
pipeline_spec : PipelineSpec
    The spec; copied, so later changes to it do not reach this pipeline.
output_dtype : {"float64", "float32"}, default "float64"
    The dtype of every array returned (also numpy.float64, numpy.float32).

Raises
------
ValueError
    The compiler's message for a raw spec it refuses (checked first), then
    "output_dtype must be "float32", "float64", numpy.float32, or
    numpy.float64".

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> zelk.ModelInputPipeline(zelk.PipelineSpec(raw).identity("btc"), output_dtype="float16")
Traceback (most recent call last):
    ...
ValueError: output_dtype must be "float32", "float64", numpy.float32, or numpy.float64)doc";

// Errors come from three sources in a fixed order: the JSON reader, then the compiler, then
// output_dtype. The example names its output "x" and feature_names() returns ['x'], so output IDs
// survive the to_json round trip.
inline constexpr const char* FROM_JSON =
    R"doc(Compile directly from strict canonical model-input JSON.

Parameters
----------
json : str
    A "3.0" model-input artifact (``PipelineSpec.to_json``).
output_dtype : {"float64", "float32"}, default "float64"
    The dtype of every array returned.

Returns
-------
ModelInputPipeline
    A new pipeline.

Raises
------
ValueError
    The reader's message for malformed or refused JSON (checked first),
    the compiler's message, or the output_dtype message.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> text = zelk.PipelineSpec(raw).identity("btc", output="x").to_json()
>>> zelk.ModelInputPipeline.from_json(text).feature_names()
['x'])doc";

// One-line text with no numpydoc sections. The lock it reports is the one CLASS describes: once it
// is true, setting output_dtype raises.
inline constexpr const char* HAS_EVENTS =
    "Whether an accepted event or context update has locked the Python recipe.";

// A reserved name takes the cell's position, not a count from zero. With capacity=2 and one field,
// btc sits at position 0 and the single reserved cell at position 1 becomes "__reserved_1".
inline constexpr const char* RAW_FEATURE_NAMES =
    R"doc(Raw diagnostic names, including raw reserved cells.

Returns
-------
list of str
    The names of ``raw_values()``: the raw spec's feature IDs, then
    "__reserved_{i}" for its reserved cells.

Examples
--------
>>> raw = zelk.FeatureExtractorSpec(capacity=2).field("btc", id="btc")
>>> zelk.ModelInputPipeline(zelk.PipelineSpec(raw).identity("btc")).raw_feature_names()
['btc', '__reserved_1'])doc";

// Appended to the raw_values() docstring that snapshot_doc builds.
inline constexpr const char* RAW_VALUES_EXAMPLES = R"doc(

Examples
--------
>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> pipe = zelk.ModelInputPipeline(zelk.PipelineSpec(raw).standard_scale("btc", mean=100.0, scale=2.0))
>>> pipe.update(zelk.KIND_PRICE, pipe.symbol("btc"), 1, price=101.0)
>>> pipe.raw_values(), pipe.values()
(array([101.]), array([0.5])))doc";

// Fills the shared templates for this class. C++20 requires the designated initializers to follow
// the member order of RuntimeText. The setup snippets are doctest lines, each ending with pipe
// bound. book_setup reads raw.feature_ids()[0] because order_book_mid_price gets no explicit id,
// and it renames the output to "mid".
inline constexpr runtime::RuntimeText TEXT{
    .cls = "ModelInputPipeline",
    .obj = "pipe",
    .noun = "pipeline",
    .other = "FeatureExtractor",
    .setup = R"doc(>>> raw = zelk.FeatureExtractorSpec().field("btc", id="btc")
>>> pipe = zelk.ModelInputPipeline(zelk.PipelineSpec(raw).identity("btc")))doc",
    .book_setup = R"doc(>>> raw = (zelk.FeatureExtractorSpec()
...        .configure_order_book("btc", update_policy="monotonic", buffer_size=64)
...        .order_book_mid_price("btc"))
>>> pipe = zelk.ModelInputPipeline(zelk.PipelineSpec(raw).identity(raw.feature_ids()[0], output="mid")))doc",
    .context_setup =
        R"doc(>>> raw = zelk.FeatureExtractorSpec().context("__global__", "score", id="score")
>>> pipe = zelk.ModelInputPipeline(zelk.PipelineSpec(raw).identity("score")))doc",
    .symbol =
        "Runtime-local integer handle of a symbol name.\n"
        "\n"
        "Raises ValueError once the process-wide limit of 512 symbols (including GLOBAL)\n"
        "is reached; existing names remain usable with unchanged handles.",
    .feature_names = "Final model-input names, including reserved cells.",
    .n_features = "Complete final width, including reserved cells.",
    .active_feature_count = "Active final output count, excluding reserved cells.",
    .values = "Current final transformed snapshot.",
    .update = "Apply one event (live stepping); refreshes the raw and final snapshots.",
    .transform =
        "Replay a batch of events given as NumPy columns; returns one final model row\n"
        "per event, an array of shape (n_rows, n_features).",
};

// One dtype covers both raw and final arrays. The accepted values, and the lock after the first
// event, are those listed in CLASS.
inline constexpr const char* OUTPUT_DTYPE =
    "Numeric dtype used by final and raw arrays returned to Python.";

}  // namespace zelk::python::doc::model_input_pipeline
