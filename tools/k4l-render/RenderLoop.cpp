#include "RenderLoop.h"

#include "ToolError.h"

#include <array>

namespace
{
using namespace k4lrender;

juce::AudioChannelSet channelSetFor (int channels)
{
    switch (channels)
    {
        case 0:
            return juce::AudioChannelSet::disabled();
        case 1:
            return juce::AudioChannelSet::mono();
        default:
            return juce::AudioChannelSet::stereo();
    }
}

/** Reads samples [position, position + numSamples) of a file into the first channels of
    destination; where the file has ended the destination stays silent. */
void readSection (juce::AudioFormatReader& reader, const juce::String& role, float* const* destination,
                  int numChannels, juce::int64 position, int numSamples)
{
    const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, reader.lengthInSamples - position);

    if (available > 0 && ! reader.read (destination, numChannels, position, available))
        throw ToolError (exitCode::failure, "reading the " + role + " failed at sample " + juce::String (position));
}
} // namespace

namespace k4lrender
{
RenderPlan prepareProcessor (K4LProcessor& processor, double sampleRate, int numChannels,
                             int sidechainChannels, int blockSize, juce::int64 inputLength)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSetFor (numChannels));
    layout.inputBuses.add (channelSetFor (sidechainChannels));
    layout.outputBuses.add (channelSetFor (numChannels));

    if (! processor.setBusesLayout (layout))
        throw ToolError (exitCode::failure, "the processor does not take " + juce::String (numChannels) + " channels with a "
                                                + juce::String (sidechainChannels) + "-channel sidechain");

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    RenderPlan plan;
    plan.sampleRate = sampleRate;
    plan.numChannels = numChannels;
    plan.sidechainChannels = sidechainChannels;
    plan.blockSize = blockSize;
    plan.inputLength = inputLength;
    plan.latency = processor.getLatencySamples();
    plan.tail = juce::roundToInt (processor.getTailLengthSeconds() * sampleRate);
    return plan;
}

void render (K4LProcessor& processor, const RenderPlan& plan,
             juce::AudioFormatReader& input, juce::AudioFormatReader* sidechain,
             RenderListener& listener, const std::atomic<bool>* cancel)
{
    const int totalChannels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    const int keyOffset = processor.getChannelIndexInProcessBlockBuffer (true, 1, 0);

    juce::AudioBuffer<float> storage (totalChannels, plan.blockSize);
    juce::MidiBuffer midi;

    const auto total = plan.processedLength();
    juce::int64 position = 0, emitted = 0;

    while (position < total)
    {
        if (cancel != nullptr && cancel->load())
            throw ToolError (exitCode::interrupted, "interrupted: nothing written");

        const auto n = (int) juce::jmin ((juce::int64) plan.blockSize, total - position);
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), totalChannels, n);
        block.clear();

        readSection (input, "input", block.getArrayOfWritePointers(), plan.numChannels, position, n);

        if (position < plan.inputLength)
            listener.inputRead (block.getArrayOfReadPointers(), plan.numChannels,
                                (int) juce::jmin ((juce::int64) n, plan.inputLength - position));

        if (sidechain != nullptr && plan.sidechainChannels > 0)
            readSection (*sidechain, "sidechain", block.getArrayOfWritePointers() + keyOffset,
                         plan.sidechainChannels, position, n);

        processor.processBlock (block, midi);
        const auto reduction = processor.gainReductionDb.load();

        // The first latency samples out of the processor come before the input's first sample.
        const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, (juce::int64) plan.latency - position);
        const auto count = (int) juce::jmin ((juce::int64) (n - skip), plan.outputLength() - emitted);

        if (count > 0)
        {
            std::array<const float*, 2> out {};

            for (int ch = 0; ch < plan.numChannels; ++ch)
                out[(size_t) ch] = block.getReadPointer (ch, skip);

            listener.outputRendered (out.data(), plan.numChannels, count, reduction);
            emitted += count;
        }

        position += n;
        listener.progress ((double) position / (double) total);
    }
}
} // namespace k4lrender
