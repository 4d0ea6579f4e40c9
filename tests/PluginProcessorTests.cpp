// The processor as a host sees it: identity, buses, parameters, factory programs, saved state
// and the latency hand-over.

#include "PluginProcessor.h"
#include "ProcessorHelpers.h"
#include "SavedState.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace
{
using namespace k4ltest;

const juce::String freshXml =
    R"(<?xml version="1.0" encoding="UTF-8"?> <NUVARO_K4L program="0">)"
    R"(<PARAM id="bypass" value="0.0"/><PARAM id="emphasis" value="0.0"/>)"
    R"(<PARAM id="extSidechain" value="0.0"/><PARAM id="gain" value="5.0"/>)"
    R"(<PARAM id="link" value="1.0"/><PARAM id="mix" value="100.0"/>)"
    R"(<PARAM id="mode" value="0.0"/><PARAM id="output" value="0.0"/>)"
    R"(<PARAM id="oversampling" value="2.0"/><PARAM id="peakReduction" value="0.0"/>)"
    R"(</NUVARO_K4L>)";

/** Counts the parameter changes a host would be told about. */
struct ChangeCounter final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyChanges;
    }

    int parameterChanges = 0;
    int latencyChanges = 0;
};
} // namespace

//==============================================================================
TEST (ProcessorIdentity, AnswersTheHost)
{
    K4LProcessor processor;
    EXPECT_EQ (processor.getName(), "K4L");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.05);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBypassParameter(), processor.apvts.getParameter (pid::bypass));
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
}

TEST (ProcessorBuses, NewInstanceHasStereoMainBusesAndADisabledSidechain)
{
    K4LProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabled());
    EXPECT_EQ (processor.getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}

TEST (ProcessorBuses, AcceptsExactlyTheDocumentedLayouts)
{
    using Set = juce::AudioChannelSet;
    const auto none = Set::disabled();

    struct Case
    {
        Set in, out;
        bool hasSidechainBus;
        Set sidechain;
        bool accepted;
    };

    const Case cases[] = {
        { Set::mono(), Set::mono(), false, none, true },
        { Set::stereo(), Set::stereo(), false, none, true },
        { Set::mono(), Set::stereo(), false, none, false },
        { Set::stereo(), Set::mono(), false, none, false },
        { none, Set::stereo(), false, none, false },
        { none, none, false, none, false },
        { Set::createLCR(), Set::createLCR(), false, none, false },
        { Set::quadraphonic(), Set::quadraphonic(), false, none, false },
        { Set::discreteChannels (2), Set::discreteChannels (2), false, none, false },
        { Set::discreteChannels (1), Set::discreteChannels (1), false, none, false },
        { Set::stereo(), Set::stereo(), true, none, true },
        { Set::stereo(), Set::stereo(), true, Set::mono(), true },
        { Set::stereo(), Set::stereo(), true, Set::stereo(), true },
        { Set::mono(), Set::mono(), true, Set::stereo(), true },
        { Set::mono(), Set::mono(), true, Set::mono(), true },
        { Set::stereo(), Set::stereo(), true, Set::createLCR(), false },
        { Set::stereo(), Set::stereo(), true, Set::discreteChannels (2), false },
    };

    K4LProcessor processor;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);

        if (c.hasSidechainBus)
            layout.inputBuses.add (c.sidechain);

        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription()
            << " sidechain " << (c.hasSidechainBus ? c.sidechain.getDescription() : juce::String ("absent"));
    }
}

TEST (ProcessorBuses, HostCanSwitchToMonoAndEnableTheSidechain)
{
    K4LProcessor processor;
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (processor.setBusesLayout (layout));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 3);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
}

