"""zelk.sklearn: rows served by a converted pipeline equal scikit-learn's
transform of the same raw features, live and in batch; unsupported, unfitted
and mismatched objects are refused with messages naming the step."""

import numpy as np
import pytest

sklearn = pytest.importorskip("sklearn")

# The gappy raw layout has a column that is NaN in every training row, on
# purpose: scikit-learn warns while fitting it.
pytestmark = [
    pytest.mark.filterwarnings("ignore:Skipping features without any observed values"),
    pytest.mark.filterwarnings("ignore:All-NaN slice encountered:RuntimeWarning"),
]

from sklearn.decomposition import PCA  # noqa: E402
from sklearn.feature_selection import SelectKBest, VarianceThreshold, f_regression  # noqa: E402
from sklearn.impute import SimpleImputer  # noqa: E402
from sklearn.pipeline import Pipeline, make_pipeline  # noqa: E402
from sklearn.preprocessing import (  # noqa: E402
    MinMaxScaler,
    Normalizer,
    PowerTransformer,
    QuantileTransformer,
    StandardScaler,
)

import zelk  # noqa: E402
import zelk.sklearn  # noqa: E402
from conftest import run_isolated  # noqa: E402
from zelk import KIND_PRICE, FeatureExtractor, FeatureExtractorSpec, ModelInputPipeline  # noqa: E402

SYMBOLS = ("btc", "eth", "sol")
N_EVENTS = 600
TRAIN = 400  # rows the objects are fitted on; every row is compared


def raw_spec(kind):
    """'market': prices, log returns and volatilities (NaN while warming up);
    'positive': prices and volatilities only (for box-cox);
    'gappy': market plus a context value that is never set (all NaN)."""
    spec = FeatureExtractorSpec()
    for sym in SYMBOLS:
        spec.field(sym, id=f"{sym}:price").volatility(sym, [10])
        if kind != "positive":
            spec.log_returns(sym, [1, 5])
    if kind == "gappy":
        spec.context("__global__", "never", id="never")
    return spec


class Stream:
    """Random-walk prices for three symbols, replayed through the extractor
    to get the raw feature rows the fitted objects see."""

    def __init__(self, seed=7, n=N_EVENTS):
        rng = np.random.default_rng(seed)
        self.symbol = rng.integers(0, len(SYMBOLS), n)
        base = np.array([30_000.0, 2_000.0, 100.0])
        steps = rng.normal(0.0, 0.002, n)
        self.price = np.empty(n)
        level = base.copy()
        for i, s in enumerate(self.symbol):
            level[s] *= np.exp(steps[i])
            self.price[i] = level[s]
        self.timestamp = np.arange(n, dtype=np.int64) * 250 + 1_700_000_000_000

    def columns(self, runtime):
        handles = np.array([runtime.symbol(s) for s in SYMBOLS], dtype=np.int64)
        kind = np.full(len(self.price), KIND_PRICE, dtype=np.uint8)
        return kind, handles[self.symbol], self.timestamp

    def raw(self, spec):
        ext = FeatureExtractor(spec)
        kind, symbol, timestamp = self.columns(ext)
        rows = ext.transform(kind, symbol, timestamp, price=self.price)
        return rows[:, : ext.active_feature_count()]

    def served(self, pipeline_spec):
        """(batch rows, live rows) of the active final columns."""
        return self.serve(lambda: ModelInputPipeline(pipeline_spec))

    def serve(self, build):
        """served() for pipelines made by build()."""
        batch_pipe = build()
        kind, symbol, timestamp = self.columns(batch_pipe)
        batch = batch_pipe.transform(kind, symbol, timestamp, price=self.price)
        live_pipe = build()
        handles = [live_pipe.symbol(s) for s in SYMBOLS]
        live = np.empty_like(batch)
        for i, (s, t, p) in enumerate(zip(self.symbol, self.timestamp, self.price)):
            live_pipe.update(KIND_PRICE, handles[s], int(t), price=float(p))
            live[i] = live_pipe.values()
        width = batch_pipe.active_feature_count()
        return batch[:, :width], live[:, :width]


@pytest.fixture(scope="module")
def stream():
    return Stream()


