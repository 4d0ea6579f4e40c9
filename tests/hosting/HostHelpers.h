#pragma once

// Loading the built plug-ins through JUCE's own VST3 and LV2 hosting, and playing audio
// through them as a host does. Nothing here links the plug-in's code.

#include "../TestHelpers.h"
#include "HostingScenarios.h"

#include <ostream>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace k4lhost
{
enum class Format
{
    vst3,
    lv2
};

inline const char* nameOf (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }
inline void PrintTo (Format format, std::ostream* os) { *os << nameOf (format); }

/** Runs the host's message thread for about the given time. */
using k4ltest::pumpMessages;

/** Processes blocks of silence with the message thread running between them, so that changes
    queued for the audio thread land and what the plug-in tells the host comes back. */
void settle (juce::AudioPluginInstance& instance, int blocks = 2, int messageMilliseconds = 5);

/** Creates and destroys the format objects (on the message thread, while JUCE is up). */
void startHosting();
void stopHosting();

/** Loads a new instance of the built plug-in through the given format (null on failure, with
    the reason in error). */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (Format format, juce::String& error);

/** The host parameter that stands for one of the plug-in's parameters, found by its position
    among the host's parameters (the plug-in's index order). */
juce::AudioProcessorParameter* hostParameter (juce::AudioPluginInstance& instance, const std::string& id);

/** Real-world value of one of the plug-in's parameters, as the host reads it. */
float realValue (juce::AudioPluginInstance& instance, const std::string& id);

/** Sets one of the plug-in's parameters to a real-world value, as a host's automation does. */
void setRealValue (juce::AudioPluginInstance& instance, const std::string& id, float value);

/** Selects one of the plug-in's programs by its name (JUCE's LV2 host lists the presets in an
    order of its own). Returns the host's program index, or -1. */
int selectProgram (juce::AudioPluginInstance& instance, int pluginProgramIndex);

/** Asks the instance for the scenario's layout: main mono or stereo, sidechain off, mono or stereo. */
bool setLayout (juce::AudioPluginInstance& instance, int mainChannels, int sidechainChannels);

/** What happens while a scenario plays through a host. */
struct Playback
{
    juce::AudioBuffer<float> output;
    std::vector<int> latencyAfterBlock; // the host's latency after each block (and its messages)
};

/** Plays a scenario through a loaded instance. Events for the bypass parameter go through the
    host's own bypass switch when useHostBypass is set, otherwise through the plug-in's parameter. */
Playback play (juce::AudioPluginInstance& instance, const Scenario& scenario, bool useHostBypass);

/** The direct renderer's output for a scenario (empty if missing). */
juce::AudioBuffer<float> readReference (const std::string& scenario);

/** Largest absolute difference between two buffers of the same shape (infinity if the shapes differ). */
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int startSample = 0);

/** The integer latency of the 4x (or other) half-band IIR oversampler the plug-in uses. */
int oversamplerLatency (int factorExponent, int channels, int blockSize);

/** Writes or reads a 32-bit float WAV file. */
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);
juce::AudioBuffer<float> readWav (const juce::File& file);

/** The scenario's input: main channels then sidechain channels. */
juce::AudioBuffer<float> scenarioInput (const Scenario& scenario);
} // namespace k4lhost
