#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nuvaro
{

/** The coefficients of fastLog2 and fastPow2 (they decide the engine's output, so the
    two-lane versions of both read them from here too).
*/
namespace fastMath
{
    constexpr float log2Scale = 1.1920929e-7f; // 2^-23: the bit pattern as a float, in octaves
    constexpr float log2Offset = 124.225517f;
    constexpr float log2Linear = -1.4980303f;
    constexpr float log2Numerator = -1.72588003f;
    constexpr float log2Pole = 0.35208872f;

    constexpr float pow2Limit = 126.0f; // arguments are clamped to [-pow2Limit, pow2Limit]
    constexpr float pow2Offset = 121.274055f;
    constexpr float pow2Numerator = 27.7280235f;
    constexpr float pow2Pole = 4.84252548f;
    constexpr float pow2Linear = -1.49012911f;
    constexpr float pow2Scale = 8388608.0f; // 2^23: octaves to the bit pattern
} // namespace fastMath

/** Fast single-precision base-2 logarithm for positive x, working on the IEEE bit
    pattern. Absolute error about 1.5e-4 (under 0.001 dB once scaled to decibels).
*/
inline float fastLog2 (float x) noexcept
{
    using namespace fastMath;
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));

    // The mantissa with the exponent of 0.5, so that m lies in [0.5, 1).
    const std::uint32_t mantissaBits = (bits & 0x007fffffu) | 0x3f000000u;
    float m;
    std::memcpy (&m, &mantissaBits, sizeof (m));

    return (((float) bits * log2Scale - log2Offset) + (log2Linear * m)) + (log2Numerator / (m + log2Pole));
}

/** Fast single-precision power of two, 2^p, for p clamped to [-126, 126], working on
    the IEEE bit pattern. Relative error about 7e-5 (about 0.0006 dB).
*/
inline float fastPow2 (float p) noexcept
{
    using namespace fastMath;

    // The clamp maps a NaN to the lower limit.
    float clipped = p > -pow2Limit ? p : -pow2Limit;
    clipped = clipped < pow2Limit ? clipped : pow2Limit;

    const float offset = clipped < 0.0f ? 1.0f : 0.0f;
    const float whole = (float) (std::int32_t) clipped;
    const float z = (clipped - whole) + offset;
    const float v = ((clipped + pow2Offset) + pow2Numerator / (pow2Pole - z)) + (pow2Linear * z);

    // v lies between 1 and 254 here, so v * 2^23 fits a 32-bit integer.
    const auto bits = (std::uint32_t) (std::int32_t) (v * pow2Scale);
    float result;
    std::memcpy (&result, &bits, sizeof (result));
    return result;
}

//==============================================================================
/** The opto cell of one channel: three memory states (fast, mid, slow) that chase
    the cell's drive with their own attack and release times, mixed by weights that
    sum to 1.
*/
struct OptoCell final
{
    /** Sets the rate and mode (0 = compress, 1 = limit) and recomputes the coefficients
        and weights; the states are left as they are.
    */
    void configure (double newSampleRate, int newMode) noexcept;

    /** Rate the coefficients were computed for, Hz. */
    double sampleRate = 44100.0;
    /** 0 = compress constants, 1 = limit constants. */
    std::int32_t mode = 0;
    /** Fast, mid and slow memory. */
    std::array<float, 3> state {};
    /** One-pole coefficient of each state while the drive is above it. */
    std::array<float, 3> attack {};
    /** One-pole coefficient of each state otherwise. */
    std::array<float, 3> release {};
    /** Mixing weights of the three states. */
    std::array<float, 3> weight { 0.6f, 0.28f, 0.12f };
};

//==============================================================================
/** The leveler's per-sample model: detector, soft-knee gain computer, opto cell and
    output stage, running in place on one or two channels at the (oversampled) rate.

    The owner writes target, emphasis, limitMode and link for each block, calls
    updateControls() and then process(), and reads reductionPeak afterwards.
*/
class LevelerEngine final
{
public:
    /** One-pole follower with separate attack and release coefficients. */
    struct Follower
    {
        float state = 0.0f, attack = 0.0f, release = 0.0f;
    };

    /** First-order trapezoidal filter. */
    struct OnePole
    {
        float coeff = 0.0f, state = 0.0f;
    };

