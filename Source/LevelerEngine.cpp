#include "LevelerEngine.h"

#include <algorithm>
#include <cmath>

#if ! defined(NUVARO_LEVELER_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#define NUVARO_LEVELER_SSE 1
#include <emmintrin.h>
#else
#define NUVARO_LEVELER_SSE 0
#endif

namespace nuvaro
{

namespace
{
    /** One-pole coefficient for a time constant of ms milliseconds at rate. */
    float timeConstant (double ms, double rate) noexcept
    {
        const auto t = (float) (ms * rate * 0.001);
        return 1.0f - std::exp (-1.0f / t);
    }

    /** First-order trapezoidal coefficient; k is pi times the corner frequency. */
    float trapezoid (double k, double rate) noexcept
    {
        const auto g = (float) std::tan (k / rate);
        return g / (g + 1.0f);
    }

    constexpr double rumbleK = 31.415927410125732;
    constexpr double shelfK = 3141.5927410125732;
    constexpr double splitK = 408.40705633163452;
    constexpr double dcBlockK = 37.69911184307748;

    /** Stored states below this magnitude become 0. */
    inline float flush (float v) noexcept
    {
        return std::abs (v) < 1.0e-25f ? 0.0f : v;
    }

    constexpr float stopWidths[5] { 0.9f, 1.65f, 2.85f, 5.1f, 9.0f };
    constexpr float stopWeights[5] { 0.14f, 0.16f, 0.2f, 0.22f, 0.28f };
} // namespace

//==============================================================================
void OptoCell::configure (double newSampleRate, int newMode) noexcept
{
    sampleRate = newSampleRate;
    mode = newMode;

    struct Constants
    {
        double attackMs[3], releaseMs[3];
        float weight[3];
    };

    static constexpr Constants compress { { 9.0, 55.0, 260.0 }, { 75.0, 600.0, 4000.0 }, { 0.54f, 0.29f, 0.17f } };
    static constexpr Constants limit { { 4.0, 26.0, 130.0 }, { 50.0, 380.0, 2400.0 }, { 0.66f, 0.24f, 0.10f } };

    const auto& c = mode == 1 ? limit : compress;

    for (int k = 0; k < 3; ++k)
    {
        attack[k] = timeConstant (c.attackMs[k], sampleRate);
        release[k] = timeConstant (c.releaseMs[k], sampleRate);
        weight[k] = c.weight[k];
    }
}

//==============================================================================
void LevelerEngine::setRate (double newSampleRate, int newNumChannels) noexcept
{
    sampleRate = newSampleRate;
    numChannels = newNumChannels >= 2 ? 2 : 1;

    const auto hpG = (float) std::tan (dcBlockK / sampleRate);

    for (int ch = 0; ch < 2; ++ch)
    {
        rumble[ch].coeff = trapezoid (rumbleK, sampleRate);
        shelf[ch].coeff = trapezoid (shelfK, sampleRate);
        shelf[ch].hfGain = 1.0f;
        split[ch].coeff = trapezoid (splitK, sampleRate);

        auto& hp = dcBlock[ch];
        hp.g = hpG;
        hp.k = 1.4142135f;
        hp.a1 = 1.0f / ((hp.k + hp.g) * hp.g + 1.0f);
        hp.a2 = hp.a1 * hp.g;
        hp.a3 = hp.a2 * hp.g;

        envelope[ch].attack = timeConstant (3.0, sampleRate);
        envelope[ch].release = timeConstant (9.0, sampleRate);
        driveEnv[ch].attack = timeConstant (15.0, sampleRate);
        driveEnv[ch].release = timeConstant (250.0, sampleRate);
    }

    biasAttack = timeConstant (0.8, sampleRate);
    biasRelease = timeConstant (45.0, sampleRate);
    smoothCoeff = timeConstant (18.0, sampleRate);

    for (auto& cell : cells)
        cell.configure (sampleRate, cell.mode);

    lastEmphasis = -1.0f;
    snapPending = true;
}

void LevelerEngine::reset() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        cells[ch].state = {};
        envelope[ch].state = 0.0f;
        rumble[ch].state = 0.0f;
        shelf[ch].state = 0.0f;
        split[ch].state = 0.0f;
        dcBlock[ch].ic1eq = 0.0f;
        dcBlock[ch].ic2eq = 0.0f;

        for (int j = 0; j < 5; ++j)
        {
            stops[ch][j].position = 0.0f;
            stops[ch][j].width = stopWidths[j];
        }

        driveEnv[ch].state = 0.0f;
        feedback[ch] = 0.0f;
        bias[ch] = 0.0f;
    }

    reductionPeak = 0.0f;
    smoothed = { -1.0f, -1.0f, -1.0f, -1.0f };
    snapPending = true;
}

void LevelerEngine::updateControls() noexcept
{
    const int m = limitMode ? 1 : 0;

    for (auto& cell : cells)
        if (cell.mode != m)
            cell.configure (cell.sampleRate, m);

    if (emphasis != lastEmphasis)
    {
        lastEmphasis = emphasis;
        const float hfGain = fastPow2 ((emphasis * 14.0f) * 0.166096404f);

        for (auto& s : shelf)
        {
            s.hfGain = hfGain;
            s.coeff = trapezoid (shelfK, sampleRate);
        }
    }

    if (snapPending || smoothed[0] < -1000.0f || smoothed[1] < 0.0f)
    {
        smoothed = target;
        snapPending = false;
    }
}

