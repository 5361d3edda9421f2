/*
 * Implements rational time arithmetic for the cases the header's inline shortcuts leave over:
 * different timescales, sums that overflow, and times without a numeric value. Operations first
 * settle invalid, indefinite and infinite operands, then compute on numbers. Integer paths work in
 * 128 bits and come back to 64 through rounding helpers, while those taking a double check the
 * range before casting. A result that had to be rounded carries the Rounded flag, and sums,
 * conversions and products pass it on from their operands.
 */
#include "VLTime.h"

#include <QString>

#include <cmath>
#include <limits>
#include <numeric>

namespace {

// Wide enough for an int64 value times an int32 factor, which the sums and comparisons below need.
// The __extension__ prefix keeps pedantic builds quiet about the non-standard type.
__extension__ typedef __int128 Int128;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

bool fitsInt64(Int128 v) { return v <= kInt64Max && v >= kInt64Min; }

// Divides rounding half away from zero.
Int128 divideRounded(Int128 numerator, Int128 denominator, bool *inexact)
{
    // With a positive denominator the remainder takes the numerator's sign, which the rounding
    // below relies on.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    Int128 quotient = numerator / denominator;
    const Int128 remainder = numerator % denominator;
    // The flag is only ever set here, so a caller can pass the same one through several divisions;
    // it must start as false.
    if (remainder != 0) {
        *inexact = true;
        // Doubling the remainder compares it with one half without fractions: -7/2 gives quotient
        // -3 and remainder -1, and 2 >= 2 moves it to -4, while 7/3 stays at 2.
        const Int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
        if (twice >= denominator)
            quotient += numerator < 0 ? -1 : 1;
    }
    return quotient;
}

// Puts an exact value at `timescale` into the int64 range, halving the
// timescale until it fits; marks the result rounded when anything was lost.
VLTime fitValue(Int128 value, int64_t timescale, int64_t epoch, uint32_t extraFlags)
{
    bool inexact = false;
    Int128 scaledValue = value;
    int64_t scale = timescale;
    // The timescale itself may be too large, as a common multiple can exceed int32: 1/2147483647 +
    // 1/2 has 4294967294, which one halving brings to 2147483647.
    while ((!fitsInt64(scaledValue) || scale > std::numeric_limits<int32_t>::max()) && scale > 1) {
        const int64_t newScale = scale / 2;
        // Each pass starts from the original value, not the last rounded one, so rounding errors
        // do not add up.
        scaledValue = divideRounded(value * newScale, timescale, &inexact);
        scale = newScale;
    }
    // Even whole seconds do not fit, so only the sign is kept, as an infinity.
    if (!fitsInt64(scaledValue))
        return value > 0 ? VLTime::positiveInfinity() : VLTime::negativeInfinity();
    VLTime t = VLTime::makeWithEpoch(static_cast<int64_t>(scaledValue), static_cast<int32_t>(scale), epoch);
    // A lowered timescale counts as rounding even when the division came out even.
    if (inexact || scale != timescale)
        t.flags |= VLTime::Rounded;
    t.flags |= extraFlags;
    return t;
}

VLTime addOrSubtract(const VLTime &a, const VLTime &b, bool subtract)
{
    // The order of these tests decides mixed cases: invalid wins over indefinite, and indefinite
    // over the infinities.
    if (!a.isValid() || !b.isValid())
        return VLTime::invalid();
    if (a.isIndefinite() || b.isIndefinite())
        return VLTime::indefinite();

    const bool aPos = a.isPositiveInfinity(), aNeg = a.isNegativeInfinity();
    bool bPos = b.isPositiveInfinity(), bNeg = b.isNegativeInfinity();
    // Subtracting an infinity is adding the opposite one, so the tests below serve both
    // operations.
    if (subtract)
        std::swap(bPos, bNeg);
    // Opposite infinities have no meaningful sum.
    if ((aPos && bNeg) || (aNeg && bPos))
        return VLTime::invalid();
    if (aPos || bPos)
        return VLTime::positiveInfinity();
    if (aNeg || bNeg)
        return VLTime::negativeInfinity();
    // Numbers from different epochs cannot be combined; the infinities above were settled without
    // looking at the epoch.
    if (a.epoch != b.epoch)
        return VLTime::invalid();

    const uint32_t rounded = (a.flags | b.flags) & VLTime::Rounded;
    if (a.timescale == b.timescale) {
        const Int128 v = subtract ? Int128(a.value) - b.value : Int128(a.value) + b.value;
        return fitValue(v, a.timescale, a.epoch, rounded);
    }
    // 1/600 + 1/1000 has the common scale 3000 and becomes 5 + 3 = 8/3000. The divisions below
    // need positive timescales, which makeWithEpoch() ensures.
    const int64_t lcm = std::lcm(int64_t(a.timescale), int64_t(b.timescale));
    const Int128 av = Int128(a.value) * (lcm / a.timescale);
    const Int128 bv = Int128(b.value) * (lcm / b.timescale);
    return fitValue(subtract ? av - bv : av + bv, lcm, a.epoch, rounded);
}

// Rank of the non-numeric kinds in the platform's order.
int rank(const VLTime &t)
{
    if (!t.isValid())
        return 4;
    if (t.isPositiveInfinity())
        return 3;
    if (t.isIndefinite())
        return 2;
    if (t.isNegativeInfinity())
        return 0;
    return 1;
}

} // namespace

