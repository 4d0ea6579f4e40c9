#include "LevelerEngine.h"

#include "TwoLanes.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace nuvaro
{

namespace
{
    //==============================================================================
    /** The model's fixed numbers. Both shapes of the per-sample chain read them from here. */
    namespace model
    {
        // Time constants in ms.
        constexpr double envelopeAttackMs = 3.0, envelopeReleaseMs = 9.0;
        constexpr double driveAttackMs = 15.0, driveReleaseMs = 250.0;
        constexpr double biasAttackMs = 0.8, biasReleaseMs = 45.0;
        constexpr double glideMs = 18.0;

        // Filter corners as pi (in single precision) times the corner frequency.
        constexpr double rumbleK = 31.415927410125732; // 10 Hz high-pass of the detector
        constexpr double shelfK = 3141.5927410125732;  // 1 kHz emphasis shelf
        constexpr double splitK = 408.40705633163452;  // 130 Hz band split of the output stage
        constexpr double dcBlockK = 37.69911184307748; // 12 Hz high-pass of the output stage
        constexpr float dcBlockDamping = 1.4142135f;   // Butterworth

        /** Stored states below this magnitude become 0. */
        constexpr float flushBelow = 1.0e-25f;

        // Level conversion: log2 to dB and back.
        constexpr float dbPerOctave = 6.0206f;       // 20 log10 (2)
        constexpr float octavesPerDb = 0.166096404f; // 1 / 6.0206
        constexpr float levelFloor = 1.0e-20f;       // keeps the logarithm of silence finite
        constexpr float kneeOffsetDb = 24.0f;        // drive 0 puts a 0 dBFS envelope 24 dB into the knee
        constexpr float emphasisLiftDb = 14.0f;      // shelf lift at emphasis 1

        // Gain computer, indexed by mode (0 compress, 1 limit). Both topologies give the
        // same steady-state ratio: 3.2:1 and 9:1.
        constexpr float feedbackSlope[2] { 2.2f, 8.0f };   // ratio - 1
        constexpr float keySlope[2] { 0.6875f, 0.88889f }; // 1 - 1 / ratio
        constexpr float kneeWidthDb[2] { 18.0f, 7.0f };
        constexpr float reductionCapDb = 40.0f;

        // Opto cell: fast, mid and slow state, indexed by mode.
        struct CellConstants
        {
            double attackMs[3], releaseMs[3];
            float weight[3]; // sums to 1
        };

        constexpr CellConstants cell[2] {
            { { 9.0, 55.0, 260.0 }, { 75.0, 600.0, 4000.0 }, { 0.54f, 0.29f, 0.17f } },
            { { 4.0, 26.0, 130.0 }, { 50.0, 380.0, 2400.0 }, { 0.66f, 0.24f, 0.10f } },
        };

        // Output stage: saturation.
        constexpr float inputScale = 0.3f;
        constexpr float levelRestore = 3.3333333f; // 1 / inputScale
        constexpr float biasThreshold = 0.16f;
        constexpr float biasFactor = 0.55f;
        constexpr float driveScale = 5.0f;
        constexpr float driveGainFactor = 0.35f;
        constexpr float driveTrim = -0.18f;
        constexpr float operatingPoint = 0.06f;
        constexpr float curveOffset = 0.0598923f; // f (0.06), f (u) = u / sqrt (u * u + 1)
        constexpr float curveGain = 1.0054048f;   // 1 / f' (0.06)

        // Output stage: low-band hysteresis and recombination.
        constexpr float stopWidths[5] { 0.9f, 1.65f, 2.85f, 5.1f, 9.0f };
        constexpr float stopWeights[5] { 0.14f, 0.16f, 0.2f, 0.22f, 0.28f }; // sum 1
        constexpr float hysteresisScale = 0.55f, hysteresisRestore = 1.8181818f;
        constexpr float recombineScale = 0.26f, recombineRestore = 3.846154f;
    } // namespace model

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

    /** Slope and knee of the gain computer for one process() call. */
    struct GainShape
    {
        float slope, halfKnee, twiceKnee;

        GainShape (bool keyed, bool limitMode) noexcept
        {
            const int mode = limitMode ? 1 : 0;
            const float knee = model::kneeWidthDb[mode];
            slope = keyed ? model::keySlope[mode] : model::feedbackSlope[mode];
            halfKnee = knee * 0.5f;
            twiceKnee = knee * 2.0f;
        }
    };

    /** Calls run with the topology, link and channel count as compile-time constants. */
    template <typename Run>
    void withLayout (bool keyed, bool linked, bool stereo, Run&& run) noexcept
    {
        using Yes = std::true_type;
        using No = std::false_type;

        if (keyed)
        {
            if (linked)
                run (Yes(), Yes(), Yes());
            else if (stereo)
                run (Yes(), No(), Yes());
            else
                run (Yes(), No(), No());
        }
        else
        {
            if (linked)
                run (No(), Yes(), Yes());
            else if (stereo)
                run (No(), No(), Yes());
            else
                run (No(), No(), No());
        }
    }
} // namespace

//==============================================================================
void OptoCell::configure (double newSampleRate, int newMode) noexcept
{
    sampleRate = newSampleRate;
    mode = newMode;

    const auto& c = model::cell[mode == 1 ? 1 : 0];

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

    const auto hpG = (float) std::tan (model::dcBlockK / sampleRate);

    for (int ch = 0; ch < 2; ++ch)
    {
        rumble[ch].coeff = trapezoid (model::rumbleK, sampleRate);
        shelf[ch].coeff = trapezoid (model::shelfK, sampleRate);
        shelf[ch].hfGain = 1.0f;
        split[ch].coeff = trapezoid (model::splitK, sampleRate);

        auto& hp = dcBlock[ch];
        hp.g = hpG;
        hp.k = model::dcBlockDamping;
        hp.a1 = 1.0f / ((hp.k + hp.g) * hp.g + 1.0f);
        hp.a2 = hp.a1 * hp.g;
        hp.a3 = hp.a2 * hp.g;

        envelope[ch].attack = timeConstant (model::envelopeAttackMs, sampleRate);
        envelope[ch].release = timeConstant (model::envelopeReleaseMs, sampleRate);
        driveEnv[ch].attack = timeConstant (model::driveAttackMs, sampleRate);
        driveEnv[ch].release = timeConstant (model::driveReleaseMs, sampleRate);
    }

    biasAttack = timeConstant (model::biasAttackMs, sampleRate);
    biasRelease = timeConstant (model::biasReleaseMs, sampleRate);
    smoothCoeff = timeConstant (model::glideMs, sampleRate);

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
            stops[ch][j].width = model::stopWidths[j];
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
        const float hfGain = fastPow2 ((emphasis * model::emphasisLiftDb) * model::octavesPerDb);

        for (auto& s : shelf)
        {
            s.hfGain = hfGain;
            s.coeff = trapezoid (model::shelfK, sampleRate);
        }
    }

    // A value below these marks one that was never set: take the targets as they are.
    if (snapPending || smoothed[Control::driveDb] < -1000.0f || smoothed[Control::makeupGain] < 0.0f)
    {
        smoothed = target;
        snapPending = false;
    }
}

