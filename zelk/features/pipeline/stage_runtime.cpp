#include "zelk/features/pipeline/stage_runtime.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "zelk/features/pipeline/stage_math.hpp"

namespace zelk {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::vector<size_t> to_sizes(std::span<const uint64_t> indices) {
    return {indices.begin(), indices.end()};
}

std::vector<double> reciprocals(std::span<const double> values) {
    std::vector<double> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) out[i] = 1.0 / values[i];
    return out;
}

}  // namespace

namespace compiled {

double PowerTransform::column(size_t i, double x) const {
    return (power_transform(box_cox, x, lambdas[i]) - mean[i]) * inverse_scale[i];
}

double QuantileTransform::column(size_t i, double x) const {
    const size_t j = references.size();
    return all_nan[i] ? all_nan_quantile_transform(j, normal_clip, x)
                      : quantile_transform({columns.data() + i * j, j}, references, normal_clip, x,
                                           bounds_threshold);
}

}  // namespace compiled

namespace {

struct Compile {
    std::span<const FeatureId> preceding;

    compiled::Scalar operator()(const stage::Scalar& s) const {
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
        compiled::PowerTransform out{s.lambdas, s.mean, reciprocals(s.scale),
                                     s.method == "box-cox", {}};
        out.memo.reset(s.lambdas.size(), [&](size_t i, double x) { return out.column(i, x); });
        return out;
    }
    compiled::QuantileTransform operator()(const stage::QuantileTransform& s) const {
        const size_t j = s.quantiles.size();
        const size_t n = preceding.size();
        compiled::QuantileTransform out;
        if (s.output_distribution == "normal") out.normal_clip = s.normal_clip;
        out.columns.resize(j * n);
        for (size_t r = 0; r < j; ++r) {
            for (size_t i = 0; i < n; ++i) out.columns[i * j + r] = s.quantiles[r][i];
        }
        out.all_nan.assign(n, 0);
        for (const uint64_t i : s.all_nan_input_indices) out.all_nan[i] = 1;
        out.references = s.references;
        out.bounds_threshold = s.bounds_threshold;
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
            for (size_t i = 0; i < n; ++i) out.components_by_input[i * m + j] = s.components[j][i];
            out.projected_mean.push_back(dot(s.mean, s.components[j]));
        }
        out.output_scale = s.output_scale;
        out.last_input.assign(n, NaN);
        out.last_output.assign(m, NaN);
        return out;
    }
};

struct Apply {
    std::span<const double> x;
    std::span<const uint8_t> in_mask;
    std::span<double> out;
    std::span<uint8_t> out_mask;
    bool observed;

