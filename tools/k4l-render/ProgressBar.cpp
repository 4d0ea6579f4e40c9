#include "ProgressBar.h"

#include <cstdio>
#include <unistd.h>

namespace k4lrender
{
ProgressBar::ProgressBar (juce::String what, bool show)
    : label (std::move (what))
    , enabled (show && ::isatty (STDERR_FILENO) == 1)
    , startMs (juce::Time::getMillisecondCounterHiRes())
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::update (double fraction)
{
    if (! enabled)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto elapsed = now - startMs;

    if (elapsed < delayMs || (shown && now - lastDrawMs < 100.0 && fraction < 1.0))
        return;

    lastDrawMs = now;
    shown = true;

    constexpr int width = 32;
    const auto done = juce::jlimit (0.0, 1.0, fraction);
    const auto filled = (int) (done * width);

    juce::String bar;
    bar << "\r" << label << " [" << juce::String::repeatedString ("#", filled)
        << juce::String::repeatedString ("-", width - filled) << "] " << juce::String (juce::roundToInt (done * 100.0)).paddedLeft (' ', 3) << " %";

    if (done > 0.02)
        bar << "  " << juce::roundToInt (elapsed * (1.0 - done) / done / 1000.0) << " s left  ";

    std::fputs (bar.toRawUTF8(), stderr);
    std::fflush (stderr);
}

void ProgressBar::finish()
{
    if (! shown)
        return;

    std::fputs (("\r" + juce::String::repeatedString (" ", 72) + "\r").toRawUTF8(), stderr);
    std::fflush (stderr);
    shown = false;
}
} // namespace k4lrender
