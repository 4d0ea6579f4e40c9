#include "DemoSignal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

/** Small deterministic generator (xorshift32). */
struct Noise
{
    std::uint32_t state = 0x2545f491u;

    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    /** Uniform in [0, 1). */
    double unit() { return (double) (next() >> 8) * (1.0 / 16777216.0); }
    /** Uniform in [-1, 1). */
    double bipolar() { return 2.0 * unit() - 1.0; }
};

/** Band-pass biquad with 0 dB peak gain (the audio-EQ-cookbook form). */
struct BandPass
{
    double b0 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    void set (double frequency, double bandwidth, double rate)
    {
        const auto w = twoPi * frequency / rate;
        const auto q = frequency / bandwidth;
        const auto alpha = std::sin (w) / (2.0 * q);
        const auto a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double process (double x)
    {
        const auto y = b0 * x + z1;
        z1 = -a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

/** Correction that removes the step of a naive sawtooth at its wrap (polyBLEP). */
double polyBlep (double phase, double increment)
{
    if (phase < increment)
    {
        const auto t = phase / increment;
        return t + t - t * t - 1.0;
    }

    if (phase > 1.0 - increment)
    {
        const auto t = (phase - 1.0) / increment;
        return t * t + t + t + 1.0;
    }

    return 0.0;
}

struct Vowel
{
    std::array<double, 3> frequency, gain;
};

// a, e, i, o, u: three formants each.
const std::array<Vowel, 5> vowels { {
    { { 800, 1150, 2900 }, { 1.0, 0.50, 0.25 } },
    { { 530, 1840, 2480 }, { 1.0, 0.45, 0.30 } },
    { { 300, 2290, 3010 }, { 1.0, 0.30, 0.25 } },
    { { 570, 840, 2410 }, { 1.0, 0.60, 0.15 } },
    { { 320, 870, 2240 }, { 1.0, 0.35, 0.10 } },
} };

const std::array<double, 3> formantBandwidth { 90.0, 110.0, 150.0 };

struct Phrase
{
    double start, length, peakDb, pitch;
};

// Phrases at changing levels: what a leveler has to even out.
const std::array<Phrase, 6> phrases { {
    { 0.40, 2.80, -16.0, 196.0 },
    { 3.70, 2.60, -26.0, 175.0 },
    { 6.80, 3.00, -6.0, 220.0 },
    { 10.30, 2.40, -21.0, 185.0 },
    { 13.20, 3.00, -3.0, 233.0 },
    { 16.70, 2.90, -12.0, 165.0 },
} };

/** One phrase of the voice, at unit peak. */
std::vector<double> speakPhrase (const Phrase& phrase, double rate, Noise& noise)
{
    const auto length = (size_t) (phrase.length * rate);
    std::vector<double> out (length, 0.0);

    // Syllables of 0.17 to 0.31 s with short gaps, each with its vowel, accent and pitch step.
    struct Syllable
    {
        size_t start, length;
        int vowel;
        double accent, pitchStep;
        bool consonant;
    };

    std::vector<Syllable> syllables;

    for (double t = 0.02; t < phrase.length - 0.2;)
    {
        const auto duration = 0.17 + 0.14 * noise.unit();
        const auto end = std::min (t + duration, phrase.length - 0.02);
        syllables.push_back ({ (size_t) (t * rate), (size_t) ((end - t) * rate), (int) (noise.next() % vowels.size()),
                               std::pow (10.0, (noise.bipolar() * 4.0) / 20.0), noise.bipolar() * 2.5, noise.unit() < 0.5 });
        t = end + 0.03 + 0.06 * noise.unit();
    }

    std::array<BandPass, 3> formants;
    std::array<double, 3> frequency = vowels[0].frequency;
    std::array<double, 3> gain = vowels[0].gain;
    const auto glide = 1.0 - std::exp (-1.0 / (0.025 * rate));

    double phase = 0.0, pitchSemitones = 0.0, tilt = 0.0, hiss = 0.0;
    size_t current = 0;

    for (size_t i = 0; i < length; ++i)
    {
        while (current + 1 < syllables.size() && i >= syllables[current + 1].start)
            ++current;

        const auto& s = syllables[current];
        const auto t = (double) i / rate;
        const auto inSyllable = i >= s.start && i < s.start + s.length;
        const auto position = inSyllable ? (double) (i - s.start) / (double) s.length : 0.0;

        // Vowel and pitch glide toward the syllable's targets.
        const auto& vowel = vowels[(size_t) s.vowel];

        for (size_t k = 0; k < 3; ++k)
        {
            frequency[k] += (vowel.frequency[k] - frequency[k]) * glide;
            gain[k] += (vowel.gain[k] - gain[k]) * glide;
        }

        const auto declination = -2.0 * t / phrase.length;
        pitchSemitones += (s.pitchStep + declination - pitchSemitones) * glide;
        const auto vibrato = 0.25 * std::sin (twoPi * 5.3 * t);
        const auto f0 = phrase.pitch * std::pow (2.0, (pitchSemitones + vibrato) / 12.0);

        if (i % 16 == 0)
            for (size_t k = 0; k < 3; ++k)
                formants[k].set (frequency[k], formantBandwidth[k], rate);

        // Glottal source: a band-limited sawtooth, tilted down, with a little breath.
        const auto increment = f0 / rate;
        phase += increment;

        if (phase >= 1.0)
            phase -= 1.0;

        const auto saw = (2.0 * phase - 1.0) - polyBlep (phase, increment);
        tilt += (saw - tilt) * 0.35;
        const auto source = tilt + 0.04 * noise.bipolar();

        const auto envelope = inSyllable ? std::pow (std::sin (juce::MathConstants<double>::pi * position), 0.6) * s.accent : 0.0;

        double voiced = 0.0;

        for (size_t k = 0; k < 3; ++k)
            voiced += gain[k] * formants[k].process (source);

        // A short noise burst before half of the syllables: a consonant.
        const auto burst = s.consonant && i >= s.start && i < s.start + (size_t) (0.035 * rate)
                               ? 0.35 * (1.0 - (double) (i - s.start) / (0.035 * rate))
                               : 0.0;
        const auto white = noise.bipolar();
        hiss = white - hiss * 0.6;

        out[i] = voiced * envelope + burst * hiss;
    }

    double peak = 1.0e-9;

    for (auto x : out)
        peak = std::max (peak, std::abs (x));

    for (auto& x : out)
        x /= peak;

    return out;
}
} // namespace

namespace k4lrender
{
juce::AudioBuffer<float> makeDemoSignal (double sampleRate, double seconds)
{
    const auto length = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();

    Noise noise;

    // Voice, nearly centred.
    for (const auto& phrase : phrases)
    {
        const auto start = (int) std::lround (phrase.start * sampleRate);

        if (start >= length)
            continue;

        const auto voice = speakPhrase (phrase, sampleRate, noise);
        const auto gain = std::pow (10.0, phrase.peakDb / 20.0);

        for (int i = 0; i < (int) voice.size() && start + i < length; ++i)
        {
            const auto v = voice[(size_t) i] * gain;
            buffer.addSample (0, start + i, (float) (0.94 * v));
            buffer.addSample (1, start + i, (float) v);
        }
    }

    // Bass line: a plucked note every half second, the same level throughout.
    const std::array<double, 8> notes { 41.20, 41.20, 49.00, 55.00, 65.41, 61.74, 55.00, 49.00 };
    const auto noteLength = (int) std::lround (0.5 * sampleRate);
    const auto bassGain = std::pow (10.0, -30.0 / 20.0) / 1.6;

    for (int n = 0; n * noteLength < length; ++n)
    {
        const auto frequency = notes[(size_t) n % notes.size()];
        const auto start = n * noteLength;

        for (int i = 0; i < noteLength && start + i < length; ++i)
        {
            const auto t = (double) i / sampleRate;
            const auto attack = std::min (1.0, t / 0.008);
            const auto release = std::min (1.0, (double) (noteLength - i) / (0.02 * sampleRate));
            const auto envelope = attack * release * std::exp (-t / 0.6);

            double tone = 0.0;
            const std::array<double, 4> harmonics { 1.0, 0.5, 0.25, 0.12 };

            for (size_t h = 0; h < harmonics.size(); ++h)
                tone += harmonics[h] * std::sin (twoPi * frequency * (double) (h + 1) * t);

            const auto v = (float) (bassGain * envelope * tone);
            buffer.addSample (0, start + i, v);
            buffer.addSample (1, start + i, 0.96f * v);
        }
    }

    return buffer;
}
} // namespace k4lrender
