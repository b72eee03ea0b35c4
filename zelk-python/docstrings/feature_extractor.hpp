// Docstrings of FeatureExtractor (numpydoc), kept apart from its binding: its
// own members here, the members it shares with ModelInputPipeline formatted
// from the templates of runtime.hpp with TEXT.
#pragma once

#include "zelk-python/docstrings/runtime.hpp"

namespace zelk::python::doc::feature_extractor {

// Class docstring as a raw string. The R"doc( ... )doc" delimiter lets the text hold quotes and
// parentheses, so the ")" closing the sample array sits just before )doc. The example's two cells
// are the field (the latest price, 101) and the one-lag simple return 101 / 100 - 1 = 0.01. In
// float32 they print as 1.01e+02 and 1.00e-02.
inline constexpr const char* CLASS =
    R"doc(Runs a compiled FeatureExtractorSpec: batch replay of NumPy columns and live stepping
share one event path, so both produce exactly the same raw feature values.

Feed it events one at a time (``update``, ``update_order_book``,
``update_context``) and read ``values()``, or replay a whole batch
(``transform``, ``transform_order_book``, ``replay``) and get one row per
event. Columns are named by ``feature_names()``. A cell is NaN until its
feature has a value (a window warming up, a book without levels, a context
value never set).

Notes
-----
``output_dtype`` ("float64" or "float32") is the dtype of every array
returned. It can be set until the first event or context update is processed;
then setting it raises "output_dtype cannot be changed after the extractor has
processed an event or context update". Any other value raises "output_dtype
must be "float32", "float64", numpy.float32, or numpy.float64".

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().field("btc", id="btc").simple_returns("btc", [1])
>>> ext = zelk.FeatureExtractor(spec, output_dtype="float32")
>>> btc = ext.symbol("btc")
>>> ext.update(zelk.KIND_PRICE, btc, 1, price=100.0)
>>> ext.update(zelk.KIND_PRICE, btc, 2, price=101.0)
>>> ext.values()
array([1.01e+02, 1.00e-02], dtype=float32))doc";

// Constructor docstring. The example is refused because a 1500ms window is not a whole multiple of
// its 1s aggregation, which is the first compiler refusal listed. The output_dtype message is
// documented as coming only after the spec compiles, so a bad spec and a bad dtype together report
// the spec.
inline constexpr const char* INIT = R"doc(Compile a spec into a runnable extractor.

Parameters
----------
feature_extractor_spec : FeatureExtractorSpec
    The spec; copied, so later changes to it do not reach this extractor.
output_dtype : {"float64", "float32"}, default "float64"
    The dtype of every array returned (also numpy.float64, numpy.float32).

Raises
------
ValueError
    The compiler's message for a spec it refuses (checked first): a window
    that is not a multiple of its aggregation, a duplicate feature, a book
    feature without a configured book, too many windows in a group; then
    "output_dtype must be "float32", "float64", numpy.float32, or
    numpy.float64".

Examples
--------
>>> spec = zelk.FeatureExtractorSpec().sma_timed("btc", "1s", ["1500ms"])
>>> zelk.FeatureExtractor(spec)
Traceback (most recent call last):
    ...
ValueError: invalid indicator definition at index 0: ...)doc";

// Docstring of the JSON factory. It documents the same check order as INIT, with the JSON reader's
// refusals ahead of the compiler's and the dtype message last. The example round-trips a one-field
// spec whose explicit id "btc" becomes the only feature name.
inline constexpr const char* FROM_JSON =
    R"doc(Build an extractor directly from versioned FeatureExtractorSpec JSON.

Parameters
----------
json : str
    A "2.0" feature-extractor artifact (``FeatureExtractorSpec.to_json``).
output_dtype : {"float64", "float32"}, default "float64"
    The dtype of every array returned.

Returns
-------
FeatureExtractor
    A new extractor.

Raises
------
ValueError
    The reader's message for malformed or refused JSON (checked first),
    the compiler's message, or the output_dtype message.

Examples
--------
>>> text = zelk.FeatureExtractorSpec().field("btc", id="btc").to_json()
>>> zelk.FeatureExtractor.from_json(text, output_dtype="float32").feature_names()
['btc'])doc";

// Values that fill the placeholders of the shared runtime.hpp templates. They use C++20 designated
// initializers, which must follow RuntimeText's member order. The three setup texts are example
// preambles, written as interactive-prompt lines, that build an extractor around a plain field, an
// order book or a context value. The symbol text repeats the 512-symbol limit stated in the spec's
// class docstring.
inline constexpr runtime::RuntimeText TEXT{
    .cls = "FeatureExtractor",
    .obj = "ext",
    .noun = "extractor",
    .other = "ModelInputPipeline",
    .setup =
        R"doc(>>> ext = zelk.FeatureExtractor(zelk.FeatureExtractorSpec().field("btc", id="btc")))doc",
    .book_setup = R"doc(>>> spec = (zelk.FeatureExtractorSpec()
...         .configure_order_book("btc", update_policy="monotonic", buffer_size=64)
...         .order_book_mid_price("btc"))
>>> ext = zelk.FeatureExtractor(spec))doc",
    .context_setup = R"doc(>>> ext = zelk.FeatureExtractor(
...     zelk.FeatureExtractorSpec().context("__global__", "score", id="score")))doc",
    .symbol =
        "Stable runtime-local integer handle of a symbol name.\n"
        "\n"
        "Raises ValueError once the process-wide limit of 512 symbols (including GLOBAL)\n"
        "is reached; existing names remain usable with unchanged handles.",
    .feature_names = "Feature (column) names in output order.",
    .n_features = "Number of feature columns.",
    .active_feature_count = "Number of configured outputs, excluding trailing reserved cells.",
    .values =
        "Current feature values in output_dtype. A window cell is NaN until its warm-up\n"
        "policy is satisfied and a current value exists.",
    .update = "Apply one event (live stepping); read the result with values().",
    .transform =
        "Replay a batch of events given as NumPy columns; returns one row of feature\n"
        "values per event, an array of shape (n_rows, n_features).",
};

// Short property docstring for output_dtype; when it may be set, and its error messages, are given
// in the Notes of CLASS.
inline constexpr const char* OUTPUT_DTYPE = "Numeric dtype used by arrays returned to Python.";

}  // namespace zelk::python::doc::feature_extractor
