#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

/** The exit codes of k4l-render. */
namespace k4lrender::exitCode
{
constexpr int ok = 0;
constexpr int failure = 1;    ///< anything unexpected, e.g. a write that failed half-way
constexpr int usage = 2;      ///< bad option, program, parameter or value
constexpr int inputFile = 3;  ///< an input, sidechain or state file that cannot be used
constexpr int outputFile = 4; ///< an output or plot path that cannot be written
constexpr int target = 5;     ///< a loudness target out of reach: nothing written
constexpr int batch = 6;      ///< a batch in which one or more files failed (the others were written)
constexpr int interrupted = 130;
} // namespace k4lrender::exitCode

namespace k4lrender
{
/** A problem the tool reports as one line on stderr before it exits with the given code. */
class ToolError final : public std::runtime_error
{
public:
    ToolError (int codeToExitWith, const juce::String& message)
        : std::runtime_error (message.toStdString())
        , code (codeToExitWith)
    {
    }

    /** The process exit code. */
    const int code;
};

/** A file name the way messages quote it. */
inline juce::String quoted (const juce::File& file)
{
    return "\"" + file.getFullPathName() + "\"";
}
} // namespace k4lrender
