#include "HostHelpers.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdlib>
#include <limits>
#include <map>

namespace k4lhost
{
namespace
{
juce::AudioChannelSet setOf (int channels)
{
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

void applyEvents (juce::AudioPluginInstance& instance, const Scenario& scenario, int block, bool useHostBypass)
{
    for (const auto& event : scenario.events)
    {
        if (event.block != block)
            continue;

        if (event.parameterId.empty())
        {
            selectProgram (instance, (int) event.value);
        }
        else if (event.parameterId == "bypass" && useHostBypass)
        {
            auto* bypass = instance.getBypassParameter();
            bypass->beginChangeGesture();
            bypass->setValueNotifyingHost (event.value);
            bypass->endChangeGesture();
        }
        else
        {
            setRealValue (instance, event.parameterId, event.value);
        }
    }
}
} // namespace

//==============================================================================
namespace
{
std::unique_ptr<juce::VST3PluginFormat> vst3;
std::unique_ptr<juce::LV2PluginFormat> lv2;

// A bundle is scanned once per process: scanning the LV2 bundle again makes lilv reload the
// plug-in under the feet of JUCE's LV2 world, which then crashes.
std::map<Format, juce::PluginDescription> descriptions;

/** The bundle to load: the built one, or an installed one named by K4L_VST3_PATH or
    K4L_LV2_PATH in the environment (scripts/check-package.sh tests the Debian package so). */
juce::String bundleLocation (Format format)
{
    const auto* installed = std::getenv (format == Format::vst3 ? "K4L_VST3_PATH" : "K4L_LV2_PATH");

    if (installed != nullptr && *installed != 0)
        return juce::String::fromUTF8 (installed);

    return format == Format::vst3 ? K4L_VST3_PATH : K4L_LV2_PATH;
}
} // namespace

void startHosting()
{
    vst3 = std::make_unique<juce::VST3PluginFormat>();
    lv2 = std::make_unique<juce::LV2PluginFormat>();
}

void stopHosting()
{
    descriptions.clear();
    lv2.reset();
    vst3.reset();
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format format, juce::String& error)
{
    if (vst3 == nullptr || lv2 == nullptr)
    {
        error = "hosting not started";
        return nullptr;
    }

    juce::AudioPluginFormat& host = format == Format::vst3 ? static_cast<juce::AudioPluginFormat&> (*vst3) : *lv2;

    if (descriptions.count (format) == 0)
    {
        const auto location = bundleLocation (format);
        juce::OwnedArray<juce::PluginDescription> found;
        host.findAllTypesForFile (found, location);

        if (found.isEmpty())
        {
            error = "no plug-in found in " + location;
            return nullptr;
        }

        descriptions[format] = *found.getFirst();
    }

    return host.createInstanceFromDescription (descriptions[format], sampleRate, blockSize, error);
}

void settle (juce::AudioPluginInstance& instance, int blocks, int messageMilliseconds)
{
    juce::AudioBuffer<float> buffer (std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        instance.processBlock (buffer, midi);
        pumpMessages (messageMilliseconds);
    }
}

juce::AudioProcessorParameter* hostParameter (juce::AudioPluginInstance& instance, const std::string& id)
{
    const auto index = parameterIndex (id);

    if (index < 0)
        return nullptr;

    // JUCE's LV2 host names each parameter after its property URI, and lists them in its own
    // order; VST3 parameters keep the plug-in's index order behind numeric IDs.
    const auto lv2Suffix = juce::String (lv2Uri) + ":" + id;

    for (auto* param : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            if (hosted->getParameterID().endsWith (lv2Suffix))
                return param;

    if (instance.getPluginDescription().pluginFormatName != "VST3")
        return nullptr;

    const auto& params = instance.getParameters();
    return index < params.size() ? params[index] : nullptr;
}

float realValue (juce::AudioPluginInstance& instance, const std::string& id)
{
    auto* param = hostParameter (instance, id);
    return param != nullptr ? parameters[(size_t) parameterIndex (id)].denormalise (param->getValue())
                            : std::numeric_limits<float>::quiet_NaN();
}

void setRealValue (juce::AudioPluginInstance& instance, const std::string& id, float value)
{
    if (auto* param = hostParameter (instance, id))
    {
        param->beginChangeGesture();
        param->setValueNotifyingHost (parameters[(size_t) parameterIndex (id)].normalise (value));
        param->endChangeGesture();
    }
}

int selectProgram (juce::AudioPluginInstance& instance, int pluginProgramIndex)
{
    for (int i = 0; i < instance.getNumPrograms(); ++i)
    {
        if (instance.getProgramName (i) == programs[(size_t) pluginProgramIndex].name)
        {
            instance.setCurrentProgram (i);
            return i;
        }
    }

    return -1;
}

bool setLayout (juce::AudioPluginInstance& instance, int mainChannels, int sidechainChannels)
{
    auto layout = instance.getBusesLayout();

    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.inputBuses.getReference (0) = setOf (mainChannels);
    layout.outputBuses.getReference (0) = setOf (mainChannels);

    if (sidechainChannels > 0)
    {
        if (layout.inputBuses.size() < 2)
            return false;

        layout.inputBuses.getReference (1) = setOf (sidechainChannels);
    }
    else if (layout.inputBuses.size() > 1)
    {
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    }

    return instance.setBusesLayout (layout);
}

juce::AudioBuffer<float> scenarioInput (const Scenario& scenario)
{
    const auto channels = scenario.mainChannels + scenario.sidechainChannels;
    juce::AudioBuffer<float> input (channels, scenario.numBlocks * blockSize);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, testSignal (ch, scenario.mainChannels, i));

    return input;
}

Playback play (juce::AudioPluginInstance& instance, const Scenario& scenario, bool useHostBypass)
{
    applyEvents (instance, scenario, -1, useHostBypass);
    instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);
    pumpMessages (20);

