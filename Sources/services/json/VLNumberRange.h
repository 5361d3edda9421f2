#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

// Numbers read from the services' replies (JSON numbers, XML-RPC doubles,
// values computed from them) made into integers. A value that is not finite
// or lies outside the integer type's range is missing: a reply's 1e300 is no
// identifier, and casting it would be undefined. A fraction is cut off.
class VLNumberRange {
public:
    template <typename Integer>
    static std::optional<Integer> integer(double value)
    {
        static_assert(std::is_integral_v<Integer>);
        // 2^digits lies just past the largest value and is exact as a double.
        const double end = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
        const bool inRange = std::numeric_limits<Integer>::is_signed ? value >= -end && value < end
                                                                      : value > -1.0 && value < end;
        if (!inRange) // NaN too
            return std::nullopt;
        return Integer(value);
    }
};
