// What the engine does: its fast approximations, controls, gain computer, opto cell,
// linking, emphasis and output stage, seen from outside. LevelerEngineBitIdentityTests.cpp
// holds the engine to its recorded outputs and its two-lane path to the plain chain.

#include "LevelerEngineTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace k4ltest;
using nuvaro::fastLog2;
using nuvaro::fastPow2;
using nuvaro::OptoCell;

namespace
{

double toDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

/** Sets all four controls at once, without a glide (as after a state restore). */
void setControls (LevelerEngine& e, std::array<float, 4> targets)
{
    e.target = targets;
    e.smoothed = targets;
}

/** Alternates the sign every sample: a constant rectified level that the detector's
    high-pass and shelf pass unchanged (both are exact at half the sample rate).
*/
void fillAlternating (std::vector<float>& v, float amplitude)
{
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = (i & 1) != 0 ? -amplitude : amplitude;
}

/** Gain reduction in dB at the first sample of the next call. */
double nextSampleReductionDb (LevelerEngine& e, bool keyed, float keyLevel, float audioLevel)
{
    float audio[2] { audioLevel, audioLevel }, key[2] { keyLevel, keyLevel };
    float* a[2] { &audio[0], &audio[1] };
    const float* k[2] { &key[0], &key[1] };
    e.process (a, keyed ? k : nullptr, 1);
    return -toDb (1.0 - e.reductionPeak);
}

double rms (const std::vector<float>& v, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += (double) v[i] * v[i];
    return std::sqrt (sum / (double) (v.size() - from));
}

} // namespace

//==============================================================================
TEST (FastMath, Log2StaysWithinItsErrorBoundOverAllNormalFloats)
{
    double worst = 0.0;

    for (std::uint32_t b = 0x00800000u; b < 0x7f800000u; b += 61)
        worst = std::max (worst, std::abs ((double) fastLog2 (floatFromBits (b)) - std::log2 ((double) floatFromBits (b))));

    EXPECT_LT (worst, 1.75e-4);
    EXPECT_GT (worst, 1.0e-5); // it is an approximation, not the library function

    // Exact powers of two stay close enough for the meter's 0.001 dB.
    for (int p = -126; p <= 127; ++p)
        EXPECT_NEAR (fastLog2 (std::ldexp (1.0f, p)), (float) p, 1.75e-4) << p;
}

TEST (FastMath, Pow2StaysWithinItsErrorBoundAndClampsItsArgument)
{
    double worst = 0.0;

    // Every 97th float of [-126, 126], both signs.
    for (std::uint32_t sign : { 0u, 0x80000000u })
        for (std::uint32_t b = 0; b <= bitsOf (126.0f); b += 97)
        {
            const float p = floatFromBits (b | sign);
            worst = std::max (worst, std::abs ((double) fastPow2 (p) / std::exp2 ((double) p) - 1.0));
        }

    EXPECT_LT (worst, 7.5e-5);
    EXPECT_GT (worst, 1.0e-6);

    // No reduction means a gain of exactly 1.
    EXPECT_EQ (fastPow2 (0.0f), 1.0f);

    EXPECT_EQ (fastPow2 (127.0f), fastPow2 (126.0f));
    EXPECT_EQ (fastPow2 (1.0e30f), fastPow2 (126.0f));
    EXPECT_EQ (fastPow2 (-127.0f), fastPow2 (-126.0f));
    EXPECT_EQ (fastPow2 (-std::numeric_limits<float>::infinity()), fastPow2 (-126.0f));
    EXPECT_TRUE (std::isnormal (fastPow2 (-126.0f)));
    EXPECT_TRUE (std::isfinite (fastPow2 (126.0f)));

    // Round trip through both approximations, as the level conversions use them.
    for (float x : { 1.0e-6f, 0.001f, 0.5f, 1.0f, 3.0f, 1000.0f })
        EXPECT_NEAR (fastPow2 (fastLog2 (x)) / x, 1.0f, 2.0e-4f) << x;
}

