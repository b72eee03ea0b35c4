/*
 * Turns fitted stages into compiled form and pushes one row through them per refresh. The Compile
 * visitor maps each stage variant to its compiled counterpart, storing reciprocals of scales and
 * transposing quantile and PCA tables so each input's numbers sit together. The Apply visitor
 * evaluates one compiled stage on a row. StageRuntime groups consecutive elementwise stages into
 * runs when it is built, then its apply alternates rows between buffers A and B and writes the
 * last stage straight into the caller's spans. A refresh calls prepare_input, writes the base
 * outputs into input_values() and input_mask(), then calls apply.
 */
#include "zelk/features/pipeline/stage_runtime.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "zelk/features/pipeline/stage_math.hpp"

namespace zelk {

namespace {

// Fill for cells no stage wrote, and the seed of the PCA cache.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Copies the stored 64-bit indices into size_t so later subscripts need no cast.
std::vector<size_t> to_sizes(std::span<const uint64_t> indices) {
    return {indices.begin(), indices.end()};
}

// Validation requires each scale to be positive with a finite reciprocal, so no entry divides by
// zero and the column functions can multiply instead of divide.
std::vector<double> reciprocals(std::span<const double> values) {
    std::vector<double> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) out[i] = 1.0 / values[i];
    return out;
}

}  // namespace

namespace compiled {

double PowerTransform::column(size_t i, double x) const {
    // Transforms first, then centres, then multiplies by the stored reciprocal of the scale.
    return (power_transform(box_cox, x, lambdas[i]) - mean[i]) * inverse_scale[i];
}

double QuantileTransform::column(size_t i, double x) const {
    // j is the number of reference probabilities, so column i's quantiles start at i * j; with j =
    // 3, column 2 reads columns[6..9). Columns flagged all-NaN skip the table and use only j.
    const size_t j = references.size();
    return all_nan[i] ? all_nan_quantile_transform(j, normal_clip, x)
                      : quantile_transform({columns.data() + i * j, j}, references, normal_clip, x,
                                           bounds_threshold);
}

double StandardScale::column(size_t i, double x) const {
    return (x - mean[i]) * inverse_scale[i];
}

double MinMaxScale::column(size_t i, double x) const {
    // With scale 0.5 and min -1, x = 4 gives 1; clipping then bounds u to [first, second].
    double u = x * scale[i] + min[i];
    if (clip) {
        // Written so that NaN fails both tests and stays NaN.
        if (clip->first > u) u = clip->first;
        if (clip->second < u) u = clip->second;
    }
    return u;
}

double SimpleImpute::retained(size_t i, double x) const {
    // i indexes the retained outputs, so the replacement is that output's value, not that of input
    // i.
    return std::isnan(x) ? replacement_values[i] : x;
}

// Fails on any indicator, or on the first retained index that differs from its position: retained
// {0, 1, 3} fails at i = 2. A prefix {0, 1} of a wider input still passes.
bool SimpleImpute::keeps_columns_in_place() const {
    if (!indicator_input_indices.empty()) return false;
    for (size_t i = 0; i < retained_input_indices.size(); ++i) {
        if (retained_input_indices[i] != i) return false;
    }
    return true;
}

}  // namespace compiled

namespace {

// Converts one fitted stage into its compiled form; preceding is the layout the stage reads.
struct Compile {
    std::span<const FeatureId> preceding;

