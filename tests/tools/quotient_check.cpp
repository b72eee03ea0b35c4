// Long check of the fast quotient conversion against the exact path:
//
//   build/test/quotient_check [COUNT] [SEED]     (COUNT defaults to 100,000,000)
//
// Draws COUNT operand pairs 0 < n <= d < 2^64 from a mix of generators
// (uniform at every bit length, terminating quotients, half-way ties at the
// 29th digit, quotients next to a step of the conversion, tiny and
// near-one quotients, multiples of a lot size) and checks that
// quotient_to_double_fast gives either nothing or exactly the exact path's
// bits, and that quotient_to_double always does. Prints the counts; exits 1
// on the first disagreement.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "zelk/order_book/decimal_to_double.hpp"
#include "zelk/order_book/powers_of_ten.hpp"
#include "zelk/order_book/quotient_to_double.hpp"
#include "zelk/order_book/wide_uint.hpp"

namespace {

using u128 = unsigned __int128;
using Wide = zelk::detail::WideUint<4>;

constexpr u128 TEN_28 = zelk::detail::POW10_U128[28];

double at_scale_28(u128 q) {
    return zelk::detail::split_to_double(0, q, 28);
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

}  // namespace

int main(int argc, char** argv) {
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000'000;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 14;
    Generator gen{std::mt19937_64(seed)};
    uint64_t fallbacks = 0;
    uint64_t drawn[8] = {};
    uint64_t fell_back[8] = {};
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t n;
        uint64_t d;
        const int kind = gen.next(n, d);
        ++drawn[kind];
        const double exact = zelk::quotient_to_double_exact(n, d);
        const auto fast = zelk::quotient_to_double_fast(n, d);
        const double chosen = zelk::quotient_to_double(n, d);
        if (!fast) {
            ++fallbacks;
            ++fell_back[kind];
        }
        if ((fast && std::memcmp(&*fast, &exact, sizeof exact) != 0) ||
            std::memcmp(&chosen, &exact, sizeof exact) != 0) {
            std::printf("MISMATCH n=%" PRIu64 " d=%" PRIu64 ": exact %.17g, fast %.17g\n", n, d,
                        exact, fast ? *fast : -1.0);
            return 1;
        }
    }
    std::printf("%" PRIu64 " operand pairs (seed %" PRIu64 "): fast path agreed on every one it "
                "decided; %" PRIu64 " (%.4f%%) fell back to the exact path\n",
                count, seed, fallbacks, 100.0 * static_cast<double>(fallbacks) / static_cast<double>(count));
    for (int k = 0; k < 8; ++k) {
        if (k == 4) continue;  // shares the "near a step" line
        const uint64_t n = drawn[k] + (k == 3 ? drawn[4] : 0);
        const uint64_t f = fell_back[k] + (k == 3 ? fell_back[4] : 0);
        std::printf("  %-12s %12" PRIu64 " pairs, %10" PRIu64 " fallbacks (%.4f%%)\n", Generator::KINDS[k],
                    n, f, n ? 100.0 * static_cast<double>(f) / static_cast<double>(n) : 0.0);
    }
    return 0;
}