def finite_rows(x):
    return np.isfinite(x).all(axis=1)


def assert_close(got, want, bound):
    """Same NaN cells; elsewhere |got - want| <= 1e-12 * bound."""
    np.testing.assert_array_equal(np.isnan(got), np.isnan(want))
    ok = ~np.isnan(want)
    err = np.abs(got[ok] - want[ok])
    limit = 1e-12 * np.asarray(bound)[ok]
    worst = int(np.argmax(err - limit))
    assert (err <= limit).all(), (got[ok][worst], want[ok][worst], err[worst], limit[worst])


# Tolerance of each case, with its reason:
#   EXACT: the stage runs the same operations in the same order as scikit-learn.
#   RELATIVE: within 1e-12 of the value itself.
#   TERMS: within 1e-12 of the size of the terms that cancel in the result.
EXACT, RELATIVE, TERMS = "exact", "relative", "terms"


def bound_of(tolerance, step, x, want):
    if tolerance == RELATIVE:
        return np.abs(want)
    if isinstance(step, PCA):
        # The projection is summed in another order than BLAS sums it, so
        # the rounding error scales with the summed products, not with the
        # (possibly much smaller) component value.
        c = np.abs(step.components_)
        terms = np.abs(x) @ c.T + np.abs(step.mean_) @ c.T
        scale = np.sqrt(step.explained_variance_) if step.whiten else 1.0
        return terms / scale
    # PowerTransformer standardising: the transformed value comes from a
    # different log1p/expm1 (or scipy's box-cox), and subtracting the mean
    # then cancels its leading digits.
    scaler = step._scaler
    transformed = want * scaler.scale_ + scaler.mean_
    return (np.abs(transformed) + np.abs(scaler.mean_)) / scaler.scale_


CASES = [
    # (name, raw spec, fitted object, tolerance and why)
    # x * (1 / scale) against x / scale: the product with the reciprocal
    # differs from the true division by rounding.
    ("standard", "market", StandardScaler(), RELATIVE),
    ("standard without mean", "market", StandardScaler(with_mean=False), RELATIVE),
    ("standard without std", "market", StandardScaler(with_std=False), EXACT),
    ("min-max", "market", MinMaxScaler(), EXACT),
    ("min-max clipped", "market", MinMaxScaler(feature_range=(-1.0, 2.0), clip=True), EXACT),
    # log1p/expm1 of the C library against NumPy's (and scipy's box-cox
    # kernel), then the reciprocal product: see bound_of.
    ("yeo-johnson", "market", PowerTransformer(), TERMS),
    ("yeo-johnson unstandardised", "market", PowerTransformer(standardize=False), RELATIVE),
    ("box-cox", "positive", PowerTransformer(method="box-cox"), TERMS),
    ("box-cox unstandardised", "positive",
     PowerTransformer(method="box-cox", standardize=False), RELATIVE),
    ("quantile uniform", "gappy", QuantileTransformer(n_quantiles=50), EXACT),
    # The inverse normal distribution by AS 241 against scipy's ndtri.
    ("quantile normal", "gappy",
     QuantileTransformer(n_quantiles=80, output_distribution="normal"), RELATIVE),
    ("imputer mean", "gappy", SimpleImputer(), EXACT),
    ("imputer median with indicators", "gappy",
     SimpleImputer(strategy="median", add_indicator=True), EXACT),
    ("imputer constant, all indicators", "gappy",
     SimpleImputer(strategy="constant", fill_value=-1.5, add_indicator=True,
                   keep_empty_features=True), EXACT),
    ("pca", "market", PCA(n_components=4), TERMS),
    ("pca whitened", "market", PCA(n_components=5, whiten=True), TERMS),
    ("variance threshold", "market", VarianceThreshold(threshold=1e-3), EXACT),
]


