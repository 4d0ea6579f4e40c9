// k4l-render's batch form, run as a user runs it: many files with one call, side by side,
// each exactly as the one-file form renders it; a file that fails fails alone; outputs never
// replace inputs, nor existing files unless asked to.

#include "RenderToolHelpers.h"

#include <gtest/gtest.h>

using namespace rendertest;

namespace
{
std::vector<std::string> withFiles (std::vector<std::string> args, const std::vector<std::string>& files)
{
    args.insert (args.end(), files.begin(), files.end());
    return args;
}

/** The table line that starts with a file's name. */
std::string tableLine (const std::string& out, const std::string& name)
{
    const auto at = out.find ("\n  " + name + " ");

    if (at == std::string::npos)
        return {};

    return out.substr (at + 1, out.find ('\n', at + 1) - at - 1);
}
} // namespace

TEST (RenderBatch, RendersEveryFileAsTheOneFileFormDoes)
{
    TempFolder folder;
    folder.file ("out").createDirectory();

    // Formats, rates and channel counts mixed; the loudness target applies to each file.
    writeAudio (folder.file ("voice.wav"), testSignal (2, 48000.0, 1.5, 1), 48000.0);
    writeAudio (folder.file ("mono.wav"), testSignal (1, 44100.0, 1.2, 2), 44100.0, { "wav", 16, false });
    writeAudio (folder.file ("stem.flac"), testSignal (2, 48000.0, 1.0, 3), 48000.0, { "flac", 24, false });
    writeAudio (folder.file ("quiet.aiff"), testSignal (1, 48000.0, 1.3, 4), 48000.0, { "aiff", 24, false });
    writeAudio (folder.file ("long.wav"), testSignal (2, 96000.0, 2.0, 5), 96000.0);
    const std::vector<std::string> names { "voice.wav", "mono.wav", "stem.flac", "quiet.aiff", "long.wav" };
    const std::vector<std::string> settings { "--program", "Vocal Push", "--set", "mix=90", "--target-lufs", "-20" };

    auto batchArgs = settings;
    batchArgs.insert (batchArgs.end(), { "--jobs", "3", "--out-dir", "out" });
    const auto batch = runTool (folder.folder, withFiles (batchArgs, names));
    ASSERT_EQ (batch.exitCode, 0) << batch.err;
    EXPECT_EQ (batch.err, "");

    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        auto single = settings;
        single.insert (single.end(), { name, "single-" + name });
        ASSERT_EQ (runTool (folder.folder, single).exitCode, 0);

        const auto expected = readAudio (folder.file ("single-" + name));
        const auto rendered = readAudio (folder.file ("out").getChildFile (name));
        EXPECT_EQ (rendered.formatName, expected.formatName);
        EXPECT_EQ (rendered.rate, expected.rate);
        EXPECT_EQ (rendered.bits, expected.bits);
        EXPECT_EQ (maxDifference (rendered.audio, expected.audio), 0.0f);
        EXPECT_NEAR (loudnessOf (rendered.audio, rendered.rate).integrated, -20.0, 0.1);

        const auto line = tableLine (batch.out, name);
        EXPECT_NE (line.find (" -> -20.0 "), std::string::npos) << batch.out;
        EXPECT_NE (line.find ("dBTP"), std::string::npos) << line;
        EXPECT_EQ (line.substr (line.size() - 2), "ok") << line;
    }

    for (const auto* text : { "k4l-render: 5 files -> ", "\n  program    Vocal Push\n", "\n  target     -20.0 LUFS, true peak at most -1.0 dBTP",
                              "\n  file ", "LUFS in -> out", "true peak", "reduction mean/max", "Output", "status\n",
                              "\n  5 of 5 files written in " })
        EXPECT_NE (batch.out.find (text), std::string::npos) << text << batch.out;

    // Nothing else in the output folder: no temporary files left behind.
    auto sorted = names;
    std::sort (sorted.begin(), sorted.end());
    juce::StringArray inOut;

    for (const auto& entry : juce::RangedDirectoryIterator (folder.file ("out"), false, "*", juce::File::findFilesAndDirectories))
        inOut.add (entry.getFile().getFileName());

    inOut.sort (false);
    ASSERT_EQ (inOut.size(), (int) sorted.size());

    for (size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ (inOut[(int) i].toStdString(), sorted[i]);
}

