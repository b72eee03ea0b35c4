// CompiledStage and StageRuntime: the fitted stages of a pipeline in runtime
// form, evaluated after every refresh.
//
// A CompiledStage holds a stage's numbers rearranged for speed: reciprocals
// of scales, quantiles transposed into one contiguous column per input, PCA
// means projected onto the components. The StageRuntime owns the compiled
// stages and two buffers (values and masks) as wide as the widest layer;
// stages pass rows through them by swapping, so nothing is allocated after
// creation. Single owner, no locking.
//
// The runtime applies each maximal run of consecutive elementwise stages
// (standard and min-max scaling, power and quantile transforms, an imputer
// that keeps every column in place without indicators) column by column
// through the whole run, with one memo per column: output i of such a run is
// a pure function of input i alone, so a column whose input bits did not
// change since the last refresh keeps its output, and a changed one is
// recomputed with the very operations each stage would apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "zelk/features/pipeline/column_memo.hpp"
#include "zelk/features/pipeline/stages.hpp"
#include "zelk/features/transformers/transformer.hpp"
#include "zelk/vectors.hpp"

namespace zelk {

namespace compiled {

struct Scalar {
    std::vector<Transformer> transformers;
    size_t output_count = 0;
};
struct Select {
    std::vector<size_t> input_indices;
};
struct StandardScale {
    std::vector<double> mean;
    std::vector<double> inverse_scale;

    // Output i for input value x.
    double column(size_t i, double x) const;
};
struct MinMaxScale {
    std::optional<Bounds> clip;
    std::vector<double> scale;
    std::vector<double> min;

    // Output i for input value x.
    double column(size_t i, double x) const;
};
struct PowerTransform {
    std::vector<double> lambdas;
    std::vector<double> mean;
    std::vector<double> inverse_scale;
    bool box_cox = false;
    ColumnMemo memo;

    // Output i for input value x.
    double column(size_t i, double x) const;
};
struct QuantileTransform {
    std::optional<Bounds> normal_clip;  // set for normal output
    std::vector<double> columns;        // input i's J quantiles at [i * J, (i + 1) * J)
    std::vector<uint8_t> all_nan;       // one flag per input
    std::vector<double> references;
    double bounds_threshold = 0.0;
    ColumnMemo memo;

    // Output i for input value x.
    double column(size_t i, double x) const;
};
struct SimpleImpute {
    std::vector<size_t> retained_input_indices;
    std::vector<double> replacement_values;
    std::vector<size_t> indicator_input_indices;

    // Retained output i for its input value x.
    double retained(size_t i, double x) const;
    // Whether output i is input i for every i, with no indicator outputs.
    bool keeps_columns_in_place() const;
};
struct Pca {
    // Input-major: the value of input i in component j at i * m + j, so one
    // input's products for every output are adjacent.
    std::vector<double> components_by_input;
    std::vector<double> projected_mean;
    std::vector<double> output_scale;
    size_t input_count = 0;
    // The inputs and outputs of the last evaluation: a row whose inputs are
    // bitwise unchanged gives the same outputs. Seeded with NaN inputs and
    // their NaN outputs.
    std::vector<double> last_input;
    std::vector<double> last_output;
};

}  // namespace compiled

class CompiledStage {
public:
    using Case = std::variant<compiled::Scalar, compiled::Select, compiled::StandardScale,
                              compiled::MinMaxScale, compiled::PowerTransform,
                              compiled::QuantileTransform, compiled::SimpleImpute, compiled::Pca>;

    // REQUIRES: validate_stage(stage, preceding_ids) succeeded.
    static CompiledStage create(const FittedStage& stage,
                                std::span<const FeatureId> preceding_ids);

    // Evaluates one row: the input spans have the runtime's buffer width
    // (only the preceding layout's first cells are read); outputs go to
    // positions 0 to width() - 1 of the output spans, whose mask is cleared
    // first.
    void apply(std::span<const double> input_values, std::span<const uint8_t> input_mask,
               std::span<double> output_values, std::span<uint8_t> output_mask, bool observed);

    size_t width() const { return width_; }
    const Case& get() const { return case_; }

    // Whether output i is a function of input i alone, the same for every
    // refresh (and the output as wide as the input).
    bool is_elementwise() const;
    // That function: output i for input value x, computed afresh.
    // REQUIRES: is_elementwise(), i < width().
    double column(size_t i, double x) const;

private:
    friend struct CheckpointAccess;  // saves and restores this state
    CompiledStage(Case c, size_t width) : case_(std::move(c)), width_(width) {}

    Case case_;
    size_t width_;
};

class StageRuntime {
public:
    // nullopt when `stages` is empty (a pipeline without stages has no
    // runtime). Otherwise compiles each stage against the outputs of the one
    // before, the first against the outputs of the base transformations.
    // REQUIRES: the stages passed validation against those layouts.
    static std::optional<StageRuntime> create(
        std::span<const TransformerDefinition> base_transformations,
        std::span<const FittedStage> stages);

    // Fills buffer A with NaN and clears mask A, ready for the base
    // transformations to write into input_values() and input_mask().
    void prepare_input();
    std::span<double> input_values();
    std::span<uint8_t> input_mask();

    // Runs every stage, the last one into `final_values` and `final_mask`.
    void apply(std::span<double> final_values, std::span<uint8_t> final_mask, bool observed);

    size_t width() const { return width_; }
    size_t base_width() const { return base_width_; }
    size_t stage_count() const { return stages_.size(); }

private:
    friend struct CheckpointAccess;  // saves and restores this state
    // Stages [first, end) applied column by column, with the last input bits
    // and output of each of the run's `width` columns.
    struct ColumnRun {
        size_t first = 0;
        size_t end = 0;
        size_t width = 0;
        ColumnMemo memo;
    };

    StageRuntime(std::vector<CompiledStage> stages, size_t width, size_t base_width);
    // Output i of the run for input value x: each stage's column function
    // in stage order, computed afresh.
    double run_column(const ColumnRun& run, size_t i, double x) const;
    void apply_run(ColumnRun& run, std::span<const double> in_values,
                   std::span<const uint8_t> in_mask, std::span<double> out_values,
                   std::span<uint8_t> out_mask);

    std::vector<CompiledStage> stages_;
    std::vector<ColumnRun> runs_;  // in stage order
    size_t width_;
    size_t base_width_;
    VecFeatureVector buffer_a_;
    std::vector<uint8_t> mask_a_;
    VecFeatureVector buffer_b_;
    std::vector<uint8_t> mask_b_;
};

}  // namespace zelk
