// Sample-window calculators: the shared-history SMA against a brute-force
// mean, the EMA's alpha and update order, readiness, and refused windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <vector>

#include "zelk/indicators/averages/exponential_moving_average.hpp"
#include "zelk/indicators/averages/simple_moving_average.hpp"

namespace zelk {
namespace {

TEST(SimpleMovingAverage, SharedHistoryMatchesBruteForce) {
    // Repeated and unsorted windows, one equal to the capacity. Integer
    // observations keep every running sum exact, so the means must agree
    // exactly with means recomputed from scratch.
    const std::vector<uint64_t> periods = {3, 7, 1, 7, 2};
    // Capacity is the largest period, 7, even though 7 appears twice and the periods are unsorted.
    auto sma = SimpleMovingAverage::create(periods, WarmupPolicy::FirstValue);
    ASSERT_TRUE(sma);
    EXPECT_EQ(sma->history().capacity(), 7u);
    std::mt19937_64 rng(5);
    std::deque<double> seen;
    for (int step = 0; step < 60; ++step) {
        // Integers in [−1000, 1000] from a fixed seed, so every run sees the same sequence.
        const double x = double(int64_t(rng() % 2001) - 1000);
        sma->update(x);
        seen.push_back(x);
        for (size_t w = 0; w < periods.size(); ++w) {
            // Until a window fills, the expected mean covers every value seen so far, matching
            // FirstValue readiness from the first update.
            const size_t count = std::min<size_t>(periods[w], seen.size());
            double sum = 0.0;
            for (size_t k = seen.size() - count; k < seen.size(); ++k) sum += seen[k];
            ASSERT_EQ(sma->average(w), sum / double(count)) << "step " << step << " window " << w;
            ASSERT_TRUE(sma->is_ready(w));
        }
    }
}

TEST(SimpleMovingAverage, FullWindowReadinessPerWindow) {
    const std::vector<uint64_t> periods = {2, 4};
    auto sma = *SimpleMovingAverage::create(periods, WarmupPolicy::FullWindow);
    // Window 2 becomes ready after two updates and window 4 after four; the latter then averages 1
    // to 4 to 2.5.
    EXPECT_FALSE(sma.is_ready(0));
    sma.update(1.0);
    EXPECT_FALSE(sma.is_ready(0));
    sma.update(2.0);
    EXPECT_TRUE(sma.is_ready(0));
    EXPECT_FALSE(sma.is_ready(1));
    sma.update(3.0);
    sma.update(4.0);
    EXPECT_TRUE(sma.is_ready(1));
    EXPECT_EQ(sma.average(1), 2.5);
}

TEST(ExponentialMovingAverage, AlphaAndUpdateOrder) {
    const std::vector<uint64_t> periods = {1, 3, 4, 999999};
    auto ema = *ExponentialMovingAverage::create(periods, WarmupPolicy::FirstValue);
    // Alpha is 2/(period+1): 1, 0.5, 0.4 and 2e-6.
    EXPECT_EQ(ema.window(0).alpha, 1.0);
    EXPECT_EQ(ema.window(1).alpha, 0.5);
    EXPECT_EQ(ema.window(2).alpha, 2.0 / 5.0);
    EXPECT_EQ(ema.window(3).alpha, 2.0 / 1000000.0);
    std::vector<double> expected(periods.size());
    // Inputs mix signs, a fraction and a large value; the 999999 window moves only 2e-6 of the way
    // toward each new value.
    const double xs[] = {3.0, -1.25, 7.5, 0.1, 1e6};
    for (size_t step = 0; step < std::size(xs); ++step) {
        ema.update(xs[step]);
        for (size_t w = 0; w < periods.size(); ++w) {
            const double a = 2.0 / double(periods[w] + 1);
            // Seeded with the first value, then (1 − a)·previous + a·x; exact EXPECT_EQ needs the
            // calculator to produce the same bits as this expression.
            expected[w] = step == 0 ? xs[0] : (1.0 - a) * expected[w] + a * xs[step];
            EXPECT_EQ(ema.value(w), expected[w]) << "step " << step << " window " << w;
        }
    }
    EXPECT_EQ(ema.value(0), 1e6);  // alpha 1 follows the last observation
}

TEST(ExponentialMovingAverage, FullWindowCountsSharedObservations) {
    const std::vector<uint64_t> periods = {1, 3};
    auto ema = *ExponentialMovingAverage::create(periods, WarmupPolicy::FullWindow);
    // Readiness counts updates shared by all windows: window 1 is ready after one update, window 3
    // after three, and observation_count reports 3.
    EXPECT_FALSE(ema.is_ready(0));
    ema.update(2.0);
    EXPECT_TRUE(ema.is_ready(0));
    ema.update(4.0);
    EXPECT_FALSE(ema.is_ready(1));
    ema.update(6.0);
    EXPECT_TRUE(ema.is_ready(1));
    EXPECT_EQ(ema.observation_count(), 3u);
}

TEST(MovingAverages, CreateRefusesUnusableWindowLists) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // Refused: no windows, a zero window in either position, and 17 windows; 16 equal windows are
    // accepted below.
    const std::vector<std::vector<uint64_t>> refused = {{}, {0}, {3, 0}, std::vector<uint64_t>(17, 2)};
    for (const auto& periods : refused) {
        EXPECT_FALSE(SimpleMovingAverage::create(periods, WarmupPolicy::FirstValue));
        EXPECT_FALSE(ExponentialMovingAverage::create(periods, WarmupPolicy::FirstValue));
    }
    const std::vector<uint64_t> sixteen(16, 2), overflow = {max};
    EXPECT_TRUE(SimpleMovingAverage::create(sixteen, WarmupPolicy::FirstValue));
    EXPECT_TRUE(ExponentialMovingAverage::create(sixteen, WarmupPolicy::FirstValue));
    // period + 1 cannot form; a history this long cannot be allocated.
    EXPECT_FALSE(ExponentialMovingAverage::create(overflow, WarmupPolicy::FirstValue));
    EXPECT_FALSE(SimpleMovingAverage::create(overflow, WarmupPolicy::FirstValue));
}

}  // namespace
}  // namespace zelk
