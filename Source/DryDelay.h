#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace nuvaro
{
/** The latency-matched dry path: a circular delay line that hands back each block delayed by the
    processed path's latency, so that the bypass crossfade and the bypassed output meet the
    processed signal on the same sample.
*/
class DryDelay final
{
public:
    /** Allocates channels x length samples of memory (at least one of each) and clears it. */
    void prepare (int channels, int length);

    /** Silences the memory and starts writing from its beginning; keeps the allocation. */
    void clear() noexcept;

    /** Writes numSamples samples of each of the first channels of source into the line and
        reads them back delayed by delay samples (limited to the line's length) into
        destination. A destination or source with fewer channels uses its last one; a line that
        was never prepared does nothing. Any block length works; the line wraps. */
    void process (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination,
                  int channels, int numSamples, int delay) noexcept;

private:
    juce::AudioBuffer<float> delayBuffer;
    int delayWritePos = 0;
};
} // namespace nuvaro
