#include "SignalPath.h"
#include "LevelMeters.h"

#include <algorithm>
#include <cmath>

namespace nuvaro
{
namespace
{
void clearChannelsFrom (juce::AudioBuffer<float>& buffer, int firstChannel, int numSamples) noexcept
{
    for (int ch = firstChannel; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);
}
} // namespace

void SignalPath::prepare (double sampleRate, int newBlockSize, int newNumChannels, const BlockControls& controls)
{
    blockSize = newBlockSize;
    numChannels = newNumChannels;

    // Audio and key run through the same filters, each in its own oversampler.
    engine.prepare (sampleRate, blockSize, numChannels, controls.oversampling);

    const auto frames = std::max (blockSize, 0);
    dryBuffer.setSize (numChannels, frames);
    dryBuffer.clear();
    dryDelay.prepare (numChannels, frames + engine.getLargestLatencySamples() + 4);

    crossfade.prepare (sampleRate, controls.bypass);
    latencySamples = engine.getLatencySamples();
}

void SignalPath::reset() noexcept
{
    engine.reset();
    dryDelay.clear();
}

bool SignalPath::canProcess (int numSamples, int channels) const noexcept
{
    return engine.isPrepared() && numSamples > 0 && numSamples <= blockSize && channels > 0;
}

SignalPath::Outcome SignalPath::process (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& key,
                                         juce::AudioBuffer<float>& output, int nc, int n,
                                         const BlockControls& controls) noexcept
{
    // The dry path runs on whatever happens, so that it is always current.
    dryDelay.process (input, dryBuffer, nc, n, latencySamples);

    if (controls.bypass && crossfade.isFullyDry())
    {
        for (int ch = 0; ch < nc; ++ch)
            output.copyFrom (ch, 0, dryBuffer, ch, 0, n);

        clearChannelsFrom (output, nc, n);
        return Outcome::dry;
    }

    // A new factor has a new latency: the dry path restarts silent for the new delay.
    if (engine.setFactorIndex (controls.oversampling, nc))
    {
        latencySamples = engine.getLatencySamples();
        dryDelay.clear();
    }

    keyed = controls.extSidechain && key.getNumChannels() > 0;

    // A broken key would poison the detector, behind the stereo link even without showing in the
    // output: the keyed detector takes only finite blocks.
    if (keyed && ! std::isfinite (averageLevel (key, std::min (nc, key.getNumChannels()), n)))
        return Outcome::nonFiniteKey;

    engine.setControls (controls, controlSnapRequested.exchange (false));
    engine.process (input, key, keyed, nc, n);
    crossfade.process (engine.getProcessed(), dryBuffer, output, nc, n, controls.bypass);
    clearChannelsFrom (output, nc, n);
    return Outcome::processed;
}

void SignalPath::processBypassed (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                  int channels, int numSamples) noexcept
{
    dryDelay.process (input, output, channels, numSamples, latencySamples);
    crossfade.jumpToDry();
}
} // namespace nuvaro
