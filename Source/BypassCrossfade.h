#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace nuvaro
{
/** The bypass parameter's 10 ms linear crossfade between the processed and the dry signal. */
class BypassCrossfade final
{
public:
    /** Sets the fade's length for the rate, and starts fully dry or fully processed, no fade. */
    void prepare (double sampleRate, bool bypassOn) noexcept;

    /** Writes the first channels of output as a blend of wet and dry, moving one step per sample
        toward fully dry (bypass on) or fully processed (off). */
    void process (const juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& dry,
                  juce::AudioBuffer<float>& output, int channels, int numSamples, bool bypassOn) noexcept;

    /** Jumps to fully dry, as the framework's bypass leaves things. */
    void jumpToDry() noexcept { bypassMix = 1.0f; }

    /** True once the fade has reached the dry signal. */
    bool isFullyDry() const noexcept { return bypassMix >= 1.0f; }

    /** The position: 0 for the processed signal, 1 for the dry one. */
    float getPosition() const noexcept { return bypassMix; }

private:
    float bypassMix = 0.0f;
    float bypassStep = 1.0f;
};
} // namespace nuvaro
