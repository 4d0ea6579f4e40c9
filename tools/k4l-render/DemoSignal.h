#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace k4lrender
{
/** The demo signal's rate and length. */
constexpr double demoSampleRate = 48000.0;
constexpr double demoSeconds = 20.0;

/** The demo's program. */
inline const char* const demoProgram = "Vocal Ride";

/** Makes the demo signal, stereo: a voice-like formant source speaking six phrases whose
    peaks range from -26 to -3 dBFS, over a steady bass line at -30 dBFS. The same samples
    on every run. */
juce::AudioBuffer<float> makeDemoSignal (double sampleRate = demoSampleRate, double seconds = demoSeconds);
} // namespace k4lrender
