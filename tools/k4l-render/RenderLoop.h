#pragma once

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>

namespace k4lrender
{
/** Receives what the render loop reads and makes, in order. */
struct RenderListener
{
    virtual ~RenderListener() = default;

    /** The next numSamples of the input file (never the silence fed after it). */
    virtual void inputRead (const float* const* channels, int numChannels, int numSamples) = 0;

    /** The next numSamples of output, already lined up with the input, and the gain reduction
        the processor published after the block that made them (dB, its meter value). */
    virtual void outputRendered (const float* const* channels, int numChannels, int numSamples, float gainReductionDb) = 0;

    /** Share of the work done, 0 to 1, after every block. */
    virtual void progress (double /*fraction*/) {}
};

/** The shape of a render, known before it starts. */
struct RenderPlan
{
    double sampleRate = 0.0;
    int numChannels = 0;
    int sidechainChannels = 0;
    int blockSize = 0;
    /** Input samples. */
    juce::int64 inputLength = 0;
    /** Processor latency, the output samples dropped at the start. */
    int latency = 0;
    /** Tail samples rendered after the input. */
    int tail = 0;

    /** Output samples: the input's length plus the tail. */
    juce::int64 outputLength() const { return inputLength + tail; }
    /** Samples fed to the processor: input, then latency + tail samples of silence. */
    juce::int64 processedLength() const { return inputLength + latency + tail; }
};

/** Sets the processor up for a render: main buses with the input's channel count, the
    sidechain bus enabled with the key's channel count (or disabled with none), non-realtime,
    prepared at the file's rate and the block size. Returns the plan with the latency the
    processor reports and its tail in samples. Throws ToolError if the layout is refused. */
RenderPlan prepareProcessor (K4LProcessor& processor, double sampleRate, int numChannels,
                             int sidechainChannels, int blockSize, juce::int64 inputLength);

/** Runs the prepared processor over the input, block by block, as a host would: it feeds
    the input (with the key beside it, silence where the key has ended), then latency + tail
    samples of silence, drops the first latency output samples and hands the rest on.
    Throws ToolError if a file cannot be read, or when cancel becomes true. */
void render (K4LProcessor& processor, const RenderPlan& plan,
             juce::AudioFormatReader& input, juce::AudioFormatReader* sidechain,
             RenderListener& listener, const std::atomic<bool>* cancel = nullptr);
} // namespace k4lrender
