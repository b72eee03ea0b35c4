// Checkpoint state of the derivations and the indicators they own.
//
// Each derivation writes its kind (the variant index) and then the running
// state of its indicator; what the spec fixes (symbols, periods, warm-up,
// aggregation) is rebuilt from the spec and only cross-checked where a
// mismatch would make the state meaningless (window counts, capacities).
#include <algorithm>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "zelk/checkpoint/checkpoint_access.hpp"
#include "zelk/checkpoint/ring_state.hpp"
#include "zelk/checkpoint/state_checks.hpp"

namespace zelk {

namespace {

// Each put/take pair writes and reads the same fields in the same order. The format carries no
// field tags, so changing one side without the other shifts every later byte.
void put(ByteWriter& w, const Moments& m) {
    w.u64(m.count);
    w.f64(m.mean);
    w.f64(m.m2);
}
// No check here: a truncated read leaves zeros in the fields, and the caller's next r.check() or
// r.fail() reports the truncation instead of those zeros.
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
// A timed average window is stored as the count of newest buckets it holds and their running sum.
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
// Unlike the average and volatility windows, this one is stored by the buffer position of its
// oldest bucket, not by a count.
void put(ByteWriter& w, const ObvTimedWindow& s) {
    w.u64(s.front);
    w.f64(s.sum);
}
void take(ByteReader& r, ObvTimedWindow& s) {
    s.front = r.u64();
    s.sum = r.f64();
}

// The N sums are written without a length; the reader fills a TimedSumBucket of the same N, so
// both sides move exactly N doubles.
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

// How many buckets a window holds, from its reach. REQUIRES: reach <= len.
size_t held(const SmaTimedWindow& s, size_t) { return s.buckets; }
size_t held(const VolatilityTimedWindow& s, size_t) { return s.buckets; }
// A window stored by position holds every bucket from front to the end. For example, len 5 and
// front 2 give the newest 3 buckets, and front 5 gives none. load_timed rejects reach(window) >
// len before calling this, so the subtraction cannot wrap.
size_t held(const ObvTimedWindow& s, size_t len) { return len - s.front; }
template <size_t N>
size_t held(const TimedSumWindow<N>& s, size_t len) {
    return len - s.front;
}

// Renders an optional time for error messages, with "none" when it is absent.
std::string time_text(std::optional<int64_t> t) {
    return t ? fmt::format("{}", *t) : std::string("none");
}

// The newest time a derivation saw, against its clock.
CheckStatus check_seen(const ByteReader& r, std::optional<Timestamp> seen,
                       const DerivationClock& clock, const std::string& what) {
    // With an exact clock the derivation saw every event that moved the mark, so its newest time
    // must equal clock.newest, and both must be absent together. Otherwise it may have seen
    // nothing, or anything up to the mark. For example, with newest 1000 and not exact, 900 fits
    // and 1100 is refused; with exact, only 1000 fits.
    const bool fits = clock.exact ? seen == clock.newest
                                  : !seen || (clock.newest && *seen <= *clock.newest);
    if (fits) return {};
    return r.fail(fmt::format(
        "{}: its last event time {} does not fit the timestamp mark {} of the events routed to it",
        what, time_text(seen), time_text(clock.newest)));
}

// State that only an event can have left, against the clock.
CheckStatus check_fed(const ByteReader& r, bool has_state, const DerivationClock& clock,
                      const std::string& what) {
    // State is acceptable when there is none, or when some routed event was accepted and gave the
    // clock a newest mark.
    if (!has_state || clock.newest) return {};
    return r.fail(
        fmt::format("{}: it holds state though no event routed to it was accepted", what));
}

template <typename Window>
void put_windows(ByteWriter& w, const WindowArray<Window>& windows) {
    // The count is written so that the reader can compare it with the number of windows the spec
    // rebuilt.
    w.u32(static_cast<uint32_t>(windows.size()));
    for (const Window& window : windows) put(w, window);
}

// Reads as many window states as the rebuilt indicator has.
template <typename Window>
CheckStatus take_windows(ByteReader& r, WindowArray<Window>& windows, const std::string& what) {
    // The count is compared before any window is read, and the window bytes go into the
    // already-built array, so nothing is allocated from a number taken from the data.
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

// True only for instantiations of SourceTimedDerivation, so one if constexpr branch in save and
// load covers every calculator type.
template <typename T>
inline constexpr bool is_source_timed = false;
template <typename C>
inline constexpr bool is_source_timed<SourceTimedDerivation<C>> = true;
template <typename T>
inline constexpr bool is_trade_sum_timed = false;
template <typename C>
inline constexpr bool is_trade_sum_timed<TradeSumTimedDerivation<C>> = true;

}  // namespace

// Writes the variant index first and then the chosen alternative's state. load visits the same
// alternative and reads in the same order, so the two branches must stay in step.
void CheckpointAccess::save(ByteWriter& w, const FeatureDerivation& derivation) {
    // The schedule's three optional times, its window count and each window's ready flag.
    // ready_windows_ is not written because load recounts it from the flags.
    const auto save_schedule = [&](const TimedSchedule& s) {
        w.opt_i64(s.first_timestamp_);
        w.opt_i64(s.last_observed_);
        w.opt_i64(s.expired_up_to_);
        w.u32(static_cast<uint32_t>(s.windows_.size()));
        for (const TimedWindow& window : s.windows_) w.boolean(window.ready);
    };
    // The schedule, then the bucket ring, then the window states: the same order that load_timed
    // reads them.
    const auto save_timed = [&](const auto& derived) {
        const auto& indicator = timed_base(derived);
        save_schedule(indicator.schedule_);
        save_ring(w, indicator.buckets_, [](ByteWriter& out, const auto& b) { put(out, b); });
        put_windows(w, indicator.windows_);
    };

    // On load, the derivation rebuilt from the spec must have this same index, or the state is
    // refused.
    w.u8(static_cast<uint8_t>(derivation.index()));
    std::visit(
        [&](const auto& d) {
            using D = std::remove_cvref_t<decltype(d)>;
            if constexpr (std::is_same_v<D, ReturnsDerivation>) {
                // Only the input history is stored; the return kind comes from the spec.
                save_doubles(w, d.returns_.history_);
            } else if constexpr (std::is_same_v<D, VolatilityDerivation>) {
                // Each window's period comes from the spec, so only its moments are written after
                // the previous input and the ring of returns.
                const RollingVolatility& v = d.volatility_;
                w.opt_f64(v.previous_);
                save_doubles(w, v.returns_);
                w.u32(static_cast<uint32_t>(v.windows_.size()));
                for (const auto& window : v.windows_) put(w, window.moments);
            } else if constexpr (std::is_same_v<D, CvdDerivation>) {
                // The buffered volumes, then one running sum for each window.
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
                // A timed average also keeps the running sum and sample count of its newest
                // bucket. The other source-timed indicator handled in load, the timed volatility,
                // keeps its previous input instead.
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
                // A trade count is stored as its underlying timed sum, so it shares the timed-sum
                // layout and checks.
                save_timed(d.count_.sum_);
            } else if constexpr (std::is_same_v<D, TimeSinceFirstEventOfDayDerivation>) {
                // The current day, which is optional, and the first event time seen in it.
                w.opt_i64(d.day_);
                w.i64(d.first_timestamp_);
            }
            // Field, day-of-week and book derivations keep no state of their
            // own (a book derivation's memo is rebuilt on its next evaluation).
        },
        derivation);
}

CheckStatus CheckpointAccess::load(ByteReader& r, FeatureDerivation& derivation,
                                   const std::string& what, const DerivationClock& clock) {
    // Labels the section so that a truncation anywhere below names this derivation.
    r.section(what);
    // The schedule's times against each other and against the clock, and
    // each window's readiness, which follows from them.
    const auto load_schedule = [&](TimedSchedule& s) -> CheckStatus {
        s.first_timestamp_ = r.opt_i64();
        s.last_observed_ = r.opt_i64();
        s.expired_up_to_ = r.opt_i64();
        // The window count is checked before the flags are read, because the flags go into the
        // spec-built windows.
        const uint32_t count = r.u32();
        if (count != s.windows_.size()) {
            return r.fail(fmt::format("{}: {} windows do not match the spec's {}", what, count,
                                      s.windows_.size()));
        }
        // The ready counter is rebuilt from the flags rather than stored, so it always agrees with
        // them.
        s.ready_windows_ = 0;
        for (TimedWindow& window : s.windows_) {
            window.ready = r.boolean();
            if (window.ready) ++s.ready_windows_;
        }
        // The times are checked against each other only after the reads succeed; a truncated read
        // would give nullopt values and a misleading message.
        ZELK_CHECK(r.check());
        if (s.ready_windows_ > 0 && !s.first_timestamp_) {
            return r.fail(fmt::format("{}: a window is ready before any data", what));
        }
        const std::optional<Timestamp> first = s.first_timestamp_;
        const std::optional<Timestamp> last = s.last_observed_;
        // The first update is also observed, and observed times only grow.
        if (first && (!last || *first > *last)) {
            return r.fail(fmt::format(
                "{}: its first timestamp {} is after the last it observed ({})", what, *first,
                time_text(last)));
        }
        // The last observed time stands for the derivation's newest seen time.
        ZELK_CHECK(check_seen(r, last, clock, what));
        // Every observed time runs an expiry pass at its bucket.
        const std::optional<int64_t> current =
            last ? std::optional<int64_t>(s.bucket_of(*last)) : std::nullopt;
        // The expiry pass must sit at the bucket of the last observed time, and it must be absent
        // when nothing was observed.
        if (s.expired_up_to_ != current) {
            return r.fail(fmt::format(
                "{}: its last expiry pass (bucket {}) is not at the bucket of its last observed "
                "timestamp ({})",
                what, time_text(s.expired_up_to_), time_text(current)));
        }
        // Recomputes each window's readiness and requires the stored flag to match. Under
        // FirstValue warm-up a window is ready as soon as there is a first time; otherwise it
        // needs last − first ≥ window_ms. For example, first 1000, last 61000 and a 60000 window
        // give 60000 ≥ 60000, so ready; last 60999 gives not ready. last is present here because
        // of the earlier first/last check. The difference is taken in uint64_t after last ≥ first
        // is known, so even times far apart do not overflow.
        for (size_t w = 0; w < s.windows_.size(); ++w) {
            const TimedWindow& window = s.windows_[w];
            bool ready = false;
            if (first) {
                ready = s.warmup_ == WarmupPolicy::FirstValue ||
                        (*last >= *first &&
                         static_cast<uint64_t>(*last) - static_cast<uint64_t>(*first) >=
                             static_cast<uint64_t>(window.window_ms));
            }
            if (window.ready != ready) {
                return r.fail(
                    fmt::format("{}: window {} is {}ready, which its timestamps contradict", what,
                                w, window.ready ? "" : "not "));
            }
        }
        return {};
    };
    // The schedule, the buckets (in order, inside the time the schedule has
    // seen) and which of them each window holds, which follows from the
    // bucket times and the current bucket.
    const auto load_timed = [&](auto& derived) -> CheckStatus {
        auto& indicator = timed_base(derived);
        TimedSchedule& schedule = indicator.schedule_;
        ZELK_CHECK(load_schedule(schedule));
        auto& buckets = indicator.buckets_;
        // Each bucket in the ring is read with the take overload for its type.
        ZELK_CHECK(load_ring(r, buckets, what, [](ByteReader& in, auto& b) { take(in, b); }));
        // Bucket ids must rise strictly from oldest (index 0) to newest.
        for (size_t i = 1; i < buckets.len(); ++i) {
            if (buckets.get(i).bucket <= buckets.get(i - 1).bucket) {
                return r.fail(fmt::format("{}: bucket {} is not newer than the one before it",
                                          what, i));
            }
        }
        const size_t len = buckets.len();
        if (len > 0) {
            // Buckets come from updates, which start the schedule.
            if (!schedule.first_timestamp_) {
                return r.fail(fmt::format("{}: it holds buckets but no first timestamp", what));
            }
            if (buckets.get(0).bucket < schedule.bucket_of(*schedule.first_timestamp_)) {
                return r.fail(fmt::format("{}: bucket 0 is older than its first timestamp", what));
            }
            // Dereferencing expired_up_to_ is valid here: buckets imply a first timestamp, which
            // load_schedule tied to a last observed time and to an expiry pass at its bucket.
            if (buckets.back().bucket > *schedule.expired_up_to_) {
                return r.fail(fmt::format(
                    "{}: bucket {} is newer than its last observed timestamp", what, len - 1));
            }
        }
        // Every update but a timed volatility's files its input in a bucket,
        // the first one in the bucket of the first timestamp, which stays
        // the oldest until the full buffer evicts it.
        using Indicator = std::remove_cvref_t<decltype(derived)>;
        // For every timed indicator except volatility, buckets exist exactly when a first
        // timestamp does. While the buffer is not full, nothing has been evicted, so the oldest
        // bucket must be the first timestamp's. For example, with capacity 4 and len 3, bucket 0
        // must equal bucket_of(first). Once the buffer is full, that bucket may already be gone.
        if constexpr (!std::is_same_v<Indicator, RollingVolatilityTimed>) {
            const auto& first = schedule.first_timestamp_;
            if (first.has_value() != (len > 0) ||
                (first && len < buckets.capacity() &&
                 buckets.get(0).bucket != schedule.bucket_of(*first))) {
                return r.fail(fmt::format(
                    "{}: its oldest bucket is not that of its first timestamp", what));
            }
        }
        ZELK_CHECK(take_windows(r, indicator.windows_, what));
        for (size_t w = 0; w < indicator.windows_.size(); ++w) {
            const auto& window = indicator.windows_[w];
            // This bound also keeps held() and the index arithmetic in the volatility check from
            // wrapping.
            if (reach(window) > len) {
                return r.fail(fmt::format(
                    "{}: window {} reaches {} buckets into a buffer of {} buffered buckets", what,
                    w, reach(window), len));
            }
            // Every expiry pass drops what left the window, and the buckets
            // added since are the current one.
            size_t inside = 0;
            // Counts the buckets still inside window w at the last expiry pass, walking back from
            // the newest and stopping at the first one schedule.expired reports. The stored window
            // must hold exactly that many.
            while (inside < len && !schedule.expired(w, buckets.get(len - 1 - inside).bucket,
                                                     *schedule.expired_up_to_)) {
                ++inside;
            }
            if (held(window, len) != inside) {
                return r.fail(fmt::format(
                    "{}: window {} holds {} buckets where their times place {} inside it", what, w,
                    held(window, len), inside));
            }
        }
        return {};
    };
    // A timed volatility: each bucket holds at least one return, and each
    // window the merged moments of its buckets (nothing once empty).
    const auto check_volatility_timed = [&](const RollingVolatilityTimed& v) -> CheckStatus {
        const auto& buckets = timed_base(v).buckets_;
        for (size_t i = 0; i < buckets.len(); ++i) {
            const uint64_t n = buckets.get(i).moments.count;
            // Each bucket exists because of some return, so its count must be between 1 and
            // CHECKPOINT_COUNT_LIMIT.
            if (n == 0 || n > CHECKPOINT_COUNT_LIMIT) {
                return r.fail(fmt::format("{}: bucket {} counts {} returns", what, i, n));
            }
        }
        const auto& windows = timed_base(v).windows_;
        for (size_t w = 0; w < windows.size(); ++w) {
            // The window's moments are those of its buckets merged: a count
            // that disagrees would make a later removal underflow.
            const VolatilityTimedWindow& window = windows[w];
            uint64_t count = 0;
            // window.buckets ≤ len was already checked, so the start index is valid. The running
            // total is clamped at CHECKPOINT_COUNT_LIMIT + 1 so that the addition never wraps.
            for (size_t i = buckets.len() - window.buckets; i < buckets.len(); ++i) {
                count = std::min(count + buckets.get(i).moments.count, CHECKPOINT_COUNT_LIMIT + 1);
            }
            if (count != window.moments.count) {
                return r.fail(fmt::format(
                    "{}: window {} counts {} returns where its buckets hold {}", what, w,
                    window.moments.count, count));
            }
            // An empty window must hold the default Moments exactly, not leftover mean or m2 bits.
            if (count == 0 && !(window.moments == Moments{})) {
                return r.fail(fmt::format("{}: window {} is empty but keeps moments", what, w));
            }
        }
        // Every update records its input, and the first one starts the
        // schedule.
        if (v.previous_.has_value() != timed_base(v).schedule_.has_data() ||
            (v.previous_ && !std::isfinite(*v.previous_))) {
            return r.fail(fmt::format("{}: its previous input does not match its updates", what));
        }
        return {};
    };
    // A timed average: each window's sum restarts at exactly 0.0 once
    // empty, and the newest bucket's mean is its running sum over its count.
    const auto check_sma_timed = [&](const SimpleMovingAverageTimed& sma) -> CheckStatus {
        const auto& base = timed_base(sma);
        for (size_t w = 0; w < base.windows_.size(); ++w) {
            if (base.windows_[w].buckets == 0 && !is_plain_zero(base.windows_[w].sum)) {
                return r.fail(fmt::format("{}: window {} is empty but keeps a sum", what, w));
            }
        }
        const uint64_t samples = sma.bucket_samples_;
        // With no buckets, the newest-bucket sum must be plain zero and the sample count 0; with
        // buckets, the count must be between 1 and CHECKPOINT_COUNT_LIMIT.
        if (base.buckets_.empty() ? samples != 0 || !is_plain_zero(sma.bucket_sum_)
                                  : samples == 0 || samples > CHECKPOINT_COUNT_LIMIT) {
            return r.fail(fmt::format("{}: the newest bucket counts {} samples", what, samples));
        }
        // The stored mean must equal sum / samples as recomputed here and compared with
        // same_value. For example, a sum of 6.0 over 3 samples requires a mean of 2.0.
        if (!base.buckets_.empty() &&
            !same_value(base.buckets_.back().mean,
                        sma.bucket_sum_ / static_cast<double>(static_cast<int64_t>(samples)))) {
            return r.fail(fmt::format(
                "{}: the newest bucket's mean is not its running sum over its samples", what));
        }
        return {};
    };
    // Timed sums restart at exactly 0.0 once a window is empty.
    const auto check_timed_sums = [&](const auto& sums) -> CheckStatus {
        const auto& base = timed_base(sums);
        const size_t len = base.buckets_.len();
        for (size_t w = 0; w < base.windows_.size(); ++w) {
            const auto& window = base.windows_[w];
            // front == len is the empty window, whose N sums must all be plain zero.
            if (window.front == len &&
                !std::ranges::all_of(window.sums, [](double v) { return is_plain_zero(v); })) {
                return r.fail(fmt::format("{}: window {} is empty but keeps a sum", what, w));
            }
        }
        return {};
    };
    // A trade count adds 1.0 per trade: every bucket and window holds a
    // whole count, and a window the exact total of its buckets.
    const auto check_trade_count = [&](const RollingTimedSum<1>& sums) -> CheckStatus {
        const auto& buckets = timed_base(sums).buckets_;
        const auto& windows = timed_base(sums).windows_;
        // A bucket exists only because of at least one trade, so a whole count runs from 1 up to
        // CHECKPOINT_COUNT_LIMIT.
        const auto whole = [](double v) {
            return v >= 1.0 && v <= static_cast<double>(CHECKPOINT_COUNT_LIMIT) &&
                   v == std::floor(v);
        };
        for (size_t i = 0; i < buckets.len(); ++i) {
            if (!whole(buckets.get(i).sums[0])) {
                return r.fail(fmt::format("{}: bucket {} does not hold a whole number of trades",
                                          what, i));
            }
        }
        for (size_t w = 0; w < windows.size(); ++w) {
            const TimedSumWindow<1>& window = windows[w];
            uint64_t total = 0;
            // The buckets were already checked to be whole and within the limit, so each
            // conversion to uint64_t is exact. For example, buckets holding 2 and 3 with front 0
            // require the window to hold 5.0.
            for (size_t i = window.front; i < buckets.len(); ++i) {
                total = std::min(total + static_cast<uint64_t>(buckets.get(i).sums[0]),
                                 CHECKPOINT_COUNT_LIMIT + 1);
            }
            // Refused when the total passes CHECKPOINT_COUNT_LIMIT, or when the window's sum is
            // not exactly that total.
            if (total > CHECKPOINT_COUNT_LIMIT || window.sums[0] != static_cast<double>(total)) {
                return r.fail(fmt::format(
                    "{}: window {} counts {} trades where its buckets hold {}", what, w,
                    window.sums[0], total));
            }
        }
        return {};
    };
    // A timed on-balance volume: each bucket's direction compares its close
    // with the close of the bucket before it, and the first bucket ever has
    // none (the buffer still holds it while it is not full).
    const auto check_obv = [&](const OnBalanceVolumeTimed& obv) -> CheckStatus {
        const auto& buckets = timed_base(obv).buckets_;
        for (size_t i = 0; i < buckets.len(); ++i) {
            const ObvTimedBucket& b = buckets.get(i);
            // Each bucket after the first is compared with its predecessor's close. Bucket 0 has
            // no predecessor in the buffer, so its stored direction is accepted as is, except for
            // the first bucket ever (the buffer is not yet full), which must hold 0.0.
            const double expected = i > 0 ? OnBalanceVolumeTimed::direction(
                                                b.close, buckets.get(i - 1).close)
                                          : b.direction;
            const bool first_ever = i == 0 && buckets.len() < buckets.capacity();
            // The close must be finite, and the direction must be 1.0, -1.0 or a plain zero.
            if (!std::isfinite(b.close) ||
                !same_value(b.direction, first_ever ? 0.0 : expected) ||
                (b.direction != 1.0 && b.direction != -1.0 && !is_plain_zero(b.direction))) {
                return r.fail(fmt::format(
                    "{}: bucket {} has direction {} at close {}, which its closes contradict", what,
                    i, b.direction, b.close));
            }
        }
        return {};
    };

    // The kind is checked before visiting, so the bytes are never parsed with another
    // alternative's layout.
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
                Returns& returns = d.returns_;
                ZELK_CHECK(load_doubles(r, returns.history_, what));
                // Inputs are finite; a log return stores ln(x), NaN for x <= 0.
                const bool log = returns.kind_ == ReturnKind::Log;
                for (size_t i = 0; i < returns.history_.len(); ++i) {
                    const double v = returns.history_.get(i);
                    if (!std::isfinite(v) && !(log && std::isnan(v))) {
                        return r.fail(fmt::format("{}: input {} is {}", what, i, v));
                    }
                }
                return check_fed(r, !returns.history_.empty(), clock, what);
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
                const size_t len = v.returns_.len();
                for (size_t w = 0; w < v.windows_.size(); ++w) {
                    const auto& window = v.windows_[w];
                    // A window counts at most its period of the buffered returns. For example,
                    // period 20 with 5 buffered gives 5.
                    const uint64_t held = std::min<uint64_t>(window.period, len);
                    if (window.moments.count != held) {
                        return r.fail(fmt::format(
                            "{}: window {} counts {} returns where its buffer holds {}", what, w,
                            window.moments.count, held));
                    }
                    // Until a return leaves it (the window or the buffer is
                    // full), a window has added every buffered return in turn.
                    if (len < v.returns_.capacity() && len <= window.period) {
                        Moments expected;
                        for (size_t i = 0; i < len; ++i) expected.add(v.returns_.get(i));
                        if (!same_value(window.moments.mean, expected.mean) ||
                            !same_value(window.moments.m2, expected.m2)) {
                            return r.fail(fmt::format(
                                "{}: window {} does not hold the moments of its returns", what,
                                w));
                        }
                    }
                }
                // A return needs two inputs; every input is finite.
                if ((!v.previous_ && len > 0) || (v.previous_ && !std::isfinite(*v.previous_))) {
                    return r.fail(fmt::format("{}: its previous input does not match its returns",
                                              what));
                }
                return check_fed(r, v.previous_.has_value(), clock, what);
            } else if constexpr (std::is_same_v<D, CvdDerivation>) {
                CumulativeVolumeDelta& c = d.cvd_;
                ZELK_CHECK(load_doubles(r, c.volumes_, what));
                const uint32_t count = r.u32();
                if (count != c.windows_.size()) {
                    return r.fail(fmt::format("{}: {} windows do not match the spec's {}", what,
                                              count, c.windows_.size()));
                }
                // Each window's running sum, in the spec's window order.
                for (auto& window : c.windows_) window.sum = r.f64();
                ZELK_CHECK(r.check());
                const size_t len = c.volumes_.len();
                for (size_t i = 0; i < len; ++i) {
                    if (!std::isfinite(c.volumes_.get(i))) {
                        return r.fail(fmt::format("{}: volume {} is {}", what, i,
                                                  c.volumes_.get(i)));
                    }
                }
                // Until a volume leaves it, a window's sum has added every
                // buffered volume in turn, from 0.0.
                for (size_t w = 0; w < c.windows_.size(); ++w) {
                    // Same rule as volatility: until a volume leaves, the sum is rebuilt left to
                    // right from 0.0, so the additions happen in the same order and can be
                    // compared with same_value.
                    if (len < c.volumes_.capacity() && len <= c.windows_[w].period) {
                        double expected = 0.0;
                        for (size_t i = 0; i < len; ++i) expected = expected + c.volumes_.get(i);
                        if (!same_value(c.windows_[w].sum, expected)) {
                            return r.fail(fmt::format(
                                "{}: window {} does not hold the sum of its volumes", what, w));
                        }
                    }
                }
                return check_fed(r, len > 0, clock, what);
            } else if constexpr (std::is_same_v<D, VptDerivation>) {
                d.vpt_.value_ = r.f64();
                d.vpt_.previous_ = r.opt_f64();
                ZELK_CHECK(r.check());
                const auto& previous = d.vpt_.previous_;
                // A stored previous price must be finite. Without one, no update happened, so the
                // value must be plain zero.
                if (previous ? !std::isfinite(*previous) : !is_plain_zero(d.vpt_.value_)) {
                    return r.fail(fmt::format("{}: its value does not match its previous price",
                                              what));
                }
                return check_fed(r, previous.has_value(), clock, what);
            } else if constexpr (is_source_timed<D>) {
                // After the shared timed state, the indicator's own fields follow in the order
                // save wrote them.
                ZELK_CHECK(load_timed(d.indicator_));
                using Indicator = std::remove_cvref_t<decltype(d.indicator_)>;
                if constexpr (std::is_same_v<Indicator, SimpleMovingAverageTimed>) {
                    d.indicator_.bucket_sum_ = r.f64();
                    d.indicator_.bucket_samples_ = r.u64();
                    ZELK_CHECK(r.check());
                    return check_sma_timed(d.indicator_);
                } else {
                    d.indicator_.previous_ = r.opt_f64();
                    ZELK_CHECK(r.check());
                    return check_volatility_timed(d.indicator_);
                }
            } else if constexpr (std::is_same_v<D, ObvTimedDerivation>) {
                ZELK_CHECK(load_timed(d.obv_));
                return check_obv(d.obv_);
            } else if constexpr (is_trade_sum_timed<D>) {
                ZELK_CHECK(load_timed(d.sums_));
                return check_timed_sums(d.sums_);
            } else if constexpr (std::is_same_v<D, TradeCountTimedDerivation>) {
                // A trade count must pass the generic empty-window rule and then the whole-count
                // rules.
                ZELK_CHECK(load_timed(d.count_.sum_));
                ZELK_CHECK(check_timed_sums(d.count_.sum_));
                return check_trade_count(d.count_.sum_);
            } else if constexpr (std::is_same_v<D, TimeSinceFirstEventOfDayDerivation>) {
                d.day_ = r.opt_i64();
                d.first_timestamp_ = r.i64();
                ZELK_CHECK(r.check());
                // The day is that of its first event, which it has seen
                // (and, when it sees every event of its mark, so is the last).
                const auto day_of = [&](Timestamp t) {
                    return TimeSinceFirstEventOfDayDerivation::local_day(t, d.utc_offset_ms_);
                };
                // With a day: the day must be that of the first event time, that time must not
                // pass the mark, and under an exact clock the newest mark must fall on the same
                // day. Without a day: the first time must be 0, and an exact clock must have no
                // newest mark. The CheckStatus from check_seen is used here only for its success.
                const bool consistent =
                    d.day_ ? *d.day_ == day_of(d.first_timestamp_) &&
                                 check_seen(r, d.first_timestamp_, {clock.newest, false}, what) &&
                                 (!clock.exact || *d.day_ == day_of(*clock.newest))
                           : d.first_timestamp_ == 0 && !(clock.exact && clock.newest);
                if (!consistent) {
                    return r.fail(fmt::format(
                        "{}: its day and first event time do not match the events routed to it",
                        what));
                }
                return {};
            } else {
                // Field, day-of-week and book derivations read nothing; this reports only the
                // status of the kind byte read earlier.
                return r.check();
            }
        },
        derivation);
}

}  // namespace zelk