//==============================================================================
TEST (Parameters, TenInOrderWithTheirNamesRangesDefaultsAndLabels)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float min, max, step, defaultValue;
        const char* label;
        const char* defaultText;
    };

    const Expected expected[] = {
        { "peakReduction", "Peak Reduction", 0.0f, 10.0f, 0.01f, 0.0f, "", "0.0" },
        { "gain", "Gain", 0.0f, 10.0f, 0.01f, 5.0f, "", "5.0" },
        { "mode", "Mode", 0.0f, 1.0f, 1.0f, 0.0f, "", "Compress" },
        { "emphasis", "Emphasis", 0.0f, 10.0f, 0.01f, 0.0f, "", "0.0" },
        { "mix", "Mix", 0.0f, 100.0f, 0.1f, 100.0f, "%", "100 %" },
        { "output", "Output", -12.0f, 12.0f, 0.1f, 0.0f, "dB", "0.0 dB" },
        { "link", "Stereo Link", 0.0f, 1.0f, 1.0f, 1.0f, "", "On" },
        { "extSidechain", "External Sidechain", 0.0f, 1.0f, 1.0f, 0.0f, "", "Off" },
        { "oversampling", "Oversampling", 0.0f, 2.0f, 1.0f, 2.0f, "", "4x" },
        { "bypass", "Bypass", 0.0f, 1.0f, 1.0f, 0.0f, "", "Off" },
    };

    K4LProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 10);

    for (int i = 0; i < 10; ++i)
    {
        const auto& e = expected[i];
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        SCOPED_TRACE (e.id);

        EXPECT_EQ (param->getParameterID(), e.id);
        EXPECT_EQ (param->getParameterIndex(), i);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getName (100), e.name);
        EXPECT_EQ (param->getLabel(), e.label);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().start, e.min);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().end, e.max);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().interval, e.step);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().skew, 1.0f);
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), e.defaultValue);
        EXPECT_FLOAT_EQ (valueOf (processor, e.id), e.defaultValue);
        EXPECT_EQ (param->getCurrentValueAsText(), e.defaultText);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (params[2]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (params[8]), nullptr);
    EXPECT_TRUE (params[6]->isBoolean());
    EXPECT_TRUE (params[7]->isBoolean());
    EXPECT_TRUE (params[9]->isBoolean());
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (params[2])->choices, juce::StringArray ({ "Compress", "Limit" }));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (params[8])->choices, juce::StringArray ({ "Off", "2x", "4x" }));
}

TEST (Parameters, ValueToTextIgnoresTheLengthLimit)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };

    const Case cases[] = {
        { "gain", 5.0f, "5.0" },
        { "peakReduction", 4.2f, "4.2" },
        { "emphasis", 10.0f, "10.0" },
        { "mix", 100.0f, "100 %" },
        { "mix", 37.4f, "37 %" },
        { "mix", 50.5f, "50 %" },
        { "mix", 51.5f, "52 %" },
        { "output", -12.0f, "-12.0 dB" },
        { "output", 3.5f, "3.5 dB" },
        { "mode", 1.0f, "Limit" },
        { "oversampling", 1.0f, "2x" },
        { "link", 0.0f, "Off" },
    };

    K4LProcessor processor;

    for (const auto& c : cases)
    {
        auto* param = processor.apvts.getParameter (c.id);
        EXPECT_EQ (param->getText (param->convertTo0to1 (c.value), 2), c.text) << c.id << " " << c.value;
    }
}

TEST (Parameters, SwitchesHoldAndReportExactlyWhatTheyMean)
{
    // Whatever normalised value a host sends, an on/off parameter holds 0 or 1; a choice holds
    // its index (normalised); neither keeps the host's in-between value.
    struct Case
    {
        const juce::String& id;
        float sent;
        float held;
        const char* text;
    };

    const Case cases[] = {
        { pid::link, 0.575f, 1.0f, "On" },
        { pid::link, 0.3087f, 0.0f, "Off" },
        { pid::extSidechain, 0.5f, 1.0f, "On" },
        { pid::extSidechain, 0.4999f, 0.0f, "Off" },
        { pid::bypass, 1.0f, 1.0f, "On" },
        { pid::bypass, 0.01f, 0.0f, "Off" },
        { pid::mode, 0.7f, 1.0f, "Limit" },
        { pid::oversampling, 0.3f, 0.5f, "2x" },
    };

    for (const auto& c : cases)
    {
        K4LProcessor processor;
        auto* param = processor.apvts.getParameter (c.id);
        param->setValueNotifyingHost (c.sent);
        EXPECT_EQ (param->getValue(), c.held) << c.id << " " << c.sent;
        EXPECT_EQ (param->getCurrentValueAsText(), c.text) << c.id << " " << c.sent;
        EXPECT_EQ (valueOf (processor, c.id), param->convertFrom0to1 (c.held)) << c.id << " " << c.sent;
    }

    // Typed texts, as JUCE's own switches read them.
    K4LProcessor processor;
    auto* link = processor.apvts.getParameter (pid::link);

    for (const auto& [text, value] : { std::pair { "On", 1.0f }, { "yes", 1.0f }, { "TRUE", 1.0f }, { "off", 0.0f },
                                       { "No", 0.0f }, { "false", 0.0f }, { "1", 1.0f }, { "0", 0.0f }, { "7", 1.0f }, { "maybe", 0.0f } })
        EXPECT_EQ (link->getValueForText (text), value) << text;
}