@pytest.mark.parametrize("name, raw_kind, step, tolerance", CASES, ids=[c[0] for c in CASES])
def test_served_rows_equal_sklearn_transform(stream, name, raw_kind, step, tolerance):
    raw = raw_spec(raw_kind)
    x = stream.raw(raw)
    train = x[:TRAIN]
    compared = np.ones(len(x), dtype=bool)
    if isinstance(step, PCA):
        # PCA neither fits nor transforms missing values (the stage serves
        # NaN for such rows).
        train = train[finite_rows(train)]
        compared = finite_rows(x)
    step.fit(train)
    want = step.transform(x[compared])
    batch, live = stream.served(zelk.sklearn.to_pipeline_spec(raw, step))
    np.testing.assert_array_equal(batch, live)
    got = batch[compared]
    assert got.shape == want.shape
    assert np.isfinite(want).any()
    if tolerance == EXACT:
        np.testing.assert_array_equal(got, want)
    else:
        assert_close(got, want, bound_of(tolerance, step, x[compared], want))
    if isinstance(step, PCA):
        assert np.isnan(batch[~compared]).all()


def test_fitted_state_that_shapes_the_layout(stream):
    raw = raw_spec("gappy")
    ids = raw.feature_ids()
    x = stream.raw(raw)
    never = ids.index("never")
    assert np.isnan(x[:, never]).all()

    imputer = SimpleImputer(add_indicator=True).fit(x[:TRAIN])
    spec = zelk.sklearn.to_pipeline_spec(raw, imputer)
    # The all-NaN column is dropped as scikit-learn drops it; indicators
    # follow for every column that had a missing value in training.
    indicated = [ids[i] for i in imputer.indicator_.features_]
    assert "never" in indicated and len(indicated) < len(ids)
    assert spec.feature_ids() == (
        [i for i in ids if i != "never"] + ["missingindicator_" + i for i in indicated]
    )

    sub = raw_spec("market")
    market = stream.raw(sub)[:TRAIN]
    pca = PCA(n_components=3).fit(market[finite_rows(market)])
    assert zelk.sklearn.to_pipeline_spec(sub, pca).feature_ids() == ["pca0", "pca1", "pca2"]

    selector = VarianceThreshold(threshold=1e-3).fit(stream.raw(sub))
    kept = selector.get_support(indices=True)
    assert 0 < len(kept) < len(sub.feature_ids())
    assert zelk.sklearn.to_pipeline_spec(sub, selector).feature_ids() == [
        sub.feature_ids()[i] for i in kept
    ]


def test_select_k_best(stream):
    raw = raw_spec("market")
    x = stream.raw(raw)
    rows = finite_rows(x)
    target = np.roll(x[:, 0], -1)
    selector = SelectKBest(f_regression, k=3).fit(x[rows][:-1], target[rows][:-1])
    batch, live = stream.served(zelk.sklearn.to_pipeline_spec(raw, selector))
    np.testing.assert_array_equal(batch, live)
    np.testing.assert_array_equal(batch[rows], selector.transform(x[rows]))


def chained():
    # The quantile map jumps at ties in the training data (rows repeat a
    # symbol's value until its next event), so it comes after steps that
    # compute exactly what scikit-learn computes: an input that differs by
    # rounding could land on the other side of a jump.
    return Pipeline([
        ("impute", SimpleImputer(add_indicator=True)),
        ("skip", "passthrough"),
        ("range", MinMaxScaler()),
        ("inner", make_pipeline(QuantileTransformer(n_quantiles=100,
                                                    output_distribution="normal"))),
        ("nothing", None),
        ("scale", StandardScaler()),
        ("power", PowerTransformer()),
        ("pca", PCA(n_components=6, whiten=True)),
    ])


