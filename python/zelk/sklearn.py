"""Fitted scikit-learn preprocessing as model-input pipeline stages.

`to_pipeline_spec` reads the fitted state of scikit-learn transformers and
appends the matching stages to a `PipelineSpec`, so that a
`ModelInputPipeline` serves, row by row, what the fitted objects' `transform`
returns for the same raw features.

scikit-learn is not needed to import this module: it is imported only when a
conversion runs (install it with ``pip install 'zelk[sklearn]'``).

Output IDs
----------
Scalers, power and quantile transforms and column selections keep the IDs of
their inputs. Two steps make new columns and name them the way
scikit-learn's ``get_feature_names_out`` does:

- ``SimpleImputer(add_indicator=True)``: one ``"missingindicator_{id}"``
  column per indicated input, after the imputed columns;
- ``PCA``: ``"pca0"``, ``"pca1"``, ... in component order.
"""

from __future__ import annotations

import math

import numpy as np

from zelk._zelk import FeatureExtractorSpec, PipelineSpec

__all__ = ["to_pipeline_spec", "INDICATOR_PREFIX", "PCA_PREFIX"]

INDICATOR_PREFIX = "missingindicator_"
PCA_PREFIX = "pca"

# QuantileTransformer's margin at the edges of the normal distribution, used
# when scikit-learn does not expose its own constant.
_DEFAULT_BOUNDS_THRESHOLD = 1e-7

_SUPPORTED = (
    "StandardScaler, MinMaxScaler, PowerTransformer, QuantileTransformer, SimpleImputer, "
    "PCA, a fitted feature selector, or a Pipeline of those"
)


def to_pipeline_spec(spec, fitted, *, capacity=None, checksum=None):
    """Append the stages of fitted scikit-learn transformers to a pipeline spec.

    Parameters
    ----------
    spec : FeatureExtractorSpec or PipelineSpec
        Where the stages start. A ``FeatureExtractorSpec`` becomes a new
        ``PipelineSpec`` whose base transformations are one identity per
        active raw feature ID, in ``feature_ids()`` order: the fitted objects
        must have been fitted on raw rows in that column order. A
        ``PipelineSpec`` is not changed: the stages are appended to a copy,
        and the fitted objects must have been fitted on its ``feature_ids()``
        layout.
    fitted : estimator
        A fitted ``StandardScaler``, ``MinMaxScaler``, ``PowerTransformer``,
        ``QuantileTransformer``, ``SimpleImputer`` (missing values NaN),
        ``PCA``, feature selector (any ``SelectorMixin``, such as
        ``VarianceThreshold`` or ``SelectKBest``; converted through
        ``get_support(indices=True)``), or a fitted ``sklearn.pipeline.Pipeline``
        of those. ``"passthrough"`` and ``None`` steps are skipped; nested
        pipelines are flattened.
    capacity : int or None, default=None
        Final vector width, including trailing reserved cells. ``None``
        follows the final active width (or keeps a ``PipelineSpec``'s own
        capacity rule). Intermediate stages may be wider than it.
    checksum : str or None, default=None
        Opaque model checksum stored in the pipeline. Only for a
        ``FeatureExtractorSpec``; a ``PipelineSpec`` keeps its own.

    Returns
    -------
    PipelineSpec
        A new spec with one stage per converted step.

    Raises
    ------
    TypeError
        "spec must be a zelk FeatureExtractorSpec or PipelineSpec, not
        {type}"; "unsupported {step}: zelk.sklearn converts ..." for a step of
        another class (the message names the step and its class).
    ValueError
        "{step} is not fitted; fit it on rows laid out as feature_ids()
        first"; "{step}: the fitted attribute {name} is missing (its fit did
        not complete); ..." when it lacks what its fit sets, as after a
        ``fit`` that raised; "{step} was fitted on {n} columns, but the
        pipeline has {m} active features at this step: ..." (or on
        differently named columns); "the FeatureExtractorSpec has no active
        features to transform"; when a step
        uses settings the stages cannot replay (such as non-NaN
        ``missing_values``), when `checksum` is given with a ``PipelineSpec``,
        or when the pipeline rejects the fitted state or the capacity.
    ImportError
        "zelk.sklearn needs scikit-learn: pip install 'zelk[sklearn]'" when
        a conversion needs scikit-learn and it is not installed.

    Notes
    -----
    Served rows equal ``fitted.transform`` of the same raw rows: bit for bit
    for ``SimpleImputer``, ``MinMaxScaler``, selections, a uniform
    ``QuantileTransformer`` and a ``StandardScaler`` without ``with_std``,
    and otherwise up to rounding (a product with the reciprocal scale
    instead of a division, the C library's ``log1p``/``expm1``, the inverse
    normal distribution and the order of a PCA's sums).

    ``QuantileTransformer`` jumps where training values tie (a feature keeps
    its value until its symbol's next event, so ties are common): an input
    that sits on a tie and differs from scikit-learn's by rounding can come
    out half a reference step away. Place it where its input is computed
    exactly as scikit-learn computes it: first, or after ``SimpleImputer``,
    ``MinMaxScaler`` or a selection.

    Examples
    --------
    >>> import numpy as np
    >>> from sklearn.decomposition import PCA
    >>> from sklearn.pipeline import make_pipeline
    >>> from sklearn.preprocessing import StandardScaler
    >>> import zelk.sklearn
    >>> raw_spec = zelk.FeatureExtractorSpec().field("btc", id="btc").field("eth", id="eth")
    >>> raw_spec.feature_ids()  # the column order to fit on
    ['btc', 'eth']
    >>> raw_rows = np.array([[100.0, 10.0], [101.0, 10.5], [103.0, 10.2], [102.0, 10.9]])
    >>> fitted = make_pipeline(StandardScaler(), PCA(1)).fit(raw_rows)
    >>> spec = zelk.sklearn.to_pipeline_spec(raw_spec, fitted)
    >>> spec.feature_ids()
    ['pca0']
    >>> served = zelk.ModelInputPipeline(spec)
    >>> served.update(zelk.KIND_PRICE, served.symbol("btc"), 1, price=101.0)
    >>> served.update(zelk.KIND_PRICE, served.symbol("eth"), 1, price=10.5)
    >>> bool(np.allclose(served.values(), fitted.transform([[101.0, 10.5]])[0]))
    True
    >>> zelk.sklearn.to_pipeline_spec(raw_spec, StandardScaler())
    Traceback (most recent call last):
        ...
    ValueError: StandardScaler is not fitted; fit it on rows laid out as feature_ids() first
    """
    candidate, base = _start(spec, capacity, checksum)
    for label, step in _steps(fitted, None):
        _append(candidate, label, step)
    candidate._finalize_fit(base)
    return candidate