    compiled::Scalar operator()(const stage::Scalar& s) const {
        // The output count is the number of transformations, one output each.
        return {compile(s.transformations, preceding), s.transformations.size()};
    }
    compiled::Select operator()(const stage::Select& s) const {
        return {to_sizes(s.input_indices)};
    }
    compiled::StandardScale operator()(const stage::StandardScale& s) const {
        return {s.mean, reciprocals(s.scale)};
    }
    compiled::MinMaxScale operator()(const stage::MinMaxScale& s) const {
        return {s.clip, s.scale, s.min};
    }
    compiled::PowerTransform operator()(const stage::PowerTransform& s) const {
        // Validation admits only "yeo-johnson" and "box-cox", so false here means Yeo-Johnson.
        compiled::PowerTransform out{s.lambdas, s.mean, reciprocals(s.scale),
                                     s.method == "box-cox", {}};
        // The memo gets one entry per lambda and out's column function; every field that function
        // reads is set by this point.
        out.memo.reset(s.lambdas.size(), [&](size_t i, double x) { return out.column(i, x); });
        return out;
    }
    compiled::QuantileTransform operator()(const stage::QuantileTransform& s) const {
        const size_t j = s.quantiles.size();
        const size_t n = preceding.size();
        compiled::QuantileTransform out;
        // Clipping bounds are copied only for normal output; uniform output leaves normal_clip
        // empty.
        if (s.output_distribution == "normal") out.normal_clip = s.normal_clip;
        out.columns.resize(j * n);
        for (size_t r = 0; r < j; ++r) {
            // Transposes the row-per-quantile table into one run per input: with j = 2 and n = 3,
            // quantiles[1][2] lands at columns[2 * 2 + 1] = columns[5].
            for (size_t i = 0; i < n; ++i) out.columns[i * j + r] = s.quantiles[r][i];
        }
        out.all_nan.assign(n, 0);
        // Validation keeps these indices below n, so each write is in range.
        for (const uint64_t i : s.all_nan_input_indices) out.all_nan[i] = 1;
        out.references = s.references;
        out.bounds_threshold = s.bounds_threshold;
        // Called after every field is filled, since out's column function reads them all.
        out.memo.reset(n, [&](size_t i, double x) { return out.column(i, x); });
        return out;
    }
    compiled::SimpleImpute operator()(const stage::SimpleImpute& s) const {
        return {to_sizes(s.retained_input_indices), s.replacement_values,
                to_sizes(s.indicator_input_indices)};
    }
    compiled::Pca operator()(const stage::Pca& s) const {
        compiled::Pca out;
        const size_t n = preceding.size();
        const size_t m = s.components.size();
        out.input_count = n;
        out.components_by_input.resize(n * m);
        out.projected_mean.reserve(m);
        for (size_t j = 0; j < m; ++j) {
            // Input-major copy: with m = 3, component 1's weight for input 2 lands at 2 * 3 + 1 =
            // 7.
            for (size_t i = 0; i < n; ++i) out.components_by_input[i * m + j] = s.components[j][i];
            // Because dot(x, c) - dot(mean, c) equals dot(x - mean, c) in exact arithmetic, the
            // mean is folded in once per component here instead of subtracted from every input per
            // row.
            out.projected_mean.push_back(dot(s.mean, s.components[j]));
        }
        out.output_scale = s.output_scale;
        // NaN inputs fail the finiteness test in Apply and give NaN outputs, so these seeds form a
        // consistent cached pair.
        out.last_input.assign(n, NaN);
        out.last_output.assign(m, NaN);
        return out;
    }
};

// Two doubles added and multiplied lane by lane: each lane is the same IEEE
// operation as on one double (the build never contracts to fused
// multiply-adds), so lanes change how many sums run at once, not their bits.
using DoublePair = double __attribute__((vector_size(16)));

// The sums of outputs j to j + B - 1 for every block of B outputs from j on,
// each dot(inputs, component) from -0.0 and input after input as dot() adds
// them. A block's sums stay in registers across the inputs, two per vector.
// Returns the first output not summed.
template <size_t B>
size_t accumulate_dots(std::span<const double> inputs, std::span<const double> by_input, size_t m,
                       size_t j, std::span<double> out) {
    // Each vector holds two outputs, so a block must split into whole pairs.
    static_assert(B % 2 == 0);
    constexpr size_t PAIRS = B / 2;
    for (; j + B <= m; j += B) {
        std::array<DoublePair, PAIRS> sums;
        sums.fill(DoublePair{-0.0, -0.0});
        for (size_t i = 0; i < inputs.size(); ++i) {
            const DoublePair xi{inputs[i], inputs[i]};
            // Thanks to the input-major layout, outputs j to j + B - 1 of input i are B adjacent
            // doubles starting here.
            const double* row = by_input.data() + i * m + j;
            for (size_t k = 0; k < PAIRS; ++k) {
                DoublePair c;
                // memcpy loads the pair without requiring the doubles to be aligned for the vector
                // type.
                std::memcpy(&c, row + 2 * k, sizeof c);
                sums[k] += xi * c;
            }
        }
        // Stores the PAIRS vectors, B doubles, into out[j] to out[j + B - 1] in output order.
        std::memcpy(out.data() + j, sums.data(), sizeof sums);
    }
    // For m = 15: the 8-block covers 0 to 7 and returns 8, the 4-block covers 8 to 11, the 2-block
    // covers 12 and 13, and output 14 is left for the scalar tail.
    return j;
}

// Evaluates one compiled stage on one row; observed is handed only to the scalar transformers.
struct Apply {
    std::span<const double> x;
    std::span<const uint8_t> in_mask;
    std::span<double> out;
    std::span<uint8_t> out_mask;
    bool observed;