    const auto input = scenarioInput (scenario);
    const auto numChannels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    Playback result;
    result.output.setSize (scenario.mainChannels, scenario.numBlocks * blockSize);

    for (int block = 0; block < scenario.numBlocks; ++block)
    {
        applyEvents (instance, scenario, block, useHostBypass);
        const auto start = block * blockSize;

        buffer.clear();
        auto mainIn = instance.getBusBuffer (buffer, true, 0);

        for (int ch = 0; ch < std::min (mainIn.getNumChannels(), scenario.mainChannels); ++ch)
            mainIn.copyFrom (ch, 0, input, ch, start, blockSize);

        if (scenario.sidechainChannels > 0 && instance.getBusCount (true) > 1)
        {
            auto sidechain = instance.getBusBuffer (buffer, true, 1);

            for (int ch = 0; ch < std::min (sidechain.getNumChannels(), scenario.sidechainChannels); ++ch)
                sidechain.copyFrom (ch, 0, input, scenario.mainChannels + ch, start, blockSize);
        }

        instance.processBlock (buffer, midi);

        const auto mainOut = instance.getBusBuffer (buffer, false, 0);

        for (int ch = 0; ch < std::min (mainOut.getNumChannels(), scenario.mainChannels); ++ch)
            result.output.copyFrom (ch, start, mainOut, ch, 0, blockSize);

        // Give an asynchronous latency report time to reach the host before the next block
        // (a choice made before preparation may only reach the plug-in with the first block).
        const auto switched = std::any_of (scenario.events.begin(), scenario.events.end(), [block] (const Event& e)
                                           { return (e.block == block || (block == 0 && e.block < 0))
                                                    && e.parameterId == "oversampling"; });
        pumpMessages (switched ? 200 : 1);
        result.latencyAfterBlock.push_back (instance.getLatencySamples());
    }

    instance.releaseResources();
    return result;
}

//==============================================================================
juce::AudioBuffer<float> readReference (const std::string& scenario)
{
    juce::FileInputStream in (juce::File (referencePath (K4L_REFERENCE_DIR, scenario)));

    if (! in.openedOk())
        return {};

    const auto channels = in.readInt();
    const auto samples = in.readInt();
    juce::AudioBuffer<float> audio (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample (ch, i, in.readFloat());

    return audio;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int startSample)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples() || a.getNumChannels() == 0)
        return std::numeric_limits<float>::infinity();

    float largest = 0.0f;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = startSample; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

    return largest;
}

int oversamplerLatency (int factorExponent, int channels, int frames)
{
    juce::dsp::Oversampling<float> oversampler ((size_t) channels, (size_t) factorExponent,
                                                juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    oversampler.initProcessing ((size_t) frames);
    return juce::roundToInt (oversampler.getLatencyInSamples());
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}
} // namespace k4lhost
