// The engine's output, sample for sample: recorded outputs for fixed programmes and
// settings (taken from the plain chain before the engine was ever optimised), and the
// two-lane path against the plain chain over random settings, blocks and signals.

#include "LevelerEngineTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace k4ltest;

namespace
{

/** A deterministic programme: a bass line, mid and bright tones and noise bursts under
    a stepped level envelope on the audio; a decaying kick-like bass and a ticking
    noise on the key.
*/
Buffers makeProgramme (double rate, double seconds, float gain, std::uint32_t seed)
{
    Buffers b ((size_t) (rate * seconds));
    Phasor bass (55.0, rate), mid (440.0, rate), bass2 (82.4, rate), bright (2500.0, rate), high (7000.0, rate), kick (70.0, rate);
    Noise noise (seed);

    const float levels[] { 0.05f, 0.3f, 0.8f, 0.15f, 1.0f, 0.02f, 0.5f };
    const auto segment = (size_t) (rate * 0.35);
    const auto burstPeriod = (size_t) (rate * 0.5), burstLength = (size_t) (rate * 0.04);
    const auto kickPeriod = (size_t) (rate * 0.25), tickPeriod = (size_t) (rate * 0.0625);
    const auto decay = (float) std::exp (-1.0 / (0.06 * rate));
    float levelL = 0.0f, levelR = 0.0f, kickEnv = 0.0f, tickEnv = 0.0f;

    for (size_t i = 0; i < b.size(); ++i)
    {
        const size_t seg = i / segment;
        levelL += (levels[seg % 7] - levelL) * 0.002f;
        levelR += (levels[(seg + 3) % 7] - levelR) * 0.002f;

        const float n = noise.bipolar();
        const bool burst = (i % burstPeriod) < burstLength;
        b.audio[0][i] = gain * levelL * (0.6f * bass.next() + 0.3f * mid.next() + (burst ? 0.4f : 0.02f) * n);
        b.audio[1][i] = gain * levelR * (0.5f * bass2.next() + 0.3f * bright.next() + 0.1f * high.next() + (burst ? 0.02f : 0.3f) * n);

        kickEnv = (i % kickPeriod) == 0 ? 1.0f : kickEnv * decay;
        tickEnv = (i % tickPeriod) == 0 ? 0.5f : tickEnv * 0.999f;
        const float k = kickEnv * kick.next();
        b.key[0][i] = k;
        b.key[1][i] = 0.7f * k + tickEnv * noise.bipolar();
    }

    return b;
}

struct GoldenSettings
{
    const char* name;
    double rate;
    int channels;
    bool keyed, link, limit, automate;
    float drive, makeup, output, mix, emphasis, inputGain;
    double seconds;
};

struct GoldenResult
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::uint32_t probes[4] {};

    void add (std::uint32_t bits)
    {
        for (int byte = 0; byte < 4; ++byte)
        {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 0x100000001b3ull;
        }
    }
};

using ProcessFunction = void (*) (LevelerEngine&, float* const*, const float* const*, int);

/** What the plug-in runs: the two-lane path where there is one. */
void engineProcess (LevelerEngine& e, float* const* audio, const float* const* key, int n)
{
    e.process (audio, key, n);
}

