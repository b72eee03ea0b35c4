// Long check of the direct decimal quotient and conversion paths against the
// decimal arithmetic they stand for:
//
//   build/test/quotient_check [COUNT] [SEED] [PATH]   (COUNT defaults to
//   100,000,000 per path; PATH is ratio, quotient, to_f64 or all)
//
// ratio: COUNT operand pairs n, d < 2^64 (uniform at every bit length,
// terminating quotients, half-way ties at the 29th digit, quotients next to
// a step of the conversion, tiny and near-one quotients, multiples of a lot
// size); quotient_to_double(n, d) must give checked_div then to_f64's bits.
// quotient: COUNT decimal pairs (weighted prices and mids at every price and
// size scale, random wide operands at random scales and signs, terminating
// quotients, ties, quotients at a step of the conversion and at the edge of
// the coefficient's range); quotient_to_double(a, b) and its direct path must
// match a.checked_div(b) then to_f64, value or none.
// to_f64: COUNT decimals at every scale, most below 2^64 (the reciprocal
// split), some up to 96 bits; to_f64 must match the rule computed with the
// library's own conversions and rounding. Prints the counts; exits 1 on the first disagreement.
#include <algorithm>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>

#include "zelk/order_book/decimal_to_double.hpp"
#include "zelk/order_book/exact_decimal.hpp"
#include "zelk/order_book/powers_of_ten.hpp"
#include "zelk/order_book/quotient_to_double.hpp"
#include "zelk/order_book/wide_uint.hpp"

namespace {

using u128 = unsigned __int128;
using Wide = zelk::detail::WideUint<4>;

constexpr u128 TEN_28 = zelk::detail::POW10_U128[28];

double at_scale_28(u128 q) {
    return zelk::detail::split_to_double(uint64_t{0}, q, 28);
}

struct Generator {
    std::mt19937_64 rng;

    uint64_t bits(int n) {  // uniform below 2^n, 1 <= n <= 64
        return n == 64 ? rng() : rng() & ((uint64_t{1} << n) - 1);
    }
    uint64_t below(uint64_t bound) {  // uniform in [0, bound)
        return std::uniform_int_distribution<uint64_t>(0, bound - 1)(rng);
    }

    // A pair whose quotient n / d * 10^28 lies next to a step of the
    // conversion: find the last coefficient B converting like a random Q0,
    // then aim n / d at B + 1/2, where the rounded quotient moves to B + 1.
    void near_step(uint64_t& n, uint64_t& d) {
        d = bits(64) | (uint64_t{1} << 63);
        const u128 q0 = 1 + ((u128{rng()} << 32) | bits(32)) % (TEN_28 - 2);
        const double y = at_scale_28(q0);
        u128 step = 1;
        while (q0 + step < TEN_28 - 1 && at_scale_28(q0 + step) == y) step *= 2;
        u128 low = q0 + step / 2;  // converts like q0
        u128 high = std::min<u128>(q0 + step, TEN_28 - 1);
        while (high - low > 1) {
            const u128 mid = low + (high - low) / 2;
            (at_scale_28(mid) == y ? low : high) = mid;
        }
        // n = round((2 * low + 1) * d / (2 * 10^28)), then nudged.
        Wide numerator = Wide::from_u128(2 * low + 1);
        numerator.mul_u64(d);
        const u128 rounded =
            zelk::detail::divmod(numerator, Wide::from_u128(2 * TEN_28)).quotient.low_u128();
        const int nudge = static_cast<int>(below(5)) - 2;
        const u128 target = nudge < 0 ? rounded - std::min<u128>(rounded, -nudge) : rounded + nudge;
        n = static_cast<uint64_t>(std::clamp<u128>(target, 1, d));
    }

    static constexpr const char* KINDS[] = {"uniform",   "terminating", "half-way ties",
                                             "near a step", "near a step", "tiny",
                                             "near one",  "round lots"};

    // Fills n and d; returns which generator drew them (an index of KINDS).
    int next(uint64_t& n, uint64_t& d) {
        const int kind = static_cast<int>(rng() % 8);
        draw(kind, n, d);
        return kind;
    }