def test_chained_pipeline_with_capacity(stream):
    raw = raw_spec("gappy")
    x = stream.raw(raw)
    pipe = chained()
    pipe.fit(x[:TRAIN])
    # The imputer's layer (13 columns and its indicators) is wider than the
    # final capacity; only the final width has to fit.
    spec = zelk.sklearn.to_pipeline_spec(raw, pipe, capacity=8, checksum="model-1")
    assert (spec.capacity, spec.active_feature_count, spec.stage_count) == (8, 6, 6)
    assert spec.checksum == "model-1"
    assert spec.feature_ids() == [f"pca{j}" for j in range(6)]
    batch, live = stream.served(spec)
    np.testing.assert_array_equal(batch, live)
    want = pipe.transform(x)
    # Every step before the PCA is replayed within rounding, and the
    # whitened PCA sums O(1) inputs: its error is bounded by its terms.
    pca = pipe.named_steps["pca"]
    inputs = pipe[:-1].transform(x)
    assert_close(batch, want, bound_of(TERMS, pca, inputs, want))
    # The saved artifact serves the same rows, bit for bit.
    text = spec.to_json()
    reloaded = stream.serve(lambda: ModelInputPipeline.from_json(text))
    np.testing.assert_array_equal(reloaded[0], batch)
    np.testing.assert_array_equal(reloaded[1], batch)

    with pytest.raises(ValueError) as caught:
        zelk.sklearn.to_pipeline_spec(raw, pipe, capacity=5)
    assert str(caught.value) == (
        "invalid argument: feature vector capacity 5 is smaller than active length 6"
    )


def test_chained_exact_pipeline_on_a_pipeline_spec(stream):
    raw = raw_spec("gappy")
    x = stream.raw(raw)
    start = zelk.PipelineSpec(raw, capacity=20, checksum="kept")
    for feature_id in raw.feature_ids():
        start.identity(feature_id)
    pipe = make_pipeline(SimpleImputer(strategy="median"), VarianceThreshold(1e-3),
                         MinMaxScaler(clip=True))
    pipe.fit(x[:TRAIN])
    spec = zelk.sklearn.to_pipeline_spec(start, pipe)
    # The given spec is kept as it is; the stages go to a copy that keeps
    # its capacity and checksum.
    assert start.stage_count == 0
    assert (spec.stage_count, spec.capacity, spec.checksum) == (3, 20, "kept")
    batch, live = stream.served(spec)
    np.testing.assert_array_equal(batch, live)
    np.testing.assert_array_equal(batch, pipe.transform(x))
    assert zelk.sklearn.to_pipeline_spec(start, pipe, capacity=4).capacity == 4


def test_quantile_normal_edges_match_sklearn_exactly(stream):
    # Far outside the training range both sides clip to the same bounds.
    raw = raw_spec("market")
    x = stream.raw(raw)
    qt = QuantileTransformer(n_quantiles=30, output_distribution="normal").fit(x[:TRAIN])
    spec = zelk.sklearn.to_pipeline_spec(raw, qt)

    def first_row(runtime, price):
        runtime.update(KIND_PRICE, runtime.symbol("btc"), 1, price=price)
        return runtime.values()[: runtime.active_feature_count()]

    prices = (1e-3, 1e9)
    want = qt.transform(np.array([first_row(FeatureExtractor(raw), p) for p in prices]))
    served = np.array([first_row(ModelInputPipeline(spec), p) for p in prices])
    np.testing.assert_array_equal(served, want)
    btc = raw.feature_ids().index("btc:price")
    assert want[0, btc] < -5 < 5 < want[1, btc]


@pytest.mark.parametrize("distribution", ["uniform", "normal"])
def test_quantile_column_all_nan_in_training_serves_what_sklearn_does(stream, distribution):
    raw = raw_spec("gappy")
    x = stream.raw(raw)
    qt = QuantileTransformer(n_quantiles=20, output_distribution=distribution).fit(x[:TRAIN])
    pipe = ModelInputPipeline(zelk.sklearn.to_pipeline_spec(raw, qt))
    pipe.update_context({"never": 3.0})
    row = np.full((1, len(raw.feature_ids())), np.nan)
    row[0, raw.feature_ids().index("never")] = 3.0
    want = qt.transform(row)[0]
    np.testing.assert_array_equal(pipe.values(), want)
    assert np.isnan(want).all()


# ------------------------------------------------------------------ refusals


class MyScaler(StandardScaler):
    pass


MARKET_IDS = raw_spec("market").feature_ids()


def fitted(step, width=len(MARKET_IDS)):
    rng = np.random.default_rng(0)
    return step.fit(rng.normal(size=(20, width)), rng.normal(size=20))