/** Runs the programme through an engine in irregular blocks, optionally moving every
    control between blocks, and hashes every output sample and every block's peak.
*/
GoldenResult runGolden (const GoldenSettings& s, ProcessFunction processFn)
{
    auto b = makeProgramme (s.rate, s.seconds, s.inputGain, 0x1234567u);

    LevelerEngine e;
    e.setRate (s.rate, s.channels);
    e.reset();
    e.target = { s.drive, s.makeup, s.output, s.mix };
    e.emphasis = s.emphasis;
    e.limitMode = s.limit;
    e.link = s.link;
    e.updateControls();

    const int blockSizes[] { 512, 37, 1024, 1, 300, 2048, 0, 129 };
    GoldenResult result;
    size_t start = 0;
    bool keyed = s.keyed;

    for (int k = 0; start < b.size(); ++k)
    {
        if (s.automate)
        {
            e.target = { s.drive + 12.0f * (float) ((k / 20) % 3 - 1), s.makeup * (1.0f + 0.5f * (float) ((k / 25) % 3)),
                         s.output * ((k / 31) % 2 == 0 ? 1.0f : 0.5f), s.mix * (float) ((k / 17) % 4) / 3.0f };
            e.emphasis = (float) ((k / 15) % 4) / 3.0f;
            e.limitMode = (k / 53) % 2 == 1;
            e.link = (k / 37) % 2 == 0;
            keyed = (k / 40) % 2 == 1;

            if (k == 150)
                e.setRate (s.rate, s.channels);
            if (k == 230)
                e.reset();
        }

        e.updateControls();

        const int n = (int) std::min ((size_t) blockSizes[k % 8], b.size() - start);
        Block block (b, start);
        processFn (e, block.audio, keyed ? block.key : nullptr, n);
        result.add (bitsOf (e.reductionPeak));
        start += (size_t) n;
    }

    for (size_t i = 0; i < b.size(); ++i)
        for (int ch = 0; ch < s.channels; ++ch)
            result.add (bitsOf (b.audio[ch][i]));

    const size_t probeAt[4] { b.size() / 7, b.size() / 3, b.size() / 2, b.size() - 1 };
    for (int p = 0; p < 4; ++p)
        result.probes[p] = bitsOf (b.audio[p % s.channels][probeAt[p]]);

    return result;
}

std::string describe (const GoldenResult& r)
{
    char text[200];
    std::snprintf (text, sizeof (text), "0x%016llxull, { 0x%08xu, 0x%08xu, 0x%08xu, 0x%08xu } (%.9g, %.9g, %.9g, %.9g)",
                   (unsigned long long) r.hash, r.probes[0], r.probes[1], r.probes[2], r.probes[3],
                   floatFromBits (r.probes[0]), floatFromBits (r.probes[1]), floatFromBits (r.probes[2]), floatFromBits (r.probes[3]));
    return text;
}

} // namespace

TEST (LevelerEngine, GoldenOutputs)
{
    // The engine's output for fixed programmes and settings, recorded from the plain
    // per-sample chain. Coefficients come from the C library's expf and tan, so these
    // figures hold for the C library the project builds with (Debian's, on x86-64 and
    // on 64-bit Arm alike).
    const struct
    {
        GoldenSettings settings;
        std::uint64_t hash;
        std::uint32_t probes[4];
    } cases[] {
        { { "feedback compress linked", 192000.0, 2, false, true, false, false, 10.0f, 1.5f, 1.0f, 1.0f, 0.3f, 1.0f, 2.0 },
          0x33aaeb1c7b3b7bc8ull,
          { 0xbcb27a3bu, 0xbd45ea78u, 0xbbea4800u, 0xbcf0f460u } },
        { { "key limit unlinked", 192000.0, 2, true, false, true, false, 20.0f, 2.0f, 0.7f, 0.8f, 1.0f, 1.0f, 2.0 },
          0x9e4897399b0a426cull,
          { 0xbbeafe4eu, 0xbd937863u, 0xbcfe53c9u, 0xbcaf388fu } },
        { { "feedback limit mono", 96000.0, 1, false, true, true, false, 25.0f, 3.0f, 1.0f, 1.0f, 0.0f, 1.0f, 2.0 },
          0xdcd27a24c2321e0cull,
          { 0xbcaaeb63u, 0xbc1c3910u, 0x3c0ddc40u, 0x3a1bd9ecu } },
        { { "hot input with make-up", 48000.0, 2, false, true, false, false, 28.0f, 10.0f, 0.5f, 1.0f, 0.0f, 4.0f, 3.0 },
          0x1c9ab1f856de6463ull,
          { 0xbd1d473cu, 0x3a735000u, 0xbd5700cau, 0x3d267718u } },
        { { "key compress linked, half mix", 44100.0, 2, true, true, false, false, 5.0f, 1.0f, 1.0f, 0.5f, 0.6f, 1.0f, 3.0 },
          0x35d9fdbe4f732e9bull,
          { 0xbd933466u, 0x3b62edbcu, 0x3e5257d6u, 0x3e160081u } },
        { { "every control moving", 48000.0, 2, false, true, false, true, 10.0f, 2.0f, 1.0f, 1.0f, 0.0f, 2.0f, 4.0 },
          0x1b5a36534d0dffadull,
          { 0x3c5b651cu, 0x3c62ccacu, 0x3a895927u, 0xbc910ad5u } },
        { { "every control moving, mono", 96000.0, 1, true, false, true, true, 16.0f, 4.0f, 0.8f, 1.0f, 0.0f, 1.0f, 2.0 },
          0x9838f84f8887a219ull,
          { 0xbb7c8dbeu, 0xbca4cc92u, 0x3cadde5eu, 0x3a21436au } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.settings.name);

        const ProcessFunction shapes[] { &engineProcess, &nuvaro::processPlainChain };

        for (auto processFn : shapes)
        {
            const auto r = runGolden (c.settings, processFn);
            const bool same = r.hash == c.hash && std::equal (std::begin (r.probes), std::end (r.probes), std::begin (c.probes));
            EXPECT_TRUE (same) << (processFn == &engineProcess ? "process()" : "plain chain") << " gave " << describe (r);
        }
    }
}