//==============================================================================
TEST (LevelerEngine, SetRateAndResetTouchOnlyWhatTheyOwn)
{
    LevelerEngine e;
    e.setRate (96000.0, 7);
    EXPECT_EQ (e.numChannels, 2);
    e.setRate (96000.0, 0);
    EXPECT_EQ (e.numChannels, 1);
    e.setRate (96000.0, 2);

    e.reset();
    e.target = { 20.0f, 2.0f, 1.0f, 1.0f };
    e.emphasis = 0.5f;
    e.limitMode = true;
    e.updateControls();

    Buffers b (4800);
    fillAlternating (b.audio[0], 0.9f);
    fillAlternating (b.audio[1], 0.4f);
    run (e, b, false);

    // setRate keeps every state (stop positions included) and recomputes the
    // coefficients, and only those.
    const auto statesBefore = flushedStates (e);
    const auto stopsBefore = e.stops;
    const float rumbleBefore = e.rumble[0].coeff;
    e.setRate (48000.0, 2);
    EXPECT_EQ (flushedStates (e), statesBefore);

    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ (e.stops[ch][j].position, stopsBefore[ch][j].position);

    EXPECT_NE (e.rumble[0].coeff, rumbleBefore);

    // After the next updateControls and a reset the engine is, member for member, one
    // prepared afresh at the new rate with the same controls: emphasis and mode carried
    // over to the new rate, every state cleared, the controls taken without a glide.
    e.updateControls();
    e.reset();
    e.updateControls();

    LevelerEngine fresh;
    fresh.setRate (48000.0, 2);
    fresh.reset();
    fresh.target = e.target;
    fresh.emphasis = 0.5f;
    fresh.limitMode = true;
    fresh.updateControls();
    expectIdentical (e, fresh, "reset after setRate");
}

TEST (LevelerEngine, TimeConstantsFollowTheRate)
{
    // A one-pole coefficient for tau ms must bring a state 63.2 % of the way in tau ms.
    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        auto e = makeEngine (rate, 2);

        // Accumulated in double: only the coefficient's own precision counts here, and a
        // single-precision coefficient of a long time constant is good to a few tenths of
        // a percent.
        auto reachedAfter = [rate] (float coeff, double ms)
        {
            double s = 0.0;
            for (int i = 0; i < (int) std::lround (ms * rate * 0.001); ++i)
                s += (1.0 - s) * coeff;
            return s;
        };

        const double oneMinusInvE = 1.0 - std::exp (-1.0);
        EXPECT_NEAR (reachedAfter (e.envelope[0].attack, 3.0), oneMinusInvE, 2e-3);
        EXPECT_NEAR (reachedAfter (e.envelope[0].release, 9.0), oneMinusInvE, 1e-3);
        EXPECT_NEAR (reachedAfter (e.driveEnv[1].attack, 15.0), oneMinusInvE, 1e-3);
        EXPECT_NEAR (reachedAfter (e.driveEnv[1].release, 250.0), oneMinusInvE, 1e-3);
        EXPECT_NEAR (reachedAfter (e.biasAttack, 0.8), oneMinusInvE, 5e-3);
        EXPECT_NEAR (reachedAfter (e.biasRelease, 45.0), oneMinusInvE, 1e-3);
        EXPECT_NEAR (reachedAfter (e.smoothCoeff, 18.0), oneMinusInvE, 1e-3);

        const double compressMs[2][3] { { 9.0, 55.0, 260.0 }, { 75.0, 600.0, 4000.0 } };
        const double limitMs[2][3] { { 4.0, 26.0, 130.0 }, { 50.0, 380.0, 2400.0 } };

        for (int mode = 0; mode < 2; ++mode)
        {
            OptoCell cell;
            cell.configure (rate, mode);
            const auto& ms = mode == 1 ? limitMs : compressMs;

            for (int k = 0; k < 3; ++k)
            {
                EXPECT_NEAR (reachedAfter (cell.attack[k], ms[0][k]), oneMinusInvE, 2e-3) << mode << k;
                EXPECT_NEAR (reachedAfter (cell.release[k], ms[1][k]), oneMinusInvE, 5e-3) << mode << k;
            }
        }
    }
}