    void operator()(compiled::Scalar& s) const {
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
            out[i] = (x[i] - s.mean[i]) * s.inverse_scale[i];
            out_mask[i] = in_mask[i];
        }
    }
    void operator()(const compiled::MinMaxScale& s) const {
        for (size_t i = 0; i < s.scale.size(); ++i) {
            double u = x[i] * s.scale[i] + s.min[i];
            if (s.clip) {
                // Written so that NaN fails both tests and stays NaN.
                if (s.clip->first > u) u = s.clip->first;
                if (s.clip->second < u) u = s.clip->second;
            }
            out[i] = u;
            out_mask[i] = in_mask[i];
        }
    }
    void operator()(compiled::PowerTransform& s) const {
        const auto column = [&s](size_t i, double v) { return s.column(i, v); };
        for (size_t i = 0; i < s.lambdas.size(); ++i) {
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
        const size_t r = s.retained_input_indices.size();
        for (size_t i = 0; i < r; ++i) {
            const size_t from = s.retained_input_indices[i];
            out[i] = std::isnan(x[from]) ? s.replacement_values[i] : x[from];
            out_mask[i] = in_mask[from];
        }
        for (size_t k = 0; k < s.indicator_input_indices.size(); ++k) {
            const size_t from = s.indicator_input_indices[k];
            out[r + k] = std::isnan(x[from]) ? 1.0 : 0.0;
            out_mask[r + k] = in_mask[from];
        }
    }
    void operator()(compiled::Pca& s) const {
        const size_t n = s.input_count;
        const size_t m = s.output_scale.size();
        const auto inputs = x.first(n);
        const bool written = std::any_of(in_mask.begin(), in_mask.begin() + n,
                                         [](uint8_t b) { return b != 0; });
        std::fill_n(out_mask.begin(), m, static_cast<uint8_t>(written));
        // memcmp compares bits: -0.0 and 0.0 differ, as the products would.
        if (std::memcmp(inputs.data(), s.last_input.data(), n * sizeof(double)) == 0) {
            std::copy_n(s.last_output.begin(), m, out.begin());
            return;
        }
        std::copy_n(inputs.begin(), n, s.last_input.begin());
        const bool finite =
            std::all_of(inputs.begin(), inputs.end(), [](double v) { return std::isfinite(v); });
        if (finite) {
            // Every output accumulates dot(inputs, component j) in the
            // output cell itself, from -0.0 and input after input, as dot()
            // does; running the m sums side by side lets them overlap.
            std::fill_n(out.begin(), m, -0.0);
            for (size_t i = 0; i < n; ++i) {
                const double xi = inputs[i];
                const double* row = s.components_by_input.data() + i * m;
                for (size_t j = 0; j < m; ++j) out[j] += xi * row[j];
            }
            for (size_t j = 0; j < m; ++j) out[j] = (out[j] - s.projected_mean[j]) / s.output_scale[j];
        } else {
            std::fill_n(out.begin(), m, NaN);
        }
        std::copy_n(out.begin(), m, s.last_output.begin());
    }
};

}  // namespace

CompiledStage CompiledStage::create(const FittedStage& stage,
                                    std::span<const FeatureId> preceding_ids) {
    return CompiledStage(std::visit([&](const auto& s) -> Case { return Compile{preceding_ids}(s); },
                                    stage),
                         stage_width(stage));
}

void CompiledStage::apply(std::span<const double> input_values,
                          std::span<const uint8_t> input_mask, std::span<double> output_values,
                          std::span<uint8_t> output_mask, bool observed) {
    std::fill(output_mask.begin(), output_mask.end(), uint8_t{0});
    std::visit(Apply{input_values, input_mask, output_values, output_mask, observed}, case_);
}

StageRuntime::StageRuntime(std::vector<CompiledStage> stages, size_t width, size_t base_width)
    : stages_(std::move(stages)),
      width_(width),
      base_width_(base_width),
      buffer_a_(VecFeatureVector::new_of_length(width, width)),
      mask_a_(width, 0),
      buffer_b_(stages_.size() >= 2 ? VecFeatureVector::new_of_length(width, width)
                                    : VecFeatureVector::new_of_length(0, 0)),
      mask_b_(width, 0) {}

std::optional<StageRuntime> StageRuntime::create(
    std::span<const TransformerDefinition> base_transformations,
    std::span<const FittedStage> stages) {
    if (stages.empty()) return std::nullopt;
    std::vector<FeatureId> ids = output_ids(base_transformations);
    const size_t base_width = ids.size();
    size_t width = base_width;
    std::vector<CompiledStage> compiled;
    compiled.reserve(stages.size());
    for (const auto& stage : stages) {
        compiled.push_back(CompiledStage::create(stage, ids));
        width = std::max(width, compiled.back().width());
        ids = stage_outputs(stage);
    }
    return StageRuntime(std::move(compiled), width, base_width);
}

void StageRuntime::prepare_input() {
    buffer_a_.fill(NaN);
    std::fill(mask_a_.begin(), mask_a_.end(), uint8_t{0});
}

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
    const size_t last = stages_.size() - 1;
    for (size_t k = 0; k < last; ++k) {
        stages_[k].apply(in_values, in_mask, out_values, out_mask, observed);
        std::swap(in_values, out_values);
        std::swap(in_mask, out_mask);
    }
    stages_[last].apply(in_values, in_mask, final_values, final_mask, observed);
}

}  // namespace zelk
