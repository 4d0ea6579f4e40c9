// k4l-render as a user runs it: the built tool on small files made here, without a display,
// checked against the processor driven block by block.

#include "../ProcessorHelpers.h"
#include "RenderToolHelpers.h"

#include <gtest/gtest.h>

#include <regex>

using namespace rendertest;

namespace
{
/** A saved state with settings that differ from every program. */
juce::MemoryBlock savedState()
{
    K4LProcessor processor;
    processor.setCurrentProgram (2);
    setParameter (processor, pid::peakReduction, 7.3f);
    setParameter (processor, pid::mix, 65.0f);
    setParameter (processor, pid::oversampling, 1.0f);
    setParameter (processor, pid::emphasis, 6.0f);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** A level the summary printed, by line and kind ("peak", "RMS"). */
double summaryLevel (const std::string& summary, const std::string& line, const std::string& kind)
{
    const std::regex pattern ("\\n  " + line + " +peak +(-?[0-9.]+|-inf) dBFS +RMS +(-?[0-9.]+|-inf) dBFS");
    std::smatch match;

    if (! std::regex_search (summary, match, pattern))
        return NAN;

    const auto text = match[kind == "peak" ? 1 : 2].str();
    return text == "-inf" ? -INFINITY : std::stod (text);
}

/** The summary's gain-reduction maximum and mean. */
std::pair<double, double> summaryReduction (const std::string& summary)
{
    const std::regex pattern ("reduction +max ([0-9.]+) dB, mean ([0-9.]+) dB");
    std::smatch match;

    if (! std::regex_search (summary, match, pattern))
        return { NAN, NAN };

    return { std::stod (match[1].str()), std::stod (match[2].str()) };
}

double peakDb (const juce::AudioBuffer<float>& audio)
{
    return juce::Decibels::gainToDecibels ((double) audio.getMagnitude (0, audio.getNumSamples()), -1000.0);
}

double rmsDb (const juce::AudioBuffer<float>& audio)
{
    double sum = 0.0;

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            sum += (double) audio.getSample (ch, i) * audio.getSample (ch, i);

    return 10.0 * std::log10 (sum / ((double) audio.getNumChannels() * audio.getNumSamples()));
}

std::vector<std::string> renderArgs (const std::vector<std::string>& flags, const std::string& input, const std::string& output)
{
    auto args = flags;
    args.push_back (input);
    args.push_back (output);
    return args;
}
} // namespace

//==============================================================================
/** A render whose output must equal the processor's own, set up the same way through the
    processor's API. */
struct ReferenceCase
{
    const char* name;
    int channels;
    double rate;
    int blockSize;
    std::vector<std::string> flags;
    std::function<void (K4LProcessor&)> configure;
    /** Sidechain key: channel count (0 for none) and length. */
    int keyChannels = 0;
    double keySeconds = 0.0;
    bool withState = false;
};

void PrintTo (const ReferenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderMatchesProcessor : public ::testing::TestWithParam<ReferenceCase>
{
};

TEST_P (RenderMatchesProcessor, SampleForSampleWithTheSummaryToMatch)
{
    const auto& c = GetParam();
    TempFolder folder;
    constexpr double seconds = 1.2;

    const auto input = testSignal (c.channels, c.rate, seconds);
    writeAudio (folder.file ("in.wav"), input, c.rate);

    auto flags = c.flags;
    juce::AudioBuffer<float> key;

    if (c.keyChannels > 0)
    {
        key = testSignal (c.keyChannels, c.rate, c.keySeconds, 7);
        key.applyGain (4.0f);
        writeAudio (folder.file ("key.wav"), key, c.rate);
        flags.insert (flags.end(), { "--sidechain", "key.wav" });
    }

    if (c.withState)
    {
        const auto state = savedState();
        folder.file ("saved.state").replaceWithData (state.getData(), state.getSize());
        flags.insert (flags.begin(), { "--state", "saved.state" });
    }

    flags.insert (flags.end(), { "--block", std::to_string (c.blockSize) });
    const auto run = runTool (folder.folder, renderArgs (flags, "in.wav", "out.wav"));
    ASSERT_EQ (run.exitCode, 0) << run.err;

    K4LProcessor processor;

    if (c.withState)
    {
        const auto state = savedState();
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    c.configure (processor);
    const auto reference = renderReference (processor, input, c.rate, c.blockSize, c.keyChannels > 0 ? &key : nullptr);

    const auto output = readAudio (folder.file ("out.wav"));
    EXPECT_EQ (output.rate, c.rate);
    EXPECT_TRUE (output.floatingPoint);
    ASSERT_EQ (output.audio.getNumChannels(), c.channels);
    ASSERT_EQ (output.audio.getNumSamples(), input.getNumSamples() + juce::roundToInt (0.05 * c.rate));
    EXPECT_EQ (maxDifference (output.audio, reference.audio), 0.0f);

    // The settings must have changed the sound: the same input through a fresh processor differs.
    if (! c.flags.empty() || c.withState || c.keyChannels > 0)
    {
        K4LProcessor plain;
        EXPECT_GT (maxDifference (output.audio, renderReference (plain, input, c.rate, c.blockSize).audio), 1.0e-3f);
    }

    // The summary reports the levels of what was read and written and the published reduction.
    EXPECT_NEAR (summaryLevel (run.out, "input", "peak"), peakDb (input), 0.051);
    EXPECT_NEAR (summaryLevel (run.out, "input", "RMS"), rmsDb (input), 0.051);
    EXPECT_NEAR (summaryLevel (run.out, "output", "peak"), peakDb (reference.audio), 0.051);
    EXPECT_NEAR (summaryLevel (run.out, "output", "RMS"), rmsDb (reference.audio), 0.051);

    double largest = 0.0, sum = 0.0;

    for (auto r : reference.reduction)
    {
        largest = std::max (largest, (double) r);
        sum += r;
    }

    const auto [printedMax, printedMean] = summaryReduction (run.out);
    EXPECT_NEAR (printedMax, largest, 0.051);
    EXPECT_NEAR (printedMean, sum / (double) reference.reduction.size(), 0.051);

    // Quiet on stderr unless there is something to say.
    if (c.keyChannels > 0 && c.keySeconds < seconds)
        EXPECT_NE (run.err.find ("padded with silence"), std::string::npos) << run.err;
    else
        EXPECT_EQ (run.err, "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Cases,
    RenderMatchesProcessor,
    ::testing::Values (
        ReferenceCase { "DefaultProgramStereo48k", 2, 48000.0, 512, {}, [] (K4LProcessor&) {} },
        ReferenceCase { "ProgramByNameMono44k", 1, 44100.0, 256, { "--program", "vocal ride" },
                        [] (K4LProcessor& p) { p.setCurrentProgram (1); } },
        ReferenceCase { "ProgramByIndexThenSettings", 2, 44100.0, 100,
                        { "--program", "9", "--set", "peakReduction=6.5", "--set", "mix=80", "--set", "mode=Compress",
                          "--set", "link=off", "--set", "oversampling=2x", "--set", "output=-1.5", "--set", "emphasis=3.25" },
                        [] (K4LProcessor& p)
                        {
                            p.setCurrentProgram (9);
                            setParameter (p, pid::peakReduction, 6.5f);
                            setParameter (p, pid::mix, 80.0f);
                            setParameter (p, pid::mode, 0.0f);
                            setParameter (p, pid::link, 0.0f);
                            setParameter (p, pid::oversampling, 1.0f);
                            setParameter (p, pid::output, -1.5f);
                            setParameter (p, pid::emphasis, 3.25f);
                        } },
        ReferenceCase { "ChoicesByIndexWithoutOversampling96k", 2, 96000.0, 333,
                        { "--program", "Parallel Squash", "--set", "oversampling=0", "--set", "mode=1", "--set", "gain=8.25" },
                        [] (K4LProcessor& p)
                        {
                            p.setCurrentProgram (7);
                            setParameter (p, pid::oversampling, 0.0f);
                            setParameter (p, pid::mode, 1.0f);
                            setParameter (p, pid::gain, 8.25f);
                        } },
        ReferenceCase { "SavedState", 2, 48000.0, 512, {}, [] (K4LProcessor&) {}, 0, 0.0, true },
        ReferenceCase { "SavedStateThenProgramThenSetting", 1, 48000.0, 480, { "--program", "Vocal Push", "--set", "mix=50" },
                        [] (K4LProcessor& p)
                        {
                            p.setCurrentProgram (2);
                            setParameter (p, pid::mix, 50.0f);
                        },
                        0, 0.0, true },
        ReferenceCase { "ShorterMonoKeyOnStereoInput", 2, 48000.0, 512, { "--program", "Vocal Push" },
                        [] (K4LProcessor& p)
                        {
                            p.setCurrentProgram (2);
                            setParameter (p, pid::extSidechain, 1.0f);
                        },
                        1, 0.6 },
        ReferenceCase { "LongerStereoKeyOnMonoInput", 1, 44100.0, 128, { "--program", "Peak Limit" },
                        [] (K4LProcessor& p)
                        {
                            p.setCurrentProgram (9);
                            setParameter (p, pid::extSidechain, 1.0f);
                        },
                        2, 2.0 }),
    [] (const auto& instance) { return std::string (instance.param.name); });
// clang-format on

//==============================================================================
TEST (RenderAlignment, BypassedOutputIsTheInputSampleForSampleAtEveryOversampling)
{
    TempFolder folder;
    const auto input = testSignal (2, 44100.0, 0.8);
    writeAudio (folder.file ("in.wav"), input, 44100.0);

    for (const auto* factor : { "Off", "2x", "4x" })
    {
        SCOPED_TRACE (factor);
        const auto run = runTool (folder.folder, { "--set", "bypass=on", "--set", std::string ("oversampling=") + factor, "in.wav", "out.wav" });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        const auto output = readAudio (folder.file ("out.wav")).audio;
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples() + 2205);

        juce::AudioBuffer<float> expected (2, output.getNumSamples());
        expected.clear();

        for (int ch = 0; ch < 2; ++ch)
            expected.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());

        EXPECT_EQ (maxDifference (output, expected), 0.0f);
        EXPECT_NE (run.out.find ("max 0.0 dB, mean 0.0 dB"), std::string::npos) << run.out;
    }
}

TEST (RenderAlignment, BlockSizeDoesNotChangeTheAudio)
{
    TempFolder folder;
    writeAudio (folder.file ("in.wav"), testSignal (2, 48000.0, 1.0), 48000.0);

    // Without oversampling the audio is the same to the bit. JUCE's oversampling filters set
    // states below 1e-8 to zero at the end of every block, which moves the oversampled audio
    // by a few 1e-9 (below -160 dBFS) with the block boundaries, and by nothing more.
    struct Case
    {
        const char* oversampling;
        float tolerance;
    };

    for (const auto& c : { Case { "Off", 0.0f }, Case { "2x", 1.0e-7f }, Case { "4x", 1.0e-7f } })
    {
        SCOPED_TRACE (c.oversampling);
        const std::vector<std::string> flags { "--program", "Vocal Push", "--set", std::string ("oversampling=") + c.oversampling };

        ASSERT_EQ (runTool (folder.folder, renderArgs (flags, "in.wav", "out-512.wav")).exitCode, 0);
        const auto expected = readAudio (folder.file ("out-512.wav")).audio;

        for (const auto* block : { "1", "37", "4096" })
        {
            SCOPED_TRACE (block);
            auto withBlock = flags;
            withBlock.insert (withBlock.end(), { "--block", block });
            ASSERT_EQ (runTool (folder.folder, renderArgs (withBlock, "in.wav", "out.wav")).exitCode, 0);
            EXPECT_LE (maxDifference (readAudio (folder.file ("out.wav")).audio, expected), c.tolerance);
        }
    }
}

//==============================================================================
struct FormatCase
{
    const char* name;
    FileFormat format;
    double rate;
    int channels;
};

void PrintTo (const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderKeepsFormat : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P (RenderKeepsFormat, RateChannelsAndBitDepthWithTheTail)
{
    const auto& c = GetParam();
    TempFolder folder;
    const auto name = "in." + c.format.extension;

    writeAudio (folder.file (name), testSignal (c.channels, c.rate, 0.5), c.rate, c.format);
    const auto input = readAudio (folder.file (name));

    const auto outName = "out." + c.format.extension;
    const auto run = runTool (folder.folder, { "--program", "Vocal Ride", name.toStdString(), outName.toStdString() });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto output = readAudio (folder.file (outName));
    EXPECT_EQ (output.formatName, input.formatName);
    EXPECT_EQ (output.rate, c.rate);
    EXPECT_EQ (output.bits, c.format.bits);
    EXPECT_EQ (output.floatingPoint, c.format.floatingPoint);
    EXPECT_EQ (output.audio.getNumChannels(), c.channels);
    EXPECT_EQ (output.audio.getNumSamples(), input.audio.getNumSamples() + juce::roundToInt (0.05 * c.rate));

    // The processor's output, from the decoded input, within the file's resolution.
    K4LProcessor processor;
    processor.setCurrentProgram (1);
    const auto reference = renderReference (processor, input.audio, c.rate, 512);
    const auto resolution = c.format.floatingPoint ? 0.0f : 1.01f / (float) ((1 << (c.format.bits - 1)) - 1);
    EXPECT_LE (maxDifference (output.audio, reference.audio), resolution);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Formats,
    RenderKeepsFormat,
    ::testing::Values (
        FormatCase { "Wav8Mono8k", { "wav", 8, false }, 8000.0, 1 },
        FormatCase { "Wav16Mono22k", { "wav", 16, false }, 22050.0, 1 },
        FormatCase { "Wav24Stereo96k", { "wav", 24, false }, 96000.0, 2 },
        FormatCase { "WavFloatStereo44k", { "wav", 32, true }, 44100.0, 2 },
        FormatCase { "Aiff16Stereo44k", { "aiff", 16, false }, 44100.0, 2 },
        FormatCase { "Aiff24Mono48k", { "aiff", 24, false }, 48000.0, 1 },
        FormatCase { "Flac16Mono32k", { "flac", 16, false }, 32000.0, 1 },
        FormatCase { "Flac24Stereo88k", { "flac", 24, false }, 88200.0, 2 }),
    [] (const auto& instance) { return std::string (instance.param.name); });
// clang-format on

//==============================================================================
struct BadInputCase
{
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* message;
};

void PrintTo (const BadInputCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderRefuses : public ::testing::TestWithParam<BadInputCase>
{
};

TEST_P (RenderRefuses, WithOneLineAnExitCodeAndNoFileLeft)
{
    const auto& c = GetParam();
    TempFolder folder;

    writeAudio (folder.file ("in.wav"), testSignal (2, 48000.0, 0.3), 48000.0);
    writeAudio (folder.file ("key44k.wav"), testSignal (1, 44100.0, 0.3), 44100.0);
    writeAudio (folder.file ("three.wav"), testSignal (3, 48000.0, 0.1), 48000.0);
    folder.file ("text.wav").replaceWithText ("not audio at all\n", false, false, "\n");
    const auto broken = k4ltest::blockWithXml (R"(<NUVARO_K4L program="3"><PARAM id="gain" value="2.0"></NUVARO_K4L>)");
    folder.file ("broken.state").replaceWithData (broken.getData(), broken.getSize());
    folder.file ("folder.wav").createDirectory();
    folder.file ("kept.wav").replaceWithText ("an earlier output\n", false, false, "\n");
    ASSERT_TRUE (folder.file ("in.wav").createSymbolicLink (folder.file ("alias.wav"), true));

    const auto before = folder.names();
    const auto inputBytes = folder.file ("in.wav").loadFileAsString();

    const auto run = runTool (folder.folder, c.args);

    EXPECT_EQ (run.exitCode, c.exitCode) << run.err;
    EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
    EXPECT_EQ (run.err.rfind ("k4l-render: ", 0), 0u) << run.err;
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ (run.out, "");

    // Nothing written, no temporary file left, the input and an earlier output untouched.
    EXPECT_EQ (folder.names(), before);
    EXPECT_EQ (folder.file ("in.wav").loadFileAsString(), inputBytes);
    EXPECT_EQ (folder.file ("kept.wav").loadFileAsString(), "an earlier output\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Cases,
    RenderRefuses,
    ::testing::Values (
        BadInputCase { "MissingInput", { "missing.wav", "out.wav" }, 3, "cannot find input file" },
        BadInputCase { "FolderAsInput", { "folder.wav", "out.wav" }, 3, "is a folder" },
        BadInputCase { "UnknownFormat", { "text.wav", "out.wav" }, 3, "is not a WAV, AIFF or FLAC file" },
        BadInputCase { "ThreeChannels", { "three.wav", "out.wav" }, 3, "has 3 channels" },
        BadInputCase { "MissingSidechain", { "--sidechain", "missing.wav", "in.wav", "out.wav" }, 3, "cannot find sidechain file" },
        BadInputCase { "SidechainAtAnotherRate", { "--sidechain", "key44k.wav", "in.wav", "out.wav" }, 3, "does not resample" },
        BadInputCase { "SidechainWithThreeChannels", { "--sidechain", "three.wav", "in.wav", "out.wav" }, 3, "has 3 channels" },
        BadInputCase { "StateThatIsNoState", { "--state", "text.wav", "in.wav", "out.wav" }, 3, "is not a K4L saved state: it is not a saved state" },
        BadInputCase { "StateWithBrokenXml", { "--state", "broken.state", "in.wav", "out.wav" }, 3, "is not a K4L saved state: not well-formed XML: mismatched tag at line 1" },
        BadInputCase { "MissingState", { "--state", "missing.state", "in.wav", "out.wav" }, 3, "cannot find state file" },
        BadInputCase { "UnknownProgram", { "--program", "Vocal Shout", "in.wav", "out.wav" }, 2, "unknown program \"Vocal Shout\"" },
        BadInputCase { "ProgramIndexTooHigh", { "--program", "10", "in.wav", "out.wav" }, 2, "unknown program \"10\"" },
        BadInputCase { "UnknownParameter", { "--set", "threshold=3", "in.wav", "out.wav" }, 2, "unknown parameter \"threshold\"" },
        BadInputCase { "ValueOutOfRange", { "--set", "peakReduction=10.5", "in.wav", "out.wav" }, 2, "out of range 0 to 10" },
        BadInputCase { "NegativeOutOfRange", { "--set", "output=-13", "in.wav", "out.wav" }, 2, "out of range -12 to 12 dB" },
        BadInputCase { "NotANumber", { "--set", "mix=lots", "in.wav", "out.wav" }, 2, "mix needs a number" },
        BadInputCase { "NumberWithJunk", { "--set", "gain=5x", "in.wav", "out.wav" }, 2, "gain needs a number" },
        BadInputCase { "UnknownChoice", { "--set", "oversampling=8x", "in.wav", "out.wav" }, 2, "must be one of Off, 2x, 4x" },
        BadInputCase { "SwitchNotOnOrOff", { "--set", "bypass=maybe", "in.wav", "out.wav" }, 2, "must be on or off" },
        BadInputCase { "SettingWithoutValue", { "--set", "mix", "in.wav", "out.wav" }, 2, "--set needs ID=VALUE" },
        BadInputCase { "BlockSizeZero", { "--block", "0", "in.wav", "out.wav" }, 2, "--block needs a whole number" },
        BadInputCase { "UnknownOption", { "--loud", "in.wav", "out.wav" }, 2, "unknown option --loud" },
        BadInputCase { "MissingOutput", { "in.wav" }, 2, "missing output file" },
        BadInputCase { "OutputInMissingFolder", { "in.wav", "nowhere/out.wav" }, 4, "does not exist" },
        BadInputCase { "OutputIsAFolder", { "in.wav", "folder.wav" }, 4, "is a folder" },
        BadInputCase { "OutputIsTheInput", { "in.wav", "in.wav" }, 4, "is the input file" },
        BadInputCase { "OutputIsTheInputByAnotherPath", { "in.wav", "./folder.wav/../in.wav" }, 4, "is the input file" },
        BadInputCase { "OutputIsTheInputThroughALink", { "in.wav", "alias.wav" }, 4, "is the input file" },
        BadInputCase { "UnknownOutputFormat", { "in.wav", "kept.mp3" }, 4, "cannot tell the format of output" },
        BadInputCase { "FloatInputToFlac", { "in.wav", "kept.flac" }, 4, "cannot hold the input's 32-bit float samples" },
        BadInputCase { "PlotNotPng", { "--plot", "plot.jpg", "in.wav", "kept.wav" }, 4, "must be a .png file" },
        BadInputCase { "PlotIsTheInput", { "--plot", "in.wav", "in.wav", "kept.wav" }, 4, "is the input file" },
        BadInputCase { "TargetAboveZero", { "--target-lufs", "3", "in.wav", "out.wav" }, 2, "--target-lufs needs a number from -60 to 0 LUFS" },
        BadInputCase { "TargetNotANumber", { "--target-lufs", "loud", "in.wav", "out.wav" }, 2, "--target-lufs needs a number" },
        BadInputCase { "TruePeakMaxAboveZero", { "--target-lufs", "-16", "--true-peak-max", "0.5", "in.wav", "out.wav" }, 2,
                       "--true-peak-max needs a number from -20 to 0 dBTP" },
        BadInputCase { "TruePeakMaxWithoutTarget", { "--true-peak-max", "-1", "in.wav", "out.wav" }, 2, "goes with --target-lufs" },
        BadInputCase { "TargetWithBypass", { "--target-lufs", "-16", "--set", "bypass=on", "in.wav", "out.wav" }, 2, "switch bypass off" },
        BadInputCase { "OverwriteWithAValue", { "--overwrite=yes", "--out-dir", "folder.wav", "in.wav" }, 2, "--overwrite takes no value" },
        BadInputCase { "JobsWithoutOutDir", { "--jobs", "2", "in.wav", "out.wav" }, 2, "--jobs goes with --out-dir" },
        BadInputCase { "ThreeFilesWithoutOutDir", { "in.wav", "kept.wav", "out.wav" }, 2, "use --out-dir to render many files" },
        BadInputCase { "BatchWithoutInputs", { "--out-dir", "folder.wav" }, 2, "missing input files" },
        BadInputCase { "BatchWithPlot", { "--plot", "p.png", "--out-dir", "folder.wav", "in.wav" }, 2, "does not go with --out-dir" },
        BadInputCase { "BatchJobsZero", { "--jobs", "0", "--out-dir", "folder.wav", "in.wav" }, 2, "--jobs needs a whole number from 1 to 64" },
        BadInputCase { "BatchWithUnknownProgram", { "--program", "Nope", "--out-dir", "folder.wav", "in.wav" }, 2, "unknown program" },
        BadInputCase { "BatchWithTwoInputsOfOneName", { "--out-dir", "folder.wav", "in.wav", "folder.wav/../in.wav" }, 2,
                       "would both be written to" },
        BadInputCase { "BatchIntoMissingFolder", { "--out-dir", "nowhere", "in.wav" }, 4, "does not exist" },
        BadInputCase { "BatchIntoAFile", { "--out-dir", "kept.wav", "in.wav" }, 4, "is not a folder" }),
    [] (const auto& instance) { return std::string (instance.param.name); });
// clang-format on

TEST (RenderRefuses, AnOutputThatIsTheSidechainKey)
{
    TempFolder folder;
    writeAudio (folder.file ("in.wav"), testSignal (1, 48000.0, 0.3), 48000.0);
    writeAudio (folder.file ("key.wav"), testSignal (1, 48000.0, 0.3, 5), 48000.0);
    const auto keyBytes = folder.file ("key.wav").loadFileAsString();

    const auto run = runTool (folder.folder, { "--sidechain", "key.wav", "in.wav", "key.wav" });
    EXPECT_EQ (run.exitCode, 4);
    EXPECT_NE (run.err.find ("is the sidechain file"), std::string::npos) << run.err;
    EXPECT_EQ (folder.file ("key.wav").loadFileAsString(), keyBytes);
}

//==============================================================================
TEST (RenderDemo, NoArgumentsWritesTheDemoFilesAndSummaryWithoutADisplay)
{
    TempFolder folder;
    const auto run = runTool (folder.folder, {});
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (run.err, "");

    for (const auto* line : { "k4l-render: k4l-demo-dry.wav -> k4l-demo.wav", "\n  program    Vocal Ride\n", "\n  input ",
                              "\n  output ", " LUFS   range ", " LU   true peak ", "\n  reduction  max ", "time above 1 dB",
                              "x real time" })
        EXPECT_NE (run.out.find (line), std::string::npos) << line << run.out;

    const auto dry = readAudio (folder.file ("k4l-demo-dry.wav"));
    EXPECT_EQ (dry.rate, 48000.0);
    EXPECT_EQ (dry.audio.getNumChannels(), 2);
    EXPECT_EQ (dry.audio.getNumSamples(), 20 * 48000);
    EXPECT_GT (dry.audio.getMagnitude (0, dry.audio.getNumSamples()), 0.5f);

    // The demo is an ordinary render of the dry file through "Vocal Ride".
    K4LProcessor processor;
    processor.setCurrentProgram (1);
    const auto reference = renderReference (processor, dry.audio, 48000.0, 512);
    const auto rendered = readAudio (folder.file ("k4l-demo.wav"));
    EXPECT_LE (maxDifference (rendered.audio, reference.audio), 1.01f / 8388608.0f);

    // The leveler works on it: the summary shows real gain reduction.
    const auto [largest, mean] = summaryReduction (run.out);
    EXPECT_GT (largest, 6.0);
    EXPECT_GT (mean, 1.0);

    const auto plot = juce::ImageFileFormat::loadFrom (folder.file ("k4l-demo.png"));
    ASSERT_TRUE (plot.isValid());
    EXPECT_EQ (plot.getWidth(), 1280);
    EXPECT_EQ (plot.getHeight(), 800);
}

TEST (RenderPlot, ShowsGainReductionOnlyWhenThereIsSome)
{
    TempFolder folder;
    writeAudio (folder.file ("in.wav"), testSignal (2, 48000.0, 1.0), 48000.0);

    /** Share of the plot's pixels in the reduction trace's colours. */
    const auto reddish = [&] (const char* file)
    {
        const auto image = juce::ImageFileFormat::loadFrom (folder.file (file));
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                count += c.getRed() > 120 && c.getGreen() < 90 && c.getBlue() < 90 ? 1 : 0;
            }

        return (double) count / (double) (image.getWidth() * image.getHeight());
    };

    ASSERT_EQ (runTool (folder.folder, { "--program", "Vocal Push", "--plot", "levelled.png", "in.wav", "out.wav" }).exitCode, 0);
    ASSERT_EQ (runTool (folder.folder, { "--set", "bypass=on", "--plot", "bypassed.png", "in.wav", "out.wav" }).exitCode, 0);

    EXPECT_GT (reddish ("levelled.png"), 0.02);
    EXPECT_LT (reddish ("bypassed.png"), 0.001);
}

TEST (RenderListings, ProgramsAndParameters)
{
    TempFolder folder;
    const auto programs = runTool (folder.folder, { "--list-programs" });
    ASSERT_EQ (programs.exitCode, 0);
    K4LProcessor processor;

    for (int i = 0; i < processor.getNumPrograms(); ++i)
        EXPECT_NE (programs.out.find (std::to_string (i) + "  " + processor.getProgramName (i).toStdString()), std::string::npos)
            << programs.out;

    const auto params = runTool (folder.folder, { "--list-params" });
    ASSERT_EQ (params.exitCode, 0);

    for (const auto* line : { "peakReduction  Peak Reduction       0 to 10, step 0.01            0\n",
                              "mode           Mode                 Compress, Limit (or 0 to 1)   Compress\n",
                              "mix            Mix                  0 to 100 %, step 0.1          100 %\n",
                              "output         Output               -12 to 12 dB, step 0.1        0 dB\n",
                              "oversampling   Oversampling         Off, 2x, 4x (or 0 to 2)       4x\n",
                              "bypass         Bypass               on, off                       off\n" })
        EXPECT_NE (params.out.find (line), std::string::npos) << line << params.out;

    const auto help = runTool (folder.folder, { "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_NE (help.out.find ("does not resample"), std::string::npos);
}
