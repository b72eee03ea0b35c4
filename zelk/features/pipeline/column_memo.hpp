// ColumnMemo: the last input and output of every column of an elementwise
// stage, so that a refresh recomputes only the columns whose input changed.
//
// After one event a pipeline usually sees a few changed cells among many,
// and the expensive per-column functions (a log1p or pow, a quantile search
// and an inverse normal) are pure: the same input bits give the same output
// bits. The input's bit pattern is the key, so -0.0 and 0.0 are different
// inputs and a NaN matches only the same NaN. Results are therefore exactly
// those of recomputing every column. Single owner, no locking.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace zelk {

class ColumnMemo {
public:
    // Sizes the memo for `n` columns and seeds it with each column's result
    // for a quiet NaN, computed by `column(i, x)`.
    template <typename Column>
    void reset(size_t n, Column&& column) {
        constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
        input_bits_.assign(n, std::bit_cast<uint64_t>(NaN));
        output_.resize(n);
        for (size_t i = 0; i < n; ++i) output_[i] = column(i, NaN);
    }

    // column(i, x), recomputed only when x differs in any bit from the last
    // input of column i. REQUIRES: i < the size given to reset().
    template <typename Column>
    double operator()(size_t i, double x, Column&& column) {
        const uint64_t bits = std::bit_cast<uint64_t>(x);
        if (bits != input_bits_[i]) {
            input_bits_[i] = bits;
            output_[i] = column(i, x);
        }
        return output_[i];
    }

private:
    std::vector<uint64_t> input_bits_;
    std::vector<double> output_;
};

}  // namespace zelk
