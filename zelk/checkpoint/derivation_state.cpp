// Checkpoint state of the derivations and the indicators they own.
//
// Each derivation writes its kind (the variant index) and then the running
// state of its indicator; what the spec fixes (symbols, periods, warm-up,
// aggregation) is rebuilt from the spec and only cross-checked where a
// mismatch would make the state meaningless (window counts, capacities).
#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "zelk/checkpoint/checkpoint_access.hpp"
#include "zelk/checkpoint/ring_state.hpp"

namespace zelk {

namespace {

void put(ByteWriter& w, const Moments& m) {
    w.u64(m.count);
    w.f64(m.mean);
    w.f64(m.m2);
}
void take(ByteReader& r, Moments& m) {
    m.count = r.u64();
    m.mean = r.f64();
    m.m2 = r.f64();
}

void put(ByteWriter& w, const SmaTimedBucket& b) {
    w.i64(b.bucket);
    w.f64(b.mean);
}
void take(ByteReader& r, SmaTimedBucket& b) {
    b.bucket = r.i64();
    b.mean = r.f64();
}
void put(ByteWriter& w, const SmaTimedWindow& s) {
    w.u64(s.buckets);
    w.f64(s.sum);
}
void take(ByteReader& r, SmaTimedWindow& s) {
    s.buckets = r.u64();
    s.sum = r.f64();
}

void put(ByteWriter& w, const VolatilityTimedBucket& b) {
    w.i64(b.bucket);
    put(w, b.moments);
}
void take(ByteReader& r, VolatilityTimedBucket& b) {
    b.bucket = r.i64();
    take(r, b.moments);
}
void put(ByteWriter& w, const VolatilityTimedWindow& s) {
    w.u64(s.buckets);
    put(w, s.moments);
}
void take(ByteReader& r, VolatilityTimedWindow& s) {
    s.buckets = r.u64();
    take(r, s.moments);
}

void put(ByteWriter& w, const ObvTimedBucket& b) {
    w.i64(b.bucket);
    w.f64(b.close);
    w.f64(b.volume);
    w.f64(b.direction);
}
void take(ByteReader& r, ObvTimedBucket& b) {
    b.bucket = r.i64();
    b.close = r.f64();
    b.volume = r.f64();
    b.direction = r.f64();
}
void put(ByteWriter& w, const ObvTimedWindow& s) {
    w.u64(s.front);
    w.f64(s.sum);
}
void take(ByteReader& r, ObvTimedWindow& s) {
    s.front = r.u64();
    s.sum = r.f64();
}

template <size_t N>
void put(ByteWriter& w, const TimedSumBucket<N>& b) {
    w.i64(b.bucket);
    for (const double v : b.sums) w.f64(v);
}
template <size_t N>
void take(ByteReader& r, TimedSumBucket<N>& b) {
    b.bucket = r.i64();
    for (double& v : b.sums) v = r.f64();
}
template <size_t N>
void put(ByteWriter& w, const TimedSumWindow<N>& s) {
    w.u64(s.front);
    for (const double v : s.sums) w.f64(v);
}
template <size_t N>
void take(ByteReader& r, TimedSumWindow<N>& s) {
    s.front = r.u64();
    for (double& v : s.sums) v = r.f64();
}

// How far into the bucket buffer a window's state reaches: the number of
// newest buckets it holds, or the position of its oldest bucket (at most the
// buffer length, which means none).
size_t reach(const SmaTimedWindow& s) { return s.buckets; }
size_t reach(const VolatilityTimedWindow& s) { return s.buckets; }
size_t reach(const ObvTimedWindow& s) { return s.front; }
template <size_t N>
size_t reach(const TimedSumWindow<N>& s) {
    return s.front;
}

template <typename Window>
void put_windows(ByteWriter& w, const WindowArray<Window>& windows) {
    w.u32(static_cast<uint32_t>(windows.size()));
    for (const Window& window : windows) put(w, window);
}

// Reads as many window states as the rebuilt indicator has.
template <typename Window>
CheckStatus take_windows(ByteReader& r, WindowArray<Window>& windows, const std::string& what) {
    const uint32_t count = r.u32();
    if (count != windows.size()) {
        return r.fail(fmt::format("{}: {} windows do not match the spec's {}", what, count,
                                  windows.size()));
    }
    for (Window& window : windows) take(r, window);
    return r.check();
}

// A timed indicator seen as its shared base, whose members CheckpointAccess
// may read (some indicators re-declare them private).
template <typename D, typename B, typename W>
const TimedIndicator<D, B, W>& timed_base(const TimedIndicator<D, B, W>& indicator) {
    return indicator;
}
template <typename D, typename B, typename W>
TimedIndicator<D, B, W>& timed_base(TimedIndicator<D, B, W>& indicator) {
    return indicator;
}

template <typename T>
inline constexpr bool is_source_timed = false;
template <typename C>
inline constexpr bool is_source_timed<SourceTimedDerivation<C>> = true;
template <typename T>
inline constexpr bool is_trade_sum_timed = false;
template <typename C>
inline constexpr bool is_trade_sum_timed<TradeSumTimedDerivation<C>> = true;

}  // namespace

void CheckpointAccess::save(ByteWriter& w, const FeatureDerivation& derivation) {
    const auto save_schedule = [&](const TimedSchedule& s) {
        w.opt_i64(s.first_timestamp_);
        w.opt_i64(s.last_observed_);
        w.opt_i64(s.expired_up_to_);
        w.u32(static_cast<uint32_t>(s.windows_.size()));
        for (const TimedWindow& window : s.windows_) w.boolean(window.ready);
    };
    const auto save_timed = [&](const auto& derived) {
        const auto& indicator = timed_base(derived);
        save_schedule(indicator.schedule_);
        save_ring(w, indicator.buckets_, [](ByteWriter& out, const auto& b) { put(out, b); });
        put_windows(w, indicator.windows_);
    };

    w.u8(static_cast<uint8_t>(derivation.index()));
    std::visit(
        [&](const auto& d) {
            using D = std::remove_cvref_t<decltype(d)>;
            if constexpr (std::is_same_v<D, ReturnsDerivation>) {
                save_doubles(w, d.returns_.history_);
            } else if constexpr (std::is_same_v<D, VolatilityDerivation>) {
                const RollingVolatility& v = d.volatility_;
                w.opt_f64(v.previous_);
                save_doubles(w, v.returns_);
                w.u32(static_cast<uint32_t>(v.windows_.size()));
                for (const auto& window : v.windows_) put(w, window.moments);
            } else if constexpr (std::is_same_v<D, CvdDerivation>) {
                const CumulativeVolumeDelta& c = d.cvd_;
                save_doubles(w, c.volumes_);
                w.u32(static_cast<uint32_t>(c.windows_.size()));
                for (const auto& window : c.windows_) w.f64(window.sum);
            } else if constexpr (std::is_same_v<D, VptDerivation>) {
                w.f64(d.vpt_.value_);
                w.opt_f64(d.vpt_.previous_);
            } else if constexpr (is_source_timed<D>) {
                save_timed(d.indicator_);
                using Indicator = std::remove_cvref_t<decltype(d.indicator_)>;
                if constexpr (std::is_same_v<Indicator, SimpleMovingAverageTimed>) {
                    w.f64(d.indicator_.bucket_sum_);
                    w.u64(d.indicator_.bucket_samples_);
                } else {
                    w.opt_f64(d.indicator_.previous_);
                }
            } else if constexpr (std::is_same_v<D, ObvTimedDerivation>) {
                save_timed(d.obv_);
            } else if constexpr (is_trade_sum_timed<D>) {
                save_timed(d.sums_);
            } else if constexpr (std::is_same_v<D, TradeCountTimedDerivation>) {
                save_timed(d.count_.sum_);
            } else if constexpr (std::is_same_v<D, TimeSinceFirstEventOfDayDerivation>) {
                w.opt_i64(d.day_);
                w.i64(d.first_timestamp_);
            }
            // Field, day-of-week and book derivations keep no state of their
            // own (a book derivation's memo is rebuilt on its next evaluation).
        },
        derivation);
}

CheckStatus CheckpointAccess::load(ByteReader& r, FeatureDerivation& derivation,
                                   const std::string& what) {
    r.section(what);
    const auto load_schedule = [&](TimedSchedule& s) -> CheckStatus {
        s.first_timestamp_ = r.opt_i64();
        s.last_observed_ = r.opt_i64();
        s.expired_up_to_ = r.opt_i64();
        const uint32_t count = r.u32();
        if (count != s.windows_.size()) {
            return r.fail(fmt::format("{}: {} windows do not match the spec's {}", what, count,
                                      s.windows_.size()));
        }
        s.ready_windows_ = 0;
        for (TimedWindow& window : s.windows_) {
            window.ready = r.boolean();
            if (window.ready) ++s.ready_windows_;
        }
        ZELK_CHECK(r.check());
        if (s.ready_windows_ > 0 && !s.first_timestamp_) {
            return r.fail(fmt::format("{}: a window is ready before any data", what));
        }
        return {};
    };
    const auto load_timed = [&](auto& derived) -> CheckStatus {
        auto& indicator = timed_base(derived);
        ZELK_CHECK(load_schedule(indicator.schedule_));
        auto& buckets = indicator.buckets_;
        ZELK_CHECK(load_ring(r, buckets, what, [](ByteReader& in, auto& b) { take(in, b); }));
        for (size_t i = 1; i < buckets.len(); ++i) {
            if (buckets.get(i).bucket <= buckets.get(i - 1).bucket) {
                return r.fail(fmt::format("{}: bucket {} is not newer than the one before it",
                                          what, i));
            }
        }
        ZELK_CHECK(take_windows(r, indicator.windows_, what));
        for (size_t w = 0; w < indicator.windows_.size(); ++w) {
            if (reach(indicator.windows_[w]) > buckets.len()) {
                return r.fail(fmt::format(
                    "{}: window {} reaches {} buckets into a buffer of {} buffered buckets", what,
                    w, reach(indicator.windows_[w]), buckets.len()));
            }
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(indicator.windows_[w])>,
                                         VolatilityTimedWindow>) {
                // The window's moments are those of its buckets merged: a
                // count that disagrees would make a later removal underflow.
                const VolatilityTimedWindow& window = indicator.windows_[w];
                uint64_t count = 0;
                for (size_t i = buckets.len() - window.buckets; i < buckets.len(); ++i) {
                    count += buckets.get(i).moments.count;
                }
                if (count != window.moments.count) {
                    return r.fail(fmt::format(
                        "{}: window {} counts {} returns where its buckets hold {}", what, w,
                        window.moments.count, count));
                }
            }
        }
        return {};
    };

