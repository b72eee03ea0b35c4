// Docstrings of WarmupPolicy, kept apart from its binding.
#pragma once

namespace zelk::python::doc::warmup_policy {

inline constexpr const char* CLASS = "Window-indicator warm-up behavior.";
inline constexpr const char* FIRST_VALUE =
    "Report as soon as the window holds any usable observation.";
inline constexpr const char* FULL_WINDOW =
    "Hold the cell at NaN until the window has seen its full length.";

}  // namespace zelk::python::doc::warmup_policy