    void operator()(compiled::Scalar& s) const {
        // Any output that no transformer writes reads NaN rather than an earlier row's value.
        std::fill_n(out.begin(), s.output_count, NaN);
        for (auto& t : s.transformers) t.apply(x, in_mask, out, out_mask, observed);
    }
    void operator()(const compiled::Select& s) const {
        for (size_t i = 0; i < s.input_indices.size(); ++i) {
            out[i] = x[s.input_indices[i]];
            out_mask[i] = in_mask[s.input_indices[i]];
        }
    }
    void operator()(const compiled::StandardScale& s) const {
        for (size_t i = 0; i < s.mean.size(); ++i) {
            out[i] = s.column(i, x[i]);
            out_mask[i] = in_mask[i];
        }
    }
    void operator()(const compiled::MinMaxScale& s) const {
        for (size_t i = 0; i < s.scale.size(); ++i) {
            out[i] = s.column(i, x[i]);
            out_mask[i] = in_mask[i];
        }
    }
    void operator()(compiled::PowerTransform& s) const {
        const auto column = [&s](size_t i, double v) { return s.column(i, v); };
        for (size_t i = 0; i < s.lambdas.size(); ++i) {
            // The memo returns the cached output when x[i] matches its last input and otherwise
            // calls column.
            out[i] = s.memo(i, x[i], column);
            out_mask[i] = in_mask[i];
        }
    }
    void operator()(compiled::QuantileTransform& s) const {
        const auto column = [&s](size_t i, double v) { return s.column(i, v); };
        for (size_t i = 0; i < s.all_nan.size(); ++i) {
            out[i] = s.memo(i, x[i], column);
            out_mask[i] = in_mask[i];
        }
    }
    void operator()(const compiled::SimpleImpute& s) const {
        // Retained outputs come first; indicator k follows at position r + k.
        const size_t r = s.retained_input_indices.size();
        for (size_t i = 0; i < r; ++i) {
            const size_t from = s.retained_input_indices[i];
            out[i] = s.retained(i, x[from]);
            out_mask[i] = in_mask[from];
        }
        for (size_t k = 0; k < s.indicator_input_indices.size(); ++k) {
            const size_t from = s.indicator_input_indices[k];
            // The indicator reads the raw input, so it reports whether the value was missing
            // before imputation.
            out[r + k] = std::isnan(x[from]) ? 1.0 : 0.0;
            out_mask[r + k] = in_mask[from];
        }
    }
    void operator()(compiled::Pca& s) const {
        const size_t n = s.input_count;
        const size_t m = s.output_scale.size();
        const auto inputs = x.first(n);
        // Every output depends on every input, so all outputs are marked written if any input is.
        const bool written = std::any_of(in_mask.begin(), in_mask.begin() + n,
                                         [](uint8_t b) { return b != 0; });
        // Set before the cache check so the mask is right on both paths.
        std::fill_n(out_mask.begin(), m, static_cast<uint8_t>(written));
        // memcmp compares bits: -0.0 and 0.0 differ, as the products would.
        if (std::memcmp(inputs.data(), s.last_input.data(), n * sizeof(double)) == 0) {
            std::copy_n(s.last_output.begin(), m, out.begin());
            return;
        }
        // Recorded before computing, so a non-finite row is cached too, with its NaN outputs.
        std::copy_n(inputs.begin(), n, s.last_input.begin());
        // One NaN or infinite input makes every output NaN instead of running the sums.
        const bool finite =
            std::all_of(inputs.begin(), inputs.end(), [](double v) { return std::isfinite(v); });
        if (finite) {
            // Output j is dot(inputs, component j), summed as dot() sums;
            // blocks of outputs share each pass over the inputs.
            size_t j = 0;
            j = accumulate_dots<8>(inputs, s.components_by_input, m, j, out);
            j = accumulate_dots<4>(inputs, s.components_by_input, m, j, out);
            j = accumulate_dots<2>(inputs, s.components_by_input, m, j, out);
            if (j < m) {
                double sum = -0.0;
                for (size_t i = 0; i < n; ++i) sum += inputs[i] * s.components_by_input[i * m + j];
                out[j] = sum;
            }
            // With dot 5, projected mean 2 and scale 1.5, output j is (5 - 2) / 1.5 = 2.
            for (size_t j = 0; j < m; ++j) out[j] = (out[j] - s.projected_mean[j]) / s.output_scale[j];
        } else {
            std::fill_n(out.begin(), m, NaN);
        }
        // Pairs with last_input so the next identical row returns these bits.
        std::copy_n(out.begin(), m, s.last_output.begin());
    }
};

}  // namespace

