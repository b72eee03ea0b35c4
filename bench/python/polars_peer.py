"""The batch reference side written with polars, on polars' own thread pool
(its default size).

The same quantities as `peers.vectorised_trades` and `peers.vectorised_mixed`,
with the same warm-up (null, read back as NaN, until a window is full), so
the outputs compare with zelk's the same way.
"""

from __future__ import annotations

import polars as pl

from peers import Config


def _sample_features(cfg: Config, trades: pl.DataFrame) -> pl.DataFrame:
    """Log returns, rolling volatility of simple returns and CVD per trade."""
    price, volume = pl.col("price"), pl.col("volume")
    log_price = price.log()
    previous = price.shift(1)
    simple = (price - previous) / previous
    signed = pl.when(pl.col("side") == 1).then(-volume).otherwise(volume)
    return trades.select(
        [(log_price - log_price.shift(lag)).alias(f"logret_{lag}") for lag in cfg.log_lags]
        + [simple.rolling_std(n, ddof=0).alias(f"vol_{n}") for n in cfg.vol_windows]
        + [signed.rolling_sum(n).alias(f"cvd_{n}") for n in cfg.cvd_windows]
    )


def _vwap(cfg: Config, rows: pl.DataFrame, trades: pl.DataFrame) -> pl.DataFrame:
    """Bucketed VWAP at the rows of `rows` (columns `ts`, the row's time, and
    `seen`, the trades seen up to it), as `peers._vwap`: the trades whose
    bucket lies in the last W / A buckets up to the row's bucket."""
    a = cfg.vwap_aggregation_ms
    # Sums of the first k trades at index k, so a window is a difference.
    zero = pl.Series([0.0])
    cum_pv = pl.concat([zero, (trades["price"] * trades["volume"]).cum_sum()])
    cum_v = pl.concat([zero, trades["volume"].cum_sum()])
    bucket = trades["timestamp"] // a * a
    first_ts = trades["timestamp"][0] if trades.height else 0
    row_bucket = rows["ts"] // a * a
    columns = {}
    for w in cfg.vwap_windows_ms:
        first = bucket.search_sorted(row_bucket - w + a, side="left").cast(pl.Int64)
        lo = rows.select(pl.min_horizontal(pl.Series(first), "seen")).to_series()
        columns[f"pv_{w}"] = cum_pv.gather(rows["seen"]) - cum_pv.gather(lo)
        columns[f"v_{w}"] = cum_v.gather(rows["seen"]) - cum_v.gather(lo)
    window = rows.with_columns(**columns)
    return window.select(
        pl.when((pl.col("seen") > 0) & (pl.col("ts") - first_ts >= w) & (pl.col(f"v_{w}") != 0.0))
        .then(pl.col(f"pv_{w}") / pl.col(f"v_{w}"))
        .alias(f"vwap_{w}")
        for w in cfg.vwap_windows_ms
    )


def _trade_frame(trades) -> pl.DataFrame:
    return pl.DataFrame({"timestamp": trades.timestamp, "price": trades.price,
                         "volume": trades.volume, "side": trades.side})


def _as_dict(frame: pl.DataFrame) -> dict:
    return {name: frame[name].to_numpy() for name in frame.columns}


def trades(cfg: Config, trades) -> dict:
    """Trade features at every trade row of a `streams.Trades`."""
    frame = _trade_frame(trades)
    rows = pl.DataFrame({"ts": frame["timestamp"], "seen": pl.int_range(1, frame.height + 1,
                                                                       eager=True)})
    return _as_dict(pl.concat([_sample_features(cfg, frame), _vwap(cfg, rows, frame)],
                              how="horizontal"))


def mixed(cfg: Config, stream) -> dict:
    """All features on the mixed timeline, as `peers.vectorised_mixed`: sample
    features carried forward from the last trade, book features from the last
    snapshot, the timed VWAP evaluated at every row."""
    frame = _trade_frame(stream.trades)
    is_book = pl.Series(stream.is_book)
    seen = (~is_book).cast(pl.Int64).cum_sum()
    books_seen = is_book.cast(pl.Int64).cum_sum()
    rows = pl.DataFrame({"ts": stream.timestamp, "seen": seen})
    sample = _sample_features(cfg, frame)
    book = book_features(cfg, stream)
    carried = []
    for table, count in ((sample, seen), (book, books_seen)):
        last = (count - 1).clip(lower_bound=0)
        known = pl.DataFrame({"known": count > 0})
        carried.append(known.hstack(table[last]).select(
            pl.when(pl.col("known")).then(pl.col(name)).alias(name) for name in table.columns))
    return _as_dict(pl.concat(carried + [_vwap(cfg, rows, frame)], how="horizontal"))


def book_features(cfg: Config, stream) -> pl.DataFrame:
    """Book features per snapshot from wide top-of-book columns, in polars."""
    depth = stream.bid_ticks.shape[1]
    wide = pl.DataFrame(
        {f"{name}_{k}": column[:, k] for name, column in (
            ("bp", stream.bid_px()), ("ap", stream.ask_px()), ("bs", stream.bid_sz()),
            ("as", stream.ask_sz())) for k in range(depth)})
    pb, pa, sb, sa = pl.col("bp_0"), pl.col("ap_0"), pl.col("bs_0"), pl.col("as_0")
    exprs = [((pb + pa) / 2).alias("mid"), (pa - pb).abs().alias("spread"),
             ((pb * sa + pa * sb) / (sb + sa)).alias("microprice")]
    for d in cfg.imbalance_depths:
        b = pl.sum_horizontal(f"bs_{k}" for k in range(d))
        a = pl.sum_horizontal(f"as_{k}" for k in range(d))
        exprs.append(((b - a) / (b + a)).alias(f"imb_{d}"))
    return wide.select(exprs)

