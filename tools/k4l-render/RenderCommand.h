#pragma once

#include "CommandLine.h"
#include "Summary.h"

#include <atomic>

namespace k4lrender
{
/** Runs what the options ask for: a render, the demo, a listing or the help text, printing
    to stdout (notes to stderr). JUCE must be initialised. Throws ToolError. */
void runCommand (const Options& options, const juce::File& workingDirectory, const std::atomic<bool>& cancel);
} // namespace k4lrender

/** The files the demo writes, in the working directory. */
namespace k4lrender::demoFiles
{
inline const char* const dry = "k4l-demo-dry.wav";
inline const char* const rendered = "k4l-demo.wav";
inline const char* const plot = "k4l-demo.png";
} // namespace k4lrender::demoFiles
