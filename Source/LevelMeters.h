#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace nuvaro
{
/** Mean absolute level of the first channels of a block, the largest channel's, scaled so that a
    sine reads its RMS value. Not finite when the block holds a NaN or an infinity (or a sum that
    overflows), which makes it the processor's check for broken audio too. */
float averageLevel (const juce::AudioBuffer<float>& buffer, int channels, int numSamples) noexcept;

//==============================================================================
/** The input, output and gain-reduction meters: two-stage ballistic followers updated once per
    block on the audio thread, published in dB for the editor through the atomics they are given.
*/
class LevelMeters final
{
public:
    LevelMeters (std::atomic<float>& inputLevelDb, std::atomic<float>& outputLevelDb,
                 std::atomic<float>& gainReductionDb) noexcept;

    /** Sets the ballistics for the block size (45 ms per stage at that size) and zeroes the
        followers; the published values keep theirs until the next block. */
    void prepare (double sampleRate, int blockSize) noexcept;

    /** A processed block's input level, measured before processing. */
    void measureInput (float level) noexcept;

    /** A processed block's output level, and the engine's largest reduction (1 - gain) in it,
        shown as much as the bypass crossfade still lets the processed signal through. */
    void measureOutput (float level, float reductionPeak, float bypassMix) noexcept;

    /** A block that went down the dry path: the output reads what the input did. */
    void measureDryBlock (float inputLevel) noexcept;

    /** A block the framework bypassed: its peak level (scaled so a sine reads its RMS value)
        feeds both level meters. */
    void measureBypassedBlock (float peakLevel) noexcept;

    /** Back to silence: the followers zeroed, the levels at the floor and no reduction. */
    void clear() noexcept;

private:
    /** Two cascaded one-pole stages. */
    struct Ballistics
    {
        float stage1 = 0.0f;
        float stage2 = 0.0f;

        void update (float value, float coeff) noexcept
        {
            stage1 += (value - stage1) * coeff;
            stage2 += (stage1 - stage2) * coeff;
        }
    };

    std::atomic<float>& inputLevelDb;
    std::atomic<float>& outputLevelDb;
    std::atomic<float>& gainReductionDb;

    Ballistics inputFollower, outputFollower, reductionFollower;
    float meterCoeff = 0.1f;
};
} // namespace nuvaro