//==============================================================================
struct SteadyCase
{
    const char* name;
    bool keyed, limit;
    float levelDb;     // detector level relative to the knee centre, before reduction
    double expectedDb; // settled reduction
    double tolerance;
};

TEST (LevelerEngine, SettledReductionMatchesTheGainComputer)
{
    // Key cases: a -20 dBFS key, the drive sets the level. Feedback cases: -40 dBFS
    // audio, whose output level is what the detector sees (ratio 3.2:1 or 9:1 either way).
    const SteadyCase cases[] {
        { "key compress, slope", true, false, 20.0f, 0.6875 * 20.0, 0.005 },
        { "key limit, slope", true, true, 20.0f, 0.88889 * 20.0, 0.005 },
        { "key compress, knee centre", true, false, 0.0f, 0.6875 * 81.0 / 36.0, 0.005 },
        { "key limit, knee centre", true, true, 0.0f, 0.88889 * 12.25 / 14.0, 0.005 },
        { "key compress, below upper knee edge", true, false, 8.99f, 0.6875 * 9.0, 0.01 },
        { "key compress, above upper knee edge", true, false, 9.01f, 0.6875 * 9.0, 0.01 },
        { "key limit, below upper knee edge", true, true, 3.49f, 0.88889 * 3.5, 0.01 },
        { "key limit, above upper knee edge", true, true, 3.51f, 0.88889 * 3.5, 0.01 },
        { "key compress, just inside lower knee edge", true, false, -8.0f, 0.6875 / 36.0, 0.003 },
        { "key limit, just inside lower knee edge", true, true, -2.5f, 0.88889 / 14.0, 0.003 },
        { "key compress, below knee", true, false, -9.05f, 0.0, 0.0 },
        { "key limit, below knee", true, true, -3.55f, 0.0, 0.0 },
        { "feedback compress, 3.2:1", false, false, 40.0f, 40.0 * (1.0 - 1.0 / 3.2), 0.02 },
        { "feedback limit, 9:1", false, true, 40.0f, 40.0 * (1.0 - 1.0 / 9.0), 0.02 },
        { "key compress, capped at 40 dB", true, false, 100.0f, 40.0, 0.002 },
        { "key limit, capped at 40 dB", true, true, 100.0f, 40.0, 0.002 },
        { "feedback limit, capped at 40 dB", false, true, 100.0f, 40.0, 0.002 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const float level = c.keyed ? 0.1f : 0.01f;
        const float drive = c.levelDb - 24.0f - (c.keyed ? -20.0f : -40.0f);
        auto e = makeEngine (48000.0, 2, drive, c.limit, true);

        Buffers b (48000 * 6);
        fillAlternating (c.keyed ? b.key[0] : b.audio[0], level);
        fillAlternating (c.keyed ? b.key[1] : b.audio[1], level);
        run (e, b, c.keyed);

        const double reduction = nextSampleReductionDb (e, c.keyed, level, c.keyed ? 0.0f : level);

        if (c.tolerance == 0.0)
            EXPECT_EQ (e.reductionPeak, 0.0f);
        else
            EXPECT_NEAR (reduction, c.expectedDb, c.tolerance);

        EXPECT_LE (reduction, 40.0 + 1.0e-3);
    }
}

TEST (LevelerEngine, SilenceLeavesGainAtOneAndOutputAtExactlyZero)
{
    for (bool limit : { false, true })
    {
        auto e = makeEngine (192000.0, 2, 28.0f, limit, false);
        setControls (e, { 28.0f, 10.0f, 1.0f, 1.0f });

        Buffers b (19200);
        run (e, b, false, 256);

        EXPECT_EQ (e.reductionPeak, 0.0f);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (float v : b.audio[ch])
                ASSERT_EQ (bitsOf (v), 0u);

            EXPECT_EQ (e.feedback[ch], 0.0f);
            EXPECT_EQ (e.cells[ch].state, (std::array<float, 3> {}));
        }
    }
}

