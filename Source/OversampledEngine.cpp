#include "OversampledEngine.h"
#include "ParameterText.h"

#include <algorithm>
#include <cmath>

namespace nuvaro
{
namespace
{
std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int channels, size_t factorIndex, int blockSize)
{
    auto os = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) channels, factorIndex, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    os->initProcessing ((size_t) std::max (blockSize, 1));
    os->reset();
    return os;
}

/** True if every sample of the block is zero. */
bool holdsOnlyZeros (const juce::dsp::AudioBlock<float>& block) noexcept
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* data = block.getChannelPointer (ch);

        for (size_t i = 0; i < block.getNumSamples(); ++i)
            if (! juce::exactlyEqual (data[i], 0.0f))
                return false;
    }

    return true;
}
} // namespace

void OversampledEngine::prepare (double newSampleRate, int blockSize, int numChannels, int factorIndex)
{
    sampleRate = newSampleRate;

    for (size_t k = 0; k < oversamplers.size(); ++k)
    {
        oversamplers[k] = makeOversampler (numChannels, k, blockSize);
        keyOversamplers[k] = makeOversampler (numChannels, k, blockSize);
    }

    keySilentSamples = keySettleSamples;
    processBuffer.setSize (2 * numChannels, std::max (blockSize, 0));
    processBuffer.clear();

    oversamplingIndex = juce::jlimit (0, 2, factorIndex);
    engine.setRate (sampleRate * (double) (1 << oversamplingIndex), numChannels);
    engine.reset();
    engine.smoothed = engine.target;
}

void OversampledEngine::reset() noexcept
{
    for (auto* set : { &oversamplers, &keyOversamplers })
        for (auto& os : *set)
            if (os != nullptr)
                os->reset();

    keySilentSamples = keySettleSamples;
    engine.reset();
}

bool OversampledEngine::setFactorIndex (int index, int numChannels) noexcept
{
    index = juce::jlimit (0, 2, index);

    if (index == oversamplingIndex || oversamplers[(size_t) index] == nullptr)
        return false;

    oversamplingIndex = index;
    oversamplers[(size_t) index]->reset();
    keyOversamplers[(size_t) index]->reset();
    keySilentSamples = keySettleSamples;
    engine.setRate (sampleRate * (double) (1 << index), numChannels);
    return true;
}

int OversampledEngine::getLatencySamples() const noexcept
{
    return isPrepared() ? juce::roundToInt (oversamplers[(size_t) oversamplingIndex]->getLatencyInSamples()) : 0;
}

int OversampledEngine::getLargestLatencySamples() const noexcept
{
    int largest = 0;

    for (const auto& os : oversamplers)
        if (os != nullptr)
            largest = std::max (largest, juce::roundToInt (os->getLatencyInSamples()));

    return largest;
}

void OversampledEngine::setControls (const BlockControls& controls, bool snapGlide) noexcept
{
    if (snapGlide)
        engine.smoothed = engine.target;

    const auto p = juce::jlimit (0.0f, 1.0f, controls.peakReduction * 0.1f);

    using Control = LevelerEngine::Control;
    engine.target[Control::driveDb] = 54.0f * std::pow (p, 0.65f) - 26.0f;
    engine.target[Control::makeupGain] = juce::Decibels::decibelsToGain (makeupGainDb (controls.gain));
    engine.target[Control::outputGain] = juce::Decibels::decibelsToGain (controls.output);
    engine.target[Control::mix] = controls.mix * 0.01f;
    engine.emphasis = controls.emphasis * 0.1f;
    engine.limitMode = controls.limitMode;
    engine.link = controls.link;
    engine.updateControls();
}

void OversampledEngine::process (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& key,
                                 bool keyed, int nc, int n) noexcept
{
    const int keyChannels = key.getNumChannels();

    for (int ch = 0; ch < nc; ++ch)
        processBuffer.copyFrom (ch, 0, input, ch, 0, n);

    auto* const* work = processBuffer.getArrayOfWritePointers();
    const float* keyIn[2] = { nullptr, nullptr };

    if (oversamplingIndex == 0)
    {
        // At the host rate the filters are plain copies: the engine runs in the work buffer and
        // reads the key straight from the sidechain.
        if (keyed)
            for (int ch = 0; ch < nc; ++ch)
                keyIn[ch] = key.getReadPointer (std::min (ch, keyChannels - 1));

        float* audio[2] = { work[0], nc > 1 ? work[1] : nullptr };
        engine.process (audio, keyed ? keyIn : nullptr, n);
        return;
    }

    auto& os = *oversamplers[(size_t) oversamplingIndex];
    juce::dsp::AudioBlock<float> block (work, (size_t) nc, (size_t) n);
    auto up = os.processSamplesUp (block);

    // The key filters run while the key is in use, then on zeros until they are silent again (so
    // that a key switched back on meets the state it would have met anyway); after that, zeros
    // through them would change nothing.
    if (keyed || keySilentSamples < keySettleSamples)
    {
        for (int ch = 0; ch < nc; ++ch)
        {
            if (keyed)
                processBuffer.copyFrom (nc + ch, 0, key, std::min (ch, keyChannels - 1), 0, n);
            else
                processBuffer.clear (nc + ch, 0, n);
        }

        juce::dsp::AudioBlock<float> keyBlock (work + nc, (size_t) nc, (size_t) n);
        const auto keyUp = keyOversamplers[(size_t) oversamplingIndex]->processSamplesUp (keyBlock);

        if (keyed)
        {
            for (int ch = 0; ch < nc; ++ch)
                keyIn[ch] = keyUp.getChannelPointer ((size_t) ch);

            keySilentSamples = 0;
        }
        else
        {
            // Zeros in and zeros out for this long: the filters hold nothing any more.
            keySilentSamples = holdsOnlyZeros (keyUp) ? keySilentSamples + (int) keyUp.getNumSamples() : 0;
        }
    }

    float* audio[2] = { up.getChannelPointer (0), nc > 1 ? up.getChannelPointer (1) : nullptr };
    engine.process (audio, keyed ? keyIn : nullptr, (int) up.getNumSamples());

    os.processSamplesDown (block);
}

bool OversampledEngine::detectorIsFinite (int channels) const noexcept
{
    for (int ch = 0; ch < channels; ++ch)
        if (! std::isfinite (engine.envelope[(size_t) ch].state))
            return false;

    return true;
}
} // namespace nuvaro
