#include "WaveformPlot.h"

#include "Palette.h"

#include <algorithm>
#include <cmath>

namespace
{
using namespace k4lrender;

constexpr int imageWidth = 1280;
constexpr int imageHeight = 800;
constexpr int left = 74;
constexpr int right = 24;
/** Full scale sits a little inside a waveform panel's edges. */
constexpr float fullScale = 0.9f;

namespace col = nuvaro::art::col;

const juce::Colour background = col::panelBottom;
const juce::Colour panel = col::wellDark;
const juce::Colour grid = juce::Colours::white.withAlpha (0.09f);
const juce::Colour inputWave = juce::Colour (0xff9aa3ad);
const juce::Colour outputWave = col::accent;
const juce::Colour reductionFill = col::ruby.withAlpha (0.75f);
const juce::Colour reductionEdge = juce::Colour (0xffff7a5c);

juce::Font font (float height, bool bold = false)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}

void drawPanel (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title)
{
    g.setColour (panel);
    g.fillRect (area);
    g.setColour (col::panelEdge.brighter (0.3f));
    g.drawRect (area.expanded (1), 1);

    g.setColour (col::legend);
    g.setFont (font (14.0f, true));
    g.drawText (title, area.reduced (10, 6).removeFromTop (18), juce::Justification::topLeft);
}

/** Gridlines at 0, -6 and -inf dBFS (full scale, half scale, centre) with their labels. */
void drawAmplitudeGrid (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto centre = (float) area.getCentreY();
    const auto half = (float) area.getHeight() * 0.5f * fullScale;

    g.setFont (font (11.0f));

    for (const auto& [value, label] : { std::pair<float, const char*> { 1.0f, "0 dB" }, { 0.5f, "-6 dB" } })
    {
        for (const auto sign : { -1.0f, 1.0f })
        {
            const auto y = centre - sign * value * half;
            g.setColour (grid);
            g.drawHorizontalLine (juce::roundToInt (y), (float) area.getX(), (float) area.getRight());
            g.setColour (col::legendDim);
            g.drawText (label, juce::Rectangle<float> (0.0f, y - 7.0f, (float) left - 8.0f, 14.0f), juce::Justification::centredRight);
        }
    }

    g.setColour (grid.withMultipliedAlpha (1.6f));
    g.drawHorizontalLine (juce::roundToInt (centre), (float) area.getX(), (float) area.getRight());
}

float yOf (float value, juce::Rectangle<int> area)
{
    const auto half = (float) area.getHeight() * 0.5f * fullScale;
    return (float) area.getCentreY() - juce::jlimit (-1.0f, 1.0f, value) * half;
}

void fillEnvelope (juce::Graphics& g, const Envelope& envelope, juce::Rectangle<int> area, juce::Colour colour)
{
    g.setColour (colour);

    for (size_t x = 0; x < envelope.low.size(); ++x)
    {
        if (! envelope.used[x])
            continue;

        const auto top = yOf (envelope.high[x], area);
        const auto bottom = yOf (envelope.low[x], area);
        g.fillRect (juce::Rectangle<float> ((float) area.getX() + (float) x, top, 1.0f, std::max (1.0f, bottom - top)));
    }
}

void outlineEnvelope (juce::Graphics& g, const Envelope& envelope, juce::Rectangle<int> area, juce::Colour colour)
{
    juce::Path upper, lower;
    bool started = false;

    for (size_t x = 0; x < envelope.low.size(); ++x)
    {
        if (! envelope.used[x])
            continue;

        const auto px = (float) area.getX() + (float) x + 0.5f;

        if (! started)
        {
            upper.startNewSubPath (px, yOf (envelope.high[x], area));
            lower.startNewSubPath (px, yOf (envelope.low[x], area));
            started = true;
        }
        else
        {
            upper.lineTo (px, yOf (envelope.high[x], area));
            lower.lineTo (px, yOf (envelope.low[x], area));
        }
    }

    g.setColour (colour);
    g.strokePath (upper, juce::PathStrokeType (1.0f));
    g.strokePath (lower, juce::PathStrokeType (1.0f));
}

/** A tick spacing that gives about eight to twelve ticks over the span. */
double niceStep (double span, int wanted)
{
    static const double steps[] = { 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600 };

    for (const auto step : steps)
        if (span / step <= wanted)
            return step;

    return 7200.0;
}

juce::String timeText (double seconds, double step)
{
    if (step >= 60.0 || seconds >= 600.0)
    {
        const auto whole = juce::roundToInt (seconds);
        return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
    }

    const auto decimals = step >= 1.0 ? 0 : (step >= 0.1 ? 1 : 2);
    return juce::String (seconds, decimals) + " s";
}
} // namespace

namespace k4lrender
{
//==============================================================================
PlotData::PlotData (int numColumns, juce::int64 numSamples, double rate)
    : columns (std::max (1, numColumns))
    , totalSamples (std::max ((juce::int64) 1, numSamples))
    , sampleRate (rate)
{
    for (auto* envelope : { &input, &output })
    {
        envelope->low.assign ((size_t) columns, 0.0f);
        envelope->high.assign ((size_t) columns, 0.0f);
        envelope->used.assign ((size_t) columns, false);
    }

    reduction.assign ((size_t) columns, 0.0f);
}

int PlotData::columnOf (juce::int64 sample) const
{
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) columns - 1, sample * columns / totalSamples);
}