//==============================================================================
// The plain chain. Each function is one stage of one channel for one sample; the
// two-lane path below does the same operations in the same order on both channels at
// once.
namespace
{
    inline float flush (float v) noexcept
    {
        return std::abs (v) < model::flushBelow ? 0.0f : v;
    }

    /** One step of a follower toward x. */
    inline void follow (LevelerEngine::Follower& f, float x) noexcept
    {
        f.state = flush (f.state + (x - f.state) * (x > f.state ? f.attack : f.release));
    }

    /** One step of a first-order trapezoidal filter (a OnePole or the Shelf); returns its
        low-pass output.
    */
    template <typename Filter>
    inline float lowPass (Filter& f, float x) noexcept
    {
        const float v = (x - f.state) * f.coeff;
        const float low = f.state + v;
        f.state = flush (low + v);
        return low;
    }

    /** Detector input of one channel: 10 Hz high-pass, emphasis shelf, rectifier. */
    inline float detect (LevelerEngine::OnePole& rumble, LevelerEngine::Shelf& shelf, float x) noexcept
    {
        const float hp = x - lowPass (rumble, x);
        const float low = lowPass (shelf, hp);
        return std::abs ((hp - low) * shelf.hfGain + low);
    }

    /** Envelope, gain computer and opto cell for detector sample d: returns the gain. */
    inline float gainFor (float d, LevelerEngine::Follower& envelope, OptoCell& cell, float driveDb, GainShape shape) noexcept
    {
        follow (envelope, d);

        // Level relative to the knee centre: about 20 log10 (envelope) + drive + 24.
        const float level = (model::dbPerOctave * fastLog2 (envelope.state + model::levelFloor) + driveDb) + model::kneeOffsetDb;

        float y;
        if (level <= -shape.halfKnee)
            y = 0.0f;
        else if (level >= shape.halfKnee)
            y = shape.slope * level;
        else
            y = ((shape.slope * (level + shape.halfKnee)) * (level + shape.halfKnee)) / shape.twiceKnee;

        // The cell's drive 10^(y / 20) - 1.
        const float u = std::max (fastPow2 (std::min (y, model::reductionCapDb) * model::octavesPerDb) - 1.0f, 0.0f);

        for (int k = 0; k < 3; ++k)
            cell.state[k] = flush (cell.state[k] + (u - cell.state[k]) * (u > cell.state[k] ? cell.attack[k] : cell.release[k]));

        const float sum = (cell.weight[0] * cell.state[0] + cell.weight[1] * cell.state[1]) + cell.weight[2] * cell.state[2];
        return 1.0f / (sum + 1.0f);
    }

    /** u / sqrt (u * u + 1), soft and symmetric. */
    inline float softClip (float u) noexcept
    {
        return u / std::sqrt (u * u + 1.0f);
    }

    /** The saturation curve about its operating point: zero output and unit slope there. */
    inline float saturationCurve (float u) noexcept
    {
        return (softClip (u) - model::curveOffset) * model::curveGain;
    }

    /** Output stage up to the feedback tap: the bias tracker, the drive envelope and the
        asymmetric saturation of the gained sample g x. Returns what the feedback detector
        reads.
    */
    inline float saturate (LevelerEngine& e, int ch, float x, float g) noexcept
    {
        const float a = g * x * model::inputScale;
        auto& bias = e.bias[ch];

        if (a - model::biasThreshold > 0.0f)
            bias += ((a - model::biasThreshold) - bias) * e.biasAttack;
        else
            bias -= bias * e.biasRelease;

        bias = flush (bias);
        follow (e.driveEnv[ch], std::abs (a));

        const float driveGain = model::driveGainFactor * std::min (model::driveScale * e.driveEnv[ch].state, 1.0f);
        const float gainA = 1.0f + driveGain;
        const float b = model::biasFactor * bias;
        const float n0 = saturationCurve (gainA * (a - b) + model::operatingPoint);
        const float n1 = saturationCurve (model::operatingPoint - gainA * b);
        return (1.0f + driveGain * model::driveTrim) * (((n0 - n1) * model::levelRestore) / gainA);
    }

