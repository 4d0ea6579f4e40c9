/* The programme the side-by-side benchmark feeds every plug-in, and the level measure it
 * reports the gain reduction with.
 *
 *   k4l_bench_signal make OUT.wav [SECONDS]   stereo 48 kHz 32-bit float: pink noise (each
 *                                             channel its own) plus a 220 Hz sine with a 3 Hz
 *                                             tremolo, scaled to -12 dBFS peak; 60 s by default
 *   k4l_bench_signal rms FILE.wav [FROM]      RMS level over all channels in dBFS, from FROM
 *                                             seconds on (default 1), so attack transients and
 *                                             a plug-in's latency do not count
 *
 * The programme is the same on every run and machine: its noise comes from a fixed-seed
 * generator.
 */
#include <math.h>
#include <sndfile.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum
{
    sampleRate = 48000,
    numChannels = 2
};

static const double peakDbfs = -12.0;
static const double pi = 3.14159265358979323846;

/* xorshift64*: a fixed sequence, uniform in [-1, 1). */
static double nextUniform (uint64_t* state)
{
    *state ^= *state >> 12;
    *state ^= *state << 25;
    *state ^= *state >> 27;
    return (double) ((*state * 0x2545F4914F6CDD1DULL) >> 11) / 9007199254740992.0 * 2.0 - 1.0;
}

/* Pink (-3 dB per octave) noise from white noise through a sum of first-order low-passes. */
typedef struct
{
    uint64_t seed;
    double b[7];
} PinkNoise;

static double nextPink (PinkNoise* p)
{
    const double white = nextUniform (&p->seed);
    p->b[0] = 0.99886 * p->b[0] + white * 0.0555179;
    p->b[1] = 0.99332 * p->b[1] + white * 0.0750759;
    p->b[2] = 0.96900 * p->b[2] + white * 0.1538520;
    p->b[3] = 0.86650 * p->b[3] + white * 0.3104856;
    p->b[4] = 0.55000 * p->b[4] + white * 0.5329522;
    p->b[5] = -0.7616 * p->b[5] - white * 0.0168980;
    const double pink = p->b[0] + p->b[1] + p->b[2] + p->b[3] + p->b[4] + p->b[5] + p->b[6] + white * 0.5362;
    p->b[6] = white * 0.115926;
    return pink * 0.11;
}

static int makeProgramme (const char* path, double seconds)
{
    const sf_count_t frames = (sf_count_t) (seconds * sampleRate);
    float* data = malloc (sizeof (float) * (size_t) frames * numChannels);

    if (frames <= 0 || data == NULL)
    {
        fprintf (stderr, "k4l_bench_signal: bad length\n");
        return 2;
    }

    PinkNoise noise[numChannels] = { { 0x9E3779B97F4A7C15ULL, { 0 } }, { 0xD1B54A32D192ED03ULL, { 0 } } };
    double peak = 0.0;

    for (sf_count_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / sampleRate;
        const double tremolo = 0.6 + 0.4 * sin (2.0 * pi * 3.0 * t);
        const double tone = tremolo * sin (2.0 * pi * 220.0 * t);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const double x = 0.5 * tone + 0.5 * nextPink (&noise[ch]);
            data[i * numChannels + ch] = (float) x;
            peak = fmax (peak, fabs (x));
        }
    }

    const double scale = pow (10.0, peakDbfs / 20.0) / peak;

    for (sf_count_t i = 0; i < frames * numChannels; ++i)
        data[i] = (float) (data[i] * scale);

    SF_INFO info = { 0 };
    info.samplerate = sampleRate;
    info.channels = numChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (path, SFM_WRITE, &info);

    if (file == NULL || sf_writef_float (file, data, frames) != frames)
    {
        fprintf (stderr, "k4l_bench_signal: cannot write %s\n", path);
        return 4;
    }

    sf_close (file);
    free (data);
    return 0;
}

static int printRms (const char* path, double fromSeconds)
{
    SF_INFO info = { 0 };
    SNDFILE* file = sf_open (path, SFM_READ, &info);

    if (file == NULL)
    {
        fprintf (stderr, "k4l_bench_signal: cannot read %s\n", path);
        return 3;
    }

    float buffer[4096];
    const sf_count_t chunk = (sf_count_t) (sizeof (buffer) / sizeof (buffer[0])) / info.channels;
    const sf_count_t skip = (sf_count_t) (fromSeconds * info.samplerate);
    sf_count_t position = 0, got;
    double sum = 0.0;
    long long count = 0;

    while ((got = sf_readf_float (file, buffer, chunk)) > 0)
    {
        for (sf_count_t i = 0; i < got; ++i, ++position)
            if (position >= skip)
                for (int ch = 0; ch < info.channels; ++ch, ++count)
                    sum += (double) buffer[i * info.channels + ch] * buffer[i * info.channels + ch];
    }

    sf_close (file);

    if (count == 0)
    {
        fprintf (stderr, "k4l_bench_signal: %s is shorter than %g s\n", path, fromSeconds);
        return 3;
    }

    printf ("%.2f\n", 10.0 * log10 (fmax (sum / (double) count, 1e-20)));
    return 0;
}

int main (int argc, char** argv)
{
    if (argc >= 3 && strcmp (argv[1], "make") == 0)
        return makeProgramme (argv[2], argc >= 4 ? atof (argv[3]) : 60.0);

    if (argc >= 3 && strcmp (argv[1], "rms") == 0)
        return printRms (argv[2], argc >= 4 ? atof (argv[3]) : 1.0);

    fprintf (stderr, "usage: k4l_bench_signal make OUT.wav [SECONDS] | rms FILE.wav [FROM_SECONDS]\n");
    return 2;
}
