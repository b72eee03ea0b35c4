// The direct quotient conversion against the decimal division it replaces:
// checked_div, then to_f64. Equality is bitwise throughout.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>

#include "zelk/order_book/decimal_to_double.hpp"
#include "zelk/order_book/exact_decimal.hpp"
#include "zelk/order_book/powers_of_ten.hpp"
#include "zelk/order_book/quotient_to_double.hpp"
#include "zelk/order_book/wide_uint.hpp"

namespace zelk {
namespace {

using u128 = unsigned __int128;
// 10^28 is the unit of the highest scale, 28; the helpers below work with coefficients at that
// scale.
constexpr u128 TEN_28 = detail::POW10_U128[28];

// Bitwise comparison separates 0.0 from -0.0, which == treats as equal.
uint64_t bits_of(double x) {
    return std::bit_cast<uint64_t>(x);
}

// quotient_to_double must match quotient_to_double_exact, the decimal division converted, for
// every n and d passed.
void expect_agrees(uint64_t n, uint64_t d) {
    EXPECT_EQ(bits_of(quotient_to_double(n, d)), bits_of(quotient_to_double_exact(n, d)))
        << n << " / " << d;
}

// Dereferences from_parts' result, so each caller keeps the coefficient and scale within the
// decimal's range.
ExactDecimal dec(u128 coefficient, uint32_t scale, bool negative = false) {
    return *ExactDecimal::from_parts(coefficient, scale, negative);
}

// Both have a value or neither, and the values have the same bits.
void expect_agrees(const ExactDecimal& a, const ExactDecimal& b) {
    const std::optional<double> exact = quotient_to_double_exact(a, b);
    const std::optional<double> got = quotient_to_double(a, b);
    ASSERT_EQ(got.has_value(), exact.has_value()) << a.to_string() << " / " << b.to_string();
    if (exact) {
        EXPECT_EQ(bits_of(*got), bits_of(*exact)) << a.to_string() << " / " << b.to_string();
    }
    // The fast path may decline with no value; when it answers, the exact form must have a value
    // with the same bits, so the fast path can refuse but never differ.
    const std::optional<double> fast = quotient_to_double_fast(a, b);
    if (fast) {
        ASSERT_TRUE(exact.has_value()) << a.to_string() << " / " << b.to_string();
        EXPECT_EQ(bits_of(*fast), bits_of(*exact)) << a.to_string() << " / " << b.to_string();
    }
}

// The coefficient at scale 28 converted as to_f64 does.
double at_scale_28(u128 q) {
    return dec(q, 28).to_f64();
}

// The last coefficient from q on that converts like q: the conversion steps
// to another double between it and the next one.
u128 last_alike(u128 q) {
    const double y = at_scale_28(q);
    u128 step = 1;
    while (at_scale_28(q + step) == y) step *= 2;
    u128 low = q + step / 2;
    u128 high = q + step;
    // Bisection keeps low converting like q and high converting differently until the two are
    // adjacent.
    while (high - low > 1) {
        const u128 mid = low + (high - low) / 2;
        (at_scale_28(mid) == y ? low : high) = mid;
    }
    return low;
}

// round((2 * b + 1) * d / (2 * 10^28)): the dividend whose quotient lies
// nearest to b + 1/2 at scale 28.
uint64_t dividend_near_half(u128 b, uint64_t d) {
    // 2b + 1 can pass 2^64, and multiplied by d it can pass 128 bits, so the product is formed in
    // a four-word integer.
    detail::WideUint<4> numerator = detail::WideUint<4>::from_u128(2 * b + 1);
    numerator.mul_u64(d);
    // The division floors; since b is below 10^28 the quotient is below d and fits in 64 bits.
    const auto divided = detail::divmod(numerator, detail::WideUint<4>::from_u128(2 * TEN_28));
    return static_cast<uint64_t>(divided.quotient.low_u128());
}

TEST(QuotientToDouble, ConstructedRatiosAgreeWithTheDecimalDivision) {
    struct Case {
        const char* what;
        uint64_t n;
        uint64_t d;
    };
    // 1 / 2^28 equals 5^28 / 10^28 and ends exactly at the 28th digit, while 1 / 2^29 needs a 29th
    // digit of 5, a tie at scale 28 that rounds to even.
    const Case cases[] = {
        {"whole", 7, 7},
        {"terminating, short", 1, 2},
        {"terminating, short", 3, 8},
        {"terminating, scale 10", 1, 1024},
        {"terminating at 28 digits", 1, uint64_t{1} << 28},
        {"terminating at 28 digits of fives", 1, 7450580596923828125},  // 5^27
        {"terminating, nonzero last digits in both chunks", 123456789, 1ull << 40},
        {"round lots", 100, 250},
        {"repeating", 1, 3},
        {"repeating", 2, 3},
        {"29 digits: a half-way tie, rounded to even (down)", 1, uint64_t{1} << 29},
        {"29 digits: a half-way tie, rounded to even (up)", 3, uint64_t{1} << 29},
        {"29 digits times a factor", 7, (uint64_t{1} << 29) * 3125},
        {"tiny: every coefficient converts apart", 1, UINT64_MAX},
        {"tiny", 12345, 18446744073709551557u},
        {"tiny, below the rule's 2^52 rounding", 3, 1ull << 50},
        {"next to one", UINT64_MAX - 1, UINT64_MAX},
        {"next to one", 999, 1000},
        {"next to one, 2^53 operands", (1ull << 53) - 1, 1ull << 53},
        {"next to one, 2^53 operands", 1ull << 53, (1ull << 53) + 1},
        {"largest operands", 9223372036854775807u, UINT64_MAX},
        {"above one", 5, 3},
        {"above one, whole", 10, 5},
        {"above one, 20 integer digits", UINT64_MAX, 1},
        {"above one, exact but past the coefficient's range at its scale",
         15845632502852867519u, 2},
        {"zero", 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_agrees(c.n, c.d);
    }
    // Terminating quotients keep their own short scale: 3/8 is 0.375, not
    // a 28-digit coefficient, which would convert one unit lower.
    EXPECT_EQ(quotient_to_double(3, 8), 0.375);
    // 1 / 10 must give the double nearest 0.1, as the literal does.
    EXPECT_EQ(quotient_to_double(1, 10), 0.1);
    EXPECT_EQ(quotient_to_double(7, 7), 1.0);
}

TEST(QuotientToDouble, QuotientsAtAStepOfTheConversionAgree) {
    // For a step b -> b + 1 of the conversion, quotients around b + 1/2 at
    // scale 28 straddle it: a wrong rounding of the 29th digit, or an
    // estimate short of the exact coefficient, shows here.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 300; ++i) {
        // Setting the top bit keeps d at 2^63 or more, so the dividends aimed at the step spread
        // over the full 64-bit range.
        const uint64_t d = rng() | (uint64_t{1} << 63);
        // q0 lies in [1, 10^28 - 2].
        const u128 q0 = 1 + ((u128{rng()} << 32) | (rng() >> 32)) % (TEN_28 - 2);
        const u128 b = last_alike(q0);
        ASSERT_NE(at_scale_28(b), at_scale_28(b + 1));
        const uint64_t center = dividend_near_half(b, d);
        // Offsets of 1 and 2 land on either side of the step, and 4 billion either way checks
        // dividends well away from it.
        for (const int64_t offset : {int64_t{-4000000000}, int64_t{-2}, int64_t{-1}, int64_t{0},
                                     int64_t{1}, int64_t{2}, int64_t{4000000000}}) {
            const uint64_t n = center + static_cast<uint64_t>(offset);
            // Skips a zero dividend and quotients of one or more, which an offset can reach when
            // it wraps or passes d.
            if (n == 0 || n >= d) continue;
            expect_agrees(n, d);
        }
    }
}

TEST(QuotientToDouble, RandomRatiosAgree) {
    std::mt19937_64 rng(14);
    for (int i = 0; i < 200000; ++i) {
        // A random bit length from 1 to 64 for d, with n drawn in [1, d], keeps quotients in (0,
        // 1]; the max guards against a draw of zero.
        const int bits = 1 + static_cast<int>(rng() % 64);
        const uint64_t d = std::max<uint64_t>(1, bits == 64 ? rng() : rng() >> (64 - bits));
        const uint64_t n = 1 + rng() % d;
        expect_agrees(n, d);
    }
}

TEST(DecimalQuotientToDouble, ConstructedQuotientsAgreeWithTheDecimalDivision) {
    const u128 max = ExactDecimal::MAX_COEFFICIENT;
    struct Case {
        const char* what;
        ExactDecimal a;
        ExactDecimal b;
    };
    // 250.0100 / 2.50 = 100.004; 200.01 / 2 = 100.005, the mid of 100 and 100.01; 1 / 2^29 again
    // needs a 29th digit; 10^-28 / 2^63 is below the smallest unit at scale 28 and rounds to zero.
    const Case cases[] = {
        {"microprice: scale 4 over 2", dec(2500100, 4), dec(250, 2)},
        {"microprice, big sizes", dec(u128{1000012345678} * 987654321 + 5, 6), dec(1987654321, 3)},
        {"weighted mid, sizes at scale 8", dec(u128{10000} * 123456789 + 10001 * 7, 10),
         dec(123456796, 8)},
        {"mid: a halved price", dec(20001, 2), dec(2, 0)},
        {"mid: exact at the preferred scale", dec(20002, 2), dec(2, 0)},
        {"exact, stripped to the preferred scale", dec(300000, 4), dec(3, 0)},
        {"exact, the preferred scale keeps zeros", dec(1000, 3), dec(1, 0)},
        {"exact at 28 digits", dec(1, 0), dec(u128{1} << 28, 0)},
        {"29 digits: a tie, rounded to even", dec(1, 0), dec(u128{1} << 29, 0)},
        {"29 digits: a tie, rounded up to even", dec(3, 0), dec(u128{1} << 29, 0)},
        {"29 digits at a higher scale", dec(3, 5), dec(u128{1} << 29, 5)},
        {"preferred scale 28", dec(1, 28), dec(3, 0)},
        {"just below 100, the rounding carries into the integer part",
         *ExactDecimal::parse("583284.90119576976999999999998"),
         *ExactDecimal::parse("5832.8490119576977")},
        {"rounds to zero", dec(1, 28), dec(uint64_t{1} << 63, 0)},
        {"rounds to zero, negative", dec(1, 28, true), dec(uint64_t{1} << 63, 0)},
        {"negative numerator", dec(2500100, 4, true), dec(250, 2)},
        {"negative denominator", dec(2500100, 4), dec(250, 2, true)},
        {"both negative", dec(2500100, 4, true), dec(250, 2, true)},
        {"zero numerator, negative", dec(0, 6, true), dec(250, 2)},
        {"integer part of 20 digits", dec(u128{UINT64_MAX} * 7 + 3, 0), dec(7, 0)},
        {"integer part above 2^64", dec(max, 0), dec(3, 0)},
        {"largest numerator, terminating", dec(max, 28), dec(5, 0)},
        {"quotient that rounds past the range", dec(u128{7922816251426433759} * 9 + 8, 0),
         dec(9, 0)},
        {"exact quotient past the range at its scale", dec(15845632502852867519u, 0), dec(2, 0)},
        {"overflow", dec(max, 0), dec(1, 1)},
        {"zero denominator", dec(5, 2), dec(0, 3)},
        {"denominator scale above the numerator's", dec(5, 2), dec(3, 4)},
        {"denominator of 2^64 and more", dec(u128{1} << 90, 2), dec(u128{1} << 64, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_agrees(c.a, c.b);
    }
    // 200.01 / 2 converts to the same double as the literal 100.005.
    EXPECT_EQ(quotient_to_double(dec(20001, 2), dec(2, 0)), 100.005);
    // A zero denominator has no value, whatever its scale.
    EXPECT_FALSE(quotient_to_double(dec(5, 2), dec(0, 3)).has_value());
    // A zero quotient with a negative operand still converts to 0.0, not -0.0.
    EXPECT_EQ(bits_of(*quotient_to_double(dec(0, 6, true), dec(250, 2))), bits_of(0.0));
    EXPECT_EQ(bits_of(*quotient_to_double(dec(1, 28, true), dec(uint64_t{1} << 63, 0))),
              bits_of(0.0));
}

TEST(DecimalQuotientToDouble, BookShapedQuotientsAgreeAndTakeTheDirectPath) {
    // Weighted prices and mids at several price and size scales: the direct
    // path must decide them (it is the point of it) and agree bit for bit.
    std::mt19937_64 rng(21);
    // Counts the weighted-price pairs the fast path decides; the mids are checked but not counted.
    int direct = 0;
    int total = 0;
    // Every price scale and size scale from 0 to 8, with 300 draws for each pair of scales.
    for (uint32_t sp = 0; sp <= 8; ++sp) {
        for (uint32_t ss = 0; ss <= 8; ++ss) {
            for (int i = 0; i < 300; ++i) {
                // Price coefficients go up to 20000 or 10^12 and size coefficients up to 400 or
                // 10^11, half of each small, like quoted prices and lots.
                const auto price = [&] {
                    return dec(1 + rng() % (rng() % 2 ? 20000 : 1000000000000), sp);
                };
                const auto size = [&] { return dec(1 + rng() % (rng() % 2 ? 400 : 100000000000), ss); };
                const ExactDecimal p1 = price();
                const ExactDecimal p2 = price();
                const ExactDecimal s1 = size();
                const ExactDecimal s2 = size();
                // Products stay near 10^23 or below, well inside the coefficient range, and the
                // assert below checks that the sums have values.
                const auto numerator = p1.checked_mul(s1)->checked_add(*p2.checked_mul(s2));
                const auto denominator = s1.checked_add(s2);
                ASSERT_TRUE(numerator && denominator);
                expect_agrees(*numerator, *denominator);
                expect_agrees(*p1.checked_add(p2), dec(2, 0));
                total += 1;
                direct += quotient_to_double_fast(*numerator, *denominator) ? 1 : 0;
            }
        }
    }
    // The direct path must decide every weighted price drawn.
    EXPECT_EQ(direct, total);
}

TEST(DecimalQuotientToDouble, RandomOperandsAgree) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 200000; ++i) {
        // A 128-bit draw shifted right by 32 to 127 bits gives numerators of every width up to 96
        // bits, masked with MAX_COEFFICIENT; b stays below 2^64 and can be zero.
        const u128 wide = (u128{rng()} << 64) | rng();
        const u128 a = (wide >> (32 + rng() % 96)) & ExactDecimal::MAX_COEFFICIENT;
        const u128 b = rng() >> (rng() % 64);
        // Each operand draws its own scale from 0 to 28 and its own sign, so mixed scales and
        // signs occur.
        expect_agrees(dec(a, static_cast<uint32_t>(rng() % 29), rng() % 2 != 0),
                      dec(b, static_cast<uint32_t>(rng() % 29), rng() % 2 != 0));
    }
}

}  // namespace
}  // namespace zelk