    /** Output stage after the feedback tap: make-up gain, the stop operators on the band
        below 130 Hz, recombination, soft clip, 12 Hz high-pass, mix against the input x
        and output gain. Returns the finished sample.
    */
    inline float finish (LevelerEngine& e, int ch, float y, float x) noexcept
    {
        const float y2 = y * e.smoothed[LevelerEngine::Control::makeupGain];
        const float low = lowPass (e.split[ch], y2);

        // A stop follows low within its width of its position and is dragged along
        // beyond it; the positions carry the band's history.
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

        const auto* w = model::stopWeights;
        const float h = ((((o[0] * w[0] + o[1] * w[1]) + o[2] * w[2]) + o[3] * w[3]) + o[4] * w[4]) * model::hysteresisScale;
        const float z = (softClip (h) * model::hysteresisRestore + (y2 - low)) * model::recombineScale;
        const float clipped = softClip (z) * model::recombineRestore;

        auto& f = e.dcBlock[ch];
        const float q = clipped - f.ic2eq;
        const float band = f.ic1eq * f.a1 + f.a2 * q;
        const float lowOut = q * f.a3 + (f.a2 * f.ic1eq + f.ic2eq);
        f.ic1eq = flush ((band + band) - f.ic1eq);
        f.ic2eq = flush ((lowOut + lowOut) - f.ic2eq);
        const float hp = (clipped - f.k * band) - lowOut;

        return ((hp - x) * e.smoothed[LevelerEngine::Control::mix] + x) * e.smoothed[LevelerEngine::Control::outputGain];
    }

    template <bool keyed, bool linked, bool stereo>
    void runPlainChain (LevelerEngine& e, float* const* channels, const float* const* key, int numSamples, GainShape shape) noexcept
    {
        constexpr int numChannels = stereo ? 2 : 1;
        float peak = 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            for (size_t j = 0; j < 4; ++j)
                e.smoothed[j] += (e.target[j] - e.smoothed[j]) * e.smoothCoeff;

            const float driveDb = e.smoothed[LevelerEngine::Control::driveDb];
            float d[2] {};

            for (int ch = 0; ch < numChannels; ++ch)
                d[ch] = detect (e.rumble[ch], e.shelf[ch], keyed ? key[ch][i] : e.feedback[ch]);

            float g[2];

            if constexpr (linked)
            {
                g[0] = g[1] = gainFor (std::max (d[1], d[0]), e.envelope[0], e.cells[0], driveDb, shape);
                peak = std::max (1.0f - g[0], peak);
            }
            else
            {
                for (int ch = 0; ch < numChannels; ++ch)
                    g[ch] = gainFor (d[ch], e.envelope[ch], e.cells[ch], driveDb, shape);

                peak = std::max (1.0f - std::min (g[numChannels - 1], g[0]), peak);
            }

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float x = channels[ch][i];
                const float y = saturate (e, ch, x, g[ch]);
                e.feedback[ch] = y;
                channels[ch][i] = finish (e, ch, y, x);
            }
        }

        e.reductionPeak = peak;
    }
} // namespace

void processPlainChain (LevelerEngine& e, float* const* channels, const float* const* key, int numSamples) noexcept
{
    if (numSamples <= 0)
    {
        e.reductionPeak = 0.0f;
        return;
    }

    const GainShape shape (key != nullptr, e.limitMode);
    const bool stereo = e.numChannels == 2;

    withLayout (key != nullptr, stereo && e.link, stereo, [&] (auto keyed, auto linked, auto twoChannels)
                { runPlainChain<decltype (keyed)::value, decltype (linked)::value, decltype (twoChannels)::value> (e, channels, key, numSamples, shape); });
}

#if NUVARO_TWO_LANES
//==============================================================================
// The two-lane path.
//
// Every sample runs one long serial chain in feedback detection: the previous output
// sample, detector filters, envelope, logarithm, gain computer, power, opto cell, gain,
// saturation and back to the output sample. Its speed is set by that chain's latency,
// so the loop
//  - runs both channels side by side in the lanes of one register (lanes 0 and 2 hold
//    channel 0, lanes 1 and 3 channel 1; a mono engine, and the shared gain of a linked
//    pair, fills every lane with channel 0), which gives the same IEEE results as one
//    channel after the other because every operation keeps its order;
//  - picks the topology, link and channel count once per call through templates;
//  - keeps selections branch-free where they follow the audio, and takes branches only
//    where the outcome is nearly always the same from one sample to the next (gain
//    computer region, 40 dB cap, drive limit, the rare flush of a state that decays
//    below 1e-25), so the processor can run ahead on the predicted path instead of
//    waiting for the comparison;
//  - leaves the part of the output stage after the feedback tap, which nothing on the
//    chain waits for, to run a stretch of samples behind.
//
// Each stage below loads its states and coefficients from the engine when the call
// starts, keeps them in lanes for the whole call and stores its states back at the end.
namespace
{
    using namespace lanes;

    /** Which engine channel a stage puts in lanes 1 and 3: the audio's second channel, or
        for the envelope and cell the second gain (a linked pair has one, channel 0's).
        Channel 0 is always in lanes 0 and 2; a mono engine repeats it everywhere.
    */
    template <bool linked, bool stereo>
    struct Layout
    {
        static constexpr int audio1 = stereo ? 1 : 0;
        static constexpr int gain1 = stereo && ! linked ? 1 : 0;
    };

    /** A member of both channels' structs, as lanes. */
    template <typename T>
    inline Lanes gather (const std::array<T, 2>& perChannel, float T::*member, int second) noexcept
    {
        return pairOf (perChannel[0].*member, perChannel[(size_t) second].*member);
    }

    inline Lanes gather (const std::array<float, 2>& perChannel, int second) noexcept
    {
        return pairOf (perChannel[0], perChannel[(size_t) second]);
    }