    const uint8_t kind = r.u8();
    ZELK_CHECK(r.check());
    if (kind != derivation.index()) {
        return r.fail(fmt::format("{}: kind {} does not match the spec's kind {}", what, kind,
                                  derivation.index()));
    }
    return std::visit(
        [&](auto& d) -> CheckStatus {
            using D = std::remove_cvref_t<decltype(d)>;
            if constexpr (std::is_same_v<D, ReturnsDerivation>) {
                return load_doubles(r, d.returns_.history_, what);
            } else if constexpr (std::is_same_v<D, VolatilityDerivation>) {
                RollingVolatility& v = d.volatility_;
                v.previous_ = r.opt_f64();
                ZELK_CHECK(load_doubles(r, v.returns_, what));
                const uint32_t count = r.u32();
                if (count != v.windows_.size()) {
                    return r.fail(fmt::format("{}: {} windows do not match the spec's {}", what,
                                              count, v.windows_.size()));
                }
                for (auto& window : v.windows_) take(r, window.moments);
                ZELK_CHECK(r.check());
                for (size_t w = 0; w < v.windows_.size(); ++w) {
                    const auto& window = v.windows_[w];
                    const uint64_t held = std::min<uint64_t>(window.period, v.returns_.len());
                    if (window.moments.count != held) {
                        return r.fail(fmt::format(
                            "{}: window {} counts {} returns where its buffer holds {}", what, w,
                            window.moments.count, held));
                    }
                }
                return {};
            } else if constexpr (std::is_same_v<D, CvdDerivation>) {
                CumulativeVolumeDelta& c = d.cvd_;
                ZELK_CHECK(load_doubles(r, c.volumes_, what));
                const uint32_t count = r.u32();
                if (count != c.windows_.size()) {
                    return r.fail(fmt::format("{}: {} windows do not match the spec's {}", what,
                                              count, c.windows_.size()));
                }
                for (auto& window : c.windows_) window.sum = r.f64();
                return r.check();
            } else if constexpr (std::is_same_v<D, VptDerivation>) {
                d.vpt_.value_ = r.f64();
                d.vpt_.previous_ = r.opt_f64();
                return r.check();
            } else if constexpr (is_source_timed<D>) {
                ZELK_CHECK(load_timed(d.indicator_));
                using Indicator = std::remove_cvref_t<decltype(d.indicator_)>;
                if constexpr (std::is_same_v<Indicator, SimpleMovingAverageTimed>) {
                    d.indicator_.bucket_sum_ = r.f64();
                    d.indicator_.bucket_samples_ = r.u64();
                } else {
                    d.indicator_.previous_ = r.opt_f64();
                }
                return r.check();
            } else if constexpr (std::is_same_v<D, ObvTimedDerivation>) {
                return load_timed(d.obv_);
            } else if constexpr (is_trade_sum_timed<D>) {
                return load_timed(d.sums_);
            } else if constexpr (std::is_same_v<D, TradeCountTimedDerivation>) {
                return load_timed(d.count_.sum_);
            } else if constexpr (std::is_same_v<D, TimeSinceFirstEventOfDayDerivation>) {
                d.day_ = r.opt_i64();
                d.first_timestamp_ = r.i64();
                return r.check();
            } else {
                return r.check();
            }
        },
        derivation);
}

}  // namespace zelk