// The width comes from the stage itself, not from the compiled case.
CompiledStage CompiledStage::create(const FittedStage& stage,
                                    std::span<const FeatureId> preceding_ids) {
    return CompiledStage(std::visit([&](const auto& s) -> Case { return Compile{preceding_ids}(s); },
                                    stage),
                         stage_width(stage));
}

void CompiledStage::apply(std::span<const double> input_values,
                          std::span<const uint8_t> input_mask, std::span<double> output_values,
                          std::span<uint8_t> output_mask, bool observed) {
    // Clears the whole span, so mask cells past this stage's width read as unwritten.
    std::fill(output_mask.begin(), output_mask.end(), uint8_t{0});
    std::visit(Apply{input_values, input_mask, output_values, output_mask, observed}, case_);
}

bool CompiledStage::is_elementwise() const {
    // An imputer is elementwise only for some layouts; the four transforms below always are, and
    // Scalar, Select and PCA never are.
    if (const auto* impute = std::get_if<compiled::SimpleImpute>(&case_)) {
        return impute->keeps_columns_in_place();
    }
    return std::holds_alternative<compiled::StandardScale>(case_) ||
           std::holds_alternative<compiled::MinMaxScale>(case_) ||
           std::holds_alternative<compiled::PowerTransform>(case_) ||
           std::holds_alternative<compiled::QuantileTransform>(case_);
}

double CompiledStage::column(size_t i, double x) const {
    return std::visit(
        [&](const auto& s) -> double {
            using S = std::decay_t<decltype(s)>;
            // An imputer's column function is its retained-output function.
            if constexpr (std::is_same_v<S, compiled::SimpleImpute>) {
                return s.retained(i, x);
            } else if constexpr (requires { s.column(i, x); }) {
                return s.column(i, x);
            } else {
                return x;  // not elementwise; excluded by the precondition
            }
        },
        case_);
}

// With a single stage, apply writes straight into the caller's spans, so buffer B is never written
// and gets no storage.
StageRuntime::StageRuntime(std::vector<CompiledStage> stages, size_t width, size_t base_width)
    : stages_(std::move(stages)),
      width_(width),
      base_width_(base_width),
      buffer_a_(VecFeatureVector::new_of_length(width, width)),
      mask_a_(width, 0),
      buffer_b_(stages_.size() >= 2 ? VecFeatureVector::new_of_length(width, width)
                                    : VecFeatureVector::new_of_length(0, 0)),
      mask_b_(width, 0) {
    // Groups each maximal stretch of elementwise stages into one run; [Select, Scale, Power, Pca,
    // Scale] gives runs [1, 3) and [4, 5). A lone elementwise stage forms a run of one.
    for (size_t k = 0; k < stages_.size();) {
        if (!stages_[k].is_elementwise()) {
            ++k;
            continue;
        }
        ColumnRun run;
        run.first = k;
        while (k < stages_.size() && stages_[k].is_elementwise()) ++k;
        run.end = k;
        // An imputer may keep only the first columns; no stage of the run
        // widens, so the last stage's width is the run's.
        run.width = stages_[k - 1].width();
        run.memo.reset(run.width, [&](size_t i, double x) { return run_column(run, i, x); });
        runs_.push_back(std::move(run));
    }
}

