#include "Loudness.h"

#include "ToolError.h"

#include <algorithm>
#include <cmath>

namespace
{

juce::String levelText (double value, const char* unit)
{
    // A file with non-finite samples has no loudness to speak of.
    if (std::isnan (value))
        return juce::String ("nan ") + unit;

    return (std::isfinite (value) ? juce::String (value, 1) : juce::String ("-inf")) + " " + unit;
}
} // namespace

namespace k4lrender
{
LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, Figures whatToMeasure)
    : channels (numChannels)
    , figures (whatToMeasure)
{
    const auto rate = (unsigned long) std::lround (sampleRate);
    const auto mode = figures == Figures::all ? EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_I;

    if (numChannels >= 1 && numChannels <= 2 && rate > 0)
        state = ebur128_init ((unsigned int) numChannels, rate, mode);

    if (state == nullptr)
        throw ToolError (exitCode::failure, "the loudness meter cannot measure " + juce::String (numChannels) + " channels at "
                                                + juce::String (sampleRate, 0) + " Hz");
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy (&state);
}

void LoudnessMeter::add (const float* const* source, int numChannels, int numSamples)
{
    jassert (numChannels == channels);
    juce::ignoreUnused (numChannels);

    // libebur128 takes interleaved frames; a piece at a time keeps the copy small.
    constexpr int piece = 4096;

    for (int start = 0; start < numSamples; start += piece)
    {
        const auto n = std::min (piece, numSamples - start);
        interleaved.resize ((size_t) (n * channels));

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) (i * channels + ch)] = source[ch][start + i];

        if (ebur128_add_frames_float (state, interleaved.data(), (size_t) n) != EBUR128_SUCCESS)
            throw ToolError (exitCode::failure, "the loudness meter ran out of memory");
    }
}

Loudness LoudnessMeter::result() const
{
    Loudness loudness;

    if (ebur128_loudness_global (state, &loudness.integrated) != EBUR128_SUCCESS)
        loudness.integrated = -std::numeric_limits<double>::infinity();

    if (figures == Figures::integratedOnly)
        return loudness;

    if (ebur128_loudness_range (state, &loudness.range) != EBUR128_SUCCESS)
        throw ToolError (exitCode::failure, "the loudness meter ran out of memory");

    double largest = 0.0;

    for (int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0;

        if (ebur128_true_peak (state, (unsigned int) ch, &peak) == EBUR128_SUCCESS)
            largest = std::max (largest, peak);
    }

    loudness.truePeak = largest > 0.0 ? 20.0 * std::log10 (largest) : -std::numeric_limits<double>::infinity();
    return loudness;
}

juce::String lufsText (double lufs)
{
    return levelText (lufs, "LUFS");
}

juce::String dbtpText (double dbtp)
{
    return levelText (dbtp, "dBTP");
}

juce::String luText (double lu)
{
    return juce::String (std::isfinite (lu) ? lu : 0.0, 1) + " LU";
}
} // namespace k4lrender
