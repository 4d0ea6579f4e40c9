#pragma once

#include <juce_core/juce_core.h>

#include <ebur128.h>

#include <limits>
#include <vector>

namespace k4lrender
{
/** Loudness figures of a signal as ITU-R BS.1770 and EBU R128 define them. */
struct Loudness
{
    /** Integrated (gated) loudness, LUFS; -inf when nothing passes the gates (silence). */
    double integrated = -std::numeric_limits<double>::infinity();
    /** Loudness range, LU; 0 for signals too short or too steady to have one. */
    double range = 0.0;
    /** Largest true (inter-sample) peak over all channels, dBTP; -inf for silence. */
    double truePeak = -std::numeric_limits<double>::infinity();
};

/** Measures the loudness of a signal fed in pieces, with libebur128: integrated loudness,
    loudness range and true peak. Channels are taken as left and right (a mono signal is one
    channel, as BS.1770 measures it). */
class LoudnessMeter final
{
public:
    /** What to measure: the true peak costs twice as much as the rest together. */
    enum class Figures
    {
        all,
        integratedOnly
    };

    /** Throws ToolError if libebur128 refuses the rate or channel count, or runs out of memory. */
    LoudnessMeter (int numChannels, double sampleRate, Figures figures = Figures::all);
    ~LoudnessMeter();

    LoudnessMeter (const LoudnessMeter&) = delete;
    LoudnessMeter& operator= (const LoudnessMeter&) = delete;

    /** The next numSamples of every channel (numChannels must be the meter's). */
    void add (const float* const* channels, int numChannels, int numSamples);

    /** The figures for everything added so far (with integratedOnly, range 0 and true peak -inf). */
    Loudness result() const;

private:
    ebur128_state* state = nullptr;
    int channels = 0;
    Figures figures;
    std::vector<float> interleaved;
};

/** "-16.0 LUFS", "-inf LUFS". */
juce::String lufsText (double lufs);
/** "-1.2 dBTP", "-inf dBTP". */
juce::String dbtpText (double dbtp);
/** "5.3 LU". */
juce::String luText (double lu);
} // namespace k4lrender