    void draw(int kind, uint64_t& n, uint64_t& d) {
        switch (kind) {
            case 0: {  // uniform at a random bit length
                d = std::max<uint64_t>(1, bits(1 + static_cast<int>(rng() % 64)));
                n = 1 + below(d);
                return;
            }
            case 1: {  // terminating: d = 2^a * 5^b * k, n a multiple of k
                const uint64_t k = 1 + 2 * below(50);
                d = k;
                for (int a = static_cast<int>(rng() % 40); a > 0 && d < (uint64_t{1} << 61); --a) d *= 2;
                for (int b = static_cast<int>(rng() % 28); b > 0 && d < UINT64_MAX / 5; --b) d *= 5;
                n = k * (1 + below(d / k));
                return;
            }
            case 2: {  // half-way at the 29th digit: d = 2^29 * 5^c, n odd
                d = uint64_t{1} << 29;
                for (int c = static_cast<int>(rng() % 16); c > 0; --c) d *= 5;
                n = 1 + 2 * below(d / 2);
                return;
            }
            case 3:
            case 4:
                near_step(n, d);
                return;
            case 5: {  // tiny quotients: the rounding near 2^52 in the rule
                d = bits(64) | (uint64_t{1} << 63);
                n = 1 + below(uint64_t{1} << (rng() % 40));
                return;
            }
            case 6: {  // next to one
                d = std::max<uint64_t>(2, bits(1 + static_cast<int>(rng() % 64)));
                n = d - std::min<uint64_t>(d - 1, 1 + below(1000));
                return;
            }
            default: {  // sums of round lots: multiples of 50 (or 1) of a few hundred
                const uint64_t lot = rng() % 2 ? 50 : 1;
                d = lot * (1 + below(600));
                n = lot * (1 + below(d / lot));
                return;
            }
        }
    }
};


using zelk::ExactDecimal;
constexpr u128 MAX = ExactDecimal::MAX_COEFFICIENT;

ExactDecimal dec(u128 coefficient, uint32_t scale, bool negative = false) {
    return *ExactDecimal::from_parts(coefficient, scale, negative);
}

// Decimal operand pairs for the general quotient.
struct PairGenerator {
    Generator g;

    static constexpr const char* KINDS[] = {"weighted price", "mid",        "wide random",
                                             "terminating",    "ties",       "near a step",
                                             "range edge",     "ratio at a scale",
                                             "below a whole"};

    uint32_t scale() { return static_cast<uint32_t>(g.rng() % 29); }

    int next(ExactDecimal& a, ExactDecimal& b) {
        for (;;) {
            const int kind = static_cast<int>(g.rng() % 9);
            if (draw(kind, a, b)) return kind;
        }
    }

    // A price or size of a few or many digits at the given scale.
    u128 amount(uint32_t scale_bits) { return 1 + g.bits(static_cast<int>(1 + g.rng() % scale_bits)); }

