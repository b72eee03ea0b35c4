/*
 * Compiles validated transformation definitions into runtime transformers. compile() maps each
 * preceding ID to its layout position, then walks the definitions once. Identity and StandardScale
 * definitions become transformers at once. Lagged and average definitions are gathered into
 * groups, and after the walk each group becomes one transformer with shared state. Definition i
 * writes output position i, so grouping reorders transformers but never moves an output. A broken
 * precondition aborts through broken_invariant with its message.
 */
#include "zelk/features/transformers/transformer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace zelk {

namespace {

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

[[noreturn]] void broken_invariant(const char* message) {
    std::fprintf(stderr, "zelk: %s\n", message);
    std::abort();
}

// The case number of Sma definitions.
constexpr size_t SMA_CASE = 1;
// Pins SMA_CASE to the variant order, so reordering TransformerDefinition fails to compile instead
// of making average_transformer build the wrong calculator kind.
static_assert(
    std::is_same_v<std::variant_alternative_t<SMA_CASE, TransformerDefinition>, transformation::Sma>);

struct LagGroup {
    size_t input_position;
    std::vector<uint64_t> lags;
    std::vector<size_t> outputs;
};

struct AverageGroup {
    size_t kind;  // the definition's case number: Ema or Sma
    size_t input_position;
    WarmupPolicy warmup;
    std::vector<uint64_t> windows;
    std::vector<size_t> outputs;
};

Transformer lagged_transformer(LagGroup& group) {
    if (group.lags.empty()) broken_invariant("At least one lag window is required");
    if (group.lags.size() != group.outputs.size()) {
        broken_invariant("Lag window and output counts must match");
    }
    std::vector<std::pair<uint64_t, size_t>> pairs;
    pairs.reserve(group.lags.size());
    for (size_t k = 0; k < group.lags.size(); ++k) {
        if (group.lags[k] == 0) broken_invariant("Lag windows must be positive");
        pairs.emplace_back(group.lags[k], group.outputs[k]);
    }
    // The history must hold the largest lag. For example, lags {3, 1, 5} give a capacity of 5,
    // enough for the lookup five events back.
    const uint64_t largest = *std::max_element(group.lags.begin(), group.lags.end());
    return Transformer(LaggedFeature(group.input_position, std::move(pairs), largest));
}

Transformer average_transformer(AverageGroup& group) {
    std::optional<AverageTransformer::Calculator> calculator;
    // Any kind other than SMA_CASE builds an exponential calculator, which holds because compile()
    // forms average groups only from the Ema and Sma cases.
    if (group.kind == SMA_CASE) {
        if (auto sma = SimpleMovingAverage::create(group.windows, group.warmup)) {
            calculator.emplace(std::move(*sma));
        }
    } else if (auto ema = ExponentialMovingAverage::create(group.windows, group.warmup)) {
        calculator.emplace(std::move(*ema));
    }
    // validate() rejects zero windows and groups over 16 members, so a failed create() here aborts
    // instead of returning an error.
    if (!calculator) broken_invariant("validated average windows");
    return Transformer(std::make_unique<AverageTransformer>(
        group.input_position, std::move(group.outputs), std::move(*calculator)));
}

}  // namespace

std::vector<Transformer> compile(std::span<const TransformerDefinition> definitions,
                                 std::span<const FeatureId> preceding_ids) {
    std::unordered_map<std::string_view, size_t> positions;
    positions.reserve(preceding_ids.size());
    // emplace keeps the first position of a repeated ID, as validate() does.
    for (size_t p = 0; p < preceding_ids.size(); ++p) positions.emplace(preceding_ids[p], p);

    std::vector<Transformer> transformers;
    // Groups in the order of their first member.
    std::vector<LagGroup> lag_groups;
    std::vector<AverageGroup> average_groups;

    for (size_t i = 0; i < definitions.size(); ++i) {
        const TransformerDefinition& definition = definitions[i];
        const auto found = positions.find(input_of(definition));
        if (found == positions.end()) {
            broken_invariant("pipeline construction validated every input ID");
        }
        const size_t p = found->second;
        auto add_average = [&](uint64_t window, WarmupPolicy warmup) {
            // The variant index tells Ema from Sma, so the two kinds never share a group even when
            // their input and warm-up policy match.
            const size_t kind = definition.index();
            auto group = std::find_if(average_groups.begin(), average_groups.end(),
                                      [&](const AverageGroup& g) {
                                          return g.kind == kind && g.input_position == p &&
                                                 g.warmup == warmup;
                                      });
            if (group == average_groups.end()) {
                group = average_groups.insert(average_groups.end(), AverageGroup{kind, p, warmup, {}, {}});
            }
            group->windows.push_back(window);
            // The output position is the definition index i, stored beside its window so that
            // calculator window k writes outputs[k].
            group->outputs.push_back(i);
        };
        std::visit(Overloaded{
                       [&](const transformation::Ema& d) { add_average(d.window, d.warmup); },
                       [&](const transformation::Sma& d) { add_average(d.window, d.warmup); },
                       [&](const transformation::Identity&) {
                           transformers.emplace_back(IdentityTransformer{p, i});
                       },
                       [&](const transformation::Lagged& d) {
                           auto group = std::find_if(
                               lag_groups.begin(), lag_groups.end(),
                               [&](const LagGroup& g) { return g.input_position == p; });
                           if (group == lag_groups.end()) {
                               group = lag_groups.insert(lag_groups.end(), LagGroup{p, {}, {}});
                           }
                           group->lags.push_back(d.lag_window);
                           group->outputs.push_back(i);
                       },
                       [&](const transformation::StandardScale& d) {
                           transformers.emplace_back(
                               StandardScaleTransformer{p, i, d.mean, 1.0 / d.scale});
                       },
                   },
                   definition);
    }
    // The final order is the ungrouped transformers in definition order, then the lag groups, then
    // the average groups, each group placed by its first member. For example, [Sma x 5, Identity
    // x, Sma x 20, Lagged x 1], with x at position 0, gives Identity{0, 1}, then a LaggedFeature
    // with lag 1 writing output 3, then one average with windows {5, 20} writing outputs {0, 2}.
    for (LagGroup& group : lag_groups) transformers.push_back(lagged_transformer(group));
    for (AverageGroup& group : average_groups) transformers.push_back(average_transformer(group));
    return transformers;
}

}  // namespace zelk
