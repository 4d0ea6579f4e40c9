#pragma once

#include <juce_core/juce_core.h>

namespace k4lrender
{
/** What the command line asks for. */
struct Options
{
    enum class Action
    {
        render,
        batch,
        demo,
        listPrograms,
        listParams,
        help
    };

    Action action = Action::render;

    juce::File input;
    juce::File output;

    /** The batch form: every input is rendered into outputFolder under its own file name. */
    juce::Array<juce::File> inputs;
    juce::File outputFolder;
    /** Renders running side by side in a batch; 0 for one per processor core. */
    int jobs = 0;
    /** Whether a batch may replace outputs that exist already. */
    bool overwrite = false;
    /** Key signal for the detector; a non-existent file when not given. */
    juce::File sidechain;
    /** Saved state block to start from; a non-existent file when not given. */
    juce::File state;
    /** PNG picture to draw; a non-existent file when not given. */
    juce::File plot;

    /** Program name or index; empty for the default program. */
    juce::String program;
    /** "id=value" settings in command-line order. */
    juce::StringArray settings;

    bool hasSidechain = false;
    bool hasState = false;
    bool hasPlot = false;

    /** Samples per processing block, the host block size. */
    int blockSize = 512;

    /** Whether the Output parameter is chosen so that the output lands on targetLufs. */
    bool hasTarget = false;
    /** Integrated loudness the output must have, LUFS. */
    double targetLufs = 0.0;
    /** Largest true peak a targeted output may have, dBTP. */
    double truePeakMax = -1.0;
};

/** Reads the arguments (without the program name). Relative paths are taken from
    workingDirectory. No arguments at all ask for the demo. Throws ToolError. */
Options parseCommandLine (const juce::StringArray& args, const juce::File& workingDirectory);

/** The text --help prints. */
juce::String usageText();

/** Smallest and largest --block value. */
constexpr int minBlockSize = 1;
constexpr int maxBlockSize = 65536;

/** Largest --jobs value. */
constexpr int maxJobs = 64;

/** Ranges of --target-lufs and --true-peak-max. */
constexpr double minTargetLufs = -60.0, maxTargetLufs = 0.0;
constexpr double minTruePeakMax = -20.0, maxTruePeakMax = 0.0;
} // namespace k4lrender
