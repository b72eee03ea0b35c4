/*
 * Maps each InvalidTransformationDefinitionError to a fixed message; the messages are string
 * literals, so each returned view stays valid for the whole program.
 */
#include "zelk/transformation_definition_error.hpp"

namespace zelk {

std::string_view to_string(InvalidTransformationDefinitionError error) {
    using E = InvalidTransformationDefinitionError;
    // No default case, so a compiler can warn when an enumerator gains no message here.
    switch (error) {
        case E::WindowZero: return "average window must be positive";
        case E::TooManyAverageOutputs: return "too many compatible average outputs (maximum 16)";
        case E::InputFeatureNotFound:
            return "input feature ID does not exist in the preceding layout";
        case E::DuplicateOutputFeature: return "output feature ID duplicates an earlier output";
        case E::ReservedOutputFeature: return "output feature ID uses the reserved namespace";
        case E::MeanNotFinite: return "standard-scaler mean must be finite";
        case E::ScaleNotFinite: return "standard-scaler scale must be finite";
        case E::ScaleNotPositive: return "standard-scaler scale must be positive";
        case E::InverseScaleNotFinite: return "standard-scaler inverse scale must be finite";
        case E::LagWindowZero: return "lag window must be positive";
        case E::LagWindowTooLarge: return "lag window exceeds the maximum of 10000 values";
        case E::WindowTooLarge:
            return "average window exceeds the maximum of 1000000 observations";
    }
    // Reached only when `error` holds a value no case names, such as an integer cast to the enum;
    // every listed enumerator returns inside the switch.
    return "";
}

}  // namespace zelk
