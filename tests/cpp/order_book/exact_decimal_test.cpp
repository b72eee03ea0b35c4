/*
 * Checks ExactDecimal against tables of vectors included from exact_decimal_vectors.inc: parsing
 * to plain and normalized text, ordering, conversion to double and to uint64_t, and checked add,
 * subtract, multiply, divide and remainder. Hand-written cases pin each parse error's kind and
 * text, the sign and scale kept on zero, numerically equal prices sharing one map key, and the
 * double conversion rule at every scale. The last tests check the four-limb WideUint long division
 * through q * d + r == n with r < d.
 */
#include "zelk/order_book/exact_decimal.hpp"

#include "zelk/order_book/powers_of_ten.hpp"
#include "zelk/order_book/wide_uint.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zelk {
namespace {

// Rows of exact_decimal_vectors.inc, generated from Python's decimal module by
// tests/tools/generate_decimal_vectors.py. nullptr stands for "none".
struct ParseVector {
    const char* text;
    // Either error is set and the parse must fail with exactly that text, or plain and normalized
    // are the expected to_string and to_normalized_string.
    const char* error;
    const char* plain;
    const char* normalized;
};
struct CompareVector {
    const char* a;
    const char* b;
    // Negative, zero or positive as a is below, equal to or above b.
    int order;
};
struct ArithmeticVector {
    const char* a;
    const char* b;
    // Expected plain text of each result, scale included; nullptr where the operation must yield
    // none.
    const char* sum;
    const char* difference;
    const char* product;
    const char* quotient;
    const char* remainder;
};
struct F64Vector {
    const char* text;
    // Compared bit for bit with the conversion result.
    double value;
};
struct U64Vector {
    const char* text;
    // When false, to_u64 must be empty and value is not read.
    bool has_value;
    uint64_t value;
};

#include "exact_decimal_vectors.inc"

// Parses a literal known to be valid. On failure it records a non-fatal failure and returns the
// default value, which equals zero, so the test goes on.
ExactDecimal dec(std::string_view text) {
    auto parsed = ExactDecimal::parse(text);
    if (!parsed) {
        ADD_FAILURE() << "cannot parse " << text << ": " << to_string(parsed.error());
        return ExactDecimal{};
    }
    return *parsed;
}

TEST(ExactDecimalParse, MatchesDecimalModuleVectors) {
    for (const auto& row : PARSE_VECTORS) {
        SCOPED_TRACE(row.text);
        const auto parsed = ExactDecimal::parse(row.text);
        if (row.error != nullptr) {
            // Streams the value only if the parse unexpectedly succeeded.
            ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
            EXPECT_EQ(to_string(parsed.error()), row.error);
        } else {
            ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
            EXPECT_EQ(parsed->to_string(), row.plain);
            EXPECT_EQ(parsed->to_normalized_string(), row.normalized);
        }
    }
}

TEST(ExactDecimalParse, EachFailureHasItsOwnKindAndText) {
    using Kind = DecimalParseError::Kind;
    struct Case {
        std::string_view text;
        Kind kind;
        // Among these cases only the scale error carries a number, the scale that was too large;
        // every other kind carries 0.
        uint32_t scale;
        std::string_view message;
    };
    const Case cases[] = {
        {"", Kind::Empty, 0, "Invalid decimal: empty"},
        {"1.2.3", Kind::TwoDecimalPoints, 0, "Invalid decimal: two decimal points"},
        {"_1", Kind::LeadingUnderscore, 0, "Invalid decimal: must start lead with a number"},
        {"1e5", Kind::UnknownCharacter, 0, "Invalid decimal: unknown character"},
        {"10.0000000000000000000000000000", Kind::TooManyDigits, 0,
         "Invalid decimal: overflow from too many digits"},
        {"-.", Kind::NoDigits, 0, "Invalid decimal: no digits found"},
        {"79228162514264337593543950336", Kind::ExceedsMaximum, 0,
         "Number exceeds maximum value that can be represented."},
        {"-79228162514264337593543950336", Kind::LessThanMinimum, 0,
         "Number less than minimum value that can be represented."},
        {"79228162514264337593543950334.5", Kind::PrecisionTooHigh, 0,
         "Number has a high precision that can not be represented."},
        {"0.00000000000000000000000000001", Kind::ScaleTooLarge, 29,
         "Scale exceeds the maximum precision allowed: 29 > 28"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ExactDecimal::parse(c.text);
        ASSERT_FALSE(parsed.has_value());
        // Kind and scale must both match, not only the message.
        EXPECT_EQ(parsed.error(), (DecimalParseError{c.kind, c.scale}));
        EXPECT_EQ(to_string(parsed.error()), c.message);
    }
}

TEST(ExactDecimalParse, KeepsScaleAndSignOfZero) {
    // The sign and the scale of 2 survive on zero, yet the value is not negative and equals the
    // default. 100.50 is the coefficient 10050 at scale 2.
    const ExactDecimal d = dec("-0.00");
    EXPECT_EQ(d.scale(), 2u);
    EXPECT_TRUE(d.sign_negative());
    EXPECT_TRUE(d.is_zero());
    EXPECT_FALSE(d.is_negative());
    EXPECT_EQ(d, ExactDecimal{});
    EXPECT_EQ(dec("100.50").scale(), 2u);
    EXPECT_EQ(dec("100.50").coefficient(), 10050u);
}

TEST(ExactDecimalCompare, MatchesDecimalModuleVectors) {
    for (const auto& row : COMPARE_VECTORS) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        const ExactDecimal a = dec(row.a);
        const ExactDecimal b = dec(row.b);
        // Each relation is checked on its own and in reverse, so an operator that disagrees with
        // the others shows.
        EXPECT_EQ(a == b, row.order == 0);
        EXPECT_EQ(a < b, row.order < 0);
        EXPECT_EQ(a > b, row.order > 0);
        EXPECT_EQ(b < a, row.order > 0);
        EXPECT_EQ((a <=> b) == std::strong_ordering::equal, row.order == 0);
    }
}

TEST(ExactDecimalCompare, NumericallyEqualPricesAreOneMapKey) {
    std::map<ExactDecimal, int> levels;
    levels[dec("100.5")] = 1;
    // Same key as 100.5, so this overwrites 1 with 2 while the map keeps the key inserted first.
    levels[dec("100.50")] = 2;
    levels[dec("0")] = 3;
    // Equal to 0, which leaves three keys in all.
    levels[dec("-0.000")] = 4;
    levels[dec("99.99")] = 5;
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels.at(dec("100.500")), 2);
    EXPECT_EQ(levels.at(dec("0.0")), 4);
    // 0 sorts before 99.99 and keeps the text of its first insertion, not -0.000.
    EXPECT_EQ(levels.begin()->first.to_string(), "0");
}