    bool draw(int kind, ExactDecimal& a, ExactDecimal& b) {
        switch (kind) {
            case 0: {  // (p1 * s1 + p2 * s2) / (s1 + s2)
                const auto sp = static_cast<uint32_t>(g.rng() % 9);
                const auto ss = static_cast<uint32_t>(g.rng() % 9);
                const ExactDecimal p1 = dec(amount(44), sp);
                const ExactDecimal p2 = g.rng() % 2 ? dec(p1.coefficient() + g.below(100), sp)
                                                    : dec(amount(44), sp);
                const ExactDecimal s1 = dec(amount(48), ss);
                const ExactDecimal s2 = dec(amount(48), ss);
                const auto n = p1.checked_mul(s1).and_then(
                    [&](const ExactDecimal& x) { return p2.checked_mul(s2).and_then(
                        [&](const ExactDecimal& y) { return x.checked_add(y); }); });
                const auto d = s1.checked_add(s2);
                if (!n || !d) return false;
                a = *n;
                b = *d;
                return true;
            }
            case 1: {  // (p1 + p2) / 2, or a price over a power of ten
                const auto sp = scale();
                a = dec(amount(64) + amount(64), sp);
                b = g.rng() % 2 ? dec(2, 0) : dec(zelk::detail::POW10_U64[g.rng() % 20], scale());
                return true;
            }
            case 2: {  // anything: wide numerators, any scales and signs
                const u128 wide = (u128{g.rng()} << 64) | g.rng();
                a = dec((wide >> (32 + g.rng() % 96)) & MAX, scale(), g.rng() % 2 != 0);
                b = dec(g.rng() >> (g.rng() % 64), scale(), g.rng() % 2 != 0);
                return true;
            }
            case 3: {  // terminating: b = 2^i * 5^j * k, a a multiple of k
                const uint64_t k = 1 + 2 * g.below(50);
                uint64_t d = k;
                for (int i = static_cast<int>(g.rng() % 40); i > 0 && d < (uint64_t{1} << 61); --i) d *= 2;
                for (int j = static_cast<int>(g.rng() % 28); j > 0 && d < UINT64_MAX / 5; --j) d *= 5;
                const u128 multiple = 1 + g.bits(static_cast<int>(1 + g.rng() % 64));
                const uint32_t sb = scale();
                a = dec(std::min<u128>(MAX / k, multiple) * k, sb + static_cast<uint32_t>(g.rng() % (29 - sb)));
                b = dec(d, sb);
                return true;
            }
            case 4: {  // a half at the 29th digit: odd over 2^29 * 5^c
                uint64_t d = uint64_t{1} << 29;
                for (int c = static_cast<int>(g.rng() % 16); c > 0; --c) d *= 5;
                const uint32_t sb = scale();
                a = dec(1 + 2 * g.below(d), sb);
                b = dec(d, sb);
                return true;
            }
            case 5:
                return near_step(a, b);
            case 6: {  // integer parts whose scaled floor sits at 2^96 - 1
                const uint32_t k = 9 + static_cast<uint32_t>(g.rng() % 20);
                const uint64_t d = 1 + g.bits(static_cast<int>(1 + g.rng() % 24));
                const u128 z = MAX / zelk::detail::POW10_U128[k] - g.below(3);
                if (z >> 64 != 0) return false;
                const u128 numerator = z * d + g.below(d);
                if (numerator > MAX) return false;
                const uint32_t sb = static_cast<uint32_t>(g.rng() % (k + 1));
                a = dec(numerator, 28 - k + sb > 28 ? 28 : std::min<uint32_t>(28, sb + (28 - k)));
                b = dec(d, sb);
                return true;
            }
            case 8: {  // just below a whole number, rounding up into the integer part:
                       // z = 10^n - 1 and r / b within half a unit of one
                const uint32_t digits = 10 + static_cast<uint32_t>(g.rng() % 10);
                const uint64_t z = zelk::detail::POW10_U64[digits] - 1;
                const uint64_t unit = zelk::detail::POW10_U64[28 - digits];
                const uint64_t d = 2 * unit + 1 + g.below(5 * unit);
                const uint32_t u = static_cast<uint32_t>(g.rng() % (digits + 1));
                const uint32_t sb = static_cast<uint32_t>(g.rng() % (29 - u));
                a = dec(u128{z} * d + d - 1 - g.below(3), sb + u);
                b = dec(d, sb);
                return true;
            }
            default: {  // the ratio generators, at one random scale
                uint64_t n;
                uint64_t d;
                g.draw(static_cast<int>(g.rng() % 8), n, d);
                const uint32_t s = scale();
                a = dec(n, s);
                b = dec(d, s);
                return true;
            }
        }
    }

