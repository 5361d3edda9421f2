#pragma once

#include <compare>
#include <cstdint>
#include <limits>

class QString;

// Rational media time: value / timescale seconds, with the flag bits of the
// platform time the media model is built around. Ordering:
//   -inf < finite < indefinite < +inf < invalid
// Indefinite and invalid propagate through arithmetic. Arithmetic on two
// different timescales is carried out on their least common multiple; when the
// exact result does not fit, it is rounded and flagged `Rounded`.
struct VLTime {
    enum Flag : uint32_t {
        Valid = 1,
        Rounded = 2,
        PositiveInfinity = 4,
        NegativeInfinity = 8,
        Indefinite = 16,
        ImpliedValueFlagsMask = PositiveInfinity | NegativeInfinity | Indefinite,
    };

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;

    static VLTime make(int64_t value, int32_t timescale);
    static VLTime makeWithEpoch(int64_t value, int32_t timescale, int64_t epoch);
    static VLTime makeWithSeconds(double seconds, int32_t preferredTimescale);
    static VLTime invalid() { return {}; }
    static VLTime zero() { return make(0, 1); }
    static VLTime positiveInfinity();
    static VLTime negativeInfinity();
    static VLTime indefinite();

    bool isValid() const { return flags & Valid; }
    bool isPositiveInfinity() const { return isValid() && (flags & PositiveInfinity); }
    bool isNegativeInfinity() const { return isValid() && (flags & NegativeInfinity); }
    bool isIndefinite() const { return isValid() && (flags & Indefinite); }
    bool isNumeric() const { return (flags & (Valid | ImpliedValueFlagsMask)) == Valid; }
    bool hasBeenRounded() const { return flags & Rounded; }

    double seconds() const;
    // Converts to another timescale, rounding half away from zero.
    VLTime convertScale(int32_t newTimescale) const;

    VLTime add(const VLTime &other) const
    {
        VLTime sum;
        return sameScaleNumbers(*this, other) && !__builtin_add_overflow(value, other.value, &sum.value)
                   ? sameScaleResult(sum.value, other)
                   : addSlow(other);
    }
    VLTime subtract(const VLTime &other) const
    {
        VLTime difference;
        return sameScaleNumbers(*this, other) && !__builtin_sub_overflow(value, other.value, &difference.value)
                   ? sameScaleResult(difference.value, other)
                   : subtractSlow(other);
    }
    VLTime multiplyByFloat64(double multiplier) const;
    VLTime multiply(int32_t multiplier) const;

    // Three-way compare in the platform's order (invalid is greatest).
    static int compare(const VLTime &a, const VLTime &b)
    {
        if (sameScaleNumbers(a, b))
            return a.value < b.value ? -1 : (a.value > b.value ? 1 : 0);
        return compareSlow(a, b);
    }
    static VLTime minimum(const VLTime &a, const VLTime &b);
    static VLTime maximum(const VLTime &a, const VLTime &b);
    VLTime absoluteValue() const
    {
        if (isNumeric() && value < 0 && value != std::numeric_limits<int64_t>::min()) {
            VLTime t = *this;
            t.value = -value;
            return t;
        }
        return isNegativeInfinity() ? positiveInfinity() : *this;
    }

    QString description() const;

private:
    // Two finite times of one timescale and epoch, as most times of a stream
    // are: their sum, difference and order need no common timescale, and
    // come out as the general path would give them.
    static bool sameScaleNumbers(const VLTime &a, const VLTime &b)
    {
        return a.timescale == b.timescale && a.epoch == b.epoch && a.timescale > 0
               && ((a.flags | b.flags) & (Valid | ImpliedValueFlagsMask)) == Valid && (a.flags & b.flags & Valid);
    }
    VLTime sameScaleResult(int64_t result, const VLTime &other) const
    {
        return VLTime{result, timescale, Valid | ((flags | other.flags) & Rounded), epoch};
    }
    VLTime addSlow(const VLTime &other) const;
    VLTime subtractSlow(const VLTime &other) const;
    static int compareSlow(const VLTime &a, const VLTime &b);

public:
    friend VLTime operator+(const VLTime &a, const VLTime &b) { return a.add(b); }
    friend VLTime operator-(const VLTime &a, const VLTime &b) { return a.subtract(b); }
    friend bool operator==(const VLTime &a, const VLTime &b) { return compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const VLTime &a, const VLTime &b)
    {
        const int c = compare(a, b);
        return c < 0 ? std::strong_ordering::less
                     : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }
};

// Plain range of media time.
struct VLTimeRange {
    VLTime start;
    VLTime duration;
    VLTime end() const { return start + duration; }
};