VLTime VLTime::make(int64_t value, int32_t timescale)
{
    return makeWithEpoch(value, timescale, 0);
}

VLTime VLTime::makeWithEpoch(int64_t value, int32_t timescale, int64_t epoch)
{
    // Refusing zero and negative scales here lets the arithmetic divide by the timescale and
    // cross-multiply without changing the order.
    if (timescale <= 0)
        return invalid();
    return VLTime{value, timescale, Valid, epoch};
}

VLTime VLTime::makeWithSeconds(double seconds, int32_t preferredTimescale)
{
    if (std::isnan(seconds) || preferredTimescale <= 0)
        return invalid();
    if (std::isinf(seconds))
        return seconds > 0 ? positiveInfinity() : negativeInfinity();
    int64_t timescale = preferredTimescale;
    double scaled = seconds * double(timescale);
    bool reduced = false;
    // The bound lies a little under the int64 maximum, so the later cast is defined. For 1e16 s at
    // 1000 the product 1e19 is too large; at 500 it is 5e18 and fits.
    while (std::fabs(scaled) >= 9.2e18 && timescale > 1) {
        timescale /= 2;
        scaled = seconds * double(timescale);
        reduced = true;
    }
    if (std::fabs(scaled) >= 9.2e18)
        return seconds > 0 ? positiveInfinity() : negativeInfinity();
    const double rounded = std::round(scaled);
    VLTime t = make(static_cast<int64_t>(rounded), static_cast<int32_t>(timescale));
    // 0.0625 s at 1000 is 62.5, which is stored as 63 and flagged.
    if (reduced || rounded != scaled)
        t.flags |= Rounded;
    return t;
}

// The kinds without a number are still Valid; their value and timescale are zero placeholders, and
// the extra flag bit keeps isNumeric() false.
VLTime VLTime::positiveInfinity() { return VLTime{0, 0, Valid | PositiveInfinity, 0}; }
VLTime VLTime::negativeInfinity() { return VLTime{0, 0, Valid | NegativeInfinity, 0}; }
VLTime VLTime::indefinite() { return VLTime{0, 0, Valid | Indefinite, 0}; }

double VLTime::seconds() const
{
    if (isPositiveInfinity())
        return std::numeric_limits<double>::infinity();
    if (isNegativeInfinity())
        return -std::numeric_limits<double>::infinity();
    if (!isNumeric())
        return std::numeric_limits<double>::quiet_NaN();
    return double(value) / double(timescale);
}