    /** Lane 0 back to channel 0 and, if both, lane 1 to channel 1. */
    template <typename T>
    inline void scatter (Lanes v, std::array<T, 2>& perChannel, float T::*member, bool both) noexcept
    {
        perChannel[0].*member = lane0 (v);

        if (both)
            perChannel[1].*member = lane1 (v);
    }

    inline void scatter (Lanes v, std::array<float, 2>& perChannel, bool both) noexcept
    {
        perChannel[0] = lane0 (v);

        if (both)
            perChannel[1] = lane1 (v);
    }

    inline Lanes flush (Lanes v) noexcept
    {
        return zeroWhere (less (abs (v), splat (model::flushBelow)), v);
    }

    /** The same as flush(), for a state on the serial chain: the comparison only steers a
        branch that is almost never taken (a state passes below 1e-25 once on its way to
        0 and then stays at exactly +0), so the chain goes on with v unchanged at once.
    */
    inline Lanes flushOnChain (Lanes v) noexcept
    {
        const Mask tiny = less (abs (v), splat (model::flushBelow));

        if (anyLane (butNot (tiny, isPositiveZero (v))))
            v = zeroWhere (tiny, v);

        return v;
    }

    /** fastLog2 for positive lanes (their bits read as signed integers are the same). */
    inline Lanes log2Lanes (Lanes x) noexcept
    {
        using namespace fastMath;
        const Lanes m = fromBits (bitOr (bitAnd (bitsOf (x), 0x007fffffu), 0x3f000000u));
        const Lanes r = add (sub (mul (toFloat (bitsOf (x)), splat (log2Scale)), splat (log2Offset)), mul (splat (log2Linear), m));
        return add (r, div (splat (log2Numerator), add (m, splat (log2Pole))));
    }

    /** The rest of fastPow2 once z, the fractional part of p, is known. */
    inline Lanes pow2Tail (Lanes p, Lanes z) noexcept
    {
        using namespace fastMath;
        const Lanes v = add (add (add (p, splat (pow2Offset)), div (splat (pow2Numerator), sub (splat (pow2Pole), z))),
                             mul (splat (pow2Linear), z));
        return fromBits (truncateToInt (mul (v, splat (pow2Scale))));
    }

    inline Lanes truncated (Lanes p) noexcept
    {
        return toFloat (truncateToInt (p));
    }

    /** fastPow2 for any lanes; a NaN clamps to the lower limit as in fastPow2. */
    inline Lanes pow2Lanes (Lanes p) noexcept
    {
        const Lanes clipped = min (max (p, splat (-fastMath::pow2Limit)), splat (fastMath::pow2Limit));
        const Lanes offset = keepWhere (less (clipped, zero()), splat (1.0f));
        return pow2Tail (clipped, add (sub (clipped, truncated (clipped)), offset));
    }

    inline Lanes softClip (Lanes u) noexcept
    {
        return div (u, sqrt (add (mul (u, u), splat (1.0f))));
    }

    inline Lanes saturationCurve (Lanes u) noexcept
    {
        return mul (sub (softClip (u), splat (model::curveOffset)), splat (model::curveGain));
    }

    //==============================================================================
    /** A one-pole follower on the serial chain. Which coefficient applies is decided by
        x > state, a comparison that gives the same answer for long runs of samples: the
        follower multiplies by last sample's choice at once, and only when a lane's
        direction has changed does it redo the step with the new one.
    */
    struct ChainFollower
    {
        Lanes state, attack, release;
        Lanes coeff;        // the coefficient of each lane's last direction
        int risingBits = 0; // lanes whose last step was an attack

        void load (const std::array<LevelerEngine::Follower, 2>& f, int second) noexcept
        {
            state = gather (f, &LevelerEngine::Follower::state, second);
            attack = gather (f, &LevelerEngine::Follower::attack, second);
            release = gather (f, &LevelerEngine::Follower::release, second);
            coeff = release;
        }

        void store (std::array<LevelerEngine::Follower, 2>& f, bool both) const noexcept
        {
            scatter (state, f, &LevelerEngine::Follower::state, both);
        }

        Lanes step (Lanes x) noexcept
        {
            const Mask up = greater (x, state);
            const Lanes diff = sub (x, state);

            if (laneBits (up) != risingBits)
            {
                risingBits = laneBits (up);
                coeff = select (up, attack, release);
            }

            state = flushOnChain (add (state, mul (diff, coeff)));
            return state;
        }
    };

    /** A first-order trapezoidal filter of both channels (a OnePole, or the Shelf
        without its gain).
    */
    struct LowPassLanes
    {
        Lanes coeff, state;

        template <typename Filter>
        void load (const std::array<Filter, 2>& f, int second) noexcept
        {
            coeff = gather (f, &Filter::coeff, second);
            state = gather (f, &Filter::state, second);
        }

        template <typename Filter>
        void store (std::array<Filter, 2>& f, bool both) const noexcept
        {
            scatter (state, f, &Filter::state, both);
        }

        /** One step for input x; returns the low-pass output. */
        Lanes step (Lanes x) noexcept
        {
            const Lanes v = mul (sub (x, state), coeff);
            const Lanes low = add (state, v);
            state = flush (add (low, v));
            return low;
        }
    };

    //==============================================================================
    /** The four controls in the four lanes (not by channel), gliding toward the targets. */
    struct ControlGlide
    {
        Lanes smoothed, target, coeff;

        void load (const LevelerEngine& e) noexcept
        {
            smoothed = lanes::load (e.smoothed.data());
            target = lanes::load (e.target.data());
            coeff = splat (e.smoothCoeff);
        }

        void store (LevelerEngine& e) const noexcept
        {
            lanes::store (e.smoothed.data(), smoothed);
        }

