#pragma once

#include <juce_core/juce_core.h>

namespace k4lrender
{
/** A progress bar on stderr, drawn only when stderr is a terminal and the work has been
    running for longer than a moment. */
class ProgressBar final
{
public:
    /** label: what is being done ("rendering"); show: false keeps the bar off even on a terminal. */
    explicit ProgressBar (juce::String label, bool show = true);
    ~ProgressBar();

    /** Share of the work done, 0 to 1. */
    void update (double fraction);

    /** Clears the bar from the terminal. */
    void finish();

    /** How long the work must run before the bar appears, ms. */
    static constexpr double delayMs = 400.0;

private:
    juce::String label;
    bool enabled;
    bool shown = false;
    double startMs, lastDrawMs = 0.0;
};
} // namespace k4lrender
