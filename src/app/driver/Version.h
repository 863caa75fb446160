/*
 * The program's version text and application title as constants.
 */
#pragma once

namespace larkeen {
inline constexpr const char* kLarkeenVersion = "0.1.0";
inline constexpr const char* kApplicationTitle = "Larkeen";
} // namespace larkeen