TEST (LevelerEngine, BitIdenticalToThePlainChain)
{
    // Random settings, programmes, block sizes and control changes, including silence
    // long enough for every state to flush, denormal input and hot input; after every
    // block the samples and every member must match the plain chain bit for bit.
    Noise noise (99);

    for (int trial = 0; trial < 40; ++trial)
    {
        SCOPED_TRACE ("trial " + std::to_string (trial));
        const double rates[] { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
        const double rate = rates[noise.below (5)];
        const int channels = 1 + noise.below (2);

        auto b = makeProgramme (rate, 0.3, std::pow (10.0f, -3.0f + 4.5f * noise.unipolar()), noise.next());

        const int ending = noise.below (4);
        for (size_t i = b.size() / 2; i < b.size(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                if (ending == 1)
                    b.audio[ch][i] = b.key[ch][i] = 0.0f;
                else if (ending == 2)
                    b.audio[ch][i] = (i & 1) != 0 ? 1.0e-40f : -3.0e-39f;
                else if (ending == 3)
                    b.audio[ch][i] *= 30.0f;
            }

        LevelerEngine fast, plain;
        fast.setRate (rate, channels);
        fast.reset();
        plain = fast;
        auto fastBuffers = b, plainBuffers = b;

        size_t start = 0;
        bool keyed = noise.below (2) == 0;

        for (int k = 0; start < b.size(); ++k)
        {
            if (k == 0 || noise.below (4) == 0)
            {
                const std::array<float, 4> targets { -30.0f + 70.0f * noise.unipolar(), 10.0f * noise.unipolar(),
                                                     2.0f * noise.unipolar(), noise.unipolar() };
                const float emphasis = noise.below (3) == 0 ? 0.0f : noise.unipolar();
                const bool limit = noise.below (2) == 0, link = noise.below (2) == 0;
                const bool newRate = noise.below (20) == 0, clear = noise.below (20) == 0;
                const double rate2 = rates[noise.below (5)];
                const int channels2 = 1 + noise.below (2);
                keyed = noise.below (3) == 0 ? ! keyed : keyed;

                for (auto* e : { &fast, &plain })
                {
                    e->target = targets;
                    e->emphasis = emphasis;
                    e->limitMode = limit;
                    e->link = link;

                    if (newRate)
                        e->setRate (rate2, channels2);
                    if (clear)
                        e->reset();
                }
            }

            fast.updateControls();
            plain.updateControls();

            const int sizes[] { 0, 1, 2, 3, 7, 64, 333, 2048 };
            const int n = (int) std::min ((size_t) sizes[noise.below (8)], b.size() - start);
            Block fb (fastBuffers, start), pb (plainBuffers, start);
            fast.process (fb.audio, keyed ? fb.key : nullptr, n);
            nuvaro::processPlainChain (plain, pb.audio, keyed ? pb.key : nullptr, n);
            start += (size_t) n;

            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (std::memcmp (fastBuffers.audio[ch].data(), plainBuffers.audio[ch].data(), start * sizeof (float)), 0)
                    << "channel " << ch << " differs in block " << k;

            expectIdentical (fast, plain, "block " + std::to_string (k));
            if (HasFatalFailure())
                return;
        }
    }
}
