#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace nuvaro
{
/** One factory program: real-world values for the seven parameters it sets. */
struct Preset
{
    const char* name;
    float peakReduction;
    float gain;
    float emphasis;
    float mix;
    float output;
    int mode;
    bool link;
};

/** The ten factory programs, in the order the host lists them. */
extern const std::array<Preset, 10> presets;

/** Sets the seven parameters a program holds, each through its host-notifying path, in the
    order peak reduction, gain, emphasis, mix, output, mode, link. */
void applyPreset (const Preset& preset, juce::AudioProcessorValueTreeState& parameters);
} // namespace nuvaro
