// Loudness in k4l-render's summary and --target-lufs, run as a user runs them: the figures
// of signals whose loudness is known, targets reached through the Output control, and
// targets out of reach refused with nothing written.

#include "DemoSignal.h"
#include "RenderToolHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

using namespace rendertest;

namespace
{
/** The loudness figures a summary line ("input", "output") printed; NaN where missing. */
k4lrender::Loudness printedLoudness (const std::string& summary, const std::string& line)
{
    const std::regex pattern ("\\n  " + line + " +peak .*? dBFS +RMS .*? dBFS +(-?[0-9.]+|-inf) LUFS +range +([0-9.]+) LU"
                              + " +true peak +(-?[0-9.]+|-inf) dBTP\\n");
    std::smatch match;
    k4lrender::Loudness result { NAN, NAN, NAN };

    if (std::regex_search (summary, match, pattern))
    {
        const auto number = [] (const std::string& text)
        { return text == "-inf" ? -INFINITY : std::stod (text); };
        result = { number (match[1].str()), number (match[2].str()), number (match[3].str()) };
    }

    return result;
}

/** The Output value the summary says was chosen for the target, as printed ("+4.3"). */
std::string printedOutputChoice (const std::string& summary)
{
    const std::regex pattern ("\\n  target .*: Output ([-+]?[0-9.]+) dB \\(");
    std::smatch match;
    return std::regex_search (summary, match, pattern) ? match[1].str() : std::string();
}

juce::AudioBuffer<float> scaled (juce::AudioBuffer<float> audio, double db)
{
    audio.applyGain ((float) std::pow (10.0, db / 20.0));
    return audio;
}

/** Five seconds of a tone at -66 dBFS, then five at -73 dBFS: at first the absolute gate
    (-70 LUFS) leaves the quiet half out; raised by the Output control it counts, so the first
    correction misses and a second one is needed. */
juce::AudioBuffer<float> quietHalvesAcrossTheGate()
{
    const auto loud = sine (2, 48000.0, 5.0, 997.0, -66.0);
    const auto quiet = sine (2, 48000.0, 5.0, 997.0, -73.0);
    juce::AudioBuffer<float> audio (2, loud.getNumSamples() + quiet.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
    {
        audio.copyFrom (ch, 0, loud, ch, 0, loud.getNumSamples());
        audio.copyFrom (ch, loud.getNumSamples(), quiet, ch, 0, quiet.getNumSamples());
    }

    return audio;
}

/** A tone at -26 dBFS with a one-sample click at -6 dBFS every half second: quiet, with peaks
    far above its loudness. */
juce::AudioBuffer<float> tonesWithClicks (double rate, double seconds)
{
    auto audio = sine (2, rate, seconds, 440.0, -26.0);

    for (int i = (int) rate / 4; i < audio.getNumSamples(); i += (int) rate / 2)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.5f);

    return audio;
}
} // namespace

