"""zelk: market events to exact, fixed-width feature vectors for machine-learning models."""

from zelk import _zelk
from zelk._zelk import *  # noqa: F401,F403
from zelk import tables as _tables

# Table replay is written in Python over the extension's `_replay_arrow`;
# both runtime classes get it as methods.
for _runtime in (_zelk.FeatureExtractor, _zelk.ModelInputPipeline):
    _runtime.replay = _tables.replay
    _runtime.replay_parquet = _tables.replay_parquet
del _runtime

__all__ = list(_zelk.__all__)
