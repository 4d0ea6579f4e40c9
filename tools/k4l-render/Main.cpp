// k4l-render: levels audio files with the K4L processor, the code the plug-ins run.

#include "RenderCommand.h"
#include "ToolError.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <iostream>

namespace
{
std::atomic<bool> interrupted { false };

extern "C" void onInterrupt (int signalNumber)
{
    // The render stops at its next block and removes its temporary files; a second
    // interrupt ends the process at once.
    interrupted.store (true);
    std::signal (signalNumber, SIG_DFL);
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);

    try
    {
        const auto workingDirectory = juce::File::getCurrentWorkingDirectory();
        const auto options = k4lrender::parseCommandLine (args, workingDirectory);

        // The processor needs JUCE's message manager for as long as it lives. Nothing here
        // opens a window, so no display is needed.
        juce::ScopedJuceInitialiser_GUI juceRuntime;
        return k4lrender::runCommand (options, workingDirectory, interrupted);
    }
    catch (const k4lrender::ToolError& error)
    {
        std::cerr << "k4l-render: " << error.what() << std::endl;
        return error.code;
    }
    catch (const std::exception& error)
    {
        std::cerr << "k4l-render: " << error.what() << std::endl;
        return k4lrender::exitCode::failure;
    }
}
