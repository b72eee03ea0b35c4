/*
 * Validates a list of transformation definitions against the preceding layout and provides
 * accessors for each definition's input and output IDs. validate() checks the definitions one at a
 * time in list order and stops at the first failure. Earlier definitions shape the checks on later
 * ones, because output uniqueness and average group sizes count what came before. Average groups
 * are keyed by the same (case number, input position, warm-up policy) triple that compile() groups
 * by.
 */
#include "zelk/features/transformers/transformer_definition.hpp"

#include <cmath>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "zelk/indicators/averages/exponential_moving_average.hpp"
#include "zelk/indicators/averages/simple_moving_average.hpp"

namespace zelk {

const FeatureId& input_of(const TransformerDefinition& definition) {
    // Every case has input and output members, so one generic lambda serves all five.
    return std::visit([](const auto& d) -> const FeatureId& { return d.input; }, definition);
}

const FeatureId& output_of(const TransformerDefinition& definition) {
    return std::visit([](const auto& d) -> const FeatureId& { return d.output; }, definition);
}

std::vector<FeatureId> output_ids(std::span<const TransformerDefinition> definitions) {
    std::vector<FeatureId> ids;
    ids.reserve(definitions.size());
    for (const TransformerDefinition& definition : definitions) ids.push_back(output_of(definition));
    return ids;
}

namespace {

using E = InvalidTransformationDefinitionError;

// One calculator serves every average of a group.
constexpr size_t MAX_AVERAGE_GROUP = 16;
static_assert(MAX_AVERAGE_GROUP == SimpleMovingAverage::MAX_WINDOWS &&
              MAX_AVERAGE_GROUP == ExponentialMovingAverage::MAX_WINDOWS);

// Reserved IDs are longer than 10 bytes and start with the 11-byte prefix,
// which the prefix alone satisfies.
bool is_reserved_output(std::string_view id) { return id.starts_with("__reserved_"); }

// Averages that would share one calculator: same case, same input, same
// warm-up policy. The input is named by its position in the preceding layout.
using AverageGroupKey = std::tuple<size_t, size_t, WarmupPolicy>;

// group_count is the caller's running count for this group and is incremented before the bound
// check, so the 17th average of a group fails. A zero or oversized window returns before it is
// counted.
std::optional<E> check_average(uint64_t window, size_t& group_count) {
    if (window == 0) return E::WindowZero;
    if (window > MAX_AVERAGE_WINDOW) return E::WindowTooLarge;
    if (++group_count > MAX_AVERAGE_GROUP) return E::TooManyAverageOutputs;
    return std::nullopt;
}

std::optional<E> check_scale(const transformation::StandardScale& d) {
    if (!std::isfinite(d.mean)) return E::MeanNotFinite;
    if (!std::isfinite(d.scale)) return E::ScaleNotFinite;
    if (d.scale <= 0.0) return E::ScaleNotPositive;
    // A positive finite scale can still overflow its reciprocal. For example, 1e-310 gives 1e310,
    // beyond the largest double, and that infinite inverse is rejected here.
    if (!std::isfinite(1.0 / d.scale)) return E::InverseScaleNotFinite;
    return std::nullopt;
}

}  // namespace

Status validate(std::span<const TransformerDefinition> definitions,
                std::span<const FeatureId> preceding_ids) {
    // First position of each preceding ID.
    std::unordered_map<std::string_view, size_t> positions;
    positions.reserve(preceding_ids.size());
    for (size_t p = 0; p < preceding_ids.size(); ++p) positions.emplace(preceding_ids[p], p);

    std::unordered_set<std::string_view> outputs;
    outputs.reserve(definitions.size());
    // The map's operator[] starts each new group at 0.
    std::map<AverageGroupKey, size_t> average_counts;

    for (size_t i = 0; i < definitions.size(); ++i) {
        const TransformerDefinition& definition = definitions[i];
        auto fail = [i](E reason) -> Status {
            return std::unexpected(ZelkError{err::InvalidTransformationDefinition{i, reason}});
        };
        const auto found = positions.find(input_of(definition));
        // The checks run in a fixed order: missing input, reserved output, duplicate output, then
        // the case's own checks. A definition that fails several reports only the first.
        if (found == positions.end()) return fail(E::InputFeatureNotFound);
        const FeatureId& output = output_of(definition);
        if (is_reserved_output(output)) return fail(E::ReservedOutputFeature);
        if (!outputs.insert(output).second) return fail(E::DuplicateOutputFeature);

        const size_t input = found->second;
        std::optional<E> reason;
        if (const auto* ema = std::get_if<transformation::Ema>(&definition)) {
            reason = check_average(ema->window,
                                   average_counts[{definition.index(), input, ema->warmup}]);
        } else if (const auto* sma = std::get_if<transformation::Sma>(&definition)) {
            reason = check_average(sma->window,
                                   average_counts[{definition.index(), input, sma->warmup}]);
        } else if (const auto* lagged = std::get_if<transformation::Lagged>(&definition)) {
            if (lagged->lag_window == 0) {
                reason = E::LagWindowZero;
            } else if (lagged->lag_window > MAX_LAG_WINDOW) {
                reason = E::LagWindowTooLarge;
            }
        } else if (const auto* scale = std::get_if<transformation::StandardScale>(&definition)) {
            reason = check_scale(*scale);
        }
        // Identity has no case check, so it passes once its IDs do.
        if (reason) return fail(*reason);
    }
    return {};
}

}  // namespace zelk
