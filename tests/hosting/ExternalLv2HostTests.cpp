// The built LV2 bundle in a host outside JUCE: lv2host (lilv and libsndfile) loads it, sends
// parameter changes as patch:Set, applies the bundle's presets, feeds a sidechain from extra file
// channels and saves and restores state. Its output is compared with the processor driven
// directly.

#include "HostHelpers.h"

#include <gtest/gtest.h>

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

    /** patch:Set options for every block-0 event of a scenario. */
    static juce::StringArray patchSets (const k4lhost::Scenario& scenario)
    {
        juce::StringArray options;

        for (const auto& event : scenario.events)
            if (event.block == 0 && ! event.parameterId.empty())
                options.addArray ({ "-p", juce::String (k4lhost::lv2Uri) + ":" + event.parameterId + "=" + juce::String (event.value) });

        return options;
    }

    juce::File work;
};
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
    const auto unkeyed = run (input, "unkeyed", { "-p", juce::String (k4lhost::lv2Uri) + ":peakReduction=8" });
    ASSERT_EQ (unkeyed.getNumChannels(), 2);
    EXPECT_GT (k4lhost::maxDifference (unkeyed, reference), 0.01f);
}

TEST_F (ExternalLv2Host, ReportsTheLatencyAndBypassesThroughTheEnabledPort)
{
    const auto& scenario = *k4lhost::findScenario ("automation");
    const auto input = writeInput (scenario);
    const auto dry = k4lhost::scenarioInput (scenario);
    const auto latency = k4lhost::oversamplerLatency (2, 4, k4lhost::blockSize);
    const auto peakReduction = juce::String (k4lhost::lv2Uri) + ":peakReduction=9";

    juce::String printed;
    const auto processed = run (input, "processed", { "-p", peakReduction }, &printed);
    EXPECT_TRUE (printed.contains ("out latency = " + juce::String (latency))) << printed;

    // The host's bypass switch is the "enabled" port: off from the first block, the output fades
    // to the input delayed by the reported latency within 10 ms and stays there.
    const auto bypassed = run (input, "bypassed", { "-p", peakReduction, "-c", "enabled=0" });
    ASSERT_EQ (bypassed.getNumChannels(), 2);
    ASSERT_EQ (bypassed.getNumSamples(), dry.getNumSamples());
    float largestError = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int n = 2 * k4lhost::blockSize; n < bypassed.getNumSamples(); ++n)
            largestError = std::max (largestError, std::abs (bypassed.getSample (ch, n) - dry.getSample (ch, n - latency)));

    EXPECT_EQ (largestError, 0.0f);
    EXPECT_GT (k4lhost::maxDifference (processed, bypassed, 2 * k4lhost::blockSize), 0.05f);
}
