#pragma once

#include "CommandLine.h"
#include "PluginProcessor.h"
#include "Summary.h"

#include <atomic>

namespace k4lrender
{
/** Runs what the options ask for: a render, a batch, the demo, a listing or the help text,
    printing to stdout (notes to stderr). JUCE must be initialised and this must be its message
    thread. Returns the exit code; throws ToolError for a failure that ends the run. */
int runCommand (const Options& options, const juce::File& workingDirectory, const std::atomic<bool>& cancel);

/** Applies the options' settings to a fresh processor, in order: the saved state, the program,
    the sidechain switch, the --set values. Throws ToolError. */
void setUpProcessor (K4LProcessor& processor, const Options& options);

/** One input and the file it is rendered to. */
struct FileJob
{
    juce::File input, output;
    /** Refuse an output file that exists already (the batch without --overwrite). */
    bool refuseExistingOutput = false;
    /** Files the output must not be, besides the input: the batch's other inputs. */
    juce::Array<juce::File> otherInputs;
    /** Draw a progress bar on a terminal. */
    bool showProgress = true;
};

/** Renders one file with the options' settings (and their loudness target, plot, sidechain,
    block size) and returns the summary. Safe to run on any thread, several at once: the
    processors are handled on the message thread. Throws ToolError; leaves no file behind then. */
Summary renderFile (const Options& options, const FileJob& job, const std::atomic<bool>& cancel);
} // namespace k4lrender

/** The files the demo writes, in the working directory. */
namespace k4lrender::demoFiles
{
inline const char* const dry = "k4l-demo-dry.wav";
inline const char* const rendered = "k4l-demo.wav";
inline const char* const plot = "k4l-demo.png";
} // namespace k4lrender::demoFiles