def _start(spec, capacity, checksum):
    """(candidate to append to, spec whose capacity the result restores)."""
    if isinstance(spec, FeatureExtractorSpec):
        ids = spec.feature_ids()
        if not ids:
            raise ValueError("the FeatureExtractorSpec has no active features to transform")
        base = PipelineSpec(spec, capacity=capacity, checksum=checksum)
        # Identities go on the candidate too: an authored capacity may be
        # narrower than the raw layout when a later step reduces the width.
        candidate = base._fit_candidate()
        for feature_id in ids:
            candidate.identity(feature_id)
        return candidate, base
    if isinstance(spec, PipelineSpec):
        if checksum is not None:
            raise ValueError(
                "checksum can only be set when starting from a FeatureExtractorSpec; "
                "construct the PipelineSpec with checksum=... instead"
            )
        base = spec
        if capacity is not None:
            # Only the capacity of the base is read when finalising.
            base = PipelineSpec(FeatureExtractorSpec(), capacity=capacity)
        return spec._fit_candidate(), base
    raise TypeError(
        f"spec must be a zelk FeatureExtractorSpec or PipelineSpec, not {type(spec).__name__}"
    )


def _sklearn():
    try:
        import sklearn  # noqa: F401
    except ImportError as error:
        raise ImportError(
            "zelk.sklearn needs scikit-learn: pip install 'zelk[sklearn]'"
        ) from error
    from sklearn.pipeline import Pipeline

    return Pipeline


def _describe(label, step):
    kind = type(step).__name__
    return kind if label is None else f"step {label!r} ({kind})"


