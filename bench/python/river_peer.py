"""The live reference side written with river's online statistics.

The trade features of `peers.LiveIndicators`, one trade at a time, from
river's building blocks: `stats.Shift` for the lagged prices, rolling
`stats.Var` and `stats.Sum` for volatility and CVD, and a time-rolling
volume-weighted `stats.Mean` for the bucketed VWAP (each trade enters at the
start of its bucket, so the window keeps the last W / A buckets).
"""

from __future__ import annotations

import datetime as dt
import math

from river import stats, utils

from peers import Config

EPOCH = dt.datetime(1970, 1, 1)


class RiverIndicators:
    def __init__(self, cfg: Config) -> None:
        self.cfg = cfg
        self.log_lags = [(lag, stats.Shift(lag)) for lag in cfg.log_lags]
        self.previous = stats.Shift(1)
        self.vol = [(n, utils.Rolling(stats.Var, window_size=n, ddof=0))
                    for n in cfg.vol_windows]
        self.n_returns = 0
        self.cvd = [(n, utils.Rolling(stats.Sum, window_size=n)) for n in cfg.cvd_windows]
        self.n_trades = 0
        self.vwap = [(w, utils.TimeRolling(stats.Mean, period=dt.timedelta(milliseconds=w)))
                     for w in cfg.vwap_windows_ms]
        self.first_ts = None

    def update(self, ts: int, price: float, volume: float, side: int) -> list[float]:
        out = []
        log_price = math.log(price)
        for lag, shift in self.log_lags:
            shift.update(log_price)
            # Shift(lag) answers the value `lag` updates back once it has one.
            before = shift.get()
            out.append(math.nan if before is None else log_price - before)

        self.previous.update(price)
        previous = self.previous.get()
        if previous is not None and previous != 0.0:
            r = (price - previous) / previous
            self.n_returns += 1
            for _, var in self.vol:
                var.update(r)
        for n, var in self.vol:
            out.append(math.sqrt(max(var.get(), 0.0)) if self.n_returns >= n else math.nan)

        signed = -volume if side == 1 else volume
        self.n_trades += 1
        for n, total in self.cvd:
            total.update(signed)
            out.append(total.get() if self.n_trades >= n else math.nan)

        a = self.cfg.vwap_aggregation_ms
        bucket = EPOCH + dt.timedelta(milliseconds=ts // a * a)
        if self.first_ts is None:
            self.first_ts = ts
        for w, mean in self.vwap:
            mean.update(price, w=volume, t=bucket)
            out.append(mean.get() if ts - self.first_ts >= w else math.nan)
        return out