    // A quotient aimed at B + 1/2 at scale t, where the conversion at scale
    // t steps from B to B + 1.
    bool near_step(ExactDecimal& a, ExactDecimal& b) {
        const uint32_t k = 1 + static_cast<uint32_t>(g.rng() % 28);
        const uint32_t u = static_cast<uint32_t>(g.rng() % (29 - k));
        const uint32_t t = u + k;
        // Below scale 28 the division keeps the scale only for coefficients
        // whose next digit would not fit.
        const u128 low_bound = t == 28 ? 1 : MAX / 10 + 1;
        const u128 q0 = low_bound + ((u128{g.rng()} << 32) | g.bits(32)) % (MAX - 1 - low_bound);
        const auto convert = [t](u128 q) { return dec(q, t).to_f64(); };
        const double y = convert(q0);
        u128 step = 1;
        while (q0 + step < MAX && convert(q0 + step) == y) step *= 2;
        u128 lo = q0 + step / 2;
        u128 hi = std::min<u128>(q0 + step, MAX);
        while (hi - lo > 1) {
            const u128 mid = lo + (hi - lo) / 2;
            (convert(mid) == y ? lo : hi) = mid;
        }
        // a = round((2 * lo + 1) * d / (2 * 10^k)), nudged; a must fit.
        const int d_bits = static_cast<int>(1 + g.rng() % std::min<uint32_t>(64, 3 * k));
        const uint64_t d = g.bits(d_bits) | (uint64_t{1} << (d_bits - 1));
        Wide numerator = Wide::from_u128(2 * lo + 1);
        numerator.mul_u64(d);
        const Wide q = zelk::detail::divmod(numerator, Wide::from_u128(2 * zelk::detail::POW10_U128[k])).quotient;
        if (!q.fits_u128()) return false;
        const u128 center = q.low_u128();
        const int nudge = static_cast<int>(g.below(5)) - 2;
        const u128 target = nudge < 0 ? center - std::min<u128>(center, -nudge) : center + nudge;
        if (target == 0 || target > MAX) return false;
        const uint32_t sb = static_cast<uint32_t>(g.rng() % (29 - t));
        a = dec(target, sb + u);
        b = dec(d, sb);
        return true;
    }
};

// Coefficients below 2^64 at every scale, with the values next to a whole
// number and at the edges of 2^53, 2^63 and 2^64, and some of up to 96 bits.
ExactDecimal draw_plain(Generator& g) {
    const auto s = static_cast<uint32_t>(g.rng() % 29);
    u128 c;
    switch (g.rng() % 6) {
        case 0:
        case 1:
            c = g.bits(static_cast<int>(1 + g.rng() % 64));
            break;
        case 2: {  // next to a multiple of 10^s
            const uint64_t p = zelk::detail::POW10_U64[std::min<uint32_t>(s, 19)];
            c = p * g.below(UINT64_MAX / p) + g.below(3) - 1;
            break;
        }
        case 3:
            c = (uint64_t{1} << (g.rng() % 2 ? 53 : 63)) + g.below(5) - 2;
            break;
        case 4:
            c = UINT64_MAX - g.below(3);
            break;
        default:  // wide
            c = ((u128{g.rng()} << 64) | g.rng()) >> (32 + g.rng() % 64);
    }
    return dec(c, s, g.rng() % 2 != 0);
}

// The rule from its statement, on the library's own conversions and
// rounding: the integer and fraction split by 128-bit division, each part
// converted correctly rounded, recombined, rounded at the value's scale.
double rule(const ExactDecimal& x) {
    const u128 c = x.coefficient();
    double v;
    if (x.scale() == 0) {
        v = static_cast<double>(c);
    } else {
        const u128 p = zelk::detail::POW10_U128[x.scale()];
        const double q = static_cast<double>(p);
        const double f = static_cast<double>(c % p) / q;
        v = f == 0.0 ? static_cast<double>(c / p)
                     : std::round((f + static_cast<double>(c / p)) * q) / q;
    }
    return x.sign_negative() ? -v : v;
}

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void print_kinds(const char* const* kinds, int count, const uint64_t* drawn, const uint64_t* slow) {
    for (int k = 0; k < count; ++k) {
        if (drawn[k] == 0) continue;
        if (slow == nullptr) {
            std::printf("  %-16s %12" PRIu64 " pairs\n", kinds[k], drawn[k]);
            continue;
        }
        std::printf("  %-16s %12" PRIu64 " pairs, %10" PRIu64 " outside the direct path (%.4f%%)\n",
                    kinds[k], drawn[k], slow[k],
                    100.0 * static_cast<double>(slow[k]) / static_cast<double>(drawn[k]));
    }
}

int check_ratios(uint64_t count, uint64_t seed) {
    Generator gen{std::mt19937_64(seed)};
    uint64_t drawn[8] = {};
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t n;
        uint64_t d;
        ++drawn[gen.next(n, d)];
        const double exact = zelk::quotient_to_double_exact(n, d);
        const double direct = zelk::quotient_to_double(n, d);
        if (!same_bits(direct, exact)) {
            std::printf("MISMATCH n=%" PRIu64 " d=%" PRIu64 ": exact %.17g, direct %.17g\n", n, d,
                        exact, direct);
            return 1;
        }
    }
    std::printf("ratio: %" PRIu64 " operand pairs n / d (seed %" PRIu64
                "), every one equal to the decimal division's bits\n",
                count, seed);
    drawn[3] += drawn[4];  // both draw "near a step"
    drawn[4] = 0;
    print_kinds(Generator::KINDS, 8, drawn, nullptr);
    return 0;
}