def _steps(fitted, prefix):
    """(label, estimator) pairs in application order, pipelines flattened."""
    pipeline_class = _sklearn()
    if isinstance(fitted, pipeline_class):
        for name, step in fitted.steps:
            label = name if prefix is None else f"{prefix}__{name}"
            if step is None or (isinstance(step, str) and step == "passthrough"):
                continue
            yield from _steps(step, label)
    else:
        yield prefix, fitted


def _append(candidate, label, step):
    what = _describe(label, step)
    convert = _converter(step)
    if convert is None:
        raise TypeError(f"unsupported {what}: zelk.sklearn converts {_SUPPORTED}")
    _check_fitted(what, step)
    ids = candidate.feature_ids()
    _check_layout(what, step, ids)
    try:
        convert(candidate, step, ids)
    except ValueError as error:
        raise ValueError(f"{what}: {error}") from error


def _converter(step):
    from sklearn.decomposition import PCA
    from sklearn.feature_selection import SelectorMixin
    from sklearn.impute import SimpleImputer
    from sklearn.preprocessing import (
        MinMaxScaler,
        PowerTransformer,
        QuantileTransformer,
        StandardScaler,
    )

    # Exact classes: a subclass may override transform with other arithmetic.
    # Any selector transforms through its support mask alone.
    exact = {
        StandardScaler: _standard_scaler,
        MinMaxScaler: _min_max_scaler,
        PowerTransformer: _power_transformer,
        QuantileTransformer: _quantile_transformer,
        SimpleImputer: _simple_imputer,
        PCA: _pca,
    }
    if type(step) in exact:
        return exact[type(step)]
    if isinstance(step, SelectorMixin):
        return _selector
    return None


def _check_fitted(what, step):
    from sklearn.exceptions import NotFittedError
    from sklearn.utils.validation import check_is_fitted

    try:
        check_is_fitted(step)
    except NotFittedError as error:
        raise ValueError(
            f"{what} is not fitted; fit it on rows laid out as feature_ids() first"
        ) from error


def _check_layout(what, step, ids):
    fitted_width = getattr(step, "n_features_in_", None)
    if fitted_width is not None and fitted_width != len(ids):
        raise ValueError(
            f"{what} was fitted on {fitted_width} columns, but the pipeline has "
            f"{len(ids)} active features at this step: {_preview(ids)}"
        )
    names = getattr(step, "feature_names_in_", None)
    if names is not None and [str(n) for n in names] != ids:
        at = next(i for i, (a, b) in enumerate(zip(names, ids)) if str(a) != b)
        raise ValueError(
            f"{what} was fitted on columns named differently from the pipeline's feature IDs "
            f"(column {at}: {str(names[at])!r} vs {ids[at]!r}); fit on a NumPy array, or on "
            f"columns named by feature_ids()"
        )


def _preview(ids, limit=4):
    shown = ", ".join(repr(i) for i in ids[:limit])
    return f"[{shown}{', ...' if len(ids) > limit else ''}]"


# A step that passes scikit-learn's fitted check can still lack what its fit
# should have set (a fit that raised half-way sets n_features_in_ first), or
# hold something else there. Every fitted value is read through these, so
# such a step gives a ValueError that _append prefixes with the step.


def _fitted(step, name, label=None):
    """``step.name``, or a ValueError saying that the fit did not set it."""
    try:
        return getattr(step, name)
    except AttributeError:
        raise ValueError(
            f"the fitted attribute {label or name!r} is missing (its fit did not complete); "
            f"fit it again on rows laid out as feature_ids()"
        ) from None


def _fitted_array(step, name, ndim, label=None):
    """The fitted attribute as a float64 array of `ndim` dimensions."""
    value = _fitted(step, name, label)
    try:
        array = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise ValueError(f"the fitted attribute {label or name!r} does not hold numbers: "
                         f"{error}") from None
    if array.ndim != ndim:
        raise ValueError(f"the fitted attribute {label or name!r} has {array.ndim} dimensions, "
                         f"not {ndim}")
    return array


def _floats(step, name, label=None):
    """A one-dimensional fitted attribute as a list of floats."""
    return _fitted_array(step, name, 1, label).tolist()


def _standard_scaler(candidate, step, ids):
    n = len(ids)
    # A disabled half is an exact no-op: subtracting 0 and multiplying by 1.
    mean = _floats(step, "mean_") if step.with_mean else [0.0] * n
    scale = _floats(step, "scale_") if step.with_std else [1.0] * n
    candidate.scale_stage(mean, scale)


