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
        demo,
        listPrograms,
        listParams,
        help
    };

    Action action = Action::render;

    juce::File input;
    juce::File output;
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
};

/** Reads the arguments (without the program name). Relative paths are taken from
    workingDirectory. No arguments at all ask for the demo. Throws ToolError. */
Options parseCommandLine (const juce::StringArray& args, const juce::File& workingDirectory);

/** The text --help prints. */
juce::String usageText();

/** Smallest and largest --block value. */
constexpr int minBlockSize = 1;
constexpr int maxBlockSize = 65536;
} // namespace k4lrender