//==============================================================================
TEST (RenderLoudness, SummaryReadsTheLoudnessOfA997HzSine)
{
    // Bypassed, the output is the input (and the tail's silence, which the gate leaves out):
    // both lines read the sine. On one channel it is 3 LU quieter, as BS.1770 counts it.
    struct Case
    {
        int channels;
        double rate;
        double lufs;
    };

    for (const auto& c : { Case { 2, 48000.0, -20.0 }, Case { 1, 44100.0, -23.0 } })
    {
        SCOPED_TRACE (c.channels);
        TempFolder folder;
        writeAudio (folder.file ("sine.wav"), sine (c.channels, c.rate, 5.0, 997.0, -20.0), c.rate);

        const auto run = runTool (folder.folder, { "--set", "bypass=on", "sine.wav", "out.wav" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        for (const auto* line : { "input", "output" })
        {
            SCOPED_TRACE (line);
            const auto printed = printedLoudness (run.out, line);
            EXPECT_NEAR (printed.integrated, c.lufs, 0.1) << run.out;
            EXPECT_NEAR (printed.range, 0.0, 0.1) << run.out;
            EXPECT_NEAR (printed.truePeak, -20.0, 0.2) << run.out;
        }
    }
}

//==============================================================================
struct TargetCase
{
    const char* name;
    std::function<juce::AudioBuffer<float>()> input;
    double rate;
    std::vector<std::string> flags;
    double target;
    double truePeakMax = -1.0;
    /** The first render and one per correction of the Output value. */
    int renders = 2;
};

void PrintTo (const TargetCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderTarget : public ::testing::TestWithParam<TargetCase>
{
};

TEST_P (RenderTarget, LandsWithinATenthOfALUThroughTheOutputControl)
{
    const auto& c = GetParam();
    TempFolder folder;
    const auto input = c.input();
    writeAudio (folder.file ("in.wav"), input, c.rate);

    auto flags = c.flags;
    flags.insert (flags.end(), { "--target-lufs", juce::String (c.target, 1).toStdString() });

    if (! juce::exactlyEqual (c.truePeakMax, -1.0))
        flags.insert (flags.end(), { "--true-peak-max", juce::String (c.truePeakMax, 1).toStdString() });

    auto args = flags;
    args.insert (args.end(), { "in.wav", "out.wav" });
    const auto run = runTool (folder.folder, args);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");

    // The delivered file lands on the target, its peaks within the maximum.
    const auto output = readAudio (folder.file ("out.wav"));
    const auto measured = loudnessOf (output.audio, output.rate);
    EXPECT_NEAR (measured.integrated, c.target, 0.1);
    EXPECT_LE (measured.truePeak, c.truePeakMax);

    // The summary says what the file holds and which Output value made it.
    const auto printed = printedLoudness (run.out, "output");
    EXPECT_NEAR (printed.integrated, measured.integrated, 0.051) << run.out;
    EXPECT_NEAR (printed.truePeak, measured.truePeak, 0.051) << run.out;
    EXPECT_NEAR (printedLoudness (run.out, "input").integrated, loudnessOf (input, c.rate).integrated, 0.051) << run.out;

    const auto choice = printedOutputChoice (run.out);
    ASSERT_FALSE (choice.empty()) << run.out;
    EXPECT_NE (run.out.find ("; " + std::to_string (c.renders) + " renders)\n"), std::string::npos) << run.out;

    // The gain went through the plug-in's Output control and nothing else: the same settings
    // with that Output value, as a host would run them, make the same file to the bit.
    auto plain = c.flags;
    plain.insert (plain.end(), { "--set", "output=" + choice, "in.wav", "plain.wav" });
    ASSERT_EQ (runTool (folder.folder, plain).exitCode, 0);
    EXPECT_EQ (maxDifference (output.audio, readAudio (folder.file ("plain.wav")).audio), 0.0f);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Cases,
    RenderTarget,
    ::testing::Values (
        // The README's demo, delivered at the EBU R128 broadcast level.
        TargetCase { "DemoThroughVocalRideTo23", [] { return k4lrender::makeDemoSignal(); }, 48000.0,
                     { "--program", "Vocal Ride" }, -23.0 },
        // Quiet speech-like material raised to broadcast level.
        TargetCase { "QuietInputTo23", [] { return scaled (testSignal (2, 48000.0, 6.0), -22.0); }, 48000.0,
                     { "--program", "Vocal Push" }, -23.0 },
        // A hot input brought down; a stricter peak limit that it meets.
        TargetCase { "HotInputTo23", [] { return scaled (testSignal (2, 44100.0, 6.0), 3.0); }, 44100.0,
                     { "--program", "Acoustic Sit" }, -23.0, -3.0 },
        // Quiet material whose level crosses the absolute gate on the way up.
        TargetCase { "AcrossTheAbsoluteGate", [] { return quietHalvesAcrossTheGate(); }, 48000.0, {}, -60.0, -1.0, 3 },
        // A mono file at the level that matches -16 LUFS stereo.
        TargetCase { "MonoTo19", [] { return testSignal (1, 44100.0, 6.0, 3); }, 44100.0,
                     { "--set", "peakReduction=5" }, -19.0 }),
    [] (const auto& instance) { return std::string (instance.param.name); });
// clang-format on

//==============================================================================
struct UnreachableCase
{
    const char* name;
    std::function<juce::AudioBuffer<float>()> input;
    std::vector<std::string> flags;
    const char* message;
};

void PrintTo (const UnreachableCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderTargetOutOfReach : public ::testing::TestWithParam<UnreachableCase>
{
};

TEST_P (RenderTargetOutOfReach, SaysWhyOnOneLineAndWritesNothing)
{
    const auto& c = GetParam();
    TempFolder folder;
    writeAudio (folder.file ("in.wav"), c.input(), 48000.0);
    folder.file ("out.wav").replaceWithText ("an earlier output\n", false, false, "\n");
    const auto before = folder.names();

    auto args = c.flags;
    args.insert (args.end(), { "in.wav", "out.wav" });
    const auto run = runTool (folder.folder, args);

    EXPECT_EQ (run.exitCode, 5) << run.err;
    EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("nothing written"), std::string::npos) << run.err;
    EXPECT_EQ (run.err.rfind ("k4l-render: ", 0), 0u) << run.err;
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ (run.out, "");

    // No file written, no temporary file left, the earlier output untouched.
    EXPECT_EQ (folder.names(), before);
    EXPECT_EQ (folder.file ("out.wav").loadFileAsString(), "an earlier output\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Cases,
    RenderTargetOutOfReach,
    ::testing::Values (
        UnreachableCase { "MoreThanTheOutputRangeUp", [] { return sine (2, 48000.0, 3.0, 997.0, -60.0); },
                          { "--target-lufs", "-10" }, "outside its range of -12.0 dB to +12.0 dB" },
        UnreachableCase { "MoreThanTheOutputRangeDown", [] { return sine (2, 48000.0, 3.0, 997.0, -3.0); },
                          { "--target-lufs", "-40" }, "outside its range of -12.0 dB to +12.0 dB" },
        UnreachableCase { "PeaksAboveTheMaximum", [] { return tonesWithClicks (48000.0, 4.0); },
                          { "--target-lufs", "-16" }, "above the maximum of -1.00 dBTP" },
        // The demo's onsets pass the leveler's attack and peak about 20 dB above its loudness.
        UnreachableCase { "DemoAt16PeaksAboveTheMaximum", [] { return k4lrender::makeDemoSignal(); },
                          { "--program", "Vocal Ride", "--target-lufs", "-16" }, "above the maximum of -1.00 dBTP" },
        UnreachableCase { "PeaksAboveAStricterMaximum", [] { return k4lrender::makeDemoSignal(); },
                          { "--program", "Vocal Ride", "--target-lufs", "-23", "--true-peak-max", "-3" },
                          "above the maximum of -3.00 dBTP" },
        UnreachableCase { "Silence", [] { juce::AudioBuffer<float> silence (2, 96000); silence.clear(); return silence; },
                          { "--target-lufs", "-23" }, "no measurable loudness" }),
    [] (const auto& instance) { return std::string (instance.param.name); });
// clang-format on
