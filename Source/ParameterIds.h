#pragma once

#include <juce_core/juce_core.h>

/** The string IDs of K4L's ten parameters. Hosts and saved projects key on them: never change them. */
namespace pid
{
inline const juce::String peakReduction { "peakReduction" };
inline const juce::String gain { "gain" };
inline const juce::String mode { "mode" };
inline const juce::String emphasis { "emphasis" };
inline const juce::String mix { "mix" };
inline const juce::String output { "output" };
inline const juce::String link { "link" };
inline const juce::String extSidechain { "extSidechain" };
inline const juce::String oversampling { "oversampling" };
inline const juce::String bypass { "bypass" };
} // namespace pid
