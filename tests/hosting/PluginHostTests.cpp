// The built VST3 and LV2 plug-ins loaded through JUCE's own plug-in hosting: what each wrapper
// shows a host (parameters, programs, state, latency, tail, bypass, buses, the editor window
// and its remembered size) and the audio that comes out of it, compared with the processor
// driven directly.

#include "HostHelpers.h"

#include <gtest/gtest.h>

using k4lhost::Format;
using k4lhost::settle;

namespace
{
class HostedPlugin : public ::testing::TestWithParam<Format>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = k4lhost::loadPlugin (GetParam(), error);
        EXPECT_NE (instance, nullptr) << k4lhost::nameOf (GetParam()) << ": " << error;
        return instance;
    }

    static void prepare (juce::AudioPluginInstance& instance)
    {
        instance.setRateAndBufferSizeDetails (k4lhost::sampleRate, k4lhost::blockSize);
        instance.prepareToPlay (k4lhost::sampleRate, k4lhost::blockSize);
        k4lhost::pumpMessages (20);
    }

    static std::vector<float> allValues (juce::AudioPluginInstance& instance)
    {
        std::vector<float> values;

        for (const auto& info : k4lhost::parameters)
            values.push_back (k4lhost::realValue (instance, info.id));

        return values;
    }
};

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return k4lhost::nameOf (info.param);
}
} // namespace

//==============================================================================
TEST_P (HostedPlugin, ShowsTheTenParametersInOrderWithTheirNamesAndDefaults)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "K4L");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    const auto& params = instance->getParameters();
    ASSERT_GE (params.size(), 10);

    for (size_t i = 0; i < k4lhost::parameters.size(); ++i)
    {
        const auto& info = k4lhost::parameters[i];
        SCOPED_TRACE (info.id);
        auto* param = k4lhost::hostParameter (*instance, info.id);
        ASSERT_NE (param, nullptr);

        EXPECT_EQ (param->getName (100), juce::String (info.name));
        EXPECT_NEAR (k4lhost::realValue (*instance, info.id), info.defaultValue, 1.0e-4f);
        EXPECT_TRUE (param->isAutomatable());

        // VST3 keeps the plug-in's order. JUCE's LV2 host lists the parameters in an order of its
        // own (the plug-in's data names them in its order), so there only identity counts.
        if (GetParam() == Format::vst3)
            EXPECT_EQ (param->getParameterIndex(), (int) i);
    }

    juce::StringArray order;

    for (auto* param : params)
    {
        const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*> (param);
        order.add ("\"" + param->getName (100) + "\" [" + (hosted != nullptr ? hosted->getParameterID() : juce::String ("?")) + "]");
    }

    std::cout << k4lhost::nameOf (GetParam()) << " host parameters: " << order.joinIntoString (", ") << "\n";
}

TEST_P (HostedPlugin, ParameterValuesSetByTheHostReachThePluginAndShowTheirTexts)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    prepare (*instance);

    const std::vector<std::pair<std::string, float>> values {
        { "peakReduction", 4.2f }, { "gain", 7.5f }, { "mode", 1.0f }, { "emphasis", 2.5f }, { "mix", 55.0f },
        { "output", -6.5f }, { "link", 0.0f }, { "extSidechain", 1.0f }, { "oversampling", 1.0f }
    };

    for (const auto& [id, value] : values)
        k4lhost::setRealValue (*instance, id, value);

    settle (*instance);

    for (const auto& [id, value] : values)
        EXPECT_NEAR (k4lhost::realValue (*instance, id), value, 1.0e-3f) << id;

    EXPECT_EQ (k4lhost::hostParameter (*instance, "mode")->getCurrentValueAsText(), "Limit");
    EXPECT_EQ (k4lhost::hostParameter (*instance, "oversampling")->getCurrentValueAsText(), "2x");
    EXPECT_EQ (k4lhost::hostParameter (*instance, "link")->getCurrentValueAsText(), "Off");

    // The plug-in's own value texts travel through VST3; LV2 declares a numeric range only.
    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (k4lhost::hostParameter (*instance, "peakReduction")->getCurrentValueAsText(), "4.2");
        EXPECT_EQ (k4lhost::hostParameter (*instance, "mix")->getCurrentValueAsText(), "55 %");
        EXPECT_EQ (k4lhost::hostParameter (*instance, "output")->getCurrentValueAsText(), "-6.5 dB");
    }
    else
    {
        std::cout << "LV2 texts: peakReduction \"" << k4lhost::hostParameter (*instance, "peakReduction")->getCurrentValueAsText()
                  << "\", mix \"" << k4lhost::hostParameter (*instance, "mix")->getCurrentValueAsText() << "\"\n";
    }

    instance->releaseResources();
}

