#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace k4lrender
{
/** Per-column minimum and maximum of a signal, over all its channels. */
struct Envelope
{
    std::vector<float> low, high;
    /** Whether any sample has landed in the column. */
    std::vector<bool> used;
};

/** What the plot shows, gathered while rendering: input and output envelopes and the gain
    reduction trace, on one time axis of `columns` columns covering `totalSamples` samples. */
class PlotData
{
public:
    PlotData (int columns, juce::int64 totalSamples, double sampleRate);

    /** The next samples of the input. */
    void addInput (const float* const* channels, int numChannels, int numSamples);
    /** The next samples of the output and the gain reduction that goes with them. */
    void addOutput (const float* const* channels, int numChannels, int numSamples, float reductionDb);

    int getNumColumns() const { return columns; }
    double getSampleRate() const { return sampleRate; }
    juce::int64 getTotalSamples() const { return totalSamples; }

    Envelope input, output;
    /** Largest gain reduction in each column, dB. */
    std::vector<float> reduction;

private:
    int columnOf (juce::int64 sample) const;
    void add (Envelope&, juce::int64& position, const float* const* channels, int numChannels, int numSamples);

    int columns;
    juce::int64 totalSamples;
    double sampleRate;
    juce::int64 inputPosition = 0, outputPosition = 0;
};

/** Titles drawn on the plot. */
struct PlotLabels
{
    juce::String title;
    /** One or two lines. */
    juce::String subtitle;
};

/** Width of the plotted area in pixels: the number of columns the data should have. */
int plotColumns();

/** Draws input and output waveforms (the input outlined behind the output) and the gain
    reduction below them, with a time axis, into an image. */
juce::Image drawPlot (const PlotData& data, const PlotLabels& labels);
} // namespace k4lrender