//==============================================================================
// The per-sample loop.
//
// Every sample runs one long serial chain in feedback detection: the previous output
// sample, detector filters, envelope, logarithm, gain computer, power, opto cell, gain,
// saturation and back to the output sample. Its speed is set by that chain's latency,
// so the loop
//  - runs both channels side by side in the lanes of one SSE register (lanes 0 and 2
//    hold channel 0, lanes 1 and 3 channel 1; a mono engine, and the shared gain of a
//    linked pair, fills every lane with channel 0), which gives the same IEEE results
//    as one channel after the other because every operation keeps its order;
//  - picks the topology, link and channel count once per call through templates;
//  - keeps selections branch-free where they follow the audio, and takes branches only
//    where the outcome is nearly always the same from one sample to the next (gain
//    computer region, 40 dB cap, drive limit, the rare flush of a state that decays
//    below 1e-25), so the processor can run ahead on the predicted path instead of
//    waiting for the comparison.
namespace
{
    struct GainShape
    {
        float slope, halfKnee, twiceKnee;
    };

#if NUVARO_LEVELER_SSE
    using V = __m128;

    inline V splat (float v) noexcept
    {
        return _mm_set1_ps (v);
    }
    inline V add (V a, V b) noexcept
    {
        return _mm_add_ps (a, b);
    }
    inline V sub (V a, V b) noexcept
    {
        return _mm_sub_ps (a, b);
    }
    inline V mul (V a, V b) noexcept
    {
        return _mm_mul_ps (a, b);
    }
    inline V div (V a, V b) noexcept
    {
        return _mm_div_ps (a, b);
    }

    /** Lanes where a > b (false for NaN, as in C++). */
    inline V greater (V a, V b) noexcept
    {
        return _mm_cmpgt_ps (a, b);
    }

    /** mask ? a : b, lane by lane. */
    inline V select (V mask, V a, V b) noexcept
    {
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }

    inline V absolute (V v) noexcept
    {
        return _mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    }

    /** std::min (v, limit): (limit < v) ? limit : v. */
    inline V minOf (V v, V limit) noexcept
    {
        return _mm_min_ps (limit, v);
    }

    /** std::max (v, floor): (v < floor) ? floor : v. */
    inline V maxOf (V v, V floor) noexcept
    {
        return _mm_max_ps (floor, v);
    }

    inline bool anyLane (V mask) noexcept
    {
        return _mm_movemask_ps (mask) != 0;
    }
    inline bool allLanes (V mask) noexcept
    {
        return _mm_movemask_ps (mask) == 15;
    }

    template <int lane>
    inline V broadcast (V v) noexcept
    {
        return _mm_shuffle_ps (v, v, _MM_SHUFFLE (lane, lane, lane, lane));
    }

    inline V lanes (float first, float second) noexcept
    {
        return _mm_setr_ps (first, second, first, second);
    }
    inline float lane0 (V v) noexcept
    {
        return _mm_cvtss_f32 (v);
    }
    inline float lane1 (V v) noexcept
    {
        return _mm_cvtss_f32 (broadcast<1> (v));
    }

    /** Lanes whose value is below 1e-25 in magnitude. */
    inline V tinyLanes (V v) noexcept
    {
        return _mm_cmplt_ps (absolute (v), splat (1.0e-25f));
    }

    /** Stores values below 1e-25 in magnitude as 0. */
    inline V flush (V v) noexcept
    {
        return _mm_andnot_ps (tinyLanes (v), v);
    }