TEST_P (HostedPlugin, ListsTheTenProgramsAndSelectingOneSetsItsParameters)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    prepare (*instance);

    ASSERT_EQ (instance->getNumPrograms(), 10);
    juce::StringArray hostOrder;

    for (int index = 0; index < 10; ++index)
        hostOrder.add (instance->getProgramName (index));

    // VST3 lists the programs in the plug-in's order. JUCE's LV2 host lists the presets in an
    // order of its own, so there each program is found by its name.
    for (int index = 0; index < 10; ++index)
    {
        const auto* name = k4lhost::programs[(size_t) index].name;

        if (GetParam() == Format::vst3)
            EXPECT_EQ (hostOrder[index], name) << index;
        else
            EXPECT_TRUE (hostOrder.contains (name)) << name;
    }

    std::cout << k4lhost::nameOf (GetParam()) << " host's program list: " << hostOrder.joinIntoString (", ") << "\n";

    // Step through them out of order, so that every program changes something.
    for (const int index : { 6, 1, 9, 7, 2, 5, 3, 8, 4, 0 })
    {
        const auto& program = k4lhost::programs[(size_t) index];
        SCOPED_TRACE (program.name);

        const auto hostIndex = k4lhost::selectProgram (*instance, index);
        settle (*instance);

        EXPECT_EQ (instance->getCurrentProgram(), hostIndex);

        if (GetParam() == Format::vst3)
            EXPECT_EQ (hostIndex, index);

        EXPECT_NEAR (k4lhost::realValue (*instance, "peakReduction"), program.peakReduction, 1.0e-3f);
        EXPECT_NEAR (k4lhost::realValue (*instance, "gain"), program.gain, 1.0e-3f);
        EXPECT_NEAR (k4lhost::realValue (*instance, "emphasis"), program.emphasis, 1.0e-3f);
        EXPECT_NEAR (k4lhost::realValue (*instance, "mix"), program.mix, 1.0e-2f);
        EXPECT_NEAR (k4lhost::realValue (*instance, "output"), program.output, 1.0e-3f);
        EXPECT_EQ (k4lhost::realValue (*instance, "mode"), (float) program.mode);
        EXPECT_EQ (k4lhost::realValue (*instance, "link"), program.link ? 1.0f : 0.0f);
    }

    instance->releaseResources();
}

