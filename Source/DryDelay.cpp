#include "DryDelay.h"

#include <algorithm>

namespace nuvaro
{
void DryDelay::prepare (int channels, int length)
{
    delayBuffer.setSize (std::max (channels, 1), std::max (1, length));
    clear();
}

void DryDelay::clear() noexcept
{
    delayBuffer.clear();
    delayWritePos = 0;
}

void DryDelay::process (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination,
                        int channels, int numSamples, int delaySamples) noexcept
{
    const int length = delayBuffer.getNumSamples();

    if (numSamples <= 0 || length <= 0 || source.getNumChannels() <= 0 || destination.getNumChannels() <= 0)
        return;

    const int delay = juce::jlimit (0, length - 1, delaySamples);
    const int count = std::min (channels, delayBuffer.getNumChannels());

    // A block that cannot reach the samples it is about to read is written whole, then read
    // whole, in at most two contiguous pieces each.
    if (numSamples <= length - delay)
    {
        const int start = delayWritePos;
        const int firstWrite = std::min (numSamples, length - start);
        const int readStart = start - delay < 0 ? start - delay + length : start - delay;
        const int firstRead = std::min (numSamples, length - readStart);

        for (int ch = 0; ch < count; ++ch)
        {
            const auto* src = source.getReadPointer (std::min (ch, source.getNumChannels() - 1));
            auto* dst = destination.getWritePointer (std::min (ch, destination.getNumChannels() - 1));
            auto* memory = delayBuffer.getWritePointer (ch);

            std::copy (src, src + firstWrite, memory + start);
            std::copy (src + firstWrite, src + numSamples, memory);
            std::copy (memory + readStart, memory + readStart + firstRead, dst);
            std::copy (memory, memory + (numSamples - firstRead), dst + firstRead);
        }

        delayWritePos = (int) (((long long) delayWritePos + numSamples) % length);
        return;
    }

    // Longer blocks, sample by sample: each sample is written before it is read.
    for (int ch = 0; ch < count; ++ch)
    {
        const auto* src = source.getReadPointer (std::min (ch, source.getNumChannels() - 1));
        auto* dst = destination.getWritePointer (std::min (ch, destination.getNumChannels() - 1));
        auto* memory = delayBuffer.getWritePointer (ch);
        int w = delayWritePos;

        for (int i = 0; i < numSamples; ++i)
        {
            memory[w] = src[i];
            int r = w - delay;

            if (r < 0)
                r += length;

            dst[i] = memory[r];

            if (++w == length)
                w = 0;
        }
    }

    delayWritePos = (int) (((long long) delayWritePos + numSamples) % length);
}
} // namespace nuvaro