TEST (LevelerEngine, NoSamplesOnlyClearsTheReductionPeak)
{
    auto e = makeEngine (48000.0, 2, 20.0f);
    Buffers b (4800);
    fillAlternating (b.audio[0], 0.5f);
    run (e, b, false);
    ASSERT_GT (e.reductionPeak, 0.1f);

    for (int n : { 0, -5 })
    {
        auto before = e;
        before.reductionPeak = 0.0f;
        Block block (b, 0);
        e.process (block.audio, nullptr, n);
        expectIdentical (e, before, "n = " + std::to_string (n));
    }
}

TEST (LevelerEngine, ReleaseDependsOnHowLongTheReductionWasHeld)
{
    // Same key level held for 30 ms or 4 s, then silence.
    auto recovery = [] (double holdSeconds, double& atRelease, double& after100ms, double& after1s, double& after3s)
    {
        const double rate = 48000.0;
        auto e = makeEngine (rate, 2, 26.0f); // key at -20 dBFS: 30 dB into the gain computer
        Buffers hold ((size_t) (holdSeconds * rate));
        fillAlternating (hold.key[0], 0.1f);
        fillAlternating (hold.key[1], 0.1f);
        run (e, hold, true);
        atRelease = nextSampleReductionDb (e, true, 0.0f, 0.0f);

        double* marks[3] { &after100ms, &after1s, &after3s };
        const double times[3] { 0.1, 1.0, 3.0 };
        double elapsed = 1.0 / rate;

        for (int m = 0; m < 3; ++m)
        {
            Buffers quiet ((size_t) std::lround ((times[m] - elapsed) * rate) - 1);
            run (e, quiet, true);
            *marks[m] = nextSampleReductionDb (e, true, 0.0f, 0.0f);
            elapsed = times[m];
        }
    };

    double shortStart, short100, short1, short3, longStart, long100, long1, long3;
    recovery (0.03, shortStart, short100, short1, short3);
    recovery (4.0, longStart, long100, long1, long3);

    EXPECT_GT (shortStart, 10.0);
    EXPECT_NEAR (longStart, 0.6875 * 30.0, 0.01);

    // A short burst recovers mostly with the fast state.
    EXPECT_LT (short1, 0.2 * shortStart);
    EXPECT_LT (short3, 1.0);

    // A long hold: a fast first part, then a slow tail.
    EXPECT_LT (long100, longStart - 3.0);
    EXPECT_GT (long1, 0.35 * longStart);
    EXPECT_GT (long3, 4.0);
    EXPECT_GT (long3, 4.0 * short3);
}

//==============================================================================
TEST (LevelerEngine, LinkedRightKeyReducesBothChannelsAlike)
{
    Buffers source (48000);
    Noise noise (7);
    for (size_t i = 0; i < source.size(); ++i)
        source.audio[0][i] = source.audio[1][i] = 0.3f * noise.bipolar();

    fillAlternating (source.key[1], 0.5f);

    auto linked = makeEngine (48000.0, 2, 20.0f, false, true);
    auto b = source;
    run (linked, b, true);

    EXPECT_GT (-toDb (1.0 - linked.reductionPeak), 15.0);
    EXPECT_EQ (b.audio[0], b.audio[1]);
    EXPECT_EQ (linked.cells[1].state, (std::array<float, 3> {}));
    EXPECT_EQ (linked.envelope[1].state, 0.0f);

    // Unlinked, the left channel runs as if there were no key at all.
    auto unlinked = makeEngine (48000.0, 2, 20.0f, false, false);
    auto u = source;
    run (unlinked, u, true);

    auto unkeyed = makeEngine (48000.0, 2, 20.0f, false, false);
    auto z = source;
    z.key[1].assign (z.size(), 0.0f);
    run (unkeyed, z, true);

    EXPECT_EQ (u.audio[0], z.audio[0]);
    EXPECT_NE (u.audio[1], z.audio[1]);
    EXPECT_NEAR (unlinked.reductionPeak, linked.reductionPeak, 1.0e-6f);
}