TEST(ExactDecimalToF64, FollowsTheConversionRuleVectors) {
    for (const auto& row : F64_VECTORS) {
        SCOPED_TRACE(row.text);
        const double got = dec(row.text).to_f64();
        // Bit equality, so a lost sign on -0 counts as a difference.
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(row.value))
            << got << " vs " << row.value;
    }
}

TEST(ExactDecimalToF64, ShortDecimalsLandOnTheirNearestDouble) {
    EXPECT_EQ(dec("0.1").to_f64(), 0.1);
    EXPECT_EQ(dec("100.5").to_f64(), 100.5);
    EXPECT_EQ(dec("-2.25").to_f64(), -2.25);
    EXPECT_EQ(dec("100.50").to_f64(), 100.5);
}

// The rule recombines parts and rounds at the value's scale, which is not
// always the correctly rounded double; these pin the rule, not the ideal.
TEST(ExactDecimalToF64, KeepsTheRuleWhereItDiffersFromTheNearestDouble) {
    // nearest: 123456789.98765433
    EXPECT_EQ(dec("123456789.987654321").to_f64(), 123456789.98765434);
    // v * 10 is beyond 2^53 and rounds to ...952, so the half is lost.
    EXPECT_EQ(dec("4503599627370495.5").to_f64(), 4503599627370495.0);
}

// Coefficients below 2^64 are split by a reciprocal multiplication instead of
// a division and converted with the signed instruction where it serves; the
// result must be the rule's at every scale, next to every multiple of the
// scale's power of ten and at the edges of 2^53, 2^63 and 2^64.
TEST(ExactDecimalToF64, SixtyFourBitCoefficientsFollowTheRule) {
    std::mt19937_64 rng(3);
    for (uint32_t s = 0; s <= 28; ++s) {
        // 10^s as a 128-bit value; s runs up to 28, the largest scale parse accepts.
        const u128 p = detail::POW10_U128[s];
        // Edges of exactly representable doubles (2^53), of the signed range (2^63) and of
        // uint64_t.
        std::vector<uint64_t> coefficients = {0,
                                              1,
                                              (uint64_t{1} << 53) - 1,
                                              uint64_t{1} << 53,
                                              (uint64_t{1} << 53) + 1,
                                              (uint64_t{1} << 63) - 1,
                                              uint64_t{1} << 63,
                                              UINT64_MAX - 1,
                                              UINT64_MAX};
        for (int i = 0; i < 2000; ++i) {
            // Shifting by a random amount spreads the coefficients over all magnitudes.
            const uint64_t c = rng() >> (rng() % 64);
            coefficients.push_back(c);
            // 10^19 is the largest power of ten that fits in uint64_t, which bounds s here. whole
            // is c rounded down to a multiple of 10^s, and whole - 1 is the value just below it,
            // wrapping to UINT64_MAX when whole is 0.
            if (s <= 19) {
                const uint64_t whole = c / detail::POW10_U64[s] * detail::POW10_U64[s];
                coefficients.push_back(whole);
                coefficients.push_back(whole - 1);
            }
        }
        for (const uint64_t c : coefficients) {
            // Even coefficients are made negative, 0 included, so -0 is covered.
            const ExactDecimal x = *ExactDecimal::from_parts(c, s, c % 2 == 0);
            // The rule on the library's own conversions and rounding.
            const double q = static_cast<double>(p);
            // The rule splits c into the integer part c / p and the fraction f. With no fraction
            // it returns the integer part; otherwise it adds the two and rounds at the scale. At
            // scale 1 with c = 1005: p = 10, f = 0.5, and (0.5 + 100) * 10 = 1005, giving 100.5.
            const double f = static_cast<double>(c % p) / q;
            double expected = f == 0.0 ? static_cast<double>(c / p)
                                       : std::round((f + static_cast<double>(c / p)) * q) / q;
            if (x.sign_negative()) expected = -expected;
            ASSERT_EQ(std::bit_cast<uint64_t>(x.to_f64()), std::bit_cast<uint64_t>(expected))
                << x.to_string();
        }
    }
}

