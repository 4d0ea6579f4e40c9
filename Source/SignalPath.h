#pragma once

#include "BypassCrossfade.h"
#include "DryDelay.h"
#include "OversampledEngine.h"

#include <atomic>

namespace nuvaro
{
/** Everything the audio goes through: the latency-matched dry path, the engine between its
    oversampling filters, and the bypass crossfade between the two.
*/
class SignalPath final
{
public:
    /** How a block went. */
    enum class Outcome
    {
        processed,     ///< through the engine (and the crossfade)
        dry,           ///< fully bypassed: the dry path only, the engine untouched
        nonFiniteKey   ///< refused: the key held a NaN or an infinity; the output is not written
    };

    /** Sets everything up for blocks of up to blockSize samples of numChannels (1 or 2) channels:
        the filters of all three factors, the buffers, the dry delay for the largest latency,
        the engine at the chosen factor, the crossfade at its end for the bypass setting. */
    void prepare (double sampleRate, int blockSize, int numChannels, const BlockControls& controls);

    /** Clears the filters, the engine's states and the dry delay; keeps the allocations. */
    void reset() noexcept;

    /** True when a block of numSamples samples and the given channel count can be processed:
        prepared, not empty, not longer than prepared, at least one channel. */
    bool canProcess (int numSamples, int channels) const noexcept;

    /** Processes a block: the first channels of input into output (they may share memory),
        keyed by key when the controls ask for the key and it has channels. Clears the output's
        other channels. */
    Outcome process (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& key,
                     juce::AudioBuffer<float>& output, int channels, int numSamples,
                     const BlockControls& controls) noexcept;

    /** The framework's bypass: the first channels of input into output, delayed like the
        processed path. The crossfade is left fully dry, so that processing resumes with a fade. */
    void processBypassed (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                          int channels, int numSamples) noexcept;

    /** Asks for the engine's control glides to start from the last block's targets at the next
        processed block (after a restored state). Any thread. */
    void snapControlsAtNextBlock() noexcept { controlSnapRequested.store (true); }

    /** Prepared channel count, 1 or 2. */
    int getNumChannels() const noexcept { return numChannels; }

    /** The oversampling factor in use, 2^index (-1 before preparation). */
    int getFactorIndex() const noexcept { return engine.getFactorIndex(); }

    /** The processed path's latency, which the dry path matches. */
    int getLatencySamples() const noexcept { return latencySamples; }

    /** True if the last block that was not fully bypassed used the key. */
    bool isKeyed() const noexcept { return keyed; }

    /** The largest reduction (1 - gain) of the last processed block. */
    float getReductionPeak() const noexcept { return engine.getReductionPeak(); }

    /** The crossfade's position: 0 processed, 1 dry. */
    float getBypassMix() const noexcept { return crossfade.getPosition(); }

    /** False when the detector holds a NaN or an infinity. */
    bool detectorIsFinite (int channels) const noexcept { return engine.detectorIsFinite (channels); }

private:
    OversampledEngine engine;
    DryDelay dryDelay;
    BypassCrossfade crossfade;

    /** This block's input, delayed by the latency. */
    juce::AudioBuffer<float> dryBuffer;

    int blockSize = 512;
    int numChannels = 2;
    int latencySamples = 0;
    bool keyed = false;

    /** Set by a restore on the message thread, honoured by the audio thread. */
    std::atomic<bool> controlSnapRequested { false };
};
} // namespace nuvaro
