#pragma once
// Small numeric helpers shared by the phone-output parsers and the display code.
#include <cmath>

namespace calvorinth::bridge {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Python's round(): to the nearest integer, ties to the even one.
inline double round_half_even(double x) {
    const double nearest = std::round(x);  // ties away from zero
    if (std::fabs(x - std::trunc(x)) == 0.5) return 2.0 * std::round(x / 2.0);
    return nearest;
}

}  // namespace calvorinth::bridge