TEST(ExactDecimalToU64, TruncatesAndRefusesNegativeOrTooLargeVectors) {
    for (const auto& row : U64_VECTORS) {
        SCOPED_TRACE(row.text);
        const auto got = dec(row.text).to_u64();
        ASSERT_EQ(got.has_value(), row.has_value);
        if (got) {
            EXPECT_EQ(*got, row.value);
        }
    }
}

// nullptr in a vector means the operation yields none.
void expect_result(const std::optional<ExactDecimal>& got, const char* expected) {
    // A present result is printed when none was expected.
    if (expected == nullptr) {
        EXPECT_FALSE(got.has_value()) << got->to_string();
    } else {
        // ASSERT ends only this helper, not the caller's loop over rows.
        ASSERT_TRUE(got.has_value()) << "expected " << expected;
        // Plain text, so the scale of the result is checked too.
        EXPECT_EQ(got->to_string(), expected);
    }
}

// Every row drives both operations, and the traces name the operands and the operator of any
// failure.
TEST(ExactDecimalArithmetic, AddAndSubMatchDecimalModuleVectors) {
    for (const auto& row : ARITHMETIC_VECTORS) {
        SCOPED_TRACE(std::string(row.a) + " and " + row.b);
        const ExactDecimal a = dec(row.a);
        const ExactDecimal b = dec(row.b);
        {
            SCOPED_TRACE("+");
            expect_result(a.checked_add(b), row.sum);
        }
        {
            SCOPED_TRACE("-");
            expect_result(a.checked_sub(b), row.difference);
        }
    }
}

TEST(ExactDecimalArithmetic, MulDivRemMatchDecimalModuleVectors) {
    for (const auto& row : ARITHMETIC_VECTORS) {
        SCOPED_TRACE(std::string(row.a) + " and " + row.b);
        const ExactDecimal a = dec(row.a);
        const ExactDecimal b = dec(row.b);
        {
            SCOPED_TRACE("*");
            expect_result(a.checked_mul(b), row.product);
        }
        {
            SCOPED_TRACE("/");
            expect_result(a.checked_div(b), row.quotient);
        }
        {
            SCOPED_TRACE("%");
            expect_result(a.checked_rem(b), row.remainder);
        }
    }
}

using Wide = detail::WideUint<4>;

void expect_division_identity(const Wide& n, const Wide& d) {
    // divmod returns the quotient and the remainder of n / d.
    const auto [q, r] = detail::divmod(n, d);
    EXPECT_LT(r, d);
    Wide back = detail::multiply(q, d);
    // back.add(r) adds r in place and must return zero before back is compared with n.
    EXPECT_EQ(back.add(r), 0u);
    EXPECT_EQ(back, n);
}

// The quotient-digit estimate is one too large here, which takes the rare
// add-back step of the long division.
TEST(WideUintDivision, AddBackCase) {
    // The expected quotient and remainder are pinned, then the identity is checked as well.
    const Wide n{{0, 0, 0x8000000000000000ull, 0x7fffffffffffffffull}};
    const Wide d{{1, 0, 0x8000000000000000ull, 0}};
    const auto [q, r] = detail::divmod(n, d);
    EXPECT_EQ(q, (Wide{{0xfffffffffffffffeull, 0, 0, 0}}));
    EXPECT_EQ(r, (Wide{{2, 0xffffffffffffffffull, 0x7fffffffffffffffull, 0}}));
    expect_division_identity(n, d);
}

// q * d + r == n and r < d over random and extreme limb patterns.
TEST(WideUintDivision, QuotientTimesDivisorPlusRemainderIsDividend) {
    std::mt19937_64 rng(20240611);
    const uint64_t patterns[] = {0, 1, 0x8000000000000000ull, 0x7fffffffffffffffull, ~0ull};
    // About a third of the limbs are edge patterns; the rest are random.
    auto limb = [&] { return rng() % 3 == 0 ? patterns[rng() % 5] : rng(); };
    for (int i = 0; i < 5000; ++i) {
        Wide n;
        Wide d;
        // n gets 1 to 4 low limbs and d 1 to 3, so d never uses its top limb.
        for (size_t k = 0, len = 1 + rng() % 4; k < len; ++k) n.limbs[k] = limb();
        for (size_t k = 0, len = 1 + rng() % 3; k < len; ++k) d.limbs[k] = limb();
        // A zero divisor is replaced by 1.
        if (d.is_zero()) d.limbs[0] = 1;
        expect_division_identity(n, d);
        // Stops at the first failing pair instead of reporting thousands.
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace zelk