TEST (RenderBatch, AFileThatFailsFailsAloneWithItsReason)
{
    TempFolder folder;
    folder.file ("out").createDirectory();
    writeAudio (folder.file ("a.wav"), testSignal (2, 48000.0, 0.8, 1), 48000.0);
    writeAudio (folder.file ("b.wav"), testSignal (1, 44100.0, 0.8, 2), 44100.0);
    writeAudio (folder.file ("three.wav"), testSignal (3, 48000.0, 0.2), 48000.0);
    folder.file ("text.wav").replaceWithText ("not audio at all\n", false, false, "\n");

    const auto run = runTool (folder.folder, { "--out-dir", "out", "a.wav", "missing.wav", "text.wav", "three.wav", "b.wav" });
    EXPECT_EQ (run.exitCode, 6) << run.err;

    // The good files are written as the one-file form writes them; the bad ones not at all.
    for (const auto* name : { "a.wav", "b.wav" })
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (runTool (folder.folder, { name, std::string ("single-") + name }).exitCode, 0);
        EXPECT_EQ (maxDifference (readAudio (folder.file ("out").getChildFile (name)).audio,
                                  readAudio (folder.file (std::string ("single-") + name)).audio),
                   0.0f);
        EXPECT_EQ (tableLine (run.out, name).substr (tableLine (run.out, name).size() - 2), "ok") << run.out;
    }

    EXPECT_EQ (folder.file ("out").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 2);
    EXPECT_EQ (folder.file ("out").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2);

    // Each failure: one line on stderr with its reason, and its reason in the table.
    struct Failure
    {
        const char* name;
        const char* reason;
    };

    for (const auto& f : { Failure { "missing.wav", "cannot find input file" },
                           Failure { "text.wav", "is not a WAV, AIFF or FLAC file" },
                           Failure { "three.wav", "has 3 channels" } })
    {
        SCOPED_TRACE (f.name);
        EXPECT_NE (run.err.find (std::string ("k4l-render: ") + f.name + ": failed: "), std::string::npos) << run.err;
        const auto line = tableLine (run.out, f.name);
        EXPECT_NE (line.find ("failed: "), std::string::npos) << run.out;
        EXPECT_NE (line.find (f.reason), std::string::npos) << run.out;
    }

    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 3) << run.err;
    EXPECT_NE (run.out.find ("\n  2 of 5 files written in "), std::string::npos) << run.out;
}

TEST (RenderBatch, ReplacesExistingOutputsOnlyWithOverwrite)
{
    TempFolder folder;
    folder.file ("out").createDirectory();
    writeAudio (folder.file ("a.wav"), testSignal (2, 48000.0, 0.5, 1), 48000.0);
    writeAudio (folder.file ("b.wav"), testSignal (2, 48000.0, 0.5, 2), 48000.0);
    folder.file ("out").getChildFile ("a.wav").replaceWithText ("an earlier render\n", false, false, "\n");

    const auto refused = runTool (folder.folder, { "--out-dir", "out", "a.wav", "b.wav" });
    EXPECT_EQ (refused.exitCode, 6);
    EXPECT_NE (refused.err.find ("exists: give --overwrite to replace it"), std::string::npos) << refused.err;
    EXPECT_EQ (folder.file ("out").getChildFile ("a.wav").loadFileAsString(), "an earlier render\n");
    EXPECT_EQ (readAudio (folder.file ("out").getChildFile ("b.wav")).audio.getNumChannels(), 2);

    const auto replaced = runTool (folder.folder, { "--overwrite", "--out-dir", "out", "a.wav", "b.wav" });
    EXPECT_EQ (replaced.exitCode, 0) << replaced.err;
    EXPECT_EQ (readAudio (folder.file ("out").getChildFile ("a.wav")).audio.getNumChannels(), 2);
}

TEST (RenderBatch, NeverWritesOverAnInputEvenWithOverwrite)
{
    TempFolder folder;
    writeAudio (folder.file ("a.wav"), testSignal (2, 48000.0, 0.5, 1), 48000.0);
    writeAudio (folder.file ("b.wav"), testSignal (1, 48000.0, 0.5, 2), 48000.0);
    const auto before = folder.names();
    const auto bytes = folder.file ("a.wav").loadFileAsString();

    // The inputs' own folder as the output folder: every output would be its input.
    const auto run = runTool (folder.folder, { "--overwrite", "--out-dir", ".", "a.wav", "b.wav" });
    EXPECT_EQ (run.exitCode, 6);
    EXPECT_NE (tableLine (run.out, "a.wav").find ("is the input file: refusing to overwrite it"), std::string::npos) << run.out;
    EXPECT_NE (tableLine (run.out, "b.wav").find ("is the input file: refusing to overwrite it"), std::string::npos) << run.out;
    EXPECT_EQ (folder.names(), before);
    EXPECT_EQ (folder.file ("a.wav").loadFileAsString(), bytes);
}