        /** Glides all four one sample on; returns them for the stages to broadcast. */
        Lanes next() noexcept
        {
            smoothed = add (smoothed, mul (sub (target, smoothed), coeff));
            return smoothed;
        }
    };

    template <LevelerEngine::Control::Index index>
    inline Lanes control (Lanes controls) noexcept
    {
        return broadcast<(int) index> (controls);
    }

    //==============================================================================
    /** Detector and envelope: 10 Hz high-pass, emphasis shelf, rectifier and envelope;
        gives the level relative to the knee centre.
    */
    template <bool linked, bool stereo>
    struct Detector
    {
        using L = Layout<linked, stereo>;

        LowPassLanes rumble, shelf;
        Lanes hfGain;
        bool hfUnity = false;
        ChainFollower envelope;

        void load (const LevelerEngine& e) noexcept
        {
            rumble.load (e.rumble, L::audio1);
            shelf.load (e.shelf, L::audio1);
            hfGain = gather (e.shelf, &LevelerEngine::Shelf::hfGain, L::audio1);
            hfUnity = allLanes (equal (hfGain, splat (1.0f)));
            envelope.load (e.envelope, L::gain1);
        }

        void store (LevelerEngine& e) const noexcept
        {
            rumble.store (e.rumble, stereo);
            shelf.store (e.shelf, stereo);
            envelope.store (e.envelope, L::gain1 == 1);
        }

        /** Detector input x in, level relative to the knee centre out. */
        Lanes level (Lanes x, Lanes controls) noexcept
        {
            const Lanes hp = sub (x, rumble.step (x));
            const Lanes low = shelf.step (hp);

            // Without emphasis hfGain is 1, and (hp - low) * 1 is hp - low.
            const Lanes high = sub (hp, low);
            Lanes rectified = abs (add (hfUnity ? high : mul (high, hfGain), low));

            // A linked pair keys on the larger detector: max (d[1], d[0]) in every lane.
            if constexpr (linked)
                rectified = max (rectified, swapChannels (rectified));

            envelope.step (rectified);

            // From 2^-40 up, adding 1e-20 (less than half a unit in the last place) leaves
            // the state as it is.
            Lanes logArgument = envelope.state;

            if (! allLanes (greaterOrEqual (envelope.state, splat (9.094947e-13f))))
                logArgument = add (envelope.state, splat (model::levelFloor));

            return add (add (mul (splat (model::dbPerOctave), log2Lanes (logArgument)), control<LevelerEngine::Control::driveDb> (controls)),
                        splat (model::kneeOffsetDb));
        }
    };

    //==============================================================================
    /** Gain computer: the reduction y for the level, then the cell's drive
        u = fastPow2 (min (y, 40) * 0.166096404) - 1, at least 0.

        The level moves slowly from sample to sample, so the branches below (which region
        of the gain computer all lanes are in, whether the power's argument p stays within
        the integer interval of the last sample) nearly always go the way they went last
        time. Every shortcut gives exactly the general result:
         - in the knee y < 28 dB and on the slope y >= 3.1 dB, so p >= 0 needs no clamp
           and no offset, and only the slope can reach the 40 dB cap;
         - for p >= 2^-18 fastPow2 (p) >= 1, so u needs no floor at 0;
         - with w the integer part of p, fastPow2 needs only p - w.
    */
    struct GainComputer
    {
        const Lanes slope, halfKnee, negHalfKnee, twiceKnee;

        // The integer part of last sample's p, and the interval it stands for.
        Lanes whole = zero(), wholeLow = zero(), wholeHigh = zero();

        explicit GainComputer (GainShape shape) noexcept
            : slope (splat (shape.slope))
            , halfKnee (splat (shape.halfKnee))
            , negHalfKnee (splat (-shape.halfKnee))
            , twiceKnee (splat (shape.twiceKnee))
        {
        }

        Lanes cellDrive (Lanes level) noexcept
        {
            const int above = laneBits (greaterOrEqual (level, halfKnee));
            const int below = laneBits (lessOrEqual (level, negHalfKnee));

            Lanes y;

            if ((above | below) == 0)
            {
                const Lanes shifted = add (level, halfKnee);
                y = div (mul (mul (slope, shifted), shifted), twiceKnee);
            }
            else if (above == 15)
            {
                y = mul (slope, level);

                if (anyLane (greater (y, splat (model::reductionCapDb))))
                    return cellDriveInGeneral (level);
            }
            else if (below == 15)
            {
                return zero();
            }
            else
            {
                return cellDriveInGeneral (level);
            }

            const Lanes p = mul (y, splat (model::octavesPerDb));

            if (! allLanes (both (greaterOrEqual (p, wholeLow), less (p, wholeHigh))))
                return cellDriveInGeneral (level);

            return sub (pow2Tail (p, sub (p, whole)), splat (1.0f));
        }

        /** cellDrive() without shortcuts; also takes the power's integer part as the guess
            for the next samples.
        */
        Lanes cellDriveInGeneral (Lanes level) noexcept
        {
            const Mask isBelow = lessOrEqual (level, negHalfKnee);
            const Mask isAbove = greaterOrEqual (level, halfKnee);
            const Lanes shifted = add (level, halfKnee);
            const Lanes knee = div (mul (mul (slope, shifted), shifted), twiceKnee);
            const Lanes y = select (isBelow, zero(), select (isAbove, mul (slope, level), knee));
            const Lanes p = mul (min (splat (model::reductionCapDb), y), splat (model::octavesPerDb));

            // Only arguments in [2^-18, 126) are taken by the shortcut.
            whole = truncated (min (max (p, zero()), splat (fastMath::pow2Limit - 1.0f)));
            wholeLow = max (whole, splat (1.0f / 262144.0f));
            wholeHigh = add (whole, splat (1.0f));

            return max (zero(), sub (pow2Lanes (p), splat (1.0f)));
        }
    };