TEST_P (HostedPlugin, StateSavedInOneInstanceRestoresInAnother)
{
    auto first = load();
    auto second = load();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    prepare (*first);
    prepare (*second);

    // A program, then a few changes on top of it, and the switches away from their defaults.
    first->setCurrentProgram (3);
    settle (*first);
    k4lhost::setRealValue (*first, "peakReduction", 7.77f);
    k4lhost::setRealValue (*first, "output", 3.5f);
    k4lhost::setRealValue (*first, "extSidechain", 1.0f);
    k4lhost::setRealValue (*first, "oversampling", 0.0f);
    k4lhost::setRealValue (*first, "mode", 1.0f);
    settle (*first);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    second->setStateInformation (state.getData(), (int) state.getSize());
    settle (*second);

    const auto expected = allValues (*first);
    const auto restored = allValues (*second);

    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (restored[i], expected[i], 1.0e-3f) << k4lhost::parameters[i].id;

    EXPECT_NEAR (restored[0], 7.77f, 1.0e-3f);
    EXPECT_EQ (first->getCurrentProgram(), 3);

    // The program index is part of the plug-in's own state. VST3 hands it back to the host through
    // its program parameter; JUCE's LV2 host only remembers the last preset it applied itself.
    if (GetParam() == Format::vst3)
        EXPECT_EQ (second->getCurrentProgram(), 3);
    else
        std::cout << "LV2 host's program index after restoring a state saved at program 3: "
                  << second->getCurrentProgram() << "\n";

    // Both sound the same.
    const k4lhost::Scenario plain { "plain", 2, 0, 32, {} };
    k4lhost::setLayout (*first, 2, 0);
    k4lhost::setLayout (*second, 2, 0);
    const auto firstOutput = k4lhost::play (*first, plain, true).output;
    const auto secondOutput = k4lhost::play (*second, plain, true).output;
    EXPECT_GT (firstOutput.getMagnitude (0, firstOutput.getNumSamples()), 0.01f);
    EXPECT_EQ (k4lhost::maxDifference (firstOutput, secondOutput), 0.0f);

    // Saved again from the second instance, the state restores the same values once more.
    juce::MemoryBlock again;
    second->getStateInformation (again);
    auto third = load();
    ASSERT_NE (third, nullptr);
    third->setStateInformation (again.getData(), (int) again.getSize());
    settle (*third);
    const auto thirdValues = allValues (*third);

    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (thirdValues[i], expected[i], 1.0e-3f) << k4lhost::parameters[i].id;

    first->releaseResources();
    second->releaseResources();
}

TEST_P (HostedPlugin, ReportsTheOversamplersLatencyAndTheTail)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    prepare (*instance);

    const auto fourTimes = k4lhost::oversamplerLatency (2, 4, k4lhost::blockSize);
    ASSERT_GT (fourTimes, 0);

    // JUCE's LV2 host reads the latency from the plug-in's latency port, which the wrapper
    // writes while it runs: before the first block it knows nothing (0).
    if (GetParam() == Format::vst3)
        EXPECT_EQ (instance->getLatencySamples(), fourTimes);
    else
        std::cout << "LV2 latency seen by JUCE's host before the first block: " << instance->getLatencySamples() << "\n";

    settle (*instance, 1);
    EXPECT_EQ (instance->getLatencySamples(), fourTimes);

    if (GetParam() == Format::vst3)
        EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), k4lhost::tailSeconds);
    else
        std::cout << "LV2 tail seen by JUCE's host: " << instance->getTailLengthSeconds() << " s\n";

    instance->releaseResources();
}

TEST_P (HostedPlugin, TheHostsBypassSwitchIsThePluginsBypassParameter)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    prepare (*instance);

    auto* hostBypass = instance->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    auto* pluginBypass = k4lhost::hostParameter (*instance, "bypass");

    if (GetParam() == Format::vst3)
    {
        // The wrapper flags the plug-in's own parameter as the VST3 bypass.
        EXPECT_EQ (hostBypass, pluginBypass);
        EXPECT_EQ (hostBypass->getParameterIndex(), 9);
    }
    else
    {
        // LV2 has its own "enabled" port; JUCE's host shows it, inverted, as an extra parameter
        // (named "Bypass" too), and the wrapper switches the plug-in's bypass when it changes.
        EXPECT_NE (hostBypass, pluginBypass);
        EXPECT_EQ (hostBypass->getName (100), "Bypass");
    }

    EXPECT_EQ (hostBypass->getValue(), 0.0f);

    hostBypass->setValueNotifyingHost (1.0f);
    settle (*instance);
    EXPECT_EQ (pluginBypass->getValue(), 1.0f) << "the host's bypass did not reach the plug-in's bypass";
    EXPECT_EQ (hostBypass->getValue(), 1.0f);

    hostBypass->setValueNotifyingHost (0.0f);
    settle (*instance);
    EXPECT_EQ (pluginBypass->getValue(), 0.0f);

    instance->releaseResources();
}

TEST_P (HostedPlugin, ThePluginsOwnBypassParameterSetByTheHostFadesLikeTheProcessor)
{
    // The "bypass" scenario through the plug-in's own parameter, not the host's switch: on LV2
    // that is a patch:Set of the Bypass property, which the "enabled" port must not overrule.
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (k4lhost::setLayout (*instance, 2, 0) || GetParam() == Format::lv2);

    const auto reference = k4lhost::readReference ("bypass");
    ASSERT_EQ (reference.getNumChannels(), 2) << "missing output of the direct renderer";

    const auto playback = k4lhost::play (*instance, *k4lhost::findScenario ("bypass"), false);
    EXPECT_EQ (k4lhost::maxDifference (playback.output, reference), 0.0f);
    EXPECT_EQ (instance->getBypassParameter()->getValue(), 0.0f);
}