TEST (LevelerEngine, MonoIgnoresLink)
{
    for (bool keyed : { false, true })
    {
        Buffers source (24000);
        Noise noise (11);
        for (size_t i = 0; i < source.size(); ++i)
        {
            source.audio[0][i] = 0.8f * noise.bipolar();
            source.key[0][i] = 0.5f * noise.bipolar();
        }

        auto a = makeEngine (48000.0, 1, 15.0f, false, true);
        auto b = makeEngine (48000.0, 1, 15.0f, false, false);
        auto x = source, y = source;

        for (size_t start = 0; start < source.size(); start += 500)
        {
            Block bx (x, start), by (y, start);
            a.process (bx.audio, keyed ? bx.key : nullptr, 500);
            b.process (by.audio, keyed ? by.key : nullptr, 500);
            ASSERT_EQ (a.reductionPeak, b.reductionPeak);
        }

        EXPECT_GT (a.reductionPeak, 0.05f);
        EXPECT_EQ (x.audio[0], y.audio[0]);
        EXPECT_EQ (y.audio[1], source.audio[1]); // the second channel is never touched
    }
}

TEST (LevelerEngine, UnlinkingResumesTheRightChannelsHeldState)
{
    auto e = makeEngine (48000.0, 2, 20.0f, false, false);

    // Unlinked, a loud right key charges cell 1 only.
    Buffers charge (48000);
    fillAlternating (charge.key[1], 0.5f);
    run (e, charge, true);
    const double heldDb = nextSampleReductionDb (e, true, 0.0f, 0.0f);
    ASSERT_GT (heldDb, 15.0);
    ASSERT_EQ (e.cells[0].state, (std::array<float, 3> {}));

    // Linked with a silent key: cell 0 sees nothing, cell 1 and envelope 1 are frozen.
    const auto cell1 = e.cells[1];
    const auto env1 = e.envelope[1];
    e.link = true;
    e.updateControls();
    Buffers quiet (24000);
    run (e, quiet, true);
    EXPECT_EQ (e.cells[1].state, cell1.state);
    EXPECT_EQ (e.envelope[1].state, env1.state);
    EXPECT_LT (e.reductionPeak, 0.01f);

    // Unlinked again, the right channel's reduction continues where it stopped.
    e.link = false;
    e.updateControls();
    EXPECT_NEAR (nextSampleReductionDb (e, true, 0.0f, 0.0f), heldDb, 0.01);
}

//==============================================================================
TEST (LevelerEngine, EmphasisIsTransparentAtZeroAndLiftsHighsAtOne)
{
    // Probe the detector: with the envelope's attack at 1 and its release at 0 the
    // envelope state holds the largest detector sample seen.
    auto detectorGainDb = [] (float emphasis, double hz)
    {
        const double rate = 192000.0;
        auto e = makeEngine (rate, 1, -100.0f);
        e.emphasis = emphasis;
        e.updateControls();
        e.envelope[0].attack = 1.0f;
        e.envelope[0].release = 0.0f;

        Phasor tone (hz, rate);
        Buffers settle ((size_t) rate / 2), measure ((size_t) rate / 2);
        for (auto& v : settle.key[0])
            v = 0.25f * tone.next();
        for (auto& v : measure.key[0])
            v = 0.25f * tone.next();

        run (e, settle, true);
        e.envelope[0].state = 0.0f;
        run (e, measure, true);
        return toDb (e.envelope[0].state / 0.25);
    };

    for (double hz : { 307.0, 997.0, 4999.0, 19997.0 })
        EXPECT_NEAR (detectorGainDb (0.0f, hz), 0.0, 0.01) << hz;

    EXPECT_LT (detectorGainDb (1.0f, 101.0), 1.0);
    EXPECT_NEAR (detectorGainDb (1.0f, 997.0), 11.1, 0.3);
    EXPECT_NEAR (detectorGainDb (1.0f, 9973.0), 14.0, 0.1);
    EXPECT_NEAR (detectorGainDb (1.0f, 19997.0), 14.0, 0.05);

    // In the gain computer's slope the lift shows as 14 dB times the slope.
    auto settled = [] (float emphasis)
    {
        auto e = makeEngine (48000.0, 2, 10.0f);
        e.emphasis = emphasis;
        e.updateControls();
        Buffers b (48000 * 4);
        fillAlternating (b.key[0], 0.1f);
        fillAlternating (b.key[1], 0.1f);
        run (e, b, true);
        return nextSampleReductionDb (e, true, 0.1f, 0.0f);
    };

    EXPECT_NEAR (settled (1.0f) - settled (0.0f), 0.6875 * 14.0, 0.01);
}