VLTime VLTime::convertScale(int32_t newTimescale) const
{
    // A bad target scale gives invalid for every kind of time; with a good one, infinite,
    // indefinite and invalid times pass unchanged.
    if (!isNumeric() || newTimescale <= 0)
        return newTimescale <= 0 ? invalid() : *this;
    if (newTimescale == timescale)
        return *this;
    bool inexact = false;
    // 1/600 at scale 1000 is 1.67, rounded to 2 and flagged. Overflow gives an infinity rather
    // than a smaller timescale, so a numeric result has the scale asked for.
    const Int128 v = divideRounded(Int128(value) * newTimescale, timescale, &inexact);
    if (!fitsInt64(v))
        return v > 0 ? positiveInfinity() : negativeInfinity();
    VLTime t = makeWithEpoch(static_cast<int64_t>(v), newTimescale, epoch);
    t.flags |= (flags & Rounded) | (inexact ? uint32_t(Rounded) : 0u);
    return t;
}

VLTime VLTime::addSlow(const VLTime &other) const { return addOrSubtract(*this, other, false); }
VLTime VLTime::subtractSlow(const VLTime &other) const { return addOrSubtract(*this, other, true); }

VLTime VLTime::multiplyByFloat64(double multiplier) const
{
    if (!isValid() || std::isnan(multiplier))
        return invalid();
    if (isIndefinite())
        return *this;
    if (isPositiveInfinity() || isNegativeInfinity()) {
        if (multiplier == 0)
            return invalid();
        // True when the signs agree: negative infinity times -2 is positive, times 2 it stays
        // negative.
        return (isPositiveInfinity() == (multiplier > 0)) ? positiveInfinity() : negativeInfinity();
    }
    const double scaled = double(value) * multiplier;
    if (std::fabs(scaled) >= 9.2e18)
        return (scaled > 0) ? positiveInfinity() : negativeInfinity();
    const double rounded = std::round(scaled);
    VLTime t = makeWithEpoch(static_cast<int64_t>(rounded), timescale, epoch);
    t.flags |= (flags & Rounded) | (rounded != scaled ? uint32_t(Rounded) : 0u);
    return t;
}

VLTime VLTime::multiply(int32_t multiplier) const
{
    // An int32 converts to double exactly, so the special cases can share the other method's
    // rules.
    if (!isNumeric())
        return multiplyByFloat64(multiplier);
    // Unlike multiplyByFloat64(), an overflow first lowers the timescale and turns infinite only
    // if that is not enough.
    return fitValue(Int128(value) * multiplier, timescale, epoch, flags & Rounded);
}

int VLTime::compareSlow(const VLTime &a, const VLTime &b)
{
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    // Two times of the same non-numeric kind are equal, so invalid == invalid holds, unlike NaN.
    if (ra != 1)
        return 0;
    if (a.epoch != b.epoch)
        return a.epoch < b.epoch ? -1 : 1;
    // Cross-multiplying compares exactly, without division: 1/3 against 333/1000 becomes 1000
    // against 999, so 1/3 is greater.
    const Int128 lhs = Int128(a.value) * b.timescale;
    const Int128 rhs = Int128(b.value) * a.timescale;
    return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

// Both follow compare(): an invalid time is the greatest of all.
VLTime VLTime::minimum(const VLTime &a, const VLTime &b)
{
    // Ties return `a`, and equal times can differ in their fields: 1/2 and 500/1000 compare equal.
    return compare(a, b) <= 0 ? a : b;
}

VLTime VLTime::maximum(const VLTime &a, const VLTime &b)
{
    return compare(a, b) >= 0 ? a : b;
}

QString VLTime::description() const
{
    if (!isValid())
        return QStringLiteral("INVALID");
    if (isIndefinite())
        return QStringLiteral("INDEFINITE");
    if (isPositiveInfinity())
        return QStringLiteral("+INFINITY");
    if (isNegativeInfinity())
        return QStringLiteral("-INFINITY");
    // 1001/30000 prints as {1001/30000 = 0.033}.
    return QStringLiteral("{%1/%2 = %3}").arg(value).arg(timescale).arg(seconds(), 0, 'f', 3);
}