    //==============================================================================
    /** Opto cell: three states chase the drive; their weighted sum gives the gain. Keeps
        the largest reduction of the call.
    */
    template <bool linked, bool stereo>
    struct Cell
    {
        using L = Layout<linked, stereo>;

        Lanes state[3], attack[3], release[3], weight[3];

        // Like the followers, the cell keeps last sample's choice of coefficients until a
        // state changes direction: four bits per state, fast state lowest.
        Lanes coeff[3];
        int directions = 0;

        Lanes peak = zero();

        void load (const LevelerEngine& e) noexcept
        {
            const auto& c0 = e.cells[0];
            const auto& c1 = e.cells[(size_t) L::gain1];

            for (size_t k = 0; k < 3; ++k)
            {
                state[k] = pairOf (c0.state[k], c1.state[k]);
                attack[k] = pairOf (c0.attack[k], c1.attack[k]);
                release[k] = pairOf (c0.release[k], c1.release[k]);
                weight[k] = pairOf (c0.weight[k], c1.weight[k]);
                coeff[k] = release[k];
            }
        }

        void store (LevelerEngine& e) const noexcept
        {
            for (size_t k = 0; k < 3; ++k)
            {
                e.cells[0].state[k] = lane0 (state[k]);

                if constexpr (L::gain1 == 1)
                    e.cells[1].state[k] = lane1 (state[k]);
            }

            e.reductionPeak = std::max (lane0 (peak), lane1 (peak));
        }

        /** Drive u in, gain out. (Below the knee u = 0 exactly, as fastPow2 (0) is 1.) */
        Lanes gain (Lanes u) noexcept
        {
            const Mask up0 = greater (u, state[0]), up1 = greater (u, state[1]), up2 = greater (u, state[2]);
            const Lanes diff0 = sub (u, state[0]), diff1 = sub (u, state[1]), diff2 = sub (u, state[2]);
            const int upBits = laneBits (up0) | (laneBits (up1) << 4) | (laneBits (up2) << 8);

            if (upBits != directions)
            {
                directions = upBits;
                coeff[0] = select (up0, attack[0], release[0]);
                coeff[1] = select (up1, attack[1], release[1]);
                coeff[2] = select (up2, attack[2], release[2]);
            }

            state[0] = flushOnChain (add (state[0], mul (diff0, coeff[0])));
            state[1] = flushOnChain (add (state[1], mul (diff1, coeff[1])));
            state[2] = flushOnChain (add (state[2], mul (diff2, coeff[2])));

            const Lanes one = splat (1.0f);
            const Lanes sum = add (add (mul (weight[0], state[0]), mul (weight[1], state[1])), mul (weight[2], state[2]));
            const Lanes g = div (one, add (sum, one));
            peak = max (peak, sub (one, g));
            return g;
        }
    };

    //==============================================================================
    /** Output stage up to the feedback tap: bias tracker, drive envelope and asymmetric
        saturation of the gained sample.
    */
    template <bool linked, bool stereo>
    struct Saturation
    {
        using L = Layout<linked, stereo>;

        Lanes bias, biasAttack, biasRelease;
        ChainFollower drive;
        const Lanes restingCurve = saturationCurve (splat (model::operatingPoint));

        void load (const LevelerEngine& e) noexcept
        {
            bias = gather (e.bias, L::audio1);
            biasAttack = splat (e.biasAttack);
            biasRelease = splat (e.biasRelease);
            drive.load (e.driveEnv, L::audio1);
        }

        void store (LevelerEngine& e) const noexcept
        {
            scatter (bias, e.bias, stereo);
            drive.store (e.driveEnv, stereo);
        }

        /** Gain g and input sample x in; returns the sample the feedback detector reads. */
        Lanes step (Lanes g, Lanes x) noexcept
        {
            const Lanes one = splat (1.0f);
            const Lanes a = mul (mul (g, x), splat (model::inputScale));
            const Lanes over = sub (a, splat (model::biasThreshold));
            const Mask charging = greater (over, zero());

            Lanes driveAmount = mul (splat (model::driveScale), drive.step (abs (a)));

            if (anyLane (greater (driveAmount, one)))
                driveAmount = min (one, driveAmount);

            const Lanes driveGain = mul (splat (model::driveGainFactor), driveAmount);
            const Lanes gainA = add (one, driveGain);
            Lanes n0, n1;

            // Without a bias, and with no lane charging it, the bias stays at +0: then
            // a - b is a and u1 is the operating point, whose curve value is a constant.
            if (! anyLane (charging) && allLanes (isPositiveZero (bias)))
            {
                n0 = saturationCurve (add (mul (gainA, a), splat (model::operatingPoint)));
                n1 = restingCurve;
            }
            else
            {
                bias = flushOnChain (select (charging, add (bias, mul (sub (over, bias), biasAttack)), sub (bias, mul (bias, biasRelease))));
                const Lanes b = mul (splat (model::biasFactor), bias);
                n0 = saturationCurve (add (mul (gainA, sub (a, b)), splat (model::operatingPoint)));
                n1 = saturationCurve (sub (splat (model::operatingPoint), mul (gainA, b)));
            }

            return mul (add (one, mul (driveGain, splat (model::driveTrim))),
                        div (mul (sub (n0, n1), splat (model::levelRestore)), gainA));
        }
    };

    //==============================================================================
    /** The output stage after the feedback tap, in two parts: lowBand() (make-up gain, band
        split and stop operators) and finish() (recombination, soft clip, high-pass, mix and
        output gain). Nothing on the serial chain waits for it.

        The stops sit four to a register: stops 0 to 3 of channel 0, the same of channel 1,
        and stop 4 of both as a pair.
    */
    template <bool linked, bool stereo>
    struct Tail
    {
        using L = Layout<linked, stereo>;

