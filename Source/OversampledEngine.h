#pragma once

#include "LevelerEngine.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

namespace nuvaro
{
/** The controls of one block, read from the parameters once, in their real-world values. */
struct BlockControls
{
    float peakReduction = 0.0f;
    float gain = 5.0f;
    float emphasis = 0.0f;
    float mix = 100.0f;
    float output = 0.0f;
    bool limitMode = false;
    bool link = true;
    bool extSidechain = false;
    bool bypass = false;
    /** 0, 1 or 2: 1x, 2x or 4x. */
    int oversampling = 2;
};

//==============================================================================
/** The leveler engine between its oversampling filters: the block is up-sampled by 1x, 2x or 4x,
    levelled at that rate and brought back to the host rate in the work buffer.

    The key has filters of its own, the same as the audio's, and is only ever up-sampled: the
    detector reads it at the oversampled rate and nothing returns it to the host rate.
*/
class OversampledEngine final
{
public:
    /** Builds the filters of all three factors for blocks of up to blockSize samples, sizes the
        work buffer, and sets up and clears the engine at the rate of the chosen factor. */
    void prepare (double sampleRate, int blockSize, int numChannels, int factorIndex);

    /** Clears every filter and the engine's states; keeps the allocations and the settings. */
    void reset() noexcept;

    /** Switches to factor 2^index if that is not the one in use: its filters start clear and the
        engine runs at the new rate. False when nothing changed (or nothing was prepared). */
    bool setFactorIndex (int index, int numChannels) noexcept;

    /** True once prepared. */
    bool isPrepared() const noexcept { return oversamplingIndex >= 0; }

    /** The factor in use, 2^index: 0, 1 or 2 (-1 before preparation). */
    int getFactorIndex() const noexcept { return oversamplingIndex; }

    /** The latency of the factor in use, in whole samples at the host rate. */
    int getLatencySamples() const noexcept;

    /** The largest latency of the three factors. */
    int getLargestLatencySamples() const noexcept;

    /** Turns the block's controls into the engine's targets. With snapGlide the glides start
        from the previous block's targets instead of where they had got to. */
    void setControls (const BlockControls& controls, bool snapGlide) noexcept;

    /** Levels the first channels of input (keyed by the first channels of key when keyed, a mono
        key feeding both detectors) into the work buffer's first channels. */
    void process (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& key,
                  bool keyed, int channels, int numSamples) noexcept;

    /** The work buffer: after process(), the levelled audio in its first channels. */
    const juce::AudioBuffer<float>& getProcessed() const noexcept { return processBuffer; }

    /** The largest reduction (1 - gain) the engine reached in the last block. */
    float getReductionPeak() const noexcept { return engine.reductionPeak; }

    /** False when the detector's envelopes hold a NaN or an infinity: a key or a fed-back output
        so large that its filters overflowed. */
    bool detectorIsFinite (int channels) const noexcept;

private:
    nuvaro::LevelerEngine engine;

    /** Element k up- and down-samples the audio channels by 2^k. */
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3> oversamplers;
    /** The same filters for the key channels, only ever up-sampled. */
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3> keyOversamplers;
    int oversamplingIndex = -1;

    /** Zeros the key filters in use have passed since they last held any signal; once past
        keySettleSamples they are known to be silent, and zeros through them change nothing. */
    int keySilentSamples = 0;
    static constexpr int keySettleSamples = 256;

    /** Audio channels, then key channels, at the host rate. */
    juce::AudioBuffer<float> processBuffer;
    double sampleRate = 44100.0;
};
} // namespace nuvaro