    /** The same as flush(), for a state on the serial chain: the comparison only steers a
        branch that is almost never taken (a state passes below 1e-25 once on its way to
        0 and then stays at exactly +0), so the chain goes on with v unchanged at once.
    */
    inline V flushOnChain (V v) noexcept
    {
        const V tiny = tinyLanes (v);
        const V positiveZero = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_castps_si128 (v), _mm_setzero_si128()));

        if (anyLane (_mm_andnot_ps (positiveZero, tiny)))
            v = _mm_andnot_ps (tiny, v);

        return v;
    }

    /** fastLog2 for positive lanes. */
    inline V log2Lanes (V x) noexcept
    {
        const V mantissa = _mm_or_ps (_mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x007fffff))),
                                      _mm_castsi128_ps (_mm_set1_epi32 (0x3f000000)));
        V r = sub (mul (_mm_cvtepi32_ps (_mm_castps_si128 (x)), splat (1.1920929e-7f)), splat (124.225517f));
        r = add (r, mul (splat (-1.4980303f), mantissa));
        return add (r, div (splat (-1.72588003f), add (mantissa, splat (0.35208872f))));
    }

    /** The tail of fastPow2 once z, the fractional part of p, is known. */
    inline V pow2Tail (V p, V z) noexcept
    {
        const V v = add (add (add (p, splat (121.274055f)), div (splat (27.7280235f), sub (splat (4.84252548f), z))),
                         mul (splat (-1.49012911f), z));
        return _mm_castsi128_ps (_mm_cvttps_epi32 (mul (v, splat (8388608.0f))));
    }

    inline V truncated (V p) noexcept
    {
        return _mm_cvtepi32_ps (_mm_cvttps_epi32 (p));
    }

    /** fastPow2 for any lanes. */
    inline V pow2Lanes (V p) noexcept
    {
        const V clipped = _mm_min_ps (_mm_max_ps (p, splat (-126.0f)), splat (126.0f));
        const V offset = _mm_and_ps (_mm_cmplt_ps (clipped, _mm_setzero_ps()), splat (1.0f));
        return pow2Tail (clipped, add (sub (clipped, truncated (clipped)), offset));
    }

    /** u / sqrt (u * u + 1). */
    inline V softClip (V u) noexcept
    {
        return div (u, _mm_sqrt_ps (add (mul (u, u), splat (1.0f))));
    }

    /** The engine's states, coefficients and controls as lanes, for one process() call.

        The per-sample work comes in steps: level() (detector to level), gainAt() (gain
        computer and opto cell), head() (saturation up to the feedback tap), lowBand()
        (make-up gain and stop operators) and finish() (recombination to the output
        sample). processLanes() decides which of them run together in one loop.
    */
    template <bool linked, bool stereo>
    struct Lanes
    {
        // The channel in lanes 1 and 3, for the audio and for the gain (a linked pair
        // shares channel 0's envelope and cell).
        static constexpr int c1 = stereo ? 1 : 0;
        static constexpr int g1 = stereo && ! linked ? 1 : 0;

        explicit Lanes (LevelerEngine& engine, GainShape shape) noexcept
            : e (engine)
            , slope (splat (shape.slope))
            , halfKnee (splat (shape.halfKnee))
            , negHalfKnee (splat (-shape.halfKnee))
            , twiceKnee (splat (shape.twiceKnee))
        {
            rumbleG = lanes (e.rumble[0].coeff, e.rumble[c1].coeff);
            rumbleS = lanes (e.rumble[0].state, e.rumble[c1].state);
            shelfG = lanes (e.shelf[0].coeff, e.shelf[c1].coeff);
            shelfS = lanes (e.shelf[0].state, e.shelf[c1].state);
            hfGain = lanes (e.shelf[0].hfGain, e.shelf[c1].hfGain);
            hfUnity = allLanes (_mm_cmpeq_ps (hfGain, splat (1.0f)));

            envS = lanes (e.envelope[0].state, e.envelope[g1].state);
            envAtt = lanes (e.envelope[0].attack, e.envelope[g1].attack);
            envRel = lanes (e.envelope[0].release, e.envelope[g1].release);
            envCoeff = envRel;

            for (int k = 0; k < 3; ++k)
            {
                cellS[k] = lanes (e.cells[0].state[k], e.cells[g1].state[k]);
                cellAtt[k] = lanes (e.cells[0].attack[k], e.cells[g1].attack[k]);
                cellRel[k] = lanes (e.cells[0].release[k], e.cells[g1].release[k]);
                cellW[k] = lanes (e.cells[0].weight[k], e.cells[g1].weight[k]);
                cellCoeff[k] = cellRel[k];
            }

            bias = lanes (e.bias[0], e.bias[c1]);
            biasAtt = splat (e.biasAttack);
            biasRel = splat (e.biasRelease);
            driveS = lanes (e.driveEnv[0].state, e.driveEnv[c1].state);
            driveAtt = lanes (e.driveEnv[0].attack, e.driveEnv[c1].attack);
            driveRel = lanes (e.driveEnv[0].release, e.driveEnv[c1].release);
            driveCoeff = driveRel;
            feedback = lanes (e.feedback[0], e.feedback[c1]);

            splitG = lanes (e.split[0].coeff, e.split[c1].coeff);
            splitS = lanes (e.split[0].state, e.split[c1].state);

            // Stops 0 to 3 of channel 0, the same of channel 1, stop 4 of both.
            const auto& stops0 = e.stops[0];
            const auto& stops1 = e.stops[c1];
            stopP[0] = _mm_setr_ps (stops0[0].position, stops0[1].position, stops0[2].position, stops0[3].position);
            stopP[1] = _mm_setr_ps (stops1[0].position, stops1[1].position, stops1[2].position, stops1[3].position);
            stopP[2] = lanes (stops0[4].position, stops1[4].position);
            stopW[0] = _mm_setr_ps (stops0[0].width, stops0[1].width, stops0[2].width, stops0[3].width);
            stopW[1] = _mm_setr_ps (stops1[0].width, stops1[1].width, stops1[2].width, stops1[3].width);
            stopW[2] = lanes (stops0[4].width, stops1[4].width);

            for (int r = 0; r < 3; ++r)
                stopNegW[r] = sub (_mm_setzero_ps(), stopW[r]);

            const auto& dc0 = e.dcBlock[0];
            const auto& dc1 = e.dcBlock[c1];
            ic1 = lanes (dc0.ic1eq, dc1.ic1eq);
            ic2 = lanes (dc0.ic2eq, dc1.ic2eq);
            dcA1 = lanes (dc0.a1, dc1.a1);
            dcA2 = lanes (dc0.a2, dc1.a2);
            dcA3 = lanes (dc0.a3, dc1.a3);
            dcK = lanes (dc0.k, dc1.k);

            smoothed = _mm_loadu_ps (e.smoothed.data());
            target = _mm_loadu_ps (e.target.data());
            smoothCoeff = splat (e.smoothCoeff);
        }

        /** Writes the lanes back: lane 0 to channel 0, lane 1 to channel 1. */
        void store() noexcept
        {
            auto put = [] (V value, float& first, float* second)
            {
                first = lane0 (value);
                if (second != nullptr)
                    *second = lane1 (value);
            };

            put (rumbleS, e.rumble[0].state, stereo ? &e.rumble[1].state : nullptr);
            put (shelfS, e.shelf[0].state, stereo ? &e.shelf[1].state : nullptr);
            put (envS, e.envelope[0].state, g1 == 1 ? &e.envelope[1].state : nullptr);

            for (int k = 0; k < 3; ++k)
                put (cellS[k], e.cells[0].state[k], g1 == 1 ? &e.cells[1].state[k] : nullptr);

            put (bias, e.bias[0], stereo ? &e.bias[1] : nullptr);
            put (driveS, e.driveEnv[0].state, stereo ? &e.driveEnv[1].state : nullptr);
            put (feedback, e.feedback[0], stereo ? &e.feedback[1] : nullptr);
            put (splitS, e.split[0].state, stereo ? &e.split[1].state : nullptr);

            alignas (16) float positions[2][4];
            _mm_store_ps (positions[0], stopP[0]);
            _mm_store_ps (positions[1], stopP[1]);

            for (int j = 0; j < 4; ++j)
            {
                e.stops[0][j].position = positions[0][j];

                if constexpr (stereo)
                    e.stops[1][j].position = positions[1][j];
            }

            put (stopP[2], e.stops[0][4].position, stereo ? &e.stops[1][4].position : nullptr);

            put (ic1, e.dcBlock[0].ic1eq, stereo ? &e.dcBlock[1].ic1eq : nullptr);
            put (ic2, e.dcBlock[0].ic2eq, stereo ? &e.dcBlock[1].ic2eq : nullptr);
            _mm_storeu_ps (e.smoothed.data(), smoothed);

            e.reductionPeak = std::max (lane0 (peak), lane1 (peak));
        }

        /** A one-pole follower on the serial chain. Which coefficient applies is
            decided by x > state, a comparison that gives the same answer for long runs
            of samples: the follower multiplies by last sample's choice at once, and only
            when a lane's direction has changed does it redo the step with the new one.
        */
        static V followOnChain (V state, V x, V attack, V release, V& rising, V& coeff) noexcept
        {
            const V up = greater (x, state);
            const V diff = sub (x, state);

            if (_mm_movemask_ps (up) != _mm_movemask_ps (rising))
            {
                rising = up;
                coeff = select (up, attack, release);
            }

            return add (state, mul (diff, coeff));
        }

        /** 1. Control glide, all four at once; returns the glided controls. */
        V glide() noexcept
        {
            smoothed = add (smoothed, mul (sub (target, smoothed), smoothCoeff));
            return smoothed;
        }

        /** Steps 2 to 9: detector input x in, opto gain out. */
        V gain (V x, V controls) noexcept
        {
            return gainAt (level (x, controls));
        }

        /** Steps 2 to 7: detector input x in, level relative to the knee centre out. */
        V level (V x, V controls) noexcept
        {
            // Detector: 10 Hz high-pass, emphasis shelf, rectifier.
            const V v = mul (sub (x, rumbleS), rumbleG);
            const V low = add (rumbleS, v);
            rumbleS = flush (add (low, v));
            const V hp = sub (x, low);

            const V v2 = mul (sub (hp, shelfS), shelfG);
            const V low2 = add (shelfS, v2);
            shelfS = flush (add (low2, v2));
            // Without emphasis hfGain is 1, and (hp - low2) * 1 is hp - low2.
            V d = absolute (hfUnity ? add (sub (hp, low2), low2) : add (mul (sub (hp, low2), hfGain), low2));

            // A linked pair keys on the larger detector: max (d[1], d[0]) in every lane.
            if constexpr (linked)
                d = _mm_max_ps (d, _mm_shuffle_ps (d, d, _MM_SHUFFLE (2, 3, 0, 1)));

            // Envelope and level relative to the knee centre.
            envS = flushOnChain (followOnChain (envS, d, envAtt, envRel, envRising, envCoeff));

            // From 2^-40 up, adding 1e-20 (less than half a unit in the last place) leaves
            // the state as it is.
            V logArgument = envS;

            if (! allLanes (_mm_cmpge_ps (envS, splat (9.094947e-13f))))
                logArgument = add (envS, splat (1.0e-20f));

            return add (add (mul (splat (6.0206f), log2Lanes (logArgument)), broadcast<0> (controls)), splat (24.0f));
        }

        /** Steps 8 and 9: level in, opto gain out. */
        V gainAt (V level) noexcept
        {
            const V one = splat (1.0f);
            const V u = cellDrive (level);

            // Opto cell. (Below the knee u = 0 exactly, as fastPow2 (0) is 1.) Like the
            // followers, the cell keeps last sample's choice of coefficients until a
            // state changes direction.
            {
                const V up0 = greater (u, cellS[0]), up1 = greater (u, cellS[1]), up2 = greater (u, cellS[2]);
                const V diff0 = sub (u, cellS[0]), diff1 = sub (u, cellS[1]), diff2 = sub (u, cellS[2]);
                const int directions = _mm_movemask_ps (up0) | (_mm_movemask_ps (up1) << 4) | (_mm_movemask_ps (up2) << 8);

                if (directions != cellDirections)
                {
                    cellDirections = directions;
                    cellCoeff[0] = select (up0, cellAtt[0], cellRel[0]);
                    cellCoeff[1] = select (up1, cellAtt[1], cellRel[1]);
                    cellCoeff[2] = select (up2, cellAtt[2], cellRel[2]);
                }

                cellS[0] = flushOnChain (add (cellS[0], mul (diff0, cellCoeff[0])));
                cellS[1] = flushOnChain (add (cellS[1], mul (diff1, cellCoeff[1])));
                cellS[2] = flushOnChain (add (cellS[2], mul (diff2, cellCoeff[2])));
            }

            const V sum = add (add (mul (cellW[0], cellS[0]), mul (cellW[1], cellS[1])), mul (cellW[2], cellS[2]));
            const V g = div (one, add (sum, one));
            peak = _mm_max_ps (peak, sub (one, g));
            return g;
        }

        /** Steps 8 and 9 up to the cell: the gain computer's reduction y for the level,
            then u = fastPow2 (min (y, 40) * 0.166096404) - 1, at least 0.

            The level moves slowly from sample to sample, so the branches below (which
            region of the gain computer all lanes are in, whether the power's argument p
            stays within the integer interval of the last sample) nearly always go the way
            they went last time. Every shortcut gives exactly the general result:
             - in the knee y < 28 dB and on the slope y >= 3.1 dB, so p >= 0 needs no
               clamp and no offset, and only the slope can reach the 40 dB cap;
             - for p >= 2^-18 fastPow2 (p) >= 1, so u needs no floor at 0;
             - with w the integer part of p, fastPow2 needs only p - w.
        */
        V cellDrive (V level) noexcept
        {
            const int above = _mm_movemask_ps (_mm_cmpge_ps (level, halfKnee));
            const int below = _mm_movemask_ps (_mm_cmple_ps (level, negHalfKnee));

            V y;

            if ((above | below) == 0)
            {
                const V shifted = add (level, halfKnee);
                y = div (mul (mul (slope, shifted), shifted), twiceKnee);
            }
            else if (above == 15)
            {
                y = mul (slope, level);

                if (anyLane (greater (y, splat (40.0f))))
                    return cellDriveInGeneral (level);
            }
            else if (below == 15)
            {
                return _mm_setzero_ps();
            }
            else
            {
                return cellDriveInGeneral (level);
            }

            const V p = mul (y, splat (0.166096404f));

            if (! allLanes (_mm_and_ps (_mm_cmpge_ps (p, wholeLow), _mm_cmplt_ps (p, wholeHigh))))
                return cellDriveInGeneral (level);

            return sub (pow2Tail (p, sub (p, whole)), splat (1.0f));
        }

        /** cellDrive() without shortcuts; also takes the power's integer part as the
            guess for the next samples.
        */
        V cellDriveInGeneral (V level) noexcept
        {
            const V below = _mm_cmple_ps (level, negHalfKnee);
            const V above = _mm_cmpge_ps (level, halfKnee);
            const V shifted = add (level, halfKnee);
            const V knee = div (mul (mul (slope, shifted), shifted), twiceKnee);
            const V y = select (below, _mm_setzero_ps(), select (above, mul (slope, level), knee));
            const V p = mul (minOf (y, splat (40.0f)), splat (0.166096404f));

            // Only arguments in [2^-18, 126) are taken by the shortcut.
            whole = truncated (_mm_min_ps (_mm_max_ps (p, _mm_setzero_ps()), splat (125.0f)));
            wholeLow = _mm_max_ps (whole, splat (1.0f / 262144.0f));
            wholeHigh = add (whole, splat (1.0f));

            return maxOf (sub (pow2Lanes (p), splat (1.0f)), _mm_setzero_ps());
        }

        /** Output stage steps 1 to 5: gain g and input sample in; returns the sample
            that the feedback detector reads.
        */
        V head (V g, V in) noexcept
        {
            const V one = splat (1.0f);
            const V a = mul (mul (g, in), splat (0.3f));
            const V over = sub (a, splat (0.16f));
            const V charging = greater (over, _mm_setzero_ps());

            driveS = flushOnChain (followOnChain (driveS, absolute (a), driveAtt, driveRel, driveRising, driveCoeff));
            V drive = mul (splat (5.0f), driveS);

            if (anyLane (greater (drive, one)))
                drive = minOf (drive, one);

            const V driveGain = mul (splat (0.35f), drive);
            const V gainA = add (one, driveGain);
            V n0, n1;

            // Without a bias, and with no lane charging it, the bias stays at +0: then
            // a - b is a and u1 is 0.06, so N (u1) is the constant N (0.06).
            const V biasAtZero = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_castps_si128 (bias), _mm_setzero_si128()));

            if (! anyLane (charging) && allLanes (biasAtZero))
            {
                n0 = saturate (add (mul (gainA, a), splat (0.06f)));
                n1 = restingN;
            }
            else
            {
                bias = flushOnChain (select (charging, add (bias, mul (sub (over, bias), biasAtt)), sub (bias, mul (bias, biasRel))));
                const V b = mul (splat (0.55f), bias);
                n0 = saturate (add (mul (gainA, sub (a, b)), splat (0.06f)));
                n1 = saturate (sub (splat (0.06f), mul (gainA, b)));
            }

            return mul (add (one, mul (driveGain, splat (-0.18f))), div (mul (sub (n0, n1), splat (3.3333333f)), gainA));
        }

        /** N (u) of the saturation curve. */
        static V saturate (V u) noexcept
        {
            return mul (sub (softClip (u), splat (0.0598923f)), splat (1.0054048f));
        }

        /** Output stage steps 6 to 9: make-up gain, band split and stop operators. Keeps
            the weighted stop sum h and the band above 130 Hz for finish().
        */
        void lowBand (V y, V controls, V& h, V& highBand) noexcept
        {
            const V y2 = mul (y, broadcast<1> (controls));
            const V sv = mul (sub (y2, splitS), splitG);
            const V low = add (splitS, sv);
            splitS = flush (add (sv, low));

            // Stop operators, laid out as the stops are: o = clamp (low - p, -w, w); a
            // stop pushed past its width moves to low - o.
            const V stopLow[3] { broadcast<0> (low), broadcast<1> (low), low };
            V o[3];

            for (int r = 0; r < 3; ++r)
            {
                const V diff = sub (stopLow[r], stopP[r]);
                o[r] = _mm_min_ps (stopW[r], _mm_max_ps (stopNegW[r], diff));
                const V pushed = _mm_or_ps (greater (diff, stopW[r]), _mm_cmplt_ps (diff, stopNegW[r]));
                stopP[r] = select (pushed, sub (stopLow[r], o[r]), stopP[r]);
            }

            // h = (((o0 * 0.14 + o1 * 0.16) + o2 * 0.2) + o3 * 0.22) + o4 * 0.28 for both
            // channels at once, in that order.
            const V weights = _mm_setr_ps (0.14f, 0.16f, 0.2f, 0.22f);
            const V first = mul (o[0], weights), second = mul (o[1], weights);
            const V terms01 = _mm_unpacklo_ps (first, second);
            const V terms23 = _mm_unpackhi_ps (first, second);
            V sum = add (terms01, _mm_movehl_ps (terms01, terms01));
            sum = add (sum, terms23);
            sum = add (sum, _mm_movehl_ps (terms23, terms23));
            sum = add (sum, mul (o[2], splat (0.28f)));
            h = _mm_movelh_ps (sum, sum);
            highBand = sub (y2, low);
        }

        /** Output stage steps 9 to 13: recombination, soft clip, high-pass, mix and
            output gain.
        */
        V finish (V h, V highBand, V in, V controls) noexcept
        {
            const V z = mul (add (mul (softClip (mul (h, splat (0.55f))), splat (1.8181818f)), highBand), splat (0.26f));
            const V clipped = mul (softClip (z), splat (3.846154f));

            const V q = sub (clipped, ic2);
            const V band = add (mul (ic1, dcA1), mul (dcA2, q));
            const V lowOut = add (mul (q, dcA3), add (mul (dcA2, ic1), ic2));
            ic1 = flush (sub (add (band, band), ic1));
            ic2 = flush (sub (add (lowOut, lowOut), ic2));
            const V hpOut = sub (sub (clipped, mul (dcK, band)), lowOut);

            return mul (add (mul (sub (hpOut, in), broadcast<3> (controls)), in), broadcast<2> (controls));
        }

        LevelerEngine& e;
        const V slope, halfKnee, negHalfKnee, twiceKnee;
        V rumbleG, rumbleS, shelfG, shelfS, hfGain;
        V envS, envAtt, envRel;
        V cellS[3], cellAtt[3], cellRel[3], cellW[3];
        V bias, biasAtt, biasRel, driveS, driveAtt, driveRel, feedback;
        V splitG, splitS, stopP[3], stopW[3], stopNegW[3];
        V ic1, ic2, dcA1, dcA2, dcA3, dcK;
        V smoothed, target, smoothCoeff;
        const V restingN = saturate (splat (0.06f));
        bool hfUnity = false;

        // Last sample's directions and coefficients of the followers on the chain.
        V envRising = _mm_setzero_ps(), envCoeff = _mm_setzero_ps();
        V driveRising = _mm_setzero_ps(), driveCoeff = _mm_setzero_ps();
        int cellDirections = 0;
        V cellCoeff[3];

        V whole = _mm_setzero_ps(), wholeLow = _mm_setzero_ps(), wholeHigh = _mm_setzero_ps();
        V peak = _mm_setzero_ps();
    };

    template <bool keyed, bool linked, bool stereo>
    void processLanes (LevelerEngine& e, float* const* channels, const float* const* key, int numSamples, GainShape shape) noexcept
    {
        Lanes<linked, stereo> lanesState (e, shape);
        auto& s = lanesState;

        float* const out0 = channels[0];
        float* const out1 = channels[stereo ? 1 : 0];
        const float* const key0 = keyed ? key[0] : nullptr;
        const float* const key1 = keyed ? key[stereo ? 1 : 0] : nullptr;

        // Runs of samples go through the steps one after the other, with the values
        // that pass between steps in small buffers: each loop then stays short, and the
        // processor can overlap its iterations.
        constexpr int run = 64;
        V controls[2][run], held[2][run];

        auto finishSample = [&s] (V y, V control, float* to0, float* to1)
        {
            V h, highBand;
            s.lowBand (y, control, h, highBand);
            const V out = s.finish (h, highBand, lanes (*to0, *to1), control);
            *to0 = lane0 (out);

            if constexpr (stereo)
                *to1 = lane1 (out);
        };

        if constexpr (keyed)
        {
            V highBand[run];

            for (int start = 0; start < numSamples; start += run)
            {
                const int count = std::min (run, numSamples - start);
                float* const o0 = out0 + start;
                float* const o1 = out1 + start;
                V* const c = controls[0];
                V* const y = held[0];

                // The gains do not depend on the output: work them out first.
                for (int i = 0; i < count; ++i)
                {
                    c[i] = s.glide();
                    y[i] = s.level (lanes (key0[start + i], key1[start + i]), c[i]);
                }

                for (int i = 0; i < count; ++i)
                    y[i] = s.gainAt (y[i]);

                for (int i = 0; i < count; ++i)
                    y[i] = s.head (y[i], lanes (o0[i], o1[i]));

                s.feedback = y[count - 1];

                for (int i = 0; i < count; ++i)
                    s.lowBand (y[i], c[i], y[i], highBand[i]);

                for (int i = 0; i < count; ++i)
                {
                    const V out = s.finish (y[i], highBand[i], lanes (o0[i], o1[i]), c[i]);
                    o0[i] = lane0 (out);

                    if constexpr (stereo)
                        o1[i] = lane1 (out);
                }
            }
        }
        else
        {
            // The serial chain leaves most of the processor idle: while it runs through
            // one run of samples, the rest of the output stage works on the run before.
            int previousStart = 0, previousCount = 0, current = 0;

            for (int start = 0; start < numSamples; start += run)
            {
                const int count = std::min (run, numSamples - start);
                float* const o0 = out0 + start;
                float* const o1 = out1 + start;
                float* const p0 = out0 + previousStart;
                float* const p1 = out1 + previousStart;
                V* const c = controls[current];
                V* const y = held[current];
                const V* const pc = controls[current ^ 1];
                const V* const py = held[current ^ 1];

                for (int i = 0; i < count; ++i)
                {
                    if (i < previousCount)
                        finishSample (py[i], pc[i], p0 + i, p1 + i);

                    c[i] = s.glide();
                    const V g = s.gain (s.feedback, c[i]);
                    s.feedback = s.head (g, lanes (o0[i], o1[i]));
                    y[i] = s.feedback;
                }

                for (int i = count; i < previousCount; ++i)
                    finishSample (py[i], pc[i], p0 + i, p1 + i);

                previousStart = start;
                previousCount = count;
                current ^= 1;
            }

            for (int i = 0; i < previousCount; ++i)
                finishSample (held[current ^ 1][i], controls[current ^ 1][i], out0 + previousStart + i, out1 + previousStart + i);
        }

        s.store();
    }

