// The built LV2 bundle in a host outside JUCE: lv2host (lilv and libsndfile) loads it, sends
// parameter changes as patch:Set with the atom types hosts use, switches the "enabled" port,
// applies the bundle's presets, feeds a sidechain from extra file channels, saves and restores
// state, asks for values with patch:Get and reads the values the plug-in reports. Its output is
// compared with the processor driven directly.

#include "HostHelpers.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
class ExternalLv2Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        work = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("k4l-lv2host-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (work.createDirectory());
    }

    void TearDown() override { work.deleteRecursively(); }

    /** Writes a scenario's input to a WAV file: main channels, then sidechain channels. */
    juce::File writeInput (const k4lhost::Scenario& scenario)
    {
        const auto file = work.getChildFile (juce::String (scenario.name) + "-in.wav");
        EXPECT_TRUE (k4lhost::writeWav (file, k4lhost::scenarioInput (scenario), k4lhost::sampleRate));
        return file;
    }

    /** Runs lv2host with the given options on a file and returns its output (empty on failure).
        What the host printed (its control outputs) goes to printedOut. */
    juce::AudioBuffer<float> run (const juce::File& input, const juce::String& outputName, juce::StringArray options,
                                  juce::String* printedOut = nullptr)
    {
        const auto output = work.getChildFile (outputName + ".wav");
        juce::StringArray command { K4L_LV2HOST_PATH, "-b", juce::String (k4lhost::blockSize) };
        command.addArray (options);
        command.addArray ({ "-i", input.getFullPathName(), "-o", output.getFullPathName(), k4lhost::lv2Uri });

        juce::ChildProcess process;

        if (! process.start (command))
        {
            ADD_FAILURE() << "cannot start " << command.joinIntoString (" ");
            return {};
        }

        const auto printed = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        const auto exitCode = process.getExitCode();

        if (exitCode != 0)
        {
            ADD_FAILURE() << command.joinIntoString (" ") << "\nexit code " << (int) exitCode << "\n" << printed;
            return {};
        }

        if (printedOut != nullptr)
            *printedOut = printed;

        return k4lhost::readWav (output);
    }

    /** A parameter's property URI. */
    static juce::String property (const std::string& id) { return juce::String (k4lhost::lv2Uri) + ":" + id; }

    /** The lv2host option that sets a parameter in a block with a patch:Set of the atom type
        hosts use for it (the range its data declares): Bool, Int or Float. */
    static juce::StringArray patchSet (const std::string& id, float value, int block = 0)
    {
        const auto& info = k4lhost::parameters[(size_t) k4lhost::parameterIndex (id)];
        const auto typed = info.kind == k4lhost::Kind::onOff    ? "bool:" + juce::String (juce::roundToInt (value))
                           : info.kind == k4lhost::Kind::choice ? "int:" + juce::String (juce::roundToInt (value))
                                                                : "float:" + juce::String (value);
        return { "-p", property (id) + "=" + typed + "@" + juce::String (block) };
    }

    /** patch:Set options for every block-0 event of a scenario. */
    static juce::StringArray patchSets (const k4lhost::Scenario& scenario)
    {
        juce::StringArray options;

        for (const auto& event : scenario.events)
            if (event.block == 0 && ! event.parameterId.empty())
                options.addArray (patchSet (event.parameterId, event.value));

        return options;
    }

    /** The values the plug-in reported (patch:Set on its output) in one block, by parameter ID;
        lv2host prints them with -r. */
    static std::map<std::string, float> reportedIn (const juce::String& printed, int block)
    {
        std::map<std::string, float> values;
        const auto prefix = "reported " + juce::String (block) + " " + property ("");

        for (const auto& line : juce::StringArray::fromLines (printed))
            if (line.startsWith (prefix))
                values[line.substring (prefix.length()).upToFirstOccurrenceOf (" ", false, false).toStdString()] =
                    line.fromLastOccurrenceOf (" ", false, false).getFloatValue();

        return values;
    }

    /** A short input for runs that only look at reported values. */
    juce::File shortInput()
    {
        const k4lhost::Scenario scenario { "short", 2, 0, 12, {} };
        return writeInput (scenario);
    }

    juce::File work;
};