std::optional<StageRuntime> StageRuntime::create(
    std::span<const TransformerDefinition> base_transformations,
    std::span<const FittedStage> stages) {
    // A pipeline without stages gets no runtime at all.
    if (stages.empty()) return std::nullopt;
    // ids tracks the layout the next stage reads, starting from the base outputs.
    std::vector<FeatureId> ids = output_ids(base_transformations);
    const size_t base_width = ids.size();
    size_t width = base_width;
    std::vector<CompiledStage> compiled;
    compiled.reserve(stages.size());
    for (const auto& stage : stages) {
        compiled.push_back(CompiledStage::create(stage, ids));
        // The buffers must hold the base layout and every stage's output, so the width is the
        // largest of them.
        width = std::max(width, compiled.back().width());
        ids = stage_outputs(stage);
    }
    return StageRuntime(std::move(compiled), width, base_width);
}

void StageRuntime::prepare_input() {
    // Cells the base transformations leave alone read NaN, with a zero mask byte.
    buffer_a_.fill(NaN);
    std::fill(mask_a_.begin(), mask_a_.end(), uint8_t{0});
}

// Covers the full capacity, the runtime's width, so any layer fits.
std::span<double> StageRuntime::input_values() { return {buffer_a_.data(), buffer_a_.capacity()}; }

std::span<uint8_t> StageRuntime::input_mask() { return mask_a_; }

void StageRuntime::apply(std::span<double> final_values, std::span<uint8_t> final_mask,
                         bool observed) {
    if (stages_.empty()) {
        std::fputs("assertion failed: nonempty stage sequence\n", stderr);
        std::abort();
    }
    // The buffers swap roles locally, so buffer A stays the input of the next
    // refresh and input_values() keeps pointing at the same storage.
    std::span<double> in_values = input_values();
    std::span<uint8_t> in_mask = mask_a_;
    std::span<double> out_values{buffer_b_.data(), buffer_b_.capacity()};
    std::span<uint8_t> out_mask = mask_b_;
    auto run = runs_.begin();
    for (size_t k = 0; k < stages_.size();) {
        // runs_ is in stage order, so one iterator advancing past each run it applies is enough.
        const bool in_run = run != runs_.end() && run->first == k;
        const size_t next = in_run ? run->end : k + 1;
        // After the step that reaches the end, the outputs go to the caller's spans instead of a
        // buffer.
        const bool last = next == stages_.size();
        const std::span<double> to_values = last ? final_values : out_values;
        const std::span<uint8_t> to_mask = last ? final_mask : out_mask;
        if (in_run) {
            apply_run(*run, in_values, in_mask, to_values, to_mask);
            ++run;
        } else {
            stages_[k].apply(in_values, in_mask, to_values, to_mask, observed);
        }
        // This step's output becomes the next step's input, and the old input's buffer takes the
        // next output.
        std::swap(in_values, out_values);
        std::swap(in_mask, out_mask);
        k = next;
    }
}

double StageRuntime::run_column(const ColumnRun& run, size_t i, double x) const {
    // Feeds the value through each stage of the run in order, as the stages one by one would.
    for (size_t s = run.first; s < run.end; ++s) x = stages_[s].column(i, x);
    return x;
}

void StageRuntime::apply_run(ColumnRun& run, std::span<const double> in_values,
                             std::span<const uint8_t> in_mask, std::span<double> out_values,
                             std::span<uint8_t> out_mask) {
    // Each stage of the run would copy the mask bytes of its columns and
    // clear the rest of its output mask; the run does that once.
    const auto column = [&](size_t i, double x) { return run_column(run, i, x); };
    // Each column's memo skips the whole chain when its input is bitwise unchanged.
    for (size_t i = 0; i < run.width; ++i) out_values[i] = run.memo(i, in_values[i], column);
    std::copy_n(in_mask.begin(), run.width, out_mask.begin());
    std::fill(out_mask.begin() + static_cast<std::ptrdiff_t>(run.width), out_mask.end(),
              uint8_t{0});
}

}  // namespace zelk
