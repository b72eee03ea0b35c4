// Tables of powers of ten for the exact decimal arithmetic and the dense
// grid's index computations, built at compile time, and the division of a
// 64-bit integer by a power of ten without a division instruction.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace zelk::detail {

// 10^0 .. 10^(N-1) in T. REQUIRES: 10^(N-1) fits T.
template <typename T, size_t N>
constexpr std::array<T, N> powers_of_ten() {
    std::array<T, N> table{};
    T p = 1;
    for (auto& entry : table) {
        entry = p;
        p *= 10;
    }
    return table;
}

// Every power of ten that fits 64 bits (10^0 .. 10^19).
inline constexpr auto POW10_U64 = powers_of_ten<uint64_t, 20>();
// Every power of ten that fits 128 bits (10^0 .. 10^38).
inline constexpr auto POW10_U128 = powers_of_ten<unsigned __int128, 39>();

// floor(x / 10^s) for x < 2^64 as floor((x >> s) / 5^s), by a multiplication
// with m = ceil(2^k / 5^s) and a shift by k. With y = x >> s < 2^(64 - s),
// L = ceil(log2 5^s) and k = 64 - s + L, the excess e = m * 5^s - 2^k lies
// in [0, 5^s), so y * m / 2^k = y / 5^s + y * e / (5^s * 2^k), and
// y * e < 2^(64 - s) * 2^L = 2^k makes the added term less than 1 / 5^s:
// too small to reach the next integer, since the fraction of y / 5^s is at
// most 1 - 1 / 5^s. The floor is therefore exact for every x. k >= 64
// throughout, so the shift applies to the high half of the product.
struct Pow10Reciprocal {
    uint64_t multiplier;
    uint32_t shift;  // k - 64
};
inline constexpr std::array<Pow10Reciprocal, 20> POW10_RECIPROCALS = [] {
    std::array<Pow10Reciprocal, 20> table{};
    table[0] = {0, 0};  // unused: s = 0 divides by one
    for (uint32_t s = 1; s < table.size(); ++s) {
        const uint64_t five = POW10_U64[s] >> s;  // 5^s
        const auto bits = static_cast<uint32_t>(std::bit_width(five - 1));  // ceil(log2 5^s)
        const uint32_t k = 64 - s + bits;
        const unsigned __int128 power = static_cast<unsigned __int128>(1) << k;
        const unsigned __int128 m = (power + five - 1) / five;
        if (m >> 64 != 0 || k < 64) throw "reciprocal out of range";  // not a constant: fails the build
        table[s] = {static_cast<uint64_t>(m), k - 64};
    }
    return table;
}();

// floor(x / 10^s), with x mod 10^s in `remainder`. REQUIRES s <= 19.
constexpr uint64_t divide_by_pow10(uint64_t x, uint32_t s, uint64_t& remainder) {
    if (s == 0) {
        remainder = 0;
        return x;
    }
    const Pow10Reciprocal r = POW10_RECIPROCALS[s];
    const auto product = static_cast<unsigned __int128>(x >> s) * r.multiplier;
    const auto quotient = static_cast<uint64_t>(product >> 64) >> r.shift;
    remainder = x - quotient * POW10_U64[s];
    return quotient;
}

}  // namespace zelk::detail