/** Every parameter with the same value in each entry. */
void expectValues (const std::map<std::string, float>& reported, const std::map<std::string, float>& expected,
                   const std::string& when)
{
    EXPECT_EQ (reported.size(), k4lhost::parameters.size()) << when;

    for (const auto& info : k4lhost::parameters)
    {
        const auto found = reported.find (info.id);

        if (found == reported.end())
            ADD_FAILURE() << when << ": " << info.id << " not reported";
        else
            EXPECT_NEAR (found->second, expected.count (info.id) != 0 ? expected.at (info.id) : info.defaultValue, 1.0e-4f)
                << when << ": " << info.id;
    }
}
} // namespace

TEST_F (ExternalLv2Host, PresetsSoundTheSameAsSelectingTheProgram)
{
    for (const auto& [name, index] : { std::pair { "programRoomColour", 6 }, std::pair { "programPeakLimit", 9 } })
    {
        SCOPED_TRACE (name);
        const auto& scenario = *k4lhost::findScenario (name);
        const auto reference = k4lhost::readReference (name);
        ASSERT_EQ (reference.getNumChannels(), 2);

        const auto preset = juce::String (k4lhost::lv2Uri) + ":preset" + juce::String (index + 1);
        const auto output = run (writeInput (scenario), name, { "-P", preset });

        EXPECT_EQ (k4lhost::maxDifference (output, reference), 0.0f);
    }
}

TEST_F (ExternalLv2Host, PatchSetChangesAndASavedAndRestoredStateSoundLikeTheProcessor)
{
    // The same eight values, sent as patch:Set in the first block...
    const auto& automated = *k4lhost::findScenario ("restoredAutomated");
    const auto input = writeInput (automated);
    const auto stateDirectory = work.getChildFile ("state");
    auto options = patchSets (automated);
    options.addArray ({ "-s", stateDirectory.getFullPathName() });
    const auto automatedOutput = run (input, "automated", options);
    EXPECT_EQ (k4lhost::maxDifference (automatedOutput, k4lhost::readReference ("restoredAutomated")), 0.0f);
    ASSERT_TRUE (stateDirectory.getChildFile ("state.ttl").existsAsFile());

    // ...and restored from the state saved after that run, before the plug-in is activated.
    const auto reference = k4lhost::readReference ("restored");
    const auto secondDirectory = work.getChildFile ("state2");
    const auto restoredOutput = run (input, "restored", { "-l", stateDirectory.getFullPathName(), "-s", secondDirectory.getFullPathName() });
    EXPECT_EQ (k4lhost::maxDifference (restoredOutput, reference), 0.0f);

    // Saved again by the restored instance, the state still sounds the same.
    const auto againOutput = run (input, "restoredAgain", { "-l", secondDirectory.getFullPathName() });
    EXPECT_EQ (k4lhost::maxDifference (againOutput, reference), 0.0f);
}

TEST_F (ExternalLv2Host, ExtraFileChannelsKeyTheDetectorThroughTheSidechainPorts)
{
    const auto& scenario = *k4lhost::findScenario ("sidechain");
    const auto input = writeInput (scenario);
    const auto reference = k4lhost::readReference ("sidechain");

    const auto keyed = run (input, "keyed", patchSets (scenario));
    EXPECT_EQ (k4lhost::maxDifference (keyed, reference), 0.0f);

    // The same file without switching the external sidechain on: the key has no effect, so the
    // output differs from the keyed one.
    const auto unkeyed = run (input, "unkeyed", patchSet ("peakReduction", 8.0f));
    ASSERT_EQ (unkeyed.getNumChannels(), 2);
    EXPECT_GT (k4lhost::maxDifference (unkeyed, reference), 0.01f);
}

