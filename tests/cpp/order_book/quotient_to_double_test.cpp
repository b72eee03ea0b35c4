// The fast quotient conversion against the exact path it stands beside:
// decimal division, then to_f64. Equality is bitwise throughout.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>

#include "zelk/order_book/decimal_to_double.hpp"
#include "zelk/order_book/exact_decimal.hpp"
#include "zelk/order_book/powers_of_ten.hpp"
#include "zelk/order_book/quotient_to_double.hpp"
#include "zelk/order_book/wide_uint.hpp"

namespace zelk {
namespace {

using u128 = unsigned __int128;
constexpr u128 TEN_28 = detail::POW10_U128[28];

uint64_t bits_of(double x) {
    return std::bit_cast<uint64_t>(x);
}

// The fast path decides nothing or exactly the exact path's bits, and the
// combined call always gives them.
void expect_agrees(uint64_t n, uint64_t d) {
    const double exact = quotient_to_double_exact(n, d);
    if (const auto fast = quotient_to_double_fast(n, d)) {
        EXPECT_EQ(bits_of(*fast), bits_of(exact)) << n << " / " << d;
    }
    EXPECT_EQ(bits_of(quotient_to_double(n, d)), bits_of(exact)) << n << " / " << d;
}

// The coefficient at scale 28 converted as to_f64 does.
double at_scale_28(u128 q) {
    return ExactDecimal::from_parts(q, 28, false)->to_f64();
}

// The last coefficient from q on that converts like q: the conversion steps
// to another double between it and the next one.
u128 last_alike(u128 q) {
    const double y = at_scale_28(q);
    u128 step = 1;
    while (at_scale_28(q + step) == y) step *= 2;
    u128 low = q + step / 2;
    u128 high = q + step;
    while (high - low > 1) {
        const u128 mid = low + (high - low) / 2;
        (at_scale_28(mid) == y ? low : high) = mid;
    }
    return low;
}

// round((2 * b + 1) * d / (2 * 10^28)): the dividend whose quotient lies
// nearest to b + 1/2 at scale 28.
uint64_t dividend_near_half(u128 b, uint64_t d) {
    detail::WideUint<4> numerator = detail::WideUint<4>::from_u128(2 * b + 1);
    numerator.mul_u64(d);
    const auto divided = detail::divmod(numerator, detail::WideUint<4>::from_u128(2 * TEN_28));
    return static_cast<uint64_t>(divided.quotient.low_u128());
}

TEST(QuotientToDouble, ConstructedCasesAgreeWithTheExactPath) {
    struct Case {
        const char* what;
        uint64_t n;
        uint64_t d;
    };
    const Case cases[] = {
        {"whole", 7, 7},
        {"terminating, short", 1, 2},
        {"terminating, short", 3, 8},
        {"terminating, scale 10", 1, 1024},
        {"terminating, scale 28", 1, uint64_t{1} << 28},
        {"terminating, 28 digits of fives", 1, 7450580596923828125},  // 5^27
        {"round lots", 100, 250},
        {"repeating", 1, 3},
        {"repeating", 2, 3},
        {"29 digits: a half-way tie, rounded to even", 1, uint64_t{1} << 29},
        {"29 digits: a half-way tie, rounded to even", 3, uint64_t{1} << 29},
        {"29 digits times a factor", 7, (uint64_t{1} << 29) * 3125},
        {"tiny: every coefficient converts apart", 1, UINT64_MAX},
        {"tiny", 12345, 18446744073709551557u},
        {"next to one", UINT64_MAX - 1, UINT64_MAX},
        {"next to one", 999, 1000},
        {"largest operands", 9223372036854775807u, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_agrees(c.n, c.d);
    }
    // Terminating quotients keep their own short scale: 3/8 is 0.375, not
    // a 28-digit coefficient.
    EXPECT_EQ(quotient_to_double(3, 8), 0.375);
    EXPECT_EQ(quotient_to_double(1, uint64_t{1} << 29), quotient_to_double_exact(1, uint64_t{1} << 29));
}

TEST(QuotientToDouble, QuotientsAtAStepOfTheConversionFallBackOrAgree) {
    // For a step b -> b + 1 of the conversion, quotients around b + 1/2 at
    // scale 28 straddle it: the estimate cannot tell the two doubles apart
    // and must leave them to the exact path, while quotients a little
    // further away are decided.
    std::mt19937_64 rng(7);
    int decided = 0;
    int fell_back = 0;
    for (int i = 0; i < 300; ++i) {
        const uint64_t d = rng() | (uint64_t{1} << 63);
        const u128 q0 = 1 + ((u128{rng()} << 32) | (rng() >> 32)) % (TEN_28 - 2);
        const u128 b = last_alike(q0);
        ASSERT_NE(at_scale_28(b), at_scale_28(b + 1));
        const uint64_t center = dividend_near_half(b, d);
        for (const int64_t offset : {int64_t{-4000000000}, int64_t{-2}, int64_t{-1}, int64_t{0},
                                      int64_t{1}, int64_t{2}, int64_t{4000000000}}) {
            const uint64_t n = center + static_cast<uint64_t>(offset);
            if (n == 0 || n >= d) continue;
            expect_agrees(n, d);
            (quotient_to_double_fast(n, d) ? decided : fell_back) += 1;
        }
    }
    EXPECT_GT(fell_back, 0);
    EXPECT_GT(decided, 0);
}

TEST(QuotientToDouble, RandomOperandsAgreeAndAreMostlyDecidedFast) {
    std::mt19937_64 rng(14);
    int fell_back = 0;
    constexpr int N = 200000;
    for (int i = 0; i < N; ++i) {
        const int bits = 1 + static_cast<int>(rng() % 64);
        const uint64_t d = std::max<uint64_t>(1, bits == 64 ? rng() : rng() >> (64 - bits));
        const uint64_t n = 1 + rng() % d;
        expect_agrees(n, d);
        if (!quotient_to_double_fast(n, d)) ++fell_back;
    }
    // The bound leaves about one quotient in two thousand to the exact path;
    // a fast path that gave up far more often would be no fast path.
    EXPECT_LT(fell_back, N / 500);
}

}  // namespace
}  // namespace zelk