TEST (Parameters, ASwitchSetInBetweenTellsItsListenersWhatItHolds)
{
    // JUCE's wrappers pass nothing back to a host that has just set a value: the switch tells its
    // listeners, the wrapper among them, once the message thread runs again.
    struct LastValue final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float newValue) override { heard.push_back (newValue); }
        void parameterGestureChanged (int, bool) override {}
        std::vector<float> heard;
    };

    K4LProcessor processor;
    auto* link = processor.apvts.getParameter (pid::link);
    LastValue listener;
    link->addListener (&listener);

    link->setValueNotifyingHost (0.3f);
    k4ltest::pumpMessages (20);
    EXPECT_EQ (listener.heard, (std::vector<float> { 0.3f, 0.0f }));

    // Values that already mean what they say, and values set off the message thread, are not
    // told again.
    listener.heard.clear();
    link->setValueNotifyingHost (1.0f);
    std::thread ([link] { link->setValueNotifyingHost (0.2f); }).join();
    k4ltest::pumpMessages (20);
    EXPECT_EQ (listener.heard, (std::vector<float> { 1.0f, 0.2f }));
    EXPECT_EQ (link->getValue(), 0.0f);

    link->removeListener (&listener);
}

TEST (Parameters, AHostReadsBackTheValueItSavedAfterARestore)
{
    // A validator's round trip: set a value, save, set another, restore, read back. What the
    // host reads back is what the saved value means, not the in-between value it sent.
    struct Case
    {
        const juce::String& id;
        float first, second, readBack;
    };

    const Case cases[] = {
        { pid::link, 0.575f, 0.8f, 1.0f },
        { pid::extSidechain, 0.3087f, 0.9f, 0.0f },
        { pid::bypass, 0.6f, 0.2f, 1.0f },
        { pid::mode, 0.3f, 0.9f, 0.0f },
        { pid::oversampling, 0.8f, 0.1f, 1.0f },
        { pid::gain, 0.4321f, 0.9f, 0.432f }, // snapped to its 0.01 step when set
    };

    for (const auto& c : cases)
    {
        K4LProcessor processor;
        auto* param = processor.apvts.getParameter (c.id);
        param->setValueNotifyingHost (c.first);
        const auto saved = saveState (processor);
        param->setValueNotifyingHost (c.second);
        restoreState (processor, saved);
        EXPECT_NEAR (param->getValue(), c.readBack, 1.0e-4f) << c.id;
    }
}

TEST (Parameters, TypedTextIsReadClampedAndSnapped)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value;
    };

    const Case cases[] = {
        { "output", "20 dB", 12.0f },
        { "output", "-3.46", -3.5f },
        { "output", "hello", 0.0f },
        { "mix", "55.57 %", 55.6f },
        { "gain", "abc", 0.0f },
        { "mode", "Limit", 1.0f },
        { "mode", "limit", 0.0f },
        { "oversampling", "4x", 2.0f },
        { "oversampling", "8x", 0.0f },
        { "bypass", "Yes", 1.0f },
        { "bypass", "TRUE", 1.0f },
        { "bypass", "2", 1.0f },
        { "bypass", "0", 0.0f },
        { "bypass", "no", 0.0f },
        { "link", "off", 0.0f },
    };

    K4LProcessor processor;

    for (const auto& c : cases)
    {
        auto* param = processor.apvts.getParameter (c.id);
        const auto normalised = param->getValueForText (c.text);
        EXPECT_NEAR (param->convertFrom0to1 (normalised), c.value, 1.0e-4f)
            << c.id << " '" << c.text << "'";
    }
}

//==============================================================================
TEST (Programs, TenNamedProgramsStartingAtInit)
{
    const char* names[] = { "Init", "Vocal Ride", "Vocal Push", "Acoustic Sit", "Bass Anchor",
                            "Drum Bus Glue", "Room Colour", "Parallel Squash", "Mix Bus Touch", "Peak Limit" };

    K4LProcessor processor;
    ASSERT_EQ (processor.getNumPrograms(), 10);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (processor.getProgramName (i), names[i]);

    for (const int bad : { 10, -1, 1000, std::numeric_limits<int>::min() })
        EXPECT_EQ (processor.getProgramName (bad), "");

    processor.changeProgramName (3, "Renamed");
    EXPECT_EQ (processor.getProgramName (3), "Acoustic Sit");
}