TEST_F (ExternalLv2Host, ReportsTheLatencyAndBypassesThroughTheEnabledPortOrTheBypassProperty)
{
    const auto& scenario = *k4lhost::findScenario ("automation");
    const auto input = writeInput (scenario);
    const auto dry = k4lhost::scenarioInput (scenario);
    const auto latency = k4lhost::oversamplerLatency (2, 4, k4lhost::blockSize);
    const auto peakReduction = patchSet ("peakReduction", 9.0f);

    juce::String printed;
    const auto processed = run (input, "processed", peakReduction, &printed);
    EXPECT_TRUE (printed.contains ("out latency = " + juce::String (latency))) << printed;

    // The host's bypass switch is the "enabled" port; a host may also set the Bypass property.
    // Either way, on from the first block, the output fades to the input delayed by the reported
    // latency within 10 ms and stays there.
    for (const auto& [name, bypass] : { std::pair { "enabled port", juce::StringArray { "-c", "enabled=0" } },
                                        std::pair { "bypass property", patchSet ("bypass", 1.0f) } })
    {
        SCOPED_TRACE (name);
        auto options = peakReduction;
        options.addArray (bypass);
        const auto bypassed = run (input, "bypassed", options);
        ASSERT_EQ (bypassed.getNumChannels(), 2);
        ASSERT_EQ (bypassed.getNumSamples(), dry.getNumSamples());
        float largestError = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int n = 2 * k4lhost::blockSize; n < bypassed.getNumSamples(); ++n)
                largestError = std::max (largestError, std::abs (bypassed.getSample (ch, n) - dry.getSample (ch, n - latency)));

        EXPECT_EQ (largestError, 0.0f);
        EXPECT_GT (k4lhost::maxDifference (processed, bypassed, 2 * k4lhost::blockSize), 0.05f);
    }
}

TEST_F (ExternalLv2Host, TheEnabledPortAndTheBypassPropertyDoNotFightWhicheverChangedLastWins)
{
    // The "bypass" scenario: on in block 24, off in block 56, with the processor's 10 ms fade both
    // ways. Every way of switching it, and every mix of the two, sounds exactly like that.
    const auto& scenario = *k4lhost::findScenario ("bypass");
    const auto input = writeInput (scenario);
    const auto reference = k4lhost::readReference ("bypass");
    ASSERT_EQ (reference.getNumChannels(), 2);

    const auto join = [] (std::initializer_list<juce::StringArray> parts)
    {
        juce::StringArray all;

        for (const auto& part : parts)
            all.addArray (part);

        return all;
    };

    const std::vector<std::pair<const char*, juce::StringArray>> cases {
        { "property on, property off", join ({ patchSet ("bypass", 1.0f, 24), patchSet ("bypass", 0.0f, 56) }) },
        { "port off, port on", { "-c", "enabled=0@24", "-c", "enabled=1@56" } },
        { "port off, property off", join ({ { "-c", "enabled=0@24" }, patchSet ("bypass", 0.0f, 56) }) },
        // The port staying off from block 40 changes nothing more; switching it on again does.
        { "property on, port off, port on", join ({ patchSet ("bypass", 1.0f, 24), { "-c", "enabled=0@40", "-c", "enabled=1@56" } }) },
    };

    for (const auto& [name, switching] : cases)
    {
        SCOPED_TRACE (name);
        auto options = patchSet ("peakReduction", 7.0f);
        options.addArray (switching);
        EXPECT_EQ (k4lhost::maxDifference (run (input, name, options), reference), 0.0f);
    }
}