        LowPassLanes split;
        Lanes stopPosition[3], stopWidth[3], stopNegWidth[3];
        const Lanes stopWeights = quad (model::stopWeights[0], model::stopWeights[1], model::stopWeights[2], model::stopWeights[3]);
        Lanes ic1, ic2, a1, a2, a3, k;

        void load (const LevelerEngine& e) noexcept
        {
            split.load (e.split, L::audio1);

            const auto& stops0 = e.stops[0];
            const auto& stops1 = e.stops[(size_t) L::audio1];
            stopPosition[0] = quad (stops0[0].position, stops0[1].position, stops0[2].position, stops0[3].position);
            stopPosition[1] = quad (stops1[0].position, stops1[1].position, stops1[2].position, stops1[3].position);
            stopPosition[2] = pairOf (stops0[4].position, stops1[4].position);
            stopWidth[0] = quad (stops0[0].width, stops0[1].width, stops0[2].width, stops0[3].width);
            stopWidth[1] = quad (stops1[0].width, stops1[1].width, stops1[2].width, stops1[3].width);
            stopWidth[2] = pairOf (stops0[4].width, stops1[4].width);

            for (int r = 0; r < 3; ++r)
                stopNegWidth[r] = sub (zero(), stopWidth[r]);

            using HP = LevelerEngine::HighPass;
            ic1 = gather (e.dcBlock, &HP::ic1eq, L::audio1);
            ic2 = gather (e.dcBlock, &HP::ic2eq, L::audio1);
            a1 = gather (e.dcBlock, &HP::a1, L::audio1);
            a2 = gather (e.dcBlock, &HP::a2, L::audio1);
            a3 = gather (e.dcBlock, &HP::a3, L::audio1);
            k = gather (e.dcBlock, &HP::k, L::audio1);
        }

        void store (LevelerEngine& e) const noexcept
        {
            split.store (e.split, stereo);

            float positions[2][4];
            lanes::store (positions[0], stopPosition[0]);
            lanes::store (positions[1], stopPosition[1]);

            for (size_t j = 0; j < 4; ++j)
            {
                e.stops[0][j].position = positions[0][j];

                if constexpr (stereo)
                    e.stops[1][j].position = positions[1][j];
            }

            e.stops[0][4].position = lane0 (stopPosition[2]);

            if constexpr (stereo)
                e.stops[1][4].position = lane1 (stopPosition[2]);

            scatter (ic1, e.dcBlock, &LevelerEngine::HighPass::ic1eq, stereo);
            scatter (ic2, e.dcBlock, &LevelerEngine::HighPass::ic2eq, stereo);
        }

        /** Make-up gain, band split and stops for the tapped sample y: gives the weighted
            stop sum h and the band above 130 Hz for finish().
        */
        void lowBand (Lanes y, Lanes controls, Lanes& h, Lanes& highBand) noexcept
        {
            const Lanes y2 = mul (y, control<LevelerEngine::Control::makeupGain> (controls));
            const Lanes low = split.step (y2);

            // o = clamp (low - position, -width, width); a stop pushed past its width moves
            // to low - o.
            const Lanes stopLow[3] { broadcast<0> (low), broadcast<1> (low), low };
            Lanes o[3];

            for (int r = 0; r < 3; ++r)
            {
                const Lanes diff = sub (stopLow[r], stopPosition[r]);
                o[r] = min (stopWidth[r], max (stopNegWidth[r], diff));
                const Mask pushed = either (greater (diff, stopWidth[r]), less (diff, stopNegWidth[r]));
                stopPosition[r] = select (pushed, sub (stopLow[r], o[r]), stopPosition[r]);
            }

            // (((o0 w0 + o1 w1) + o2 w2) + o3 w3) + o4 w4 for both channels at once, in
            // that order: lane 0 sums channel 0's terms, lane 1 channel 1's.
            const Lanes terms0 = mul (o[0], stopWeights), terms1 = mul (o[1], stopWeights);
            const Lanes stops01 = interleaveLow (terms0, terms1);
            const Lanes stops23 = interleaveHigh (terms0, terms1);
            Lanes sum = add (stops01, upperHalf (stops01));
            sum = add (sum, stops23);
            sum = add (sum, upperHalf (stops23));
            sum = add (sum, mul (o[2], splat (model::stopWeights[4])));
            h = lowerHalf (sum);
            highBand = sub (y2, low);
        }

        /** Recombination, soft clip, 12 Hz high-pass, then mix against the input x and the
            output gain: the finished sample.
        */
        Lanes finish (Lanes h, Lanes highBand, Lanes x, Lanes controls) noexcept
        {
            const Lanes hysteresis = mul (softClip (mul (h, splat (model::hysteresisScale))), splat (model::hysteresisRestore));
            const Lanes z = mul (add (hysteresis, highBand), splat (model::recombineScale));
            const Lanes clipped = mul (softClip (z), splat (model::recombineRestore));

            const Lanes q = sub (clipped, ic2);
            const Lanes band = add (mul (ic1, a1), mul (a2, q));
            const Lanes lowOut = add (mul (q, a3), add (mul (a2, ic1), ic2));
            ic1 = flush (sub (add (band, band), ic1));
            ic2 = flush (sub (add (lowOut, lowOut), ic2));
            const Lanes hp = sub (sub (clipped, mul (k, band)), lowOut);

            return mul (add (mul (sub (hp, x), control<LevelerEngine::Control::mix> (controls)), x),
                        control<LevelerEngine::Control::outputGain> (controls));
        }
    };