TEST (Programs, SelectingSetsItsSevenParametersAndNothingElse)
{
    K4LProcessor processor;
    setValue (processor, pid::oversampling, 0.0f);
    setValue (processor, pid::extSidechain, 1.0f);
    setValue (processor, pid::bypass, 1.0f);
    setValue (processor, pid::link, 0.0f);

    for (int index = 0; index < 10; ++index)
    {
        SCOPED_TRACE (index);
        const auto& preset = nuvaro::presets[(size_t) index];
        processor.setCurrentProgram (index);

        EXPECT_EQ (processor.getCurrentProgram(), index);
        EXPECT_FLOAT_EQ (valueOf (processor, pid::peakReduction), preset.peakReduction);
        EXPECT_FLOAT_EQ (valueOf (processor, pid::gain), preset.gain);
        EXPECT_FLOAT_EQ (valueOf (processor, pid::emphasis), preset.emphasis);
        EXPECT_FLOAT_EQ (valueOf (processor, pid::mix), preset.mix);
        EXPECT_FLOAT_EQ (valueOf (processor, pid::output), preset.output);
        EXPECT_EQ (valueOf (processor, pid::mode), index == 9 ? 1.0f : 0.0f);
        EXPECT_EQ (valueOf (processor, pid::link), 1.0f);

        EXPECT_EQ (valueOf (processor, pid::oversampling), 0.0f);
        EXPECT_EQ (valueOf (processor, pid::extSidechain), 1.0f);
        EXPECT_EQ (valueOf (processor, pid::bypass), 1.0f);
    }

    processor.setCurrentProgram (6);
    EXPECT_FLOAT_EQ (valueOf (processor, pid::peakReduction), 7.5f);
    EXPECT_FLOAT_EQ (valueOf (processor, pid::gain), 8.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, pid::emphasis), 1.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, pid::mix), 60.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, pid::output), -1.0f);
}

TEST (Programs, EverySelectionNotifiesTheHostOfAllSeven)
{
    K4LProcessor processor;
    ChangeCounter counter;
    processor.addListener (&counter);
    processor.setCurrentProgram (0); // already the values in force
    EXPECT_EQ (counter.parameterChanges, 7);
    processor.removeListener (&counter);
}