#else
    //==============================================================================
    /** Portable version of the same loop, one channel after the other. */
    template <bool keyed, bool linked, bool stereo>
    void processLanes (LevelerEngine& e, float* const* channels, const float* const* key, int numSamples, GainShape shape) noexcept
    {
        constexpr int numChannels = stereo ? 2 : 1;

        auto computeGain = [&] (float d, LevelerEngine::Follower& env, OptoCell& cell)
        {
            env.state = flush (env.state + (d - env.state) * (d > env.state ? env.attack : env.release));

            const float level = (6.0206f * fastLog2 (env.state + 1.0e-20f) + e.smoothed[0]) + 24.0f;

            float y;
            if (level <= -shape.halfKnee)
                y = 0.0f;
            else if (level >= shape.halfKnee)
                y = shape.slope * level;
            else
                y = ((shape.slope * (level + shape.halfKnee)) * (level + shape.halfKnee)) / shape.twiceKnee;

            const float u = std::max (fastPow2 (std::min (y, 40.0f) * 0.166096404f) - 1.0f, 0.0f);

            for (int k = 0; k < 3; ++k)
                cell.state[k] = flush (cell.state[k] + (u - cell.state[k]) * (u > cell.state[k] ? cell.attack[k] : cell.release[k]));

            const float sum = (cell.weight[0] * cell.state[0] + cell.weight[1] * cell.state[1]) + cell.weight[2] * cell.state[2];
            return 1.0f / (sum + 1.0f);
        };

        float peak = 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            for (int j = 0; j < 4; ++j)
                e.smoothed[j] += (e.target[j] - e.smoothed[j]) * e.smoothCoeff;

            float d[2] {};

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float x = keyed ? key[ch][i] : e.feedback[ch];

                auto& r = e.rumble[ch];
                const float v = (x - r.state) * r.coeff;
                const float low = r.state + v;
                r.state = flush (low + v);
                const float hp = x - low;

                auto& s = e.shelf[ch];
                const float v2 = (hp - s.state) * s.coeff;
                const float low2 = s.state + v2;
                s.state = flush (low2 + v2);
                d[ch] = std::abs ((hp - low2) * s.hfGain + low2);
            }

            float g[2];

            if constexpr (linked)
            {
                g[0] = g[1] = computeGain (std::max (d[1], d[0]), e.envelope[0], e.cells[0]);
                peak = std::max (1.0f - g[0], peak);
            }
            else
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    g[ch] = computeGain (d[ch], e.envelope[ch], e.cells[ch]);

                peak = std::max (1.0f - std::min (g[numChannels - 1], g[0]), peak);
            }

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float x = channels[ch][i];
                const float a = g[ch] * x * 0.3f;

                if (a - 0.16f > 0.0f)
                    e.bias[ch] += ((a - 0.16f) - e.bias[ch]) * e.biasAttack;
                else
                    e.bias[ch] -= e.bias[ch] * e.biasRelease;

                e.bias[ch] = flush (e.bias[ch]);

                auto& de = e.driveEnv[ch];
                const float ea = std::abs (a);
                de.state = flush (de.state + (ea - de.state) * (ea > de.state ? de.attack : de.release));
                const float drive = std::min (5.0f * de.state, 1.0f);

                const float driveGain = 0.35f * drive;
                const float gainA = 1.0f + driveGain;
                const float b = 0.55f * e.bias[ch];
                const float u0 = gainA * (a - b) + 0.06f;
                const float u1 = 0.06f - gainA * b;
                const float n0 = (u0 / std::sqrt (u0 * u0 + 1.0f) - 0.0598923f) * 1.0054048f;
                const float n1 = (u1 / std::sqrt (u1 * u1 + 1.0f) - 0.0598923f) * 1.0054048f;
                const float y = (1.0f + driveGain * -0.18f) * (((n0 - n1) * 3.3333333f) / gainA);

                e.feedback[ch] = y;

                const float y2 = y * e.smoothed[1];

                auto& sp = e.split[ch];
                const float v = (y2 - sp.state) * sp.coeff;
                const float low = sp.state + v;
                sp.state = flush (v + low);

                float o[5];
                for (int j = 0; j < 5; ++j)
                {
                    auto& stop = e.stops[ch][j];
                    const float diff = low - stop.position;

                    if (diff > stop.width)
                    {
                        stop.position = low - stop.width;
                        o[j] = stop.width;
                    }
                    else if (diff < -stop.width)
                    {
                        stop.position = low + stop.width;
                        o[j] = -stop.width;
                    }
                    else
                    {
                        o[j] = diff;
                    }
                }

                float h = (((o[0] * stopWeights[0] + o[1] * stopWeights[1]) + o[2] * stopWeights[2]) + o[3] * stopWeights[3]) + o[4] * stopWeights[4];
                h = h * 0.55f;

                const float z = (h / std::sqrt (h * h + 1.0f) * 1.8181818f + (y2 - low)) * 0.26f;
                const float clipped = z / std::sqrt (z * z + 1.0f) * 3.846154f;

                auto& f = e.dcBlock[ch];
                const float q = clipped - f.ic2eq;
                const float band = f.ic1eq * f.a1 + f.a2 * q;
                const float lowOut = q * f.a3 + (f.a2 * f.ic1eq + f.ic2eq);
                f.ic1eq = flush ((band + band) - f.ic1eq);
                f.ic2eq = flush ((lowOut + lowOut) - f.ic2eq);
                const float hpOut = (clipped - f.k * band) - lowOut;

                channels[ch][i] = ((hpOut - x) * e.smoothed[3] + x) * e.smoothed[2];
            }
        }

        e.reductionPeak = peak;
    }
#endif
} // namespace

void LevelerEngine::process (float* const* channels, const float* const* key, int numSamples) noexcept
{
    if (numSamples <= 0)
    {
        reductionPeak = 0.0f;
        return;
    }

    const bool keyed = key != nullptr;
    const float knee = limitMode ? 7.0f : 18.0f;
    const GainShape shape { keyed ? (limitMode ? 0.88889f : 0.6875f) : (limitMode ? 8.0f : 2.2f),
                            knee * 0.5f, knee * 2.0f };

    const bool stereo = numChannels == 2;
    const bool linked = stereo && link;

    if (keyed)
    {
        if (linked)
            processLanes<true, true, true> (*this, channels, key, numSamples, shape);
        else if (stereo)
            processLanes<true, false, true> (*this, channels, key, numSamples, shape);
        else
            processLanes<true, false, false> (*this, channels, key, numSamples, shape);
    }
    else
    {
        if (linked)
            processLanes<false, true, true> (*this, channels, key, numSamples, shape);
        else if (stereo)
            processLanes<false, false, true> (*this, channels, key, numSamples, shape);
        else
            processLanes<false, false, false> (*this, channels, key, numSamples, shape);
    }
}

} // namespace nuvaro