    //==============================================================================
    /** All stages of one process() call. */
    template <bool linked, bool stereo>
    struct Stages
    {
        using L = Layout<linked, stereo>;

        ControlGlide glide;
        Detector<linked, stereo> detector;
        GainComputer gainComputer;
        Cell<linked, stereo> cell;
        Saturation<linked, stereo> saturation;
        Lanes feedback;
        Tail<linked, stereo> tail;

        Stages (const LevelerEngine& e, GainShape shape) noexcept
            : gainComputer (shape)
        {
            glide.load (e);
            detector.load (e);
            cell.load (e);
            saturation.load (e);
            feedback = gather (e.feedback, L::audio1);
            tail.load (e);
        }

        void store (LevelerEngine& e) const noexcept
        {
            glide.store (e);
            detector.store (e);
            cell.store (e);
            saturation.store (e);
            scatter (feedback, e.feedback, stereo);
            tail.store (e);
        }

        /** Detector input x in, opto gain out. */
        Lanes gain (Lanes x, Lanes controls) noexcept
        {
            return cell.gain (gainComputer.cellDrive (detector.level (x, controls)));
        }

        /** The whole tail for one sample, writing the finished sample over the input. */
        void finishSample (Lanes y, Lanes controls, float* channel0, float* channel1) noexcept
        {
            Lanes h, highBand;
            tail.lowBand (y, controls, h, highBand);
            const Lanes out = tail.finish (h, highBand, pairOf (*channel0, *channel1), controls);
            *channel0 = lane0 (out);

            if constexpr (stereo)
                *channel1 = lane1 (out);
        }
    };

    template <bool keyed, bool linked, bool stereo>
    void runLanes (LevelerEngine& e, float* const* channels, const float* const* key, int numSamples, GainShape shape) noexcept
    {
        Stages<linked, stereo> s (e, shape);

        float* const out0 = channels[0];
        float* const out1 = channels[stereo ? 1 : 0];

        // Runs of samples go through the stages one after the other, with the values that
        // pass between stages in small buffers: each loop then stays short, and the
        // processor can overlap its iterations.
        constexpr int run = 64;
        Lanes controls[2][run], tapped[2][run];

        if constexpr (keyed)
        {
            // The gains do not depend on the output: work them out first.
            const float* const key0 = key[0];
            const float* const key1 = key[stereo ? 1 : 0];
            Lanes highBand[run];

            for (int start = 0; start < numSamples; start += run)
            {
                const int count = std::min (run, numSamples - start);
                float* const o0 = out0 + start;
                float* const o1 = out1 + start;
                Lanes* const c = controls[0];
                Lanes* const y = tapped[0];

                for (int i = 0; i < count; ++i)
                {
                    c[i] = s.glide.next();
                    y[i] = s.detector.level (pairOf (key0[start + i], key1[start + i]), c[i]);
                }

                for (int i = 0; i < count; ++i)
                    y[i] = s.cell.gain (s.gainComputer.cellDrive (y[i]));

                for (int i = 0; i < count; ++i)
                    y[i] = s.saturation.step (y[i], pairOf (o0[i], o1[i]));

                s.feedback = y[count - 1];

                for (int i = 0; i < count; ++i)
                    s.tail.lowBand (y[i], c[i], y[i], highBand[i]);

                for (int i = 0; i < count; ++i)
                {
                    const Lanes out = s.tail.finish (y[i], highBand[i], pairOf (o0[i], o1[i]), c[i]);
                    o0[i] = lane0 (out);

                    if constexpr (stereo)
                        o1[i] = lane1 (out);
                }
            }
        }
        else
        {
            // The serial chain leaves most of the processor idle: while it runs through one
            // run of samples, the tail works on the run before.
            int previousStart = 0, previousCount = 0, current = 0;

            for (int start = 0; start < numSamples; start += run)
            {
                const int count = std::min (run, numSamples - start);
                float* const o0 = out0 + start;
                float* const o1 = out1 + start;
                float* const p0 = out0 + previousStart;
                float* const p1 = out1 + previousStart;
                Lanes* const c = controls[current];
                Lanes* const y = tapped[current];
                const Lanes* const pc = controls[current ^ 1];
                const Lanes* const py = tapped[current ^ 1];

                for (int i = 0; i < count; ++i)
                {
                    if (i < previousCount)
                        s.finishSample (py[i], pc[i], p0 + i, p1 + i);

                    c[i] = s.glide.next();
                    s.feedback = s.saturation.step (s.gain (s.feedback, c[i]), pairOf (o0[i], o1[i]));
                    y[i] = s.feedback;
                }

                for (int i = count; i < previousCount; ++i)
                    s.finishSample (py[i], pc[i], p0 + i, p1 + i);

                previousStart = start;
                previousCount = count;
                current ^= 1;
            }

            for (int i = 0; i < previousCount; ++i)
                s.finishSample (tapped[current ^ 1][i], controls[current ^ 1][i], out0 + previousStart + i, out1 + previousStart + i);
        }

        s.store (e);
    }
} // namespace
#endif

void LevelerEngine::process (float* const* channels, const float* const* key, int numSamples) noexcept
{
#if NUVARO_TWO_LANES
    if (numSamples <= 0)
    {
        reductionPeak = 0.0f;
        return;
    }

    const GainShape shape (key != nullptr, limitMode);
    const bool stereo = numChannels == 2;

    withLayout (key != nullptr, stereo && link, stereo, [&] (auto keyed, auto linked, auto twoChannels)
                { runLanes<decltype (keyed)::value, decltype (linked)::value, decltype (twoChannels)::value> (*this, channels, key, numSamples, shape); });
#else
    processPlainChain (*this, channels, key, numSamples);
#endif
}

} // namespace nuvaro