void PlotData::add (Envelope& envelope, juce::int64& position, const float* const* channels, int numChannels, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = (size_t) columnOf (position + i);
        auto low = envelope.low[x], high = envelope.high[x];

        if (! envelope.used[x])
        {
            low = high = channels[0][i];
            envelope.used[x] = true;
        }

        for (int ch = 0; ch < numChannels; ++ch)
        {
            low = std::min (low, channels[ch][i]);
            high = std::max (high, channels[ch][i]);
        }

        envelope.low[x] = low;
        envelope.high[x] = high;
    }

    position += numSamples;
}

void PlotData::addInput (const float* const* channels, int numChannels, int numSamples)
{
    add (input, inputPosition, channels, numChannels, numSamples);
}

void PlotData::addOutput (const float* const* channels, int numChannels, int numSamples, float reductionDb)
{
    if (numSamples > 0)
        for (int x = columnOf (outputPosition), last = columnOf (outputPosition + numSamples - 1); x <= last; ++x)
            reduction[(size_t) x] = std::max (reduction[(size_t) x], reductionDb);

    add (output, outputPosition, channels, numChannels, numSamples);
}

//==============================================================================
int plotColumns()
{
    return imageWidth - left - right;
}

juce::Image drawPlot (const PlotData& data, const PlotLabels& labels)
{
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);

    g.setColour (col::readout);
    g.setFont (font (21.0f, true));
    g.drawText (labels.title, left, 12, imageWidth - left - right, 26, juce::Justification::centredLeft);
    g.setColour (col::legendDim);
    g.setFont (font (13.0f));

    // Up to two lines under the title, above the first panel.
    juce::StringArray subtitle;
    subtitle.addLines (labels.subtitle);

    for (int i = 0; i < std::min (subtitle.size(), 2); ++i)
        g.drawText (subtitle[i], left, 40 + 16 * i, imageWidth - left - right, 16, juce::Justification::centredLeft);

    const auto width = data.getNumColumns();
    const juce::Rectangle<int> inputArea { left, 76, width, 196 };
    const juce::Rectangle<int> outputArea { left, 288, width, 196 };
    const juce::Rectangle<int> reductionArea { left, 500, width, 236 };

    // Waveforms, on the same scale.
    drawPanel (g, inputArea, "Input");
    drawAmplitudeGrid (g, inputArea);
    fillEnvelope (g, data.input, inputArea, inputWave);

    drawPanel (g, outputArea, "Output");
    drawAmplitudeGrid (g, outputArea);
    fillEnvelope (g, data.output, outputArea, outputWave);
    outlineEnvelope (g, data.input, outputArea, inputWave.withAlpha (0.8f));
    g.setColour (col::legendDim);
    g.setFont (font (12.0f));
    g.drawText ("grey line: input", outputArea.reduced (10, 6).removeFromTop (18), juce::Justification::topRight);

    // Gain reduction, hanging down from 0 dB.
    drawPanel (g, reductionArea, "Gain reduction");
    const auto largest = *std::max_element (data.reduction.begin(), data.reduction.end());
    const auto range = std::max (3.0, 3.0 * std::ceil ((double) largest / 3.0 + 1.0e-9));
    const auto gridStep = range <= 12.0 ? 1.0 : (range <= 24.0 ? 3.0 : 6.0);
    const auto top = (float) reductionArea.getY() + 28.0f;
    const auto scale = ((float) reductionArea.getBottom() - 4.0f - top) / (float) range;

    g.setFont (font (11.0f));

    for (double db = 0.0; db <= range + 1.0e-9; db += gridStep)
    {
        const auto y = top + (float) db * scale;
        const bool labelled = gridStep > 1.0 || std::fmod (db, 3.0) < 1.0e-9;
        g.setColour (labelled ? grid.withMultipliedAlpha (1.6f) : grid);
        g.drawHorizontalLine (juce::roundToInt (y), (float) reductionArea.getX(), (float) reductionArea.getRight());

        if (labelled)
        {
            g.setColour (col::legendDim);
            g.drawText ((db < 0.5 ? juce::String ("0") : "-" + juce::String (db, 0)) + " dB",
                        juce::Rectangle<float> (0.0f, y - 7.0f, (float) left - 8.0f, 14.0f), juce::Justification::centredRight);
        }
    }

    juce::Path edge;

    for (int x = 0; x < width; ++x)
    {
        const auto depth = (float) data.reduction[(size_t) x] * scale;
        const auto px = (float) (reductionArea.getX() + x);
        g.setColour (reductionFill);
        g.fillRect (juce::Rectangle<float> (px, top, 1.0f, depth));

        if (x == 0)
            edge.startNewSubPath (px, top + depth);
        else
            edge.lineTo (px + 0.5f, top + depth);
    }

    g.setColour (reductionEdge);
    g.strokePath (edge, juce::PathStrokeType (1.5f));

    // Time axis under the three panels.
    const auto duration = (double) data.getTotalSamples() / std::max (1.0, data.getSampleRate());
    const auto step = niceStep (duration, 12);
    g.setFont (font (12.0f));

    for (double t = 0.0; t <= duration + 1.0e-9; t += step)
    {
        const auto x = (float) left + (float) (t / duration) * (float) width;

        for (const auto& area : { inputArea, outputArea, reductionArea })
        {
            g.setColour (grid);
            g.drawVerticalLine (juce::roundToInt (x), (float) area.getY(), (float) area.getBottom());
        }

        g.setColour (col::legendDim);
        g.drawText (timeText (t, step), juce::Rectangle<float> (x - 40.0f, (float) reductionArea.getBottom() + 8.0f, 80.0f, 16.0f),
                    juce::Justification::centred);
    }

    return image;
}
} // namespace k4lrender
