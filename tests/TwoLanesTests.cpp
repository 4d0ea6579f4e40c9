// The two-lane operations against their scalar definitions, bit for bit, on the values
// where the SSE2 and NEON instructions differ on their own: NaNs, zeros of both signs,
// infinities, denormals and integers out of range. The same cases pass on x86 and on
// 64-bit Arm, so the engine's lanes give the same bits on both.

#include "TwoLanes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if NUVARO_TWO_LANES

using namespace nuvaro::lanes;

namespace
{

std::uint32_t toBits (float v)
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof (b));
    return b;
}

float floatFromBits (std::uint32_t b)
{
    float v;
    std::memcpy (&v, &b, sizeof (v));
    return v;
}

std::array<float, 4> valuesOf (Lanes v)
{
    std::array<float, 4> out;
    store (out.data(), v);
    return out;
}

std::array<std::uint32_t, 4> intsOf (Ints v)
{
    std::array<std::uint32_t, 4> out;

    for (size_t i = 0; i < 4; ++i)
        out[i] = toBits (valuesOf (fromBits (v))[i]);

    return out;
}

/** An integer in every lane. */
Ints intLanes (std::int32_t i)
{
    return bitsOf (splat (floatFromBits ((std::uint32_t) i)));
}

/** Every lane of v has the bits of expected. */
void expectLanes (Lanes v, float expected, const char* what, float a, float b = 0.0f)
{
    for (float lane : valuesOf (v))
        EXPECT_EQ (toBits (lane), toBits (expected)) << what << " (" << a << ", " << b << ")";
}

const float specials[] {
    0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f, -126.5f, 126.5f,
    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    floatFromBits (0x7fc00000u), floatFromBits (0xffc00000u), floatFromBits (0x7fc12345u), // NaNs
    1.0e-40f, -1.0e-40f, std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
    2147483648.0f, -2147483648.0f, 2147483520.0f, -2147483904.0f, 3.0e9f, -3.0e9f, 8388608.5f
};

} // namespace

TEST (TwoLanes, MinAndMaxGiveTheSecondOperandUnlessTheComparisonHolds)
{
    for (float a : specials)
        for (float b : specials)
        {
            expectLanes (min (splat (a), splat (b)), a < b ? a : b, "min", a, b);
            expectLanes (max (splat (a), splat (b)), a > b ? a : b, "max", a, b);
        }
}

TEST (TwoLanes, TruncationGivesTheIntegerOrTheIndefiniteValue)
{
    for (float v : specials)
    {
        const bool inRange = v >= -2147483648.0f && v < 2147483648.0f; // false for a NaN
        const auto expected = inRange ? (std::uint32_t) (std::int32_t) v : 0x80000000u;

        for (auto lane : intsOf (truncateToInt (splat (v))))
            EXPECT_EQ (lane, expected) << v;
    }

    for (std::int32_t i : { 0, 1, -1, 16777217, -16777219, 2147483647, -2147483647 - 1 })
        expectLanes (toFloat (intLanes (i)), (float) i, "toFloat", (float) i);
}

TEST (TwoLanes, ArithmeticIsCorrectlyRoundedWithDenormals)
{
    for (float a : specials)
        for (float b : specials)
        {
            const float sums[] { a + b, a - b, a * b, a / b };
            const Lanes results[] { add (splat (a), splat (b)), sub (splat (a), splat (b)), mul (splat (a), splat (b)), div (splat (a), splat (b)) };

            for (int op = 0; op < 4; ++op)
                for (float lane : valuesOf (results[op]))
                {
                    // Which NaN comes out of an invalid operation is the processor's own.
                    if (std::isnan (sums[op]))
                        EXPECT_TRUE (std::isnan (lane)) << op << " (" << a << ", " << b << ")";
                    else
                        EXPECT_EQ (toBits (lane), toBits (sums[op])) << op << " (" << a << ", " << b << ")";
                }
        }

    for (float v : specials)
        if (! std::isnan (v) && v >= 0.0f)
            expectLanes (sqrt (splat (v)), std::sqrt (v), "sqrt", v);

    // The smallest quotients stay denormal instead of being flushed.
    expectLanes (div (splat (1.0e-30f), splat (1.0e10f)), 1.0e-30f / 1.0e10f, "denormal quotient", 1.0e-30f);
    EXPECT_NE (toBits (valuesOf (mul (splat (1.0e-20f), splat (1.0e-20f)))[0]), 0u);
}

