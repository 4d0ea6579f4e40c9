// Plays every hosting scenario straight through K4LProcessor, with no wrapper in between, and
// writes the outputs for the host tests to compare against.
//   k4l_direct_renderer OUTPUT_DIRECTORY

#include "HostingScenarios.h"
#include "PluginProcessor.h"

#include <iostream>
#include <stdexcept>

namespace
{
void applyEvents (K4LProcessor& processor, const k4lhost::Scenario& scenario, int block)
{
    for (const auto& event : scenario.events)
    {
        if (event.block != block)
            continue;

        if (event.parameterId.empty())
        {
            processor.setCurrentProgram ((int) event.value);
        }
        else
        {
            auto* param = processor.apvts.getParameter (event.parameterId);
            param->setValueNotifyingHost (param->convertTo0to1 (event.value));
        }
    }
}

juce::AudioBuffer<float> render (const k4lhost::Scenario& scenario)
{
    K4LProcessor processor;

    auto layout = processor.getBusesLayout();
    const auto setOf = [] (int channels)
    {
        return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    };
    layout.inputBuses.getReference (0) = setOf (scenario.mainChannels);
    layout.outputBuses.getReference (0) = setOf (scenario.mainChannels);
    layout.inputBuses.getReference (1) = scenario.sidechainChannels > 0 ? setOf (scenario.sidechainChannels)
                                                                        : juce::AudioChannelSet::disabled();

    if (! processor.setBusesLayout (layout))
        throw std::runtime_error ("layout refused: " + scenario.name);

    applyEvents (processor, scenario, -1);
    processor.setRateAndBufferSizeDetails (k4lhost::sampleRate, k4lhost::blockSize);
    processor.prepareToPlay (k4lhost::sampleRate, k4lhost::blockSize);

    const int inputChannels = scenario.mainChannels + scenario.sidechainChannels;
    juce::AudioBuffer<float> buffer (std::max (inputChannels, scenario.mainChannels), k4lhost::blockSize);
    juce::AudioBuffer<float> result (scenario.mainChannels, scenario.numBlocks * k4lhost::blockSize);
    juce::MidiBuffer midi;

    for (int block = 0; block < scenario.numBlocks; ++block)
    {
        applyEvents (processor, scenario, block);
        const auto start = (int64_t) block * k4lhost::blockSize;

        for (int ch = 0; ch < inputChannels; ++ch)
            for (int i = 0; i < k4lhost::blockSize; ++i)
                buffer.setSample (ch, i, k4lhost::testSignal (ch, scenario.mainChannels, start + i));

        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < scenario.mainChannels; ++ch)
            result.copyFrom (ch, (int) start, buffer, ch, 0, k4lhost::blockSize);
    }

    processor.releaseResources();
    return result;
}

bool write (const juce::AudioBuffer<float>& audio, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk())
        return false;

    out.writeInt (audio.getNumChannels());
    out.writeInt (audio.getNumSamples());

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            out.writeFloat (audio.getSample (ch, i));

    out.flush();
    return out.getStatus().wasOk();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: k4l_direct_renderer OUTPUT_DIRECTORY\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File directory (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    directory.createDirectory();

    for (const auto& scenario : k4lhost::scenarios())
    {
        const auto file = juce::File (k4lhost::referencePath (directory.getFullPathName().toStdString(), scenario.name));

        if (! write (render (scenario), file))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }

        std::cout << "rendered " << scenario.name << "\n";
    }

    return 0;
}
