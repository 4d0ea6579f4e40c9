#include "Summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
using namespace k4lrender;

double toDb (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity();
}

juce::String channelsText (int channels)
{
    if (channels == 1)
        return "mono";

    return channels == 2 ? "stereo" : juce::String (channels) + " channels";
}

juce::String loudnessText (const Loudness& loudness)
{
    return lufsText (loudness.integrated) + ", range " + luText (loudness.range) + ", true peak " + dbtpText (loudness.truePeak);
}

juce::String line (const juce::String& label, const juce::String& text)
{
    return "  " + label.paddedRight (' ', 11) + text + "\n";
}
} // namespace

namespace k4lrender
{
//==============================================================================
void LevelStats::add (const float* const* channels, int numChannels, int numSamples)
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        double sum = 0.0;
        float largest = 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = channels[ch][i];
            sum += (double) x * (double) x;
            largest = std::max (largest, std::abs (x));
        }

        sumOfSquares += sum;
        peak = std::max (peak, (double) largest);
    }

    values += (juce::int64) numChannels * numSamples;
}

double LevelStats::peakDb() const
{
    return toDb (peak);
}

double LevelStats::rmsDb() const
{
    return values > 0 ? toDb (std::sqrt (sumOfSquares / (double) values)) : toDb (0.0);
}

//==============================================================================
void ReductionStats::add (double reductionDb, juce::int64 numSamples)
{
    if (numSamples <= 0)
        return;

    maximum = std::max (maximum, reductionDb);
    weightedSum += reductionDb * (double) numSamples;
    samples += numSamples;

    for (size_t i = 0; i < thresholds.size(); ++i)
        if (reductionDb > thresholds[i])
            samplesAbove[i] += numSamples;
}

double ReductionStats::mean() const
{
    return samples > 0 ? weightedSum / (double) samples : 0.0;
}

double ReductionStats::shareAbove (size_t i) const
{
    return samples > 0 ? (double) samplesAbove[i] / (double) samples : 0.0;
}

//==============================================================================
juce::String dbfsText (double db)
{
    return std::isfinite (db) ? juce::String (db, 1) + " dBFS" : juce::String ("-inf dBFS");
}

juce::String gainText (double db)
{
    const auto text = juce::String (db, 1);
    return (text == "0.0" || text == "-0.0" ? juce::String ("0.0") : (db > 0.0 ? "+" + text : text)) + " dB";
}

double Summary::realTimeFactor() const
{
    // Below 10 ms the clock measures start-up more than the work.
    return seconds >= 0.01 && sampleRate > 0.0 ? ((double) inputLength / sampleRate) / seconds : 0.0;
}

juce::String Summary::text() const
{
    const auto duration = sampleRate > 0.0 ? (double) inputLength / sampleRate : 0.0;

    juce::String audio;
    audio << juce::String (sampleRate, 0) << " Hz, " << channelsText (numChannels) << ", " << sampleFormat << ", "
          << juce::String (duration, 2) << " s + " << juce::String (sampleRate > 0.0 ? tail / sampleRate : 0.0, 2)
          << " s tail, latency " << latency << " samples compensated, block " << blockSize;

    const auto levels = [] (const LevelStats& stats, const Loudness& loudness)
    {
        return "peak " + dbfsText (stats.peakDb()).paddedLeft (' ', 10) + "   RMS " + dbfsText (stats.rmsDb()).paddedLeft (' ', 10)
               + "   " + lufsText (loudness.integrated).paddedLeft (' ', 10) + "   range " + luText (loudness.range).paddedLeft (' ', 7)
               + "   true peak " + dbtpText (loudness.truePeak).paddedLeft (' ', 10);
    };

    juce::String reductionText;
    reductionText << "max " << juce::String (reduction.maximum, 1) << " dB, mean " << juce::String (reduction.mean(), 1)
                  << " dB, time above";

    for (size_t i = 0; i < ReductionStats::thresholds.size(); ++i)
        reductionText << (i == 0 ? " " : ", ") << juce::String (ReductionStats::thresholds[i], 0) << " dB "
                      << juce::String (100.0 * reduction.shareAbove (i), 1) << " %";

    juce::String speed;
    const auto factor = realTimeFactor();
    speed << (factor > 0.0 ? juce::String (factor, 1) + "x real time" : juce::String ("too quick to measure"))
          << " (" << juce::String (duration, 2) << " s of audio in " << juce::String (seconds, 2) << " s)";

    juce::String text;
    text << "k4l-render: " << inputName << " -> " << outputName << "\n"
         << line ("program", programName)
         << line ("settings", settings)
         << line ("audio", audio);

    if (sidechainName.isNotEmpty())
        text << line ("sidechain", sidechainName + " (" + channelsText (sidechainChannels) + ")");

    text << line ("input", levels (input, inputLoudness))
         << line ("output", levels (output, outputLoudness));

    if (hasTarget)
        text << line ("target", lufsText (targetLufs) + ", true peak at most " + dbtpText (truePeakMax) + ": Output "
                                    + gainText (outputDb) + " (the first render, at " + gainText (firstOutputDb) + ", measured "
                                    + lufsText (firstLufs) + "; " + juce::String (targetRenders) + " renders)");

    text << line ("reduction", reductionText)
         << line ("speed", speed);

    return text;
}

juce::String Summary::plotSubtitle() const
{
    const juce::String dot (juce::CharPointer_UTF8 (" \xc2\xb7 "));
    const juce::String arrow (juce::CharPointer_UTF8 (" \xe2\x86\x92 "));

    juce::String text;
    text << juce::String (sampleRate, 0) << " Hz " << channelsText (numChannels) << dot
         << "input peak " << dbfsText (input.peakDb()) << ", RMS " << dbfsText (input.rmsDb()) << dot
         << "output peak " << dbfsText (output.peakDb()) << ", RMS " << dbfsText (output.rmsDb()) << dot
         << "reduction max " << juce::String (reduction.maximum, 1) << " dB, mean " << juce::String (reduction.mean(), 1) << " dB\n"
         << "loudness: input " << loudnessText (inputLoudness) << arrow << "output " << loudnessText (outputLoudness);

    if (hasTarget)
        text << " (target " << lufsText (targetLufs) << ", Output " << gainText (outputDb) << ")";

    return text;
}
} // namespace k4lrender