TEST (Programs, OutOfRangeIndicesChangeNothing)
{
    K4LProcessor processor;
    processor.setCurrentProgram (4);
    setValue (processor, pid::gain, 9.0f);
    const auto before = saveState (processor);

    for (const int bad : { 10, -1, 11, -1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        processor.setCurrentProgram (bad);
        EXPECT_EQ (processor.getCurrentProgram(), 4);
        EXPECT_EQ (saveState (processor), before);
    }
}

TEST (Programs, IndexNamesTheLastSelectionNotTheCurrentSettings)
{
    K4LProcessor processor;
    processor.setCurrentProgram (2);
    setValue (processor, pid::gain, 1.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_TRUE (xmlTextOf (saveState (processor)).contains (R"(<NUVARO_K4L program="2">)"));
}

//==============================================================================
TEST (SavedState, FreshInstanceSavesThe419ByteBlock)
{
    K4LProcessor processor;
    const auto block = saveState (processor);
    ASSERT_EQ (block.getSize(), 419u);

    const uint8_t header[] = { 0x56, 0x43, 0x32, 0x21, 0x9A, 0x01, 0x00, 0x00 };
    EXPECT_EQ (std::memcmp (block.getData(), header, sizeof (header)), 0);
    EXPECT_EQ (static_cast<const char*> (block.getData())[418], 0);
    EXPECT_EQ (xmlTextOf (block), freshXml);
}

TEST (SavedState, ValuesAreWrittenAsJuceWritesDoubles)
{
    K4LProcessor processor;
    processor.setCurrentProgram (1);
    setValue (processor, pid::output, 3.5f);
    const auto text = xmlTextOf (saveState (processor));
    EXPECT_TRUE (text.contains (R"(<PARAM id="peakReduction" value="4.199999809265137"/>)")) << text;
    EXPECT_TRUE (text.contains (R"(<PARAM id="output" value="3.5"/>)")) << text;
    EXPECT_TRUE (text.contains (R"(<PARAM id="emphasis" value="1.5"/>)")) << text;
}

TEST (SavedState, EditorWidthComesBeforeTheProgram)
{
    K4LProcessor processor;
    processor.apvts.state.setProperty ("uiWidth", 880, nullptr);
    EXPECT_TRUE (xmlTextOf (saveState (processor)).contains (R"(<NUVARO_K4L uiWidth="880" program="0">)"));
    EXPECT_FALSE (processor.apvts.state.hasProperty ("program")); // only the saved copy carries it
}

TEST (SavedState, RoundTripReproducesEverythingAndASecondRestoreNotifiesNothing)
{
    K4LProcessor source;
    source.setCurrentProgram (7);
    setValue (source, pid::mode, 1.0f);
    setValue (source, pid::extSidechain, 1.0f);
    setValue (source, pid::oversampling, 1.0f);
    setValue (source, pid::link, 0.0f);
    setValue (source, pid::output, -7.3f);
    source.apvts.state.setProperty ("uiWidth", 1000, nullptr);
    const auto block = saveState (source);

    K4LProcessor restored;
    restoreState (restored, block);
    EXPECT_EQ (restored.getCurrentProgram(), 7);

    for (auto* param : source.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        EXPECT_EQ (valueOf (restored, id), valueOf (source, id)) << id;
    }

    EXPECT_EQ ((int) restored.apvts.state.getProperty ("uiWidth"), 1000);
    EXPECT_EQ (saveState (restored), block);

    ChangeCounter counter;
    restored.addListener (&counter);
    restoreState (restored, block);
    EXPECT_EQ (counter.parameterChanges, 0);
    restored.removeListener (&counter);
}

TEST (SavedState, RestoreClampsAndSnapsOddContent)
{
    struct Case
    {
        const char* rootAttributes;
        const char* outputValue;
        int program;
        float output;
    };

    const Case cases[] = {
        { R"(program="12")", "30", 9, 12.0f },
        { R"(program="-3")", "0.04", 0, 0.0f },
        { "", "-3.46", 0, -3.5f },
        { R"(program="5abc")", "not a number", 5, 0.0f },
        { R"(program="x")", "-100", 0, -12.0f },
        // The number parser reads these as a NaN and infinities: a NaN is not a number.
        { R"(program="2")", "nan", 2, 0.0f },
        { R"(program="2")", "-NaN", 2, 0.0f },
        { R"(program="2")", "inf", 2, 12.0f },
        { R"(program="2")", "-inf", 2, -12.0f },
        // Exponents and whole numbers too long for an int: infinite or zero, and clamped.
        { R"(program="99999999999")", "1e99999999999", 9, 12.0f },
        { R"(program="-2147483648")", "-1e+0000000000099999999999", 0, -12.0f },
        { R"(program="4294967299")", "1e-99999999999", 9, 0.0f },
        { R"(program=" 3.9")", "  -2.5e0000001", 3, -12.0f },
    };

    for (const auto& c : cases)
    {
        K4LProcessor processor;
        processor.setCurrentProgram (3);
        const auto xml = juce::String (R"(<?xml version="1.0" encoding="UTF-8"?> <NUVARO_K4L )") + c.rootAttributes
                         + R"(><PARAM id="output" value=")" + c.outputValue + R"("/></NUVARO_K4L>)";
        restoreState (processor, blockWithXml (xml));
        EXPECT_EQ (processor.getCurrentProgram(), c.program) << xml;
        EXPECT_NEAR (valueOf (processor, pid::output), c.output, 1.0e-5f) << xml;
    }

    // The editor width is read once, as a whole number that fits an int.
    const std::pair<const char*, int> widths[] = { { "-2147483648", -2147483647 }, { "99999999999", 2147483647 }, { "880px", 880 } };

    for (const auto& [text, width] : widths)
    {
        K4LProcessor processor;
        restoreState (processor, blockWithXml (juce::String (R"(<?xml version="1.0" encoding="UTF-8"?> <NUVARO_K4L uiWidth=")") + text + R"("/>)"));
        EXPECT_TRUE (processor.apvts.state.getProperty ("uiWidth").isInt()) << text;
        EXPECT_EQ ((int) processor.apvts.state.getProperty ("uiWidth"), width) << text;
    }
}

TEST (SavedState, MissingParametersKeepTheirValuesAndUnknownContentIsCarried)
{
    K4LProcessor processor;
    setValue (processor, pid::gain, 8.0f);
    setValue (processor, pid::mix, 40.0f);

    restoreState (processor, blockWithXml (R"(<?xml version="1.0" encoding="UTF-8"?> )"
                                           R"(<nuvaro_k4l future="yes" program="1">)"
                                           R"(<PARAM id="mix" value="70.0"/><EXTRA a="b"><X/></EXTRA>)"
                                           R"(<PARAM id="unknown" value="3"/><PARAM id="mix" value="75.0"/>)"
                                           R"(</nuvaro_k4l>)"));

    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_FLOAT_EQ (valueOf (processor, pid::gain), 8.0f);
    EXPECT_FLOAT_EQ (valueOf (processor, pid::mix), 75.0f); // the later child wins

    const auto text = xmlTextOf (saveState (processor));
    EXPECT_TRUE (text.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?> <nuvaro_k4l future="yes" program="1">)")) << text;
    EXPECT_TRUE (text.contains (R"(<EXTRA a="b"><X/></EXTRA><PARAM id="unknown" value="3"/>)")) << text;
    // Parameters the restored tree lacked follow its own children, in ID order.
    EXPECT_TRUE (text.contains (R"(<PARAM id="mix" value="75.0"/><PARAM id="bypass" value="0.0"/>)"
                                R"(<PARAM id="emphasis" value="0.0"/><PARAM id="extSidechain" value="0.0"/>)"
                                R"(<PARAM id="gain" value="8.0"/>)"))
        << text;

    // A binary property that decodes is carried too.
    const auto binary = juce::MemoryBlock ("k4l", 3).toBase64Encoding();
    K4LProcessor other;
    restoreState (other, blockWithXml (R"(<NUVARO_K4L program="4"><EXTRA base64:blob=")" + binary + R"("/></NUVARO_K4L>)"));
    EXPECT_EQ (other.getCurrentProgram(), 4);
    EXPECT_TRUE (xmlTextOf (saveState (other)).contains (R"(<EXTRA base64:blob=")" + binary + R"("/>)"));
}

TEST (SavedState, UnusableBlocksLeaveTheInstanceUnchanged)
{
    const auto valid = blockWithXml (R"(<?xml version="1.0" encoding="UTF-8"?> <NUVARO_K4L program="5"><PARAM id="gain" value="1.0"/></NUVARO_K4L>)");

    juce::String deep;
    for (int i = 0; i < 100000; ++i)
        deep << "<a>";

    juce::String entityBomb = R"(<?xml version="1.0"?><!DOCTYPE NUVARO_K4L [<!ENTITY a "&a;&a;">]>)"
                              R"(<NUVARO_K4L program="&a;"><PARAM id="gain" value="1.0"/></NUVARO_K4L>)";

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };

    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (valid.getData(), 8) },
        { "wrong magic", withByte (valid, 0, 0x57) },
        { "zero length", withLengthField (valid, 0) },
        { "negative length", withLengthField (valid, -5) },
        { "not XML", blockWithXml ("this is not xml at all") },
        { "other root", blockWithXml (R"(<OTHER program="5"><PARAM id="gain" value="1.0"/></OTHER>)") },
        { "text cut before the root", withLengthField (valid, 20) },
        { "deeply nested", blockWithXml ("<NUVARO_K4L program=\"5\">" + deep) },
        { "nesting hidden in quotes", blockWithXml ("<NUVARO_K4L>" + juce::String::repeatedString (R"(<a x="/>">)", 5000)) },
        { "entity expansion", blockWithXml (entityBomb) },
        // The parser reads on after a malformed tag, and reads unknown entities as elements:
        // nesting behind a stray quote, a quote in a comment or an entity must count too.
        { "nesting after a stray quote", blockWithXml (R"(<NUVARO_K4L><a ">)" + deep) },
        { "nesting after a quote in a comment", blockWithXml (R"(<NUVARO_K4L>< <!-- " --> a>)" + deep) },
        { "nesting inside an entity", blockWithXml ("<NUVARO_K4L>&" + deep + ";") },
        // The parser would step over the end of the text.
        { "character reference at the end", blockWithXml (R"(<NUVARO_K4L program="5">&#x)") },
        { "character reference at the end of an entity", blockWithXml (R"(<NUVARO_K4L program="5">&<a>&#x;</NUVARO_K4L>)") },
        // Huge texts: refused before the parser spends time and memory on them.
        { "text longer than the limit", blockWithXml (R"(<NUVARO_K4L program="5"><!--)" + juce::String::repeatedString ("x", nuvaro::SavedState::maxTextBytes) + "--></NUVARO_K4L>") },
        // A repeated attribute: the tree would restore the first value and save the last.
        { "repeated attribute", blockWithXml (R"(<NUVARO_K4L program="5"><PARAM id="gain" value="3.0" value="300"/></NUVARO_K4L>)") },
        { "over-long character", blockWithXml (juce::String::fromUTF8 ("<NUVARO_K4L program=\"5\"><PARAM id=\"gain\" value=\"1\xc0\xae\x35\"/></NUVARO_K4L>")) },
        { "stray continuation byte", blockWithXml (juce::String::fromUTF8 ("<NUVARO_K4L program=\"5\"><PARAM id=\"oversampling\" value=\"1\xb4.0\"/></NUVARO_K4L>")) },
        // Broken characters: the parser would count and step through them differently.
        { "broken characters", blockWithXml (juce::String::fromUTF8 ("<NUVARO_K4L program=\"5\">text &ARAM id=\"x\" v\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff=\"&#53;.5\"/></")) },
        { "ampersands without ';'", blockWithXml (R"(<NUVARO_K4L program="5">)" + juce::String::repeatedString ("&", 60000) + "</NUVARO_K4L>") },
        { "zero byte at the start of the text", withByte (valid, 8, 0) },
    };

    for (const auto& c : cases)
    {
        K4LProcessor processor;
        processor.setCurrentProgram (2);
        setValue (processor, pid::gain, 9.0f);
        const auto before = saveState (processor);

        restoreState (processor, c.block);
        EXPECT_EQ (processor.getCurrentProgram(), 2) << c.what;
        EXPECT_EQ (saveState (processor), before) << c.what;
    }

    K4LProcessor processor;
    processor.setStateInformation (nullptr, 100);
    processor.setStateInformation (valid.getData(), -1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST (SavedState, WellFormedOdditiesAreRestoredAndCarriedAsTheyStand)
{
    // Attributes that look like binary data stay text, whatever count they claim, and are saved
    // back as they came; an instruction before text is just XML.
    const juce::String ab = juce::MemoryBlock ("ab", 2).toBase64Encoding();

    const std::pair<juce::String, juce::String> cases[] = {
        { R"(<NUVARO_K4L program="5" x="1" base64:x=")" + ab + R"(">)", R"( x="1" base64:x=")" + ab + R"(")" },
        { R"(<NUVARO_K4L program="5" base64:x="4000000000.AAAA">)", R"( base64:x="4000000000.AAAA")" },
        { R"(<NUVARO_K4L program="5"><EXTRA base64:x="-1.AAAA"/>)", R"(<EXTRA base64:x="-1.AAAA"/>)" },
        { R"(<NUVARO_K4L program="5" base64:x="4.AAAAA">)", R"( base64:x="4.AAAAA")" },
        { R"(<NUVARO_K4L program="5"><?pi x?>text)", R"(<NUVARO_K4L program="5"><PARAM id="gain" value="3.0"/>)" },
    };

    for (const auto& [open, carried] : cases)
    {
        K4LProcessor processor;
        restoreState (processor, blockWithXml (open + R"(<PARAM id="gain" value="3.0"/></NUVARO_K4L>)"));
        EXPECT_EQ (processor.getCurrentProgram(), 5) << open;
        EXPECT_FLOAT_EQ (valueOf (processor, pid::gain), 3.0f) << open;
        EXPECT_TRUE (xmlTextOf (saveState (processor)).contains (carried)) << open;
    }
}

TEST (SavedState, ALengthFieldLongerThanTheBlockReadsOnlyWhatIsThere)
{
    const auto xml = juce::String (R"(<?xml version="1.0" encoding="UTF-8"?> <NUVARO_K4L program="4"><PARAM id="gain" value="2.0"/></NUVARO_K4L>)");
    auto block = blockWithXml (xml);
    const int32_t huge = std::numeric_limits<int32_t>::max();
    std::memcpy (static_cast<char*> (block.getData()) + 4, &huge, 4);
    block.setSize (block.getSize() - 1); // no closing zero byte either

    // Cut the block in the middle of a multi-byte character too.
    auto cut = blockWithXml (xml + juce::String::fromUTF8 ("<!-- \xc3\xa9 -->"));
    std::memcpy (static_cast<char*> (cut.getData()) + 4, &huge, 4);
    cut.setSize (cut.getSize() - 6);

    K4LProcessor processor;
    restoreState (processor, block);
    EXPECT_EQ (processor.getCurrentProgram(), 4);
    EXPECT_FLOAT_EQ (valueOf (processor, pid::gain), 2.0f);

    K4LProcessor other;
    restoreState (other, cut);
    EXPECT_TRUE (other.getCurrentProgram() == 0 || other.getCurrentProgram() == 4);

    // A character cut off at the very end of the text, inside the root, whatever bytes its first
    // byte promises: the parser's string iterator must not step over the terminating zero.
    const juce::String open = R"(<?xml version="1.0" encoding="UTF-8"?> <NUVARO_K4L program="4"><PARAM id="gain" value="2.0"/>text )";

    for (const char* tail : { "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xf7" "ab", "\xf0\xde", "\xff", "\xf0\xc3" "a" })
    {
        auto text = juce::MemoryBlock (open.toRawUTF8(), open.getNumBytesAsUTF8());
        text.append (tail, std::strlen (tail));
        auto withTail = blockWithXml ({});
        withTail.setSize (8);
        withTail.append (text.getData(), text.getSize());
        const auto length = (uint32_t) text.getSize();
        std::memcpy (static_cast<char*> (withTail.getData()) + 4, &length, 4);

        K4LProcessor third;
        restoreState (third, withTail);
        EXPECT_EQ (third.getCurrentProgram(), 0) << tail;
    }
}

TEST (SavedState, TextsUpToTheSizeLimitAreRead)
{
    const juce::String head = R"(<?xml version="1.0" encoding="UTF-8"?> <NUVARO_K4L program="6"><PARAM id="gain" value="3.0"/><!--)";
    const juce::String tail = "--></NUVARO_K4L>";
    const auto padding = nuvaro::SavedState::maxTextBytes - head.getNumBytesAsUTF8() - tail.getNumBytesAsUTF8();

    K4LProcessor processor;
    restoreState (processor, blockWithXml (head + juce::String::repeatedString ("x", (int) padding) + tail));
    EXPECT_EQ (processor.getCurrentProgram(), 6);
    EXPECT_FLOAT_EQ (valueOf (processor, pid::gain), 3.0f);
}

TEST (SavedState, ArbitraryBytesNeverCrash)
{
    juce::Random random (1234);
    const auto seed = saveState (*std::make_unique<K4LProcessor>());

    for (int round = 0; round < 300; ++round)
    {
        auto block = seed;
        auto* bytes = static_cast<uint8_t*> (block.getData());
        const int flips = 1 + random.nextInt (8);

        for (int i = 0; i < flips; ++i)
            bytes[random.nextInt ((int) block.getSize())] = (uint8_t) random.nextInt (256);

        block.setSize ((size_t) random.nextInt ((int) block.getSize() + 1));

        K4LProcessor processor;
        restoreState (processor, block);
        EXPECT_GE (processor.getCurrentProgram(), 0);
        EXPECT_LE (processor.getCurrentProgram(), 9);
        EXPECT_GT (saveState (processor).getSize(), 9u);
    }
}

//==============================================================================
TEST (LatencyHandOver, TheHostHearsOnlyTheLastValueAndOnlyFromTheMessageThread)
{
    K4LProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    const int latency4x = processor.getLatencySamples();
    ChangeCounter counter;
    processor.addListener (&counter);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;

    const auto blockWithOversampling = [&] (float choice)
    {
        setValue (processor, pid::oversampling, choice);
        buffer.clear();
        processor.processBlock (buffer, midi);
    };

    blockWithOversampling (0.0f);
    blockWithOversampling (1.0f);
    EXPECT_EQ (processor.getLatencySamples(), latency4x); // not yet: the message thread has not run
    EXPECT_TRUE (processor.isLatencyUpdatePending());

    // The parameter tree copies the new choice within its flush interval; the poll then hands the
    // latency over and stops.
    k4ltest::pumpMessages (400);
    EXPECT_EQ (counter.latencyChanges, 1);
    EXPECT_FALSE (processor.isLatencyUpdatePending());
    EXPECT_FALSE (processor.isWatchingLatency());

    juce::dsp::Oversampling<float> twoTimes (4, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    twoTimes.initProcessing (64);
    EXPECT_EQ (processor.getLatencySamples(), juce::roundToInt (twoTimes.getLatencyInSamples()));
    EXPECT_GT (latency4x, processor.getLatencySamples());

    processor.removeListener (&counter);
}

TEST (LatencyHandOver, DestroyingWithAnUpdatePendingIsSafe)
{
    auto processor = std::make_unique<K4LProcessor>();
    processor->prepareToPlay (44100.0, 32);
    setValue (*processor, pid::oversampling, 0.0f);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    buffer.clear();
    processor->processBlock (buffer, midi);
    EXPECT_TRUE (processor->isLatencyUpdatePending());
    processor.reset();
    k4ltest::pumpMessages (20);
}

TEST (LatencyHandOver, ThePollRunsOnlyWhileAHandOverMayBeDue)
{
    K4LProcessor processor;
    EXPECT_FALSE (processor.isWatchingLatency()); // never prepared

    processor.prepareToPlay (48000.0, 64);
    EXPECT_FALSE (processor.isWatchingLatency()); // prepared, nothing to hand over

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    const auto block = [&]
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    };

    for (int i = 0; i < 10; ++i)
        block();

    k4ltest::pumpMessages (300);
    EXPECT_FALSE (processor.isWatchingLatency()); // processing, nothing changing

    // A switch while fully bypassed waits for the bypass to end: the poll watches, slowly.
    setValue (processor, pid::bypass, 1.0f);

    for (int i = 0; i < 20; ++i)
        block();

    setValue (processor, pid::oversampling, 0.0f);
    block();
    k4ltest::pumpMessages (600);
    EXPECT_TRUE (processor.isWatchingLatency());
    EXPECT_EQ (processor.getLatencySamples(), k4ltest::oversamplerLatency (2, 2, 64));

    setValue (processor, pid::bypass, 0.0f);
    block();
    k4ltest::pumpMessages (400);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_FALSE (processor.isWatchingLatency());

    // Released with a switch announced but not yet handed over: the host hears it at once, and
    // nothing of the processor's runs any more.
    setValue (processor, pid::oversampling, 2.0f);
    block();
    EXPECT_TRUE (processor.isLatencyUpdatePending());
    processor.releaseResources();
    EXPECT_EQ (processor.getLatencySamples(), k4ltest::oversamplerLatency (2, 2, 64));
    EXPECT_FALSE (processor.isWatchingLatency());
}