    /** First-order shelf of the detector: high band scaled by hfGain (linear). */
    struct Shelf
    {
        float coeff = 0.0f, state = 0.0f, hfGain = 1.0f;
    };

    /** Second-order state-variable high-pass. */
    struct HighPass
    {
        float g = 0.0f, k = 1.4142135f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, ic1eq = 0.0f, ic2eq = 0.0f;
    };

    /** Stop operator of the low-band hysteresis. */
    struct Stop
    {
        float position = 0.0f, width = 1.0f;
    };

    /** Indices of the four controls in target and smoothed. */
    struct Control
    {
        enum Index : std::size_t
        {
            driveDb,    ///< dB added to the detector level
            makeupGain, ///< linear factor
            outputGain, ///< linear factor
            mix         ///< 0 = dry only, 1 = processed only
        };
    };

    /** Sets the running rate and channel count (2 or more becomes 2, less becomes 1)
        and recomputes every rate-dependent coefficient; states are left unchanged.
    */
    void setRate (double newSampleRate, int newNumChannels) noexcept;

    /** Clears every state; coefficients are left unchanged. */
    void reset() noexcept;

    /** Applies target, emphasis, limitMode and link after the owner has written them. */
    void updateControls() noexcept;

    /** Processes numSamples samples of numChannels channels in place. key is null for
        feedback detection, or holds numChannels key channels of the same length.
        Leaves the largest reduction of the call in reductionPeak.
    */
    void process (float* const* channels, const float* const* key, int numSamples) noexcept;

    //==============================================================================
    /** Rate the engine runs at, Hz. */
    double sampleRate = 44100.0;
    /** 1 or 2. */
    std::int32_t numChannels = 2;
    /** Block-rate control targets, indexed by Control: drive (dB), make-up gain, output gain
        (linear), mix.
    */
    std::array<float, 4> target { 0.0f, 1.0f, 1.0f, 1.0f };
    /** Detector high-frequency emphasis, 0..1. */
    float emphasis = 0.0f;
    /** false = compress, true = limit. */
    bool limitMode = false;
    /** Stereo link. */
    bool link = true;
    /** Emphasis the shelves were last computed for; -1 means none. */
    float lastEmphasis = -1.0f;
    /** The next updateControls() sets smoothed to target without gliding. */
    bool snapPending = true;
    /** One opto cell per channel; cell 0 serves both channels while linked. */
    std::array<OptoCell, 2> cells;
    /** Detector envelope follower per channel. */
    std::array<Follower, 2> envelope;
    /** 10 Hz high-pass of the detector input. */
    std::array<OnePole, 2> rumble;
    /** 1 kHz emphasis shelf of the detector input. */
    std::array<Shelf, 2> shelf;
    /** 130 Hz band split of the output stage. */
    std::array<OnePole, 2> split;
    /** 12 Hz high-pass of the output stage. */
    std::array<HighPass, 2> dcBlock;
    /** Five stop operators per channel. */
    std::array<std::array<Stop, 5>, 2> stops;
    /** Drive envelope of the output stage. */
    std::array<Follower, 2> driveEnv;
    /** Last output-stage sample per channel, the detector input without a key. */
    std::array<float, 2> feedback {};
    /** Bias tracker of the output stage. */
    std::array<float, 2> bias {};
    /** Coefficients of the bias tracker. */
    float biasAttack = 0.5f, biasRelease = 0.01f;
    /** Coefficient of the control glide. */
    float smoothCoeff = 0.001f;
    /** Per-sample glided controls, indexed by Control like target. */
    std::array<float, 4> smoothed { -1000000.0f, -1.0f, 1.0f, 1.0f };
    /** Largest 1 - gain reached during the last process() call, 0..1. */
    float reductionPeak = 0.0f;
};

/** The per-sample chain written plainly: one sample after the other, one channel after the
    other, every operation in the order that fixes its result. process() runs it on
    processors without the two-lane path, and elsewhere gives the same samples and states
    bit for bit; the tests hold one against the other. Same arguments as process().
*/
void processPlainChain (LevelerEngine& engine, float* const* channels, const float* const* key, int numSamples) noexcept;

} // namespace nuvaro
