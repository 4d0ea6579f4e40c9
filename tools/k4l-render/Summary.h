#pragma once

#include "Loudness.h"

#include <juce_core/juce_core.h>

#include <array>

namespace k4lrender
{
/** Peak and RMS level of a signal fed in pieces, over all its channels. */
struct LevelStats
{
    void add (const float* const* channels, int numChannels, int numSamples);

    /** Largest magnitude, in dBFS (-inf for silence). */
    double peakDb() const;
    /** Root mean square over every sample of every channel, in dBFS (-inf for silence). */
    double rmsDb() const;

    double peak = 0.0;
    double sumOfSquares = 0.0;
    juce::int64 values = 0;
};

/** The gain-reduction trace: a value per stretch of samples, weighted by its length. */
struct ReductionStats
{
    /** Thresholds of the "share of time above" figures, dB. */
    static constexpr std::array<double, 3> thresholds { 1.0, 3.0, 6.0 };

    void add (double reductionDb, juce::int64 numSamples);

    double mean() const;
    /** Share of the samples whose reduction was above threshold i, 0 to 1. */
    double shareAbove (size_t i) const;

    double maximum = 0.0;
    double weightedSum = 0.0;
    juce::int64 samples = 0;
    std::array<juce::int64, 3> samplesAbove {};
};

/** Everything the closing summary reports. */
struct Summary
{
    juce::String inputName, outputName, programName, settings, sidechainName;
    juce::String sampleFormat;
    double sampleRate = 0.0;
    int numChannels = 0;
    int sidechainChannels = 0;
    juce::int64 inputLength = 0;
    int tail = 0;
    int latency = 0;
    int blockSize = 0;

    LevelStats input, output;
    ReductionStats reduction;
    Loudness inputLoudness, outputLoudness;

    /** The Output parameter's value in the render, dB. */
    double outputDb = 0.0;

    /** Set when the Output value was chosen for a loudness target. */
    bool hasTarget = false;
    double targetLufs = 0.0;
    double truePeakMax = 0.0;
    /** The first render's Output value and the integrated loudness it gave. */
    double firstOutputDb = 0.0;
    double firstLufs = 0.0;
    /** Renders it took: the first, and one per correction of the Output value. */
    int targetRenders = 0;

    /** Wall-clock time of the render, from opening the files to the renamed output. */
    double seconds = 0.0;

    /** Audio seconds per second of work (0 if the time was too short to measure, under 10 ms). */
    double realTimeFactor() const;

    /** The lines printed at the end. */
    juce::String text() const;

    /** The plot's subtitle: two lines, levels and loudness. */
    juce::String plotSubtitle() const;
};

/** A level as "-12.3 dBFS", "-inf dBFS" for silence. */
juce::String dbfsText (double db);

/** A gain with its sign, as the Output parameter shows it: "+4.3 dB", "-2.0 dB", "0.0 dB". */
juce::String gainText (double db);
} // namespace k4lrender