TEST_F (ExternalLv2Host, PatchSetTakesEveryNumericAtomTypeForEveryKindOfParameter)
{
    // Each run sets parameters of every kind with one atom type in the first block, then asks for
    // all values (patch:Get) in the second; the plug-in reports what it holds. Values are snapped
    // to each parameter's step.
    struct Case
    {
        std::string id;
        const char* value;
        float expected;
    };

    const std::vector<std::pair<const char*, std::vector<Case>>> runs {
        { "float", { { "peakReduction", "float:4.25", 4.25f }, { "output", "float:-3.46", -3.5f }, { "mode", "float:1", 1.0f },
                     { "oversampling", "float:0.6", 1.0f }, { "link", "float:0", 0.0f }, { "bypass", "float:1", 1.0f } } },
        { "int", { { "gain", "int:7", 7.0f }, { "mix", "int:50", 50.0f }, { "mode", "int:1", 1.0f },
                   { "oversampling", "int:0", 0.0f }, { "extSidechain", "int:1", 1.0f }, { "link", "int:0", 0.0f } } },
        { "bool", { { "emphasis", "bool:1", 1.0f }, { "mode", "bool:1", 1.0f }, { "oversampling", "bool:0", 0.0f },
                    { "link", "bool:0", 0.0f }, { "extSidechain", "bool:1", 1.0f }, { "bypass", "bool:1", 1.0f } } },
        { "double", { { "emphasis", "double:2.5", 2.5f }, { "output", "double:-6", -6.0f }, { "oversampling", "double:1", 1.0f },
                      { "extSidechain", "double:1", 1.0f } } },
        { "long", { { "mix", "long:35", 35.0f }, { "mode", "long:1", 1.0f }, { "bypass", "long:1", 1.0f } } },
    };

    const auto input = shortInput();

    for (const auto& [type, cases] : runs)
    {
        SCOPED_TRACE (type);
        juce::StringArray options { "-r", "-g", "all@1" };
        std::map<std::string, float> expected;

        for (const auto& c : cases)
        {
            options.addArray ({ "-p", property (c.id) + "=" + c.value });
            expected[c.id] = c.expected;
        }

        juce::String printed;
        run (input, juce::String ("atoms-") + type, options, &printed);
        expectValues (reportedIn (printed, 1), expected, std::string ("after patch:Set with ") + type + " atoms");
    }
}

TEST_F (ExternalLv2Host, ReportsEveryValueAfterInstantiationAPresetARestoreAndWhenAsked)
{
    const auto input = shortInput();

    // A fresh instance reports its defaults with the first block, and nothing more while nothing
    // changes. The "Room Colour" preset applied before block 3 is reported whole in block 3 (the
    // parameters the program leaves alone too); patch:Get is answered in its block, for all
    // parameters or for the one it names.
    juce::String printed;
    run (input, "reported", { "-r", "-P", property ("preset7@3"), "-g", "all@6", "-g", property ("gain@8") }, &printed);

    expectValues (reportedIn (printed, 0), {}, "after instantiation");

    for (const int quiet : { 1, 2, 4, 5, 7, 9 })
        EXPECT_TRUE (reportedIn (printed, quiet).empty()) << "block " << quiet << "\n" << printed;

    const auto& room = k4lhost::programs[6];
    const std::map<std::string, float> roomValues { { "peakReduction", room.peakReduction }, { "gain", room.gain },
                                                    { "emphasis", room.emphasis }, { "mix", room.mix },
                                                    { "output", room.output }, { "mode", (float) room.mode },
                                                    { "link", room.link ? 1.0f : 0.0f } };
    expectValues (reportedIn (printed, 3), roomValues, "after the preset");
    expectValues (reportedIn (printed, 6), roomValues, "after patch:Get");

    const auto one = reportedIn (printed, 8);
    ASSERT_EQ (one.size(), 1u) << printed;
    EXPECT_EQ (one.begin()->first, "gain");
    EXPECT_NEAR (one.begin()->second, room.gain, 1.0e-4f);

    // A saved state restored into a running instance before block 4 is reported whole in block 4.
    const auto& restored = *k4lhost::findScenario ("restoredAutomated");
    std::map<std::string, float> restoredValues;
    auto setAll = patchSets (restored);
    setAll.addArray ({ "-s", work.getChildFile ("state").getFullPathName() });
    run (input, "saved", setAll);

    for (const auto& event : restored.events)
        restoredValues[event.parameterId] = event.value;

    printed.clear();
    run (input, "restored", { "-r", "-l", work.getChildFile ("state").getFullPathName() + "@4" }, &printed);
    expectValues (reportedIn (printed, 0), {}, "before the restore");
    expectValues (reportedIn (printed, 4), restoredValues, "after the restore");
}