TEST (LevelerEngine, ModeChangeKeepsCellStatesAndSwapsTimeConstants)
{
    auto e = makeEngine (96000.0, 2, 30.0f, false, true);
    Buffers b (96000 * 3);
    fillAlternating (b.key[0], 0.1f);
    fillAlternating (b.key[1], 0.1f);
    run (e, b, true);

    const double lastCompressDb = nextSampleReductionDb (e, true, 0.1f, 0.0f);
    const auto before = e.cells;

    e.limitMode = true;
    e.updateControls();

    OptoCell limitCell;
    limitCell.configure (96000.0, 1);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (e.cells[ch].mode, 1);
        EXPECT_EQ (e.cells[ch].state, before[ch].state);
        EXPECT_EQ (e.cells[ch].attack, limitCell.attack);
        EXPECT_EQ (e.cells[ch].release, limitCell.release);
        EXPECT_EQ (e.cells[ch].weight, limitCell.weight);
    }

    // The reduction moves on smoothly from where it was, toward the limit setting.
    const double firstLimitDb = nextSampleReductionDb (e, true, 0.1f, 0.0f);
    EXPECT_NEAR (firstLimitDb, lastCompressDb, 0.2);

    EXPECT_NEAR (lastCompressDb, 0.6875 * 34.0, 0.01);
    run (e, b, true);
    EXPECT_NEAR (nextSampleReductionDb (e, true, 0.1f, 0.0f), 0.88889 * 34.0, 0.01);
}

TEST (LevelerEngine, ControlsSnapAfterSetRateOrResetAndGlideOtherwise)
{
    const double rate = 48000.0;
    LevelerEngine e;

    // Construction: the first updateControls takes the targets as they are.
    e.target = { -3.0f, 2.0f, 0.5f, 0.25f };
    e.updateControls();
    EXPECT_EQ (e.smoothed, e.target);

    e.setRate (rate, 2);
    e.reset();
    e.target = { 5.0f, 1.0f, 1.0f, 1.0f };
    e.updateControls();
    EXPECT_EQ (e.smoothed, e.target);

    // Between blocks a changed target glides: 63 % of the way in 18 ms.
    e.target = { 15.0f, 3.0f, 0.0f, 0.5f };
    e.updateControls();
    EXPECT_EQ (e.smoothed[0], 5.0f);

    Buffers b ((size_t) std::lround (0.018 * rate));
    run (e, b, false);
    const double reached = 1.0 - std::exp (-1.0);
    EXPECT_NEAR (e.smoothed[0], 5.0 + 10.0 * reached, 0.01);
    EXPECT_NEAR (e.smoothed[1], 1.0 + 2.0 * reached, 0.002);
    EXPECT_NEAR (e.smoothed[2], 1.0 - reached, 0.001);
    EXPECT_NEAR (e.smoothed[3], 1.0 - 0.5 * reached, 0.001);

    // setRate snaps the next update again, and so does reset.
    e.setRate (96000.0, 2);
    e.target = { -10.0f, 0.5f, 2.0f, 0.0f };
    e.updateControls();
    EXPECT_EQ (e.smoothed, e.target);

    e.target = { 1.0f, 1.0f, 1.0f, 1.0f };
    e.reset();
    e.updateControls();
    EXPECT_EQ (e.smoothed, e.target);
}

//==============================================================================
TEST (OutputStage, QuietSineLeavesAtItsInputLevel)
{
    const double rate = 192000.0;
    auto e = makeEngine (rate, 2, -26.0f);
    Buffers b ((size_t) rate);
    Phasor tone (1000.0, rate);
    for (size_t i = 0; i < b.size(); ++i)
        b.audio[0][i] = b.audio[1][i] = 0.03f * tone.next();

    const auto input = b.audio[0];
    run (e, b, false);

    EXPECT_EQ (e.reductionPeak, 0.0f);
    EXPECT_NEAR (toDb (rms (b.audio[0], b.size() / 2) / rms (input, b.size() / 2)), 0.0, 0.03);
    EXPECT_EQ (b.audio[0], b.audio[1]);
}

