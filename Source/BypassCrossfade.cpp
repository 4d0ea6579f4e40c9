#include "BypassCrossfade.h"

#include <algorithm>
#include <cmath>

namespace nuvaro
{
void BypassCrossfade::prepare (double sampleRate, bool bypassOn) noexcept
{
    bypassMix = bypassOn ? 1.0f : 0.0f;
    bypassStep = 1.0f / std::max ((float) (0.01 * sampleRate), 1.0f);
}

void BypassCrossfade::process (const juce::AudioBuffer<float>& wetBuffer, const juce::AudioBuffer<float>& dryBuffer,
                               juce::AudioBuffer<float>& output, int channels, int numSamples, bool bypassOn) noexcept
{
    const float target = bypassOn ? 1.0f : 0.0f;

    if (juce::exactlyEqual (bypassMix, target))
    {
        // Not fading: the position stays where it is for the whole block.
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto* wet = wetBuffer.getReadPointer (ch);
            const auto* dry = dryBuffer.getReadPointer (ch);
            auto* out = output.getWritePointer (ch);

            for (int i = 0; i < numSamples; ++i)
                out[i] = wet[i] + (dry[i] - wet[i]) * target;
        }

        return;
    }

    // Every channel starts from the same position and takes the same steps.
    float pos = bypassMix;

    for (int ch = 0; ch < channels; ++ch)
    {
        pos = bypassMix;
        const auto* wet = wetBuffer.getReadPointer (ch);
        const auto* dry = dryBuffer.getReadPointer (ch);
        auto* out = output.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            if (target > pos)
                pos += bypassStep;
            else if (target < pos)
                pos -= bypassStep;

            pos = juce::jlimit (0.0f, 1.0f, pos);

            if (std::abs (target - pos) < bypassStep)
                pos = target;

            out[i] = wet[i] + (dry[i] - wet[i]) * pos;
        }
    }

    bypassMix = pos;
}
} // namespace nuvaro
