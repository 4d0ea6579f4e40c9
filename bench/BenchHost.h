#pragma once

// What the benches need of a host: its message thread, and a window on a bare virtual display.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce::detail
{
// JUCE's own Linux message loop step (defined in juce_events).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace k4lbench
{
/** Runs the message thread for about the given time. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        while (juce::detail::dispatchNextMessageOnSystemQueue (true))
        {
        }

        juce::Thread::sleep (1);
    }
}

/** A bare X server (a virtual display without a window manager) has not created the window
    manager's atoms that JUCE only looks up; create them so that a window can be shown. The
    connection stays open: a virtual server forgets its atoms when its last client leaves. */
void createWindowManagerAtoms();

/** A window holding an editor, the way a host shows one, painted once it is on the screen. */
struct HostWindow final : public juce::Component
{
    explicit HostWindow (juce::AudioProcessorEditor& editorToShow)
    {
        setOpaque (true);
        setSize (editorToShow.getWidth(), editorToShow.getHeight());
        addAndMakeVisible (editorToShow);
        addToDesktop (0);
        setVisible (true);

        if (auto* peer = getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    ~HostWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};
} // namespace k4lbench