TEST (OutputStage, MixZeroGivesTheInputTimesTheOutputGain)
{
    auto e = makeEngine (48000.0, 2, 28.0f, true);
    setControls (e, { 28.0f, 10.0f, 0.7f, 0.0f });

    Buffers b (48000);
    Noise noise (3);
    for (auto& ch : b.audio)
        for (auto& v : ch)
            v = 1.5f * noise.bipolar();

    const auto input = b;
    run (e, b, false);

    EXPECT_GT (e.reductionPeak, 0.5f);
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < b.size(); ++i)
            ASSERT_EQ (bitsOf (b.audio[ch][i]), bitsOf (input.audio[ch][i] * 0.7f)) << i;
}

TEST (OutputStage, OnlyPositivePeaksAboveTheThresholdChargeTheBias)
{
    // A zero key keeps the gain at exactly 1, so a = 0.3 x; the threshold is at 0.16 / 0.3.
    const struct
    {
        float peak;
        bool charges;
    } cases[] { { 0.9f, true }, { 0.54f, true }, { 0.53f, false }, { -0.9f, false }, { -5.0f, false } };

    for (const auto& c : cases)
    {
        auto e = makeEngine (48000.0, 1, -26.0f);
        Buffers b (4800);
        for (size_t i = 0; i < b.size(); i += 48)
            b.audio[0][i] = c.peak;

        run (e, b, true, 48);
        EXPECT_EQ (e.reductionPeak, 0.0f);
        EXPECT_EQ (e.bias[0] > 0.0f, c.charges) << c.peak;
        EXPECT_GE (e.bias[0], 0.0f);
    }

    // A charged bias shifts the stage's operating point, yet a zero sample still gives
    // exactly zero.
    auto stageOutput = [] (float x, float bias)
    {
        auto e = makeEngine (48000.0, 1, -26.0f);
        e.bias[0] = bias;
        float sample[1] { x };
        float* audio[1] { sample };
        const float zero[1] {};
        const float* key[1] { zero };
        e.process (audio, key, 1);
        return e.feedback[0];
    };

    EXPECT_EQ (stageOutput (0.0f, 0.5f), 0.0f);
    EXPECT_GT (std::abs (stageOutput (0.3f, 0.5f) - stageOutput (0.3f, 0.0f)), 0.003f);
    EXPECT_GT (std::abs (stageOutput (-0.3f, 0.5f) - stageOutput (-0.3f, 0.0f)), 0.003f);
}

TEST (OutputStage, FeedbackTapIsTakenBeforeMakeUpMixAndOutput)
{
    auto plain = makeEngine (96000.0, 2, 20.0f, false, false);
    auto dressed = makeEngine (96000.0, 2, 20.0f, false, false);
    setControls (dressed, { 20.0f, 4.0f, 0.25f, 0.6f });

    Buffers source (96000);
    Noise noise (5);
    for (size_t i = 0; i < source.size(); ++i)
    {
        source.audio[0][i] = 0.9f * noise.bipolar();
        source.audio[1][i] = 0.4f * noise.bipolar();
    }

    auto a = source, b = source;
    for (size_t start = 0; start < source.size(); start += 960)
    {
        Block ba (a, start), bb (b, start);
        plain.process (ba.audio, nullptr, 960);
        dressed.process (bb.audio, nullptr, 960);
        ASSERT_EQ (plain.reductionPeak, dressed.reductionPeak);
        ASSERT_EQ (plain.feedback, dressed.feedback);
        ASSERT_EQ (plain.bias, dressed.bias);
    }

    EXPECT_GT (plain.reductionPeak, 0.1f);
    EXPECT_NE (a.audio[0], b.audio[0]);
}