REFUSALS = [
    # (object, exception, start of the message)
    (fitted(Normalizer()), TypeError,
     "unsupported Normalizer: zelk.sklearn converts StandardScaler, MinMaxScaler, "
     "PowerTransformer, QuantileTransformer, SimpleImputer, PCA, a fitted feature selector, "
     "or a Pipeline of those"),
    (make_pipeline(StandardScaler(), Normalizer()).fit(np.ones((3, 12))), TypeError,
     "unsupported step 'normalizer' (Normalizer): zelk.sklearn converts"),
    (Pipeline([("outer", make_pipeline(Normalizer()))]).fit(np.ones((3, 12))), TypeError,
     "unsupported step 'outer__normalizer' (Normalizer)"),
    (fitted(MyScaler()), TypeError, "unsupported MyScaler"),
    ("scaler", TypeError, "unsupported str"),
    (StandardScaler(), ValueError,
     "StandardScaler is not fitted; fit it on rows laid out as feature_ids() first"),
    (make_pipeline(StandardScaler(), PCA()), ValueError,
     "step 'standardscaler' (StandardScaler) is not fitted"),
    (fitted(StandardScaler(), width=2), ValueError,
     "StandardScaler was fitted on 2 columns, but the pipeline has 12 active features at this "
     f"step: [{MARKET_IDS[0]!r}, {MARKET_IDS[1]!r}, {MARKET_IDS[2]!r}, {MARKET_IDS[3]!r}, ...]"),
    (fitted(SimpleImputer(missing_values=-1.0)), ValueError,
     "SimpleImputer: only missing_values=np.nan can be replayed, not -1.0; "
     "refit with SimpleImputer(missing_values=np.nan)"),
]


@pytest.mark.parametrize("step, error, message", REFUSALS,
                         ids=[r[2][:40] for r in REFUSALS])
def test_refusals_name_the_step(step, error, message):
    raw = raw_spec("market")
    with pytest.raises(error) as caught:
        zelk.sklearn.to_pipeline_spec(raw, step)
    assert str(caught.value).startswith(message), str(caught.value)


def test_refusals_of_layout_and_arguments():
    raw = raw_spec("market")
    ids = raw.feature_ids()
    scaler = fitted(StandardScaler())
    scaler.feature_names_in_ = np.array(ids[:5] + ["renamed"] + ids[6:], dtype=object)
    with pytest.raises(ValueError) as caught:
        zelk.sklearn.to_pipeline_spec(raw, scaler)
    assert str(caught.value) == (
        f"StandardScaler was fitted on columns named differently from the pipeline's feature "
        f"IDs (column 5: 'renamed' vs {ids[5]!r}); fit on a NumPy array, or on columns named "
        f"by feature_ids()"
    )
    scaler.feature_names_in_ = np.array(ids, dtype=object)
    assert zelk.sklearn.to_pipeline_spec(raw, scaler).feature_ids() == ids

    with pytest.raises(TypeError) as caught:
        zelk.sklearn.to_pipeline_spec("raw", scaler)
    assert str(caught.value) == "spec must be a zelk FeatureExtractorSpec or PipelineSpec, not str"
    with pytest.raises(ValueError) as caught:
        zelk.sklearn.to_pipeline_spec(FeatureExtractorSpec(), scaler)
    assert str(caught.value) == "the FeatureExtractorSpec has no active features to transform"
    with pytest.raises(ValueError, match="^checksum can only be set when starting from a "):
        zelk.sklearn.to_pipeline_spec(zelk.sklearn.to_pipeline_spec(raw, scaler), scaler,
                                      checksum="x")

    # A step after a width change meets the new layout.
    pipe = make_pipeline(PCA(3), StandardScaler()).fit(np.random.default_rng(1).normal(
        size=(9, len(ids))))
    pipe.steps[1][1].n_features_in_ = 4
    with pytest.raises(ValueError) as caught:
        zelk.sklearn.to_pipeline_spec(raw, pipe)
    assert str(caught.value) == (
        "step 'standardscaler' (StandardScaler) was fitted on 4 columns, but the pipeline has 3 "
        "active features at this step: ['pca0', 'pca1', 'pca2']"
    )


