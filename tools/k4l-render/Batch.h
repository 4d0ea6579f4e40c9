#pragma once

#include "CommandLine.h"
#include "Summary.h"

#include <atomic>
#include <vector>

namespace k4lrender
{
/** Renders every input of the batch form into the output folder, --jobs at a time, each on a
    thread of its own with processors of its own, while the calling thread (JUCE's message
    thread) runs the message loop those processors are handled on. On a terminal a line per
    finished file goes to stderr; a failed file's reason always does. The table goes to stdout
    at the end. Returns exitCode::ok when every file was written, exitCode::batch when any
    failed, exitCode::interrupted when cancel stopped it. Throws ToolError for what stops the
    batch before it starts: the output folder, two inputs with one name, the settings. */
int runBatch (const Options& options, const std::atomic<bool>& cancel);

/** How one file of a batch went. */
struct BatchRow
{
    juce::String name;
    bool written = false;
    /** Why it failed, when it did. */
    juce::String failure;
    Summary summary;
};

/** The closing table: a line per file (loudness in and out, true peak, gain reduction, Output
    value, status) and a last line with the count and the time taken. */
juce::String batchTableText (const std::vector<BatchRow>& rows, double seconds);
} // namespace k4lrender