TEST (OutputStage, LowBandRunsIntoTheStopsWhileHighsPassAround)
{
    // A zero key keeps the opto gain at 1; the make-up gain is +20 dB.
    auto levelChangeDb = [] (float bass, float treble, LevelerEngine& e)
    {
        const double rate = 96000.0;
        e = makeEngine (rate, 1, -26.0f);
        setControls (e, { -26.0f, 10.0f, 1.0f, 1.0f });

        Buffers b ((size_t) rate);
        Phasor low (60.0, rate), high (4999.0, rate);
        for (auto& v : b.audio[0])
            v = bass * low.next() + treble * high.next();

        const auto input = b.audio[0];
        run (e, b, true);
        EXPECT_EQ (e.reductionPeak, 0.0f);
        return toDb (rms (b.audio[0], b.size() / 2) / rms (input, b.size() / 2));
    };

    // A quiet treble tone gets the full make-up gain and leaves every stop alone.
    LevelerEngine quiet;
    EXPECT_NEAR (levelChangeDb (0.0f, 0.003f, quiet), 20.0, 0.05);
    for (const auto& stop : quiet.stops[0])
        EXPECT_EQ (stop.position, 0.0f);

    // A loud bass note drives the low band past the narrow stops, which drag their
    // positions along and keep them, while the wide ones stay put.
    LevelerEngine loud;
    EXPECT_LT (levelChangeDb (0.5f, 0.0f, loud), 15.0);
    EXPECT_NE (loud.stops[0][0].position, 0.0f);
    EXPECT_NE (loud.stops[0][1].position, 0.0f);
    EXPECT_EQ (loud.stops[0][4].position, 0.0f);
}

//==============================================================================
TEST (LevelerEngine, StaysFiniteBoundedAndFreeOfDenormalsForAnyInput)
{
    Noise noise (2024);

    for (int run = 0; run < 48; ++run)
    {
        SCOPED_TRACE ("run " + std::to_string (run));
        const double rates[] { 44100.0, 48000.0, 96000.0, 192000.0 };
        LevelerEngine e;
        e.setRate (rates[noise.below (4)], 1 + noise.below (2));
        e.reset();
        const bool keyed = noise.below (2) == 0;

        Buffers b (4096);
        float largestOutputGain = 0.0f;

        for (int block = 0; block < 24; ++block)
        {
            e.target = { -100.0f + 200.0f * noise.unipolar(), 100.0f * noise.unipolar() * noise.unipolar(),
                         10.0f * noise.unipolar(), noise.unipolar() };
            e.emphasis = noise.unipolar();
            e.limitMode = noise.below (2) == 0;
            e.link = noise.below (2) == 0;
            e.updateControls();

            // Levels from denormal to 120 dB above full scale, silence and impulses.
            const float scale = std::pow (10.0f, -40.0f + 46.0f * noise.unipolar());
            const int shape = noise.below (4);
            float largest = 0.0f;

            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < b.size(); ++i)
                {
                    float v = scale * noise.bipolar();
                    if (shape == 1)
                        v = (i % 997) == 0 ? scale : 0.0f;
                    else if (shape == 2)
                        v = 0.0f;
                    else if (shape == 3)
                        v = (i % 2) == 0 ? 1.0e-39f : -scale;

                    b.audio[ch][i] = v;
                    b.key[ch][i] = scale * noise.bipolar();
                    largest = std::max (largest, std::abs (v));
                }

            Block blk (b, 0);
            e.process (blk.audio, keyed ? blk.key : nullptr, (int) b.size());

            // The glided output gain stays within the targets given so far.
            largestOutputGain = std::max (largestOutputGain, e.target[2]);
            const float bound = (largest + 16.0f) * largestOutputGain + 1.0f;
            for (int ch = 0; ch < e.numChannels; ++ch)
                for (float v : b.audio[ch])
                {
                    ASSERT_TRUE (std::isfinite (v));
                    ASSERT_LE (std::abs (v), bound);
                }

            for (float s : flushedStates (e))
            {
                ASSERT_TRUE (std::isfinite (s));
                ASSERT_TRUE (s == 0.0f || std::abs (s) >= 1.0e-25f) << s;
            }

            ASSERT_GE (e.reductionPeak, 0.0f);
            ASSERT_LE (e.reductionPeak, 0.99f);
        }
    }
}
