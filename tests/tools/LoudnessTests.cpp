// The loudness meter behind k4l-render's summary and --target-lufs, fed signals whose
// loudness the standards give: the EBU Tech 3341 and Tech 3342 cases that can be made in
// code, and sines whose peaks fall between the samples.

#include "Loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace k4lrender;

namespace
{
constexpr double twoPi = 6.283185307179586;

/** A stretch of sine at a level (peak, dBFS) for a time. */
struct Segment
{
    double dbfs;
    double seconds;
};

/** The same sine on every channel through the given segments, fed to a meter in pieces of
    an odd size (larger and smaller than the meter's own copy), as renders feed it. A sine
    that does not start at zero fades in over 20 ms: a jump out of silence has true peaks of
    its own. */
Loudness measureSine (int channels, double rate, double frequency, const std::vector<Segment>& segments, double phaseDegrees = 0.0)
{
    LoudnessMeter meter (channels, rate);
    std::vector<float> samples;

    for (const auto& segment : segments)
    {
        const auto amplitude = std::pow (10.0, segment.dbfs / 20.0);
        const auto length = (size_t) std::llround (segment.seconds * rate);
        const auto start = samples.size();
        samples.resize (start + length);

        for (size_t i = 0; i < length; ++i)
            samples[start + i] = (float) (amplitude * std::sin (twoPi * frequency * (double) (start + i) / rate + phaseDegrees * twoPi / 360.0));
    }

    if (phaseDegrees > 0.0)
    {
        const auto fade = (size_t) (0.02 * rate);

        for (size_t i = 0; i < fade && i < samples.size(); ++i)
            samples[i] *= (float) (0.5 - 0.5 * std::cos (0.5 * twoPi * (double) i / (double) fade));
    }

    constexpr size_t piece = 10007;

    for (size_t at = 0; at < samples.size(); at += piece)
    {
        const auto n = std::min (piece, samples.size() - at);
        std::vector<const float*> pointers ((size_t) channels, samples.data() + at);
        meter.add (pointers.data(), channels, (int) n);
    }

    return meter.result();
}

struct LoudnessCase
{
    const char* name;
    int channels;
    double rate;
    double frequency;
    std::vector<Segment> segments;
    double integrated;
    /** NaN: not checked. */
    double range = NAN;
};

void PrintTo (const LoudnessCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoudnessMeterReads : public ::testing::TestWithParam<LoudnessCase>
{
};
} // namespace

TEST_P (LoudnessMeterReads, TheStandardsFigures)
{
    const auto& c = GetParam();
    const auto loudness = measureSine (c.channels, c.rate, c.frequency, c.segments);

    // Tech 3341 allows 0.1 LU on the integrated loudness, Tech 3342 1 LU on the range.
    EXPECT_NEAR (loudness.integrated, c.integrated, 0.1);

    if (! std::isnan (c.range))
    {
        EXPECT_NEAR (loudness.range, c.range, 1.0);
    }

    // A steady sine's true peak is its level, whichever segment is the loudest.
    auto loudest = -1000.0;

    for (const auto& s : c.segments)
        loudest = std::max (loudest, s.dbfs);

    EXPECT_NEAR (loudness.truePeak, loudest, 0.2);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Cases,
    LoudnessMeterReads,
    ::testing::Values (
        // The delivery check people make: a 997 Hz sine at -20 dBFS on both channels.
        LoudnessCase { "Sine997At20Stereo48k", 2, 48000.0, 997.0, { { -20.0, 20.0 } }, -20.0 },
        LoudnessCase { "Sine997At20Stereo44k", 2, 44100.0, 997.0, { { -20.0, 20.0 } }, -20.0 },
        LoudnessCase { "Sine997At20Stereo96k", 2, 96000.0, 997.0, { { -20.0, 20.0 } }, -20.0 },
        // A mono file is one channel, as BS.1770 measures it: 3 LU below the same sine on two.
        LoudnessCase { "Sine997At20Mono48k", 1, 48000.0, 997.0, { { -20.0, 20.0 } }, -23.01 },
        // Tech 3341 cases 1 to 5 (stereo 1 kHz sines): level, and the two gates.
        LoudnessCase { "Tech3341Case1", 2, 48000.0, 1000.0, { { -23.0, 20.0 } }, -23.0 },
        LoudnessCase { "Tech3341Case2", 2, 48000.0, 1000.0, { { -33.0, 20.0 } }, -33.0 },
        LoudnessCase { "Tech3341Case3", 2, 48000.0, 1000.0, { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0 },
        LoudnessCase { "Tech3341Case4", 2, 48000.0, 1000.0,
                       { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0 },
        LoudnessCase { "Tech3341Case5", 2, 48000.0, 1000.0, { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0 },
        // Tech 3342 cases 1 to 4 (stereo 1 kHz sines): loudness range. The integrated figures
        // follow from the gates: blocks more than 10 LU below the plain mean drop out.
        LoudnessCase { "Tech3342Case1", 2, 48000.0, 1000.0, { { -20.0, 20.0 }, { -30.0, 20.0 } }, -22.6, 10.0 },
        LoudnessCase { "Tech3342Case2", 2, 48000.0, 1000.0, { { -20.0, 20.0 }, { -15.0, 20.0 } }, -16.8, 5.0 },
        LoudnessCase { "Tech3342Case3", 2, 48000.0, 1000.0, { { -40.0, 20.0 }, { -20.0, 20.0 } }, -20.0, 20.0 },
        LoudnessCase { "Tech3342Case4", 2, 48000.0, 1000.0,
                       { { -50.0, 20.0 }, { -35.0, 20.0 }, { -20.0, 20.0 }, { -35.0, 20.0 }, { -50.0, 20.0 } }, -24.5, 15.0 }),
    [] (const auto& instance) { return std::string (instance.param.name); });
// clang-format on

TEST (LoudnessMeter, TruePeakFindsPeaksBetweenTheSamples)
{
    // Sines at -6 dBFS whose samples miss the crest, the kind of signal Tech 3341's true-peak
    // cases use: the sample peak reads low, the true peak must read -6.0 (+0.2/-0.4 dB).
    struct Case
    {
        double fraction; // of the sample rate
        double phase;    // degrees
    };

    // Sample peaks: -6.02, -9.03, -7.27 and -6.71 dBFS.
    for (const auto& c : { Case { 0.25, 0.0 }, Case { 0.25, 45.0 }, Case { 1.0 / 6.0, 60.0 }, Case { 0.125, 67.5 } })
    {
        SCOPED_TRACE (testing::Message() << c.fraction << " fs, " << c.phase << " degrees");
        const auto loudness = measureSine (2, 48000.0, 48000.0 * c.fraction, { { -6.02, 2.0 } }, c.phase);
        EXPECT_GE (loudness.truePeak, -6.02 - 0.4);
        EXPECT_LE (loudness.truePeak, -6.02 + 0.2);
    }
}

TEST (LoudnessMeter, SilenceHasNoLoudness)
{
    LoudnessMeter meter (2, 48000.0);
    std::vector<float> zeros (48000, 0.0f);
    const float* channels[] = { zeros.data(), zeros.data() };
    meter.add (channels, 2, (int) zeros.size());

    const auto loudness = meter.result();
    EXPECT_TRUE (std::isinf (loudness.integrated) && loudness.integrated < 0.0);
    EXPECT_TRUE (std::isinf (loudness.truePeak) && loudness.truePeak < 0.0);
    EXPECT_EQ (loudness.range, 0.0);
    EXPECT_EQ (lufsText (loudness.integrated), "-inf LUFS");
    EXPECT_EQ (dbtpText (loudness.truePeak), "-inf dBTP");
}
