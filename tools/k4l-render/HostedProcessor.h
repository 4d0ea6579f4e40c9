#pragma once

#include "RenderLoop.h"

#include <functional>
#include <memory>

namespace k4lrender
{
/** Runs fn on JUCE's message thread and waits for it: at once when called there, otherwise
    through the message queue, whose loop the caller must keep running on the main thread (the
    batch does). What fn throws is thrown here. Throws ToolError if the queue no longer runs. */
void callOnMessageThread (const std::function<void()>& fn);

/** A processor handled the way a host handles one: made, set up, given its buses and prepared,
    then released and destroyed, all on the message thread, so that the thread that renders
    only calls processBlock. Several can render side by side, each on its own thread. */
class HostedProcessor final
{
public:
    /** Makes the processor, applies setUp (program, state, parameters) and prepares it for a
        render of the given shape (see prepareProcessor). Throws what setUp or the preparation
        throws; nothing is left behind then. */
    HostedProcessor (const std::function<void (K4LProcessor&)>& setUp, double sampleRate, int numChannels,
                     int sidechainChannels, int blockSize, juce::int64 inputLength);
    ~HostedProcessor();

    HostedProcessor (const HostedProcessor&) = delete;
    HostedProcessor& operator= (const HostedProcessor&) = delete;

    /** The prepared processor, for render(). */
    K4LProcessor& processor() { return *instance; }

    /** The render's shape, as prepareProcessor worked it out. */
    RenderPlan plan;

    /** Taken after the set-up: the program's name, all settings as text, the Output
        parameter's value and range (dB) and whether Bypass is on. */
    juce::String programName, settings;
    double outputDb = 0.0, outputMin = 0.0, outputMax = 0.0;
    bool bypassed = false;

private:
    std::unique_ptr<K4LProcessor> instance;
};
} // namespace k4lrender