TEST (TwoLanes, ComparisonsMasksAndBits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (float a : specials)
        for (float b : specials)
        {
            const Lanes x = splat (a), y = splat (b);
            EXPECT_EQ (allLanes (greater (x, y)), a > b);
            EXPECT_EQ (allLanes (greaterOrEqual (x, y)), a >= b);
            EXPECT_EQ (allLanes (less (x, y)), a < b);
            EXPECT_EQ (allLanes (lessOrEqual (x, y)), a <= b);
            EXPECT_EQ (anyLane (equal (x, y)), a == b);
        }

    // Lanes 1 and 2 hold (a NaN compares false).
    const Mask some = greater (quad (0.0f, 2.0f, 3.0f, nan), splat (1.0f));
    EXPECT_EQ (laneBits (some), 6);
    EXPECT_TRUE (anyLane (some));
    EXPECT_FALSE (allLanes (some));
    EXPECT_EQ (laneBits (both (some, less (splat (0.0f), quad (1.0f, 1.0f, -1.0f, 1.0f)))), 2);
    EXPECT_EQ (laneBits (either (some, isPositiveZero (quad (0.0f, -0.0f, 1.0f, 0.0f)))), 15);
    EXPECT_EQ (laneBits (butNot (some, greater (splat (2.5f), quad (9.0f, 2.0f, 9.0f, 9.0f)))), 4);

    const auto picked = valuesOf (select (some, splat (7.0f), quad (-1.0f, -2.0f, -3.0f, -4.0f)));
    EXPECT_EQ (picked, (std::array<float, 4> { -1.0f, 7.0f, 7.0f, -4.0f }));

    const auto cleared = valuesOf (zeroWhere (some, quad (-1.0f, -2.0f, -3.0f, -4.0f)));
    EXPECT_EQ (toBits (cleared[1]), 0u);
    EXPECT_EQ (cleared[3], -4.0f);
    const auto kept = valuesOf (keepWhere (some, quad (-1.0f, -2.0f, -3.0f, -4.0f)));
    EXPECT_EQ (toBits (kept[0]), 0u);
    EXPECT_EQ (kept[2], -3.0f);

    expectLanes (abs (splat (-0.0f)), 0.0f, "abs", -0.0f);
    EXPECT_EQ (toBits (valuesOf (abs (splat (floatFromBits (0xffc12345u))))[0]), 0x7fc12345u);

    const auto masked = intsOf (bitOr (bitAnd (bitsOf (splat (-3.5f)), 0x007fffffu), 0x3f000000u));
    EXPECT_EQ (masked[3], (toBits (-3.5f) & 0x007fffffu) | 0x3f000000u);
}

TEST (TwoLanes, LanesMoveWhereTheirNamesSay)
{
    const Lanes v = quad (0.0f, 1.0f, 2.0f, 3.0f), w = quad (4.0f, 5.0f, 6.0f, 7.0f);
    using Four = std::array<float, 4>;

    EXPECT_EQ (valuesOf (pairOf (8.0f, 9.0f)), (Four { 8.0f, 9.0f, 8.0f, 9.0f }));
    EXPECT_EQ (lane0 (v), 0.0f);
    EXPECT_EQ (lane1 (v), 1.0f);
    EXPECT_EQ (valuesOf (broadcast<2> (v)), (Four { 2.0f, 2.0f, 2.0f, 2.0f }));
    EXPECT_EQ (valuesOf (swapChannels (v)), (Four { 1.0f, 0.0f, 3.0f, 2.0f }));
    EXPECT_EQ (valuesOf (interleaveLow (v, w)), (Four { 0.0f, 4.0f, 1.0f, 5.0f }));
    EXPECT_EQ (valuesOf (interleaveHigh (v, w)), (Four { 2.0f, 6.0f, 3.0f, 7.0f }));
    EXPECT_EQ (valuesOf (upperHalf (v)), (Four { 2.0f, 3.0f, 2.0f, 3.0f }));
    EXPECT_EQ (valuesOf (lowerHalf (v)), (Four { 0.0f, 1.0f, 0.0f, 1.0f }));

    const float memory[4] { 1.5f, 2.5f, 3.5f, 4.5f };
    EXPECT_EQ (valuesOf (load (memory)), (Four { 1.5f, 2.5f, 3.5f, 4.5f }));
    EXPECT_EQ (toBits (valuesOf (zero())[2]), 0u);
}

#endif
