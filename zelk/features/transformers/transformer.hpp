// Transformer: the runtime form of a validated list of scalar
// transformations.
//
// compile() merges definitions that can share state: one LaggedFeature per
// input position, one AverageTransformer per (kind, input position, warm-up
// policy) group. Transformers of one list write disjoint output positions, so
// the order in which they are applied does not matter. apply() runs once per
// pipeline refresh, allocates nothing and dispatches without virtual calls.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "zelk/features/transformers/average.hpp"
#include "zelk/features/transformers/identity.hpp"
#include "zelk/features/transformers/lagged.hpp"
#include "zelk/features/transformers/standard_scale.hpp"
#include "zelk/features/transformers/transformer_definition.hpp"

namespace zelk {

class Transformer {
public:
    using Case = std::variant<IdentityTransformer, StandardScaleTransformer, LaggedFeature,
                              std::unique_ptr<AverageTransformer>>;

    explicit Transformer(Case c) : case_(std::move(c)) {}

    // Reads the input layout (values and mask of equal length) and writes this
    // transformer's output cells and their mask bytes. `observed` is true
    // when the refresh follows an accepted event, false after a context
    // update.
    // Inline: a pipeline applies every transformer on every refresh, and the
    // stateless cases are a copy or two operations.
    void apply(std::span<const double> input_values, std::span<const uint8_t> input_mask,
               std::span<double> output_values, std::span<uint8_t> output_mask,
               bool observed) {
        if (const auto* t = std::get_if<IdentityTransformer>(&case_)) {
            t->apply(input_values, input_mask, output_values, output_mask);
        } else if (const auto* t = std::get_if<StandardScaleTransformer>(&case_)) {
            t->apply(input_values, input_mask, output_values, output_mask);
        } else if (auto* t = std::get_if<LaggedFeature>(&case_)) {
            t->apply(input_values, input_mask, output_values, output_mask, observed);
        } else {
            std::get<std::unique_ptr<AverageTransformer>>(case_)->apply(
                input_values, input_mask, output_values, output_mask);
        }
    }

    const Case& get() const { return case_; }

private:
    friend struct CheckpointAccess;  // saves and restores this state
    Case case_;
};

// The runtime transformers of `definitions`.
// REQUIRES: validate(definitions, preceding_ids) succeeded; anything else is
// a programming error and aborts with the invariant's text.
std::vector<Transformer> compile(std::span<const TransformerDefinition> definitions,
                                 std::span<const FeatureId> preceding_ids);

}  // namespace zelk