def _min_max_scaler(candidate, step, ids):
    clip = tuple(float(b) for b in step.feature_range) if step.clip else None
    candidate.min_max_scale_stage(_floats(step, "scale_"), _floats(step, "min_"), clip)


def _power_transformer(candidate, step, ids):
    n = len(ids)
    lambdas = _floats(step, "lambdas_")
    if step.standardize:
        scaler = _fitted(step, "_scaler")
        mean = _floats(scaler, "mean_", "_scaler.mean_")
        scale = _floats(scaler, "scale_", "_scaler.scale_")
    else:
        mean, scale = [0.0] * n, [1.0] * n
    candidate.power_transform_stage(step.method, lambdas, mean, scale)


def _quantile_transformer(candidate, step, ids):
    quantiles = _fitted_array(step, "quantiles_", 2).copy()
    # A column that was all NaN in training has NaN quantiles; the stage
    # flags it instead and needs finite placeholders in its column.
    all_nan = np.flatnonzero(np.isnan(quantiles).all(axis=0))
    quantiles[:, all_nan] = 0.0
    threshold = _bounds_threshold()
    normal_clip = None
    if step.output_distribution == "normal":
        from scipy import stats

        # The bounds scikit-learn clips the normal output to.
        margin = threshold - np.spacing(1)
        normal_clip = (float(stats.norm.ppf(margin)), float(stats.norm.ppf(1 - margin)))
    candidate.quantile_transform_stage(
        step.output_distribution,
        quantiles.tolist(),
        _floats(step, "references_"),
        all_nan.tolist(),
        threshold,
        normal_clip,
    )


def _bounds_threshold():
    try:
        from sklearn.preprocessing._data import BOUNDS_THRESHOLD
    except ImportError:
        return _DEFAULT_BOUNDS_THRESHOLD
    return float(BOUNDS_THRESHOLD)


def _simple_imputer(candidate, step, ids):
    missing = step.missing_values
    if not (isinstance(missing, float) and math.isnan(missing)):
        raise ValueError(
            f"only missing_values=np.nan can be replayed, not {missing!r}; "
            f"refit with SimpleImputer(missing_values=np.nan)"
        )
    statistics = _fitted(step, "statistics_")
    try:
        statistics = np.asarray(statistics, dtype=np.float64)
    except (TypeError, ValueError) as error:
        raise ValueError(f"replacement values must be numbers: {error}") from None
    if statistics.ndim != 1:
        raise ValueError(f"the fitted attribute 'statistics_' has {statistics.ndim} dimensions, "
                         f"not 1")
    # scikit-learn drops the columns whose statistic is NaN (all NaN in
    # training, unless keep_empty_features kept them with a number).
    retained = np.flatnonzero(~np.isnan(statistics)).tolist()
    indicated = []
    indicator = _fitted(step, "indicator_") if step.add_indicator else None
    if indicator is not None:
        indicated = _fitted_array(indicator, "features_", 1, "indicator_.features_")
        indicated = indicated.astype(np.int64).tolist()
    outputs = [ids[i] for i in retained] + [INDICATOR_PREFIX + ids[i] for i in indicated]
    candidate.simple_impute_stage(outputs, retained, statistics[retained].tolist(), indicated)


def _pca(candidate, step, ids):
    components = _fitted_array(step, "components_", 2)
    if step.whiten:
        scale = np.sqrt(_fitted_array(step, "explained_variance_", 1))
        # scikit-learn floors the whitening scale at machine epsilon.
        eps = np.finfo(np.float64).eps
        scale[scale < eps] = eps
    else:
        scale = np.ones(len(components))
    outputs = [f"{PCA_PREFIX}{j}" for j in range(len(components))]
    candidate.pca_stage(outputs, _floats(step, "mean_"), components.tolist(), scale.tolist())


def _selector(candidate, step, ids):
    # The support comes from the selector's own fitted state, which a fit
    # that raised half-way may lack.
    try:
        support = step.get_support(indices=True)
    except (AttributeError, TypeError, ValueError) as error:
        raise ValueError(f"its fitted support cannot be read ({type(error).__name__}: {error}); "
                         f"fit it again on rows laid out as feature_ids()") from None
    candidate.select_stage(np.asarray(support, dtype=np.int64).tolist())
