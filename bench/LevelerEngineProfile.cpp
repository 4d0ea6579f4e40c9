// A fixed workload for instruction counting under callgrind, which counts repeatably
// where timings on a shared machine do not:
//
//   valgrind --tool=callgrind build/bench/k4l_engine_profile CASE [plain]
//
// CASE is one of linked-feedback, unlinked-feedback, linked-key, unlinked-key,
// mono-feedback; "plain" runs the plain per-sample chain (processPlainChain) instead of
// process(). Runs 100 blocks of 2048 samples at 192 kHz and prints the reduction peak;
// the instruction count of processWithEngine or processWithPlainChain is the figure.

#include "LevelerEngine.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Kept out of line so that callgrind reports each on its own.
[[gnu::noinline]] void processWithEngine (nuvaro::LevelerEngine& engine, float* const* channels, const float* const* keys, int n)
{
    engine.process (channels, keys, n);
}

[[gnu::noinline]] void processWithPlainChain (nuvaro::LevelerEngine& engine, float* const* channels, const float* const* keys, int n)
{
    nuvaro::processPlainChain (engine, channels, keys, n);
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s CASE [plain]\n", argv[0]);
        return 1;
    }

    const char* const name = argv[1];
    const bool plain = argc > 2 && std::strcmp (argv[2], "plain") == 0;
    const bool keyed = std::strstr (name, "key") != nullptr;
    const bool mono = std::strstr (name, "mono") != nullptr;
    const bool link = std::strncmp (name, "linked", 6) == 0 || mono;

    constexpr int blockSize = 2048, numBlocks = 100;
    constexpr double rate = 192000.0;

    nuvaro::LevelerEngine engine;
    engine.setRate (rate, mono ? 1 : 2);
    engine.reset();
    engine.target = { 12.0f, 2.0f, 1.0f, 1.0f };
    engine.emphasis = 0.3f;
    engine.link = link;
    engine.updateControls();

    std::vector<float> audio[2], key[2];
    std::uint32_t noise = 12345u;

    for (int ch = 0; ch < 2; ++ch)
    {
        audio[ch].resize (blockSize);
        key[ch].resize (blockSize);
    }

    float peak = 0.0f;

    for (int b = 0; b < numBlocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                const double t = (b * blockSize + i) / rate;
                const float level = 0.1f + 0.3f * (float) ((b / 12 + ch) % 3);
                audio[ch][(size_t) i] = level * (float) (0.5 * std::sin (6.283185307 * 110.0 * t) + 0.3 * std::sin (6.283185307 * 2400.0 * t))
                                        + 0.02f * ((float) (noise >> 8) * (1.0f / 8388608.0f) - 1.0f);
                key[ch][(size_t) i] = (float) std::exp (-std::fmod (t, 0.25) * 20.0) * (float) std::sin (6.283185307 * 70.0 * t);
            }

        float* channels[2] { audio[0].data(), audio[1].data() };
        const float* keys[2] { key[0].data(), key[1].data() };
        engine.updateControls();

        if (plain)
            processWithPlainChain (engine, channels, keyed ? keys : nullptr, blockSize);
        else
            processWithEngine (engine, channels, keyed ? keys : nullptr, blockSize);

        peak = std::max (peak, engine.reductionPeak);
    }

    std::printf ("%s%s: largest reduction peak %.6f\n", name, plain ? " (plain)" : "", peak);
    return 0;
}