TEST_P (HostedPlugin, BypassedByTheHostItPassesTheInputDelayedByTheReportedLatency)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (k4lhost::setLayout (*instance, 2, 0) || GetParam() == Format::lv2);
    prepare (*instance);
    k4lhost::setRealValue (*instance, "peakReduction", 9.0f);
    k4lhost::setRealValue (*instance, "gain", 8.0f);

    const auto* scenario = k4lhost::findScenario ("automation");
    const auto input = k4lhost::scenarioInput (*scenario);
    juce::AudioBuffer<float> buffer (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()),
                                     k4lhost::blockSize);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> output (2, 40 * k4lhost::blockSize);

    for (int block = 0; block < 40; ++block)
    {
        const auto start = block * k4lhost::blockSize;
        buffer.clear();

        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, input, ch, start, k4lhost::blockSize);

        // Processed for 10 blocks, then bypassed by the host. JUCE's VST3 host turns its bypassed
        // callback into the plug-in's bypass parameter; its LV2 host runs the plug-in normally in
        // that callback, so there the host's bypass switch (the "enabled" port) does it.
        if (block == 10 && GetParam() == Format::lv2)
            instance->getBypassParameter()->setValueNotifyingHost (1.0f);

        if (block >= 10 && GetParam() == Format::vst3)
            instance->processBlockBypassed (buffer, midi);
        else
            instance->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, buffer, ch, 0, k4lhost::blockSize);
    }

    // After the 10 ms fade (one block at 48 kHz and 512 samples is 10.7 ms) the output is the
    // input delayed by exactly the latency the host was told.
    const auto latency = instance->getLatencySamples();
    EXPECT_EQ (latency, k4lhost::oversamplerLatency (2, 4, k4lhost::blockSize));
    float largestBypassedError = 0.0f, largestProcessedDifference = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int n = 5 * k4lhost::blockSize; n < output.getNumSamples(); ++n)
        {
            const auto difference = std::abs (output.getSample (ch, n) - input.getSample (ch, n - latency));

            if (n >= 12 * k4lhost::blockSize)
                largestBypassedError = std::max (largestBypassedError, difference);
            else if (n < 10 * k4lhost::blockSize)
                largestProcessedDifference = std::max (largestProcessedDifference, difference);
        }
    }

    EXPECT_GT (largestProcessedDifference, 0.05f) << "the processed signal should differ from the dry one";
    EXPECT_EQ (largestBypassedError, 0.0f) << k4lhost::nameOf (GetParam()) << ", latency " << latency;
    EXPECT_EQ (instance->getBypassParameter()->getValue(), 1.0f);
    EXPECT_EQ (k4lhost::realValue (*instance, "bypass"), 1.0f);
    instance->releaseResources();
}

