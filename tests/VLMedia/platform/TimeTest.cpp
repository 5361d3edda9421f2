/*
 * Fixes the arithmetic rules of VLTime, a value over a timescale with flags and an epoch. The
 * tests go from the total order through sums and differences to rescaling and conversion from and
 * to seconds. Two rules recur: a result that cannot be exact is rounded and flagged as such, and a
 * time that is not numeric carries its state into the result.
 */
#include <VLMedia/platform/VLTime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(PlatformTimeTest, OrderPutsInvalidAboveEverything)
{
    // Listed in strictly ascending order, since the loops below derive each expected result from
    // the positions alone.
    const VLTime order[] = {VLTime::negativeInfinity(), VLTime::make(-5, 1), VLTime::make(1, 1000), VLTime::make(1, 1),
                            VLTime::indefinite(), VLTime::positiveInfinity(), VLTime::invalid()};
    for (size_t i = 0; i < std::size(order); ++i) {
        // Runs over both orders of each pair and over each element with itself, so a comparison
        // that is not antisymmetric fails as well.
        for (size_t j = 0; j < std::size(order); ++j) {
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(VLTime::compare(order[i], order[j]), expected) << i << " vs " << j;
        }
    }
    // Equality is by duration: 1/2 s and 500/1000 s compare equal despite their different fields.
    EXPECT_EQ(VLTime::compare(VLTime::make(1, 2), VLTime::make(500, 1000)), 0);
    // Follows from the order: invalid ranks highest, so maximum keeps it and minimum drops it.
    EXPECT_EQ(VLTime::maximum(VLTime::invalid(), VLTime::make(1, 1)), VLTime::invalid());
    EXPECT_EQ(VLTime::minimum(VLTime::invalid(), VLTime::make(1, 1)), VLTime::make(1, 1));
}

TEST(PlatformTimeTest, ArithmeticUsesTheLeastCommonTimescale)
{
    // The least common multiple of 30 and 1000 is 3000, so the sum is 100 + 3 = 103 with nothing
    // lost.
    const VLTime sum = VLTime::make(1, 30) + VLTime::make(1, 1000);
    EXPECT_EQ(sum.timescale, 3000);
    EXPECT_EQ(sum.value, 103);
    EXPECT_FALSE(sum.hasBeenRounded());

    // On the common timescale 50 this is 6 - 1 = 5.
    const VLTime difference = VLTime::make(3, 25) - VLTime::make(1, 50);
    EXPECT_EQ(difference.timescale, 50);
    EXPECT_EQ(difference.value, 5);
}

TEST(PlatformTimeTest, NonNumericTimesPropagate)
{
    // Has a usable value and timescale, yet the Indefinite flag decides: the fields must not be
    // computed with.
    const VLTime derived{90000, 90000, VLTime::Valid | VLTime::Indefinite, 0};
    EXPECT_TRUE((derived - VLTime::make(1, 1)).isIndefinite());
    // Invalid wins over indefinite.
    EXPECT_FALSE((VLTime::invalid() + VLTime::indefinite()).isValid());
    EXPECT_TRUE((VLTime::indefinite() + VLTime::make(1, 1)).isIndefinite());
    EXPECT_TRUE((VLTime::positiveInfinity() + VLTime::make(1, 1)).isPositiveInfinity());
    // Infinities that cancel have no defined result, so the outcome is invalid rather than zero.
    EXPECT_FALSE((VLTime::positiveInfinity() + VLTime::negativeInfinity()).isValid());
    EXPECT_FALSE((VLTime::positiveInfinity() - VLTime::positiveInfinity()).isValid());
    EXPECT_TRUE((VLTime::make(1, 1) - VLTime::positiveInfinity()).isNegativeInfinity());
    // Times of different epochs cannot be added.
    EXPECT_FALSE((VLTime::makeWithEpoch(1, 1, 1) + VLTime::make(1, 1)).isValid());
}

TEST(PlatformTimeTest, OverflowRoundsInsteadOfWrapping)
{
    // Twice this value exceeds int64_t, so the sum cannot keep timescale 1000; a wrapped result
    // would turn negative.
    const int64_t big = std::numeric_limits<int64_t>::max() - 10;
    const VLTime sum = VLTime::make(big, 1000) + VLTime::make(big, 1000);
    EXPECT_TRUE(sum.hasBeenRounded());
    EXPECT_GT(sum.seconds(), 0);
    EXPECT_NEAR(sum.seconds(), 2.0 * double(big) / 1000.0, 2.0 * double(big) / 1000.0 * 1e-9);

    // Timescales whose least common multiple does not fit 32 bits.
    const VLTime mixed = VLTime::make(1, 2147483647) + VLTime::make(1, 2147483646);
    // The two timescales are consecutive, hence coprime, and their least common multiple is their
    // product, about 4.6e18.
    EXPECT_TRUE(mixed.isNumeric());
    EXPECT_TRUE(mixed.hasBeenRounded());
}

TEST(PlatformTimeTest, ConvertScaleRoundsHalfAwayFromZero)
{
    // 1001/600 at 1000 is 1668.33, giving 1668. 3/4 at 2 is 1.5, giving 2, and -3/4 gives -2.
    // 90000/90000 converts exactly, so its rounded flag stays clear.
    struct Case {
        int64_t value;
        int32_t from, to;
        int64_t expected;
        bool rounded;
    } cases[] = {
        {1001, 600, 1000, 1668, true}, {1, 2, 1, 1, true}, {-1, 2, 1, -1, true}, {3, 4, 2, 2, true},
        {-3, 4, 2, -2, true},          {90000, 90000, 1000, 1000, false},
    };
    for (const Case &c : cases) {
        const VLTime t = VLTime::make(c.value, c.from).convertScale(c.to);
        EXPECT_EQ(t.value, c.expected) << c.value << "/" << c.from;
        EXPECT_EQ(t.timescale, c.to);
        EXPECT_EQ(t.hasBeenRounded(), c.rounded) << c.value << "/" << c.from;
    }
    EXPECT_TRUE(VLTime::indefinite().convertScale(1000).isIndefinite());
}

TEST(PlatformTimeTest, SecondsAndMultiplication)
{
    EXPECT_EQ(VLTime::makeWithSeconds(1.5, 600), VLTime::make(900, 600));
    EXPECT_EQ(VLTime::makeWithSeconds(0.0005, 1000).value, 1); // half away from zero
    EXPECT_TRUE(VLTime::makeWithSeconds(1.0 / 3.0, 1000).hasBeenRounded());
    EXPECT_DOUBLE_EQ(VLTime::make(3, 2).seconds(), 1.5);
    // NaN compares unequal even to itself, so it needs isnan.
    EXPECT_TRUE(std::isnan(VLTime::invalid().seconds()));

    // 1001 × 0.5 is 500.5, which rounds away from zero to 501.
    const VLTime half = VLTime::make(1001, 1000).multiplyByFloat64(0.5);
    EXPECT_EQ(half.value, 501);
    EXPECT_TRUE(half.hasBeenRounded());
    EXPECT_TRUE(VLTime::positiveInfinity().multiplyByFloat64(-2).isNegativeInfinity());
}