def test_state_the_stages_reject_names_the_step():
    raw = raw_spec("market")
    selector = fitted(VarianceThreshold(threshold=0.0))
    selector.variances_[:] = 0.0  # nothing left to select
    with pytest.raises(ValueError) as caught:
        zelk.sklearn.to_pipeline_spec(raw, make_pipeline(selector))
    assert str(caught.value) == (
        "step 'variancethreshold' (VarianceThreshold): invalid pipeline stage 0: "
        "input and output layouts must be nonempty"
    )


MISSING = ("the fitted attribute {!r} is missing (its fit did not complete); fit it again on "
           "rows laid out as feature_ids()")


def test_a_step_whose_fit_raised_is_refused_naming_the_step():
    """A fit that raises after validating its input leaves n_features_in_
    set, so scikit-learn's fitted check passes, but lambdas_ is missing."""
    rows = np.random.default_rng(2).normal(size=(20, len(MARKET_IDS)))  # negatives
    power = PowerTransformer(method="box-cox")
    with pytest.raises(ValueError, match="strictly positive"):
        power.fit(rows)
    with pytest.raises(ValueError) as caught:
        zelk.sklearn.to_pipeline_spec(raw_spec("market"), power)
    assert str(caught.value) == "PowerTransformer: " + MISSING.format("lambdas_")

    pipe = make_pipeline(StandardScaler(), PowerTransformer(method="box-cox"))
    with pytest.raises(ValueError, match="strictly positive"):
        pipe.fit(rows)
    with pytest.raises(ValueError) as caught:
        zelk.sklearn.to_pipeline_spec(raw_spec("market"), pipe)
    assert str(caught.value) == \
        "step 'powertransformer' (PowerTransformer): " + MISSING.format("lambdas_")


def without(step, name, value=None):
    """`step` fitted, then its fitted attribute `name` deleted (or, with a
    value, replaced)."""
    step = fitted(step)
    if value is None:
        delattr(step, name)
    else:
        setattr(step, name, value)
    return step


UNUSABLE = [
    # (fitted object with a fitted attribute gone or replaced, message after the step)
    (without(StandardScaler(), "mean_"), MISSING.format("mean_")),
    (without(StandardScaler(), "scale_"), MISSING.format("scale_")),
    (without(MinMaxScaler(), "min_"), MISSING.format("min_")),
    (without(PowerTransformer(), "_scaler"), MISSING.format("_scaler")),
    (without(QuantileTransformer(n_quantiles=10), "quantiles_"), MISSING.format("quantiles_")),
    (without(QuantileTransformer(n_quantiles=10), "references_"), MISSING.format("references_")),
    (without(SimpleImputer(), "statistics_"), MISSING.format("statistics_")),
    (without(SimpleImputer(add_indicator=True), "indicator_"), MISSING.format("indicator_")),
    (without(PCA(3), "components_"), MISSING.format("components_")),
    (without(PCA(3, whiten=True), "explained_variance_"),
     MISSING.format("explained_variance_")),
    (without(VarianceThreshold(), "variances_"),
     "its fitted support cannot be read (AttributeError: "),
    (without(StandardScaler(), "mean_", "abc"),
     "the fitted attribute 'mean_' does not hold numbers: could not convert string to float: "
     "'abc'"),
    (without(MinMaxScaler(), "scale_", 2.0), "the fitted attribute 'scale_' has 0 dimensions, "
                                              "not 1"),
    (without(PCA(3), "components_", np.ones(3)),
     "the fitted attribute 'components_' has 1 dimensions, not 2"),
]


@pytest.mark.parametrize("step, message", UNUSABLE,
                         ids=[f"{type(s).__name__}-{m[:40]}" for s, m in UNUSABLE])
def test_unusable_fitted_state_is_refused_naming_the_step(step, message):
    with pytest.raises(ValueError) as caught:
        zelk.sklearn.to_pipeline_spec(raw_spec("market"), step)
    assert str(caught.value).startswith(f"{type(step).__name__}: {message}"), str(caught.value)


def test_importing_zelk_does_not_import_sklearn():
    out = run_isolated(
        """
        import sys
        import zelk
        import zelk.sklearn
        print("sklearn" in sys.modules, "scipy" in sys.modules)
        """
    )
    assert out.split() == ["False", "False"]