TEST_P (HostedPlugin, EditorOpensAtTheWidthItWasLeftAtAndComesBackWithTheState)
{
    // The host's window for the plug-in's view, put on the (virtual) screen as a host shows it.
    struct Window
    {
        explicit Window (juce::AudioPluginInstance& instance)
            : editor (instance.createEditorIfNeeded())
        {
            if (editor != nullptr)
            {
                editor->addToDesktop (0);
                editor->setVisible (true);
                k4lhost::pumpMessages (100);
            }
        }

        ~Window()
        {
            if (editor != nullptr)
                k4lhost::pumpMessages (20);
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());

    {
        Window window (*instance);
        ASSERT_NE (window.editor, nullptr);
        EXPECT_EQ (window.editor->getWidth(), 660);
        EXPECT_EQ (window.editor->getHeight(), 394);

        // The host resizes the window; the plug-in keeps the width.
        window.editor->setSize (1000, 598);
        k4lhost::pumpMessages (100);
        EXPECT_EQ (window.editor->getWidth(), 1000);
    }

    {
        Window window (*instance);
        ASSERT_NE (window.editor, nullptr);
        EXPECT_EQ (window.editor->getWidth(), 1000);
        EXPECT_EQ (window.editor->getHeight(), 598);
    }

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    auto reloaded = load();
    ASSERT_NE (reloaded, nullptr);
    reloaded->setStateInformation (state.getData(), (int) state.getSize());
    k4lhost::pumpMessages (20);

    Window window (*reloaded);
    ASSERT_NE (window.editor, nullptr);
    EXPECT_EQ (window.editor->getWidth(), 1000);
    EXPECT_EQ (window.editor->getHeight(), 598);
}

INSTANTIATE_TEST_SUITE_P (Wrappers, HostedPlugin, ::testing::Values (Format::vst3, Format::lv2), formatName);

//==============================================================================
namespace
{
struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet input, output, sidechain;
    bool accepted;
};

std::unique_ptr<juce::AudioPluginInstance> loadOrFail (Format format)
{
    juce::String error;
    auto instance = k4lhost::loadPlugin (format, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}
} // namespace

TEST (Vst3Buses, OfferTheMainPairAndAnOptionalSidechainAndAcceptWhatThePluginAccepts)
{
    auto instance = loadOrFail (Format::vst3);
    ASSERT_NE (instance, nullptr);

    ASSERT_EQ (instance->getBusCount (true), 2);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (instance->getBus (true, 1)->isEnabled());

    using Set = juce::AudioChannelSet;
    const LayoutCase cases[] {
        { "stereo", Set::stereo(), Set::stereo(), Set::disabled(), true },
        { "mono", Set::mono(), Set::mono(), Set::disabled(), true },
        { "stereo, stereo sidechain", Set::stereo(), Set::stereo(), Set::stereo(), true },
        { "stereo, mono sidechain", Set::stereo(), Set::stereo(), Set::mono(), true },
        { "mono, stereo sidechain", Set::mono(), Set::mono(), Set::stereo(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), Set::disabled(), false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), Set::disabled(), false },
        { "LCR", Set::createLCR(), Set::createLCR(), Set::disabled(), false },
        { "stereo, LCR sidechain", Set::stereo(), Set::stereo(), Set::createLCR(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto layout = instance->getBusesLayout();
        layout.inputBuses.getReference (0) = c.input;
        layout.outputBuses.getReference (0) = c.output;
        layout.inputBuses.getReference (1) = c.sidechain;

        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted);
        EXPECT_EQ (instance->setBusesLayout (layout), c.accepted);

        if (c.accepted)
        {
            EXPECT_EQ (instance->getChannelCountOfBus (true, 0), c.input.size());
            EXPECT_EQ (instance->getChannelCountOfBus (true, 1), c.sidechain.size());
        }
    }
}

TEST (Lv2Buses, AreFixedAtStereoWithAConnectedStereoSidechain)
{
    auto instance = loadOrFail (Format::lv2);
    ASSERT_NE (instance, nullptr);

    // JUCE's LV2 wrapper enables every bus and describes that one layout in its ports. The
    // sidechain's ports are required, so a host always connects them (JUCE's wrapper reads every
    // audio input without looking for a null port: a host leaving an optional sidechain
    // unconnected crashed it).
    ASSERT_EQ (instance->getBusCount (true), 2);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getChannelCountOfBus (true, 0), 2);
    EXPECT_EQ (instance->getChannelCountOfBus (false, 0), 2);
    EXPECT_EQ (instance->getChannelCountOfBus (true, 1), 2);

    EXPECT_TRUE (k4lhost::setLayout (*instance, 2, 2));
    EXPECT_FALSE (k4lhost::setLayout (*instance, 2, 0)) << "the sidechain ports must stay connected";
    EXPECT_FALSE (k4lhost::setLayout (*instance, 1, 0)) << "LV2 ports are fixed: no mono layout";
    EXPECT_FALSE (k4lhost::setLayout (*instance, 2, 1));

    // The default layout processes (before, its unconnected sidechain crashed the wrapper).
    instance->setRateAndBufferSizeDetails (k4lhost::sampleRate, k4lhost::blockSize);
    instance->prepareToPlay (k4lhost::sampleRate, k4lhost::blockSize);
    juce::AudioBuffer<float> buffer (4, k4lhost::blockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    instance->processBlock (buffer, midi);
    instance->releaseResources();
}

//==============================================================================
namespace
{
struct ScenarioCase
{
    Format format;
    std::string scenario;
};

void PrintTo (const ScenarioCase& c, std::ostream* os)
{
    *os << k4lhost::nameOf (c.format) << " " << c.scenario;
}

class HostedScenario : public ::testing::TestWithParam<ScenarioCase>
{
};

std::string scenarioCaseName (const ::testing::TestParamInfo<ScenarioCase>& info)
{
    return std::string (k4lhost::nameOf (info.param.format)) + "_" + info.param.scenario;
}

std::vector<ScenarioCase> scenarioCases()
{
    std::vector<ScenarioCase> cases;

    for (const auto& s : k4lhost::scenarios())
    {
        cases.push_back ({ Format::vst3, s.name });

        // LV2 ports are fixed at stereo with a stereo sidechain.
        if (s.mainChannels == 2 && (s.sidechainChannels == 0 || s.sidechainChannels == 2))
            cases.push_back ({ Format::lv2, s.name });
    }

    return cases;
}
} // namespace

TEST_P (HostedScenario, SoundsTheSameAsTheProcessorDrivenDirectly)
{
    const auto& param = GetParam();
    const auto* scenario = k4lhost::findScenario (param.scenario);
    ASSERT_NE (scenario, nullptr);

    const auto reference = k4lhost::readReference (param.scenario);
    ASSERT_EQ (reference.getNumChannels(), scenario->mainChannels) << "missing output of the direct renderer";

    juce::String error;
    auto instance = k4lhost::loadPlugin (param.format, error);
    ASSERT_NE (instance, nullptr) << error;

    const auto layoutSet = k4lhost::setLayout (*instance, scenario->mainChannels, scenario->sidechainChannels);

    // LV2's sidechain cannot be switched off; without a sidechain signal it gets silence, which
    // the plug-in ignores while its external sidechain is off.
    if (! (param.format == Format::lv2 && scenario->sidechainChannels == 0))
        ASSERT_TRUE (layoutSet);

    // The host's own bypass switch drives the plug-in's bypass (on LV2 the "enabled" port, which
    // the wrapper writes into the bypass parameter when it changes).
    const auto playback = k4lhost::play (*instance, *scenario, true);

    EXPECT_EQ (k4lhost::maxDifference (playback.output, reference), 0.0f);

    // Every switch of the oversampling factor reaches the host as the new oversampler's latency.
    int expectedLatency = k4lhost::oversamplerLatency (2, 4, k4lhost::blockSize);

    // JUCE's LV2 host sends parameter values set before preparation as patch:Set with the first
    // block, so there an oversampling choice made before preparation is a switch in block 0.
    const auto blockOf = [&] (const k4lhost::Event& e)
    {
        return param.format == Format::lv2 ? std::max (e.block, 0) : e.block;
    };

    for (const auto& event : scenario->events)
        if (blockOf (event) < 0 && event.parameterId == "oversampling")
            expectedLatency = k4lhost::oversamplerLatency ((int) event.value, 4, k4lhost::blockSize);

    for (int block = 0; block < scenario->numBlocks; ++block)
    {
        for (const auto& event : scenario->events)
            if (blockOf (event) == block && event.parameterId == "oversampling")
                expectedLatency = k4lhost::oversamplerLatency ((int) event.value, 4, k4lhost::blockSize);

        const auto switchedHere = std::any_of (scenario->events.begin(), scenario->events.end(), [&] (const k4lhost::Event& e)
                                               { return blockOf (e) == block && e.parameterId == "oversampling"; });

        // The report is asynchronous; LV2 hears of it from the latency port in the next block.
        if (! switchedHere || param.format == Format::vst3)
            EXPECT_EQ (playback.latencyAfterBlock[(size_t) block], expectedLatency) << "after block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P (Wrappers, HostedScenario, ::testing::ValuesIn (scenarioCases()), scenarioCaseName);