int check_quotients(uint64_t count, uint64_t seed) {
    PairGenerator gen{Generator{std::mt19937_64(seed)}};
    uint64_t drawn[9] = {};
    uint64_t slow[9] = {};
    uint64_t slow_total = 0;
    uint64_t no_value = 0;
    for (uint64_t i = 0; i < count; ++i) {
        ExactDecimal a;
        ExactDecimal b;
        const int kind = gen.next(a, b);
        ++drawn[kind];
        const auto exact = zelk::quotient_to_double_exact(a, b);
        const auto fast = zelk::quotient_to_double_fast(a, b);
        const auto chosen = zelk::quotient_to_double(a, b);
        if (!fast) {
            ++slow[kind];
            ++slow_total;
        }
        if (!exact) ++no_value;
        const bool fast_wrong = fast && (!exact || !same_bits(*fast, *exact));
        const bool chosen_wrong =
            chosen.has_value() != exact.has_value() || (exact && !same_bits(*chosen, *exact));
        if (fast_wrong || chosen_wrong) {
            std::printf("MISMATCH %s / %s: exact %.17g, direct %.17g\n", a.to_string().c_str(),
                        b.to_string().c_str(), exact ? *exact : -1.0, chosen ? *chosen : -1.0);
            return 1;
        }
    }
    std::printf("quotient: %" PRIu64 " decimal pairs (seed %" PRIu64
                "), every one equal to checked_div then to_f64 (%" PRIu64
                " without a value); %" PRIu64 " (%.4f%%) outside the direct path\n",
                count, seed, no_value, slow_total,
                100.0 * static_cast<double>(slow_total) / static_cast<double>(count));
    print_kinds(PairGenerator::KINDS, 9, drawn, slow);
    return 0;
}

int check_to_f64(uint64_t count, uint64_t seed) {
    Generator gen{std::mt19937_64(seed)};
    for (uint64_t i = 0; i < count; ++i) {
        const ExactDecimal x = draw_plain(gen);
        const double got = x.to_f64();
        const double expected = rule(x);
        if (!same_bits(got, expected)) {
            std::printf("MISMATCH %s: to_f64 %.17g, rule %.17g\n", x.to_string().c_str(), got,
                        expected);
            return 1;
        }
    }
    std::printf("to_f64: %" PRIu64 " decimals (seed %" PRIu64
                "), every one equal to the rule computed with the library's conversions\n",
                count, seed);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000'000;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 14;
    const std::string_view path = argc > 3 ? argv[3] : "all";
    const bool all = path == "all";
    if (!all && path != "ratio" && path != "quotient" && path != "to_f64") {
        std::fprintf(stderr, "unknown path %s: ratio, quotient, to_f64 or all\n", argv[3]);
        return 2;
    }
    if ((all || path == "ratio") && check_ratios(count, seed) != 0) return 1;
    if ((all || path == "quotient") && check_quotients(count, seed) != 0) return 1;
    if ((all || path == "to_f64") && check_to_f64(count, seed) != 0) return 1;
    return 0;
}
