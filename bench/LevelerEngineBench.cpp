// Speed of LevelerEngine::process at the 4x oversampled rate of a 48 kHz session, per
// channel-sample, next to a plain copy of the same buffer measured in the same run.
//
// Each iteration copies the next block of a one-second programme into the work buffer
// and processes it in place; the copy benchmark does only that copy. The plainChain
// cases run the plain per-sample chain (processPlainChain: the portable loop and the
// tests' reference) on the same work. The summary after the table gives every case as a
// multiple of the copy, and each engine case as a fraction of the plain chain.

#include "LevelerEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr double engineRate = 48000.0 * 4.0;
constexpr int blockSize = 2048;
constexpr int programmeBlocks = 94; // a little over a second at the engine rate
constexpr int programmeLength = blockSize * programmeBlocks;
const char* const perSample = "ns_per_channel_sample";

/** Two channels of audio and two of key: tones and noise under a stepped level. */
struct Programme
{
    std::vector<float> audio[2], key[2];

    Programme()
    {
        std::uint32_t noise = 12345u;
        auto nextNoise = [&noise]
        {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            return (float) (noise >> 8) * (1.0f / 8388608.0f) - 1.0f;
        };

        const double twoPi = 6.283185307179586;

        for (int ch = 0; ch < 2; ++ch)
        {
            audio[ch].resize (programmeLength);
            key[ch].resize (programmeLength);

            for (int i = 0; i < programmeLength; ++i)
            {
                const double t = i / engineRate;
                const float level = 0.1f + 0.6f * (float) ((i / 24000 + ch) % 3) * 0.5f;
                const auto tones = (float) (0.5 * std::sin (twoPi * (ch == 0 ? 110.0 : 82.0) * t)
                                            + 0.3 * std::sin (twoPi * (ch == 0 ? 660.0 : 2400.0) * t));
                audio[ch][(size_t) i] = level * (tones + 0.2f * nextNoise());
                const float kick = std::exp (-(float) std::fmod (t, 0.25) * 20.0f);
                key[ch][(size_t) i] = kick * (float) std::sin (twoPi * 70.0 * t) + 0.05f * nextNoise();
            }
        }
    }
};

const Programme& programme()
{
    static const Programme p;
    return p;
}

/** A block of the programme, copied into the work buffer that the engine runs on. */
struct Work
{
    std::vector<float> audio[2] { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    float* channels[2] { audio[0].data(), audio[1].data() };
    const float* key[2] {};
    size_t position = 0;

    void next (int numChannels)
    {
        const auto& p = programme();

        for (int ch = 0; ch < numChannels; ++ch)
        {
            std::memcpy (channels[ch], p.audio[ch].data() + position, sizeof (float) * blockSize);
            key[ch] = p.key[ch].data() + position;
        }

        position = (position + blockSize) % programmeLength;
    }
};

void setCounter (benchmark::State& state, int numChannels)
{
    // Shown in seconds per channel-sample (e.g. "28.5n").
    state.counters[perSample] = benchmark::Counter ((double) blockSize * numChannels,
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void copyBlock (benchmark::State& state)
{
    Work work;

    for (auto _ : state)
    {
        work.next (2);
        benchmark::DoNotOptimize (work.channels[0]);
        benchmark::DoNotOptimize (work.channels[1]);
        benchmark::ClobberMemory();
    }

    setCounter (state, 2);
}

struct Case
{
    int numChannels;
    bool link, keyed;
};

template <bool plain>
void runCase (benchmark::State& state, Case c)
{
    nuvaro::LevelerEngine engine;
    engine.setRate (engineRate, c.numChannels);
    engine.reset();
    engine.target = { 12.0f, 2.0f, 1.0f, 1.0f }; // about peak reduction 7 and gain 6
    engine.emphasis = 0.3f;
    engine.link = c.link;
    engine.updateControls();

    Work work;

    // Run into the programme first so the cells carry a realistic reduction.
    auto process = [&engine, &work, c]
    {
        if constexpr (plain)
            nuvaro::processPlainChain (engine, work.channels, c.keyed ? work.key : nullptr, blockSize);
        else
            engine.process (work.channels, c.keyed ? work.key : nullptr, blockSize);
    };

    for (int i = 0; i < programmeBlocks; ++i)
    {
        work.next (c.numChannels);
        process();
    }

    for (auto _ : state)
    {
        work.next (c.numChannels);
        engine.updateControls();
        process();
        benchmark::DoNotOptimize (engine.reductionPeak);
        benchmark::ClobberMemory();
    }

    setCounter (state, c.numChannels);
}

/** Prints the usual table, then each case's time per channel-sample as a multiple of
    the copy's.
*/
class RatioReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            const auto counter = run.counters.find (perSample);

            if (counter == run.counters.end() || run.error_occurred)
                continue;

            // With repetitions, the median stands for the case.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;

            nsPerSample[run.run_name.str()] = counter->second.value * 1.0e9;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto copy = nsPerSample.find ("copyBlock");

        if (copy == nsPerSample.end())
            return;

        std::printf ("\n%-40s %14s %12s %12s\n", "case", "ns/ch-sample", "x copy", "x plain");

        for (const auto& [name, ns] : nsPerSample)
        {
            std::printf ("%-40s %14.3f %12.1f", name.c_str(), ns, ns / copy->second);
            const auto slash = name.find ('/');
            const auto plain = slash == std::string::npos ? nsPerSample.end()
                                                          : nsPerSample.find ("plainChain" + name.substr (slash));

            if (name.rfind ("processBlock", 0) == 0 && plain != nsPerSample.end())
                std::printf (" %12.2f", ns / plain->second);

            std::printf ("\n");
        }
    }

private:
    std::map<std::string, double> nsPerSample;
};

void processBlock (benchmark::State& state, Case c)
{
    runCase<false> (state, c);
}

/** The plain per-sample chain, for comparison. */
void plainChain (benchmark::State& state, Case c)
{
    runCase<true> (state, c);
}

} // namespace

BENCHMARK (copyBlock);
BENCHMARK_CAPTURE (processBlock, stereo_linked_feedback, Case { 2, true, false });
BENCHMARK_CAPTURE (processBlock, stereo_unlinked_feedback, Case { 2, false, false });
BENCHMARK_CAPTURE (processBlock, stereo_linked_key, Case { 2, true, true });
BENCHMARK_CAPTURE (processBlock, stereo_unlinked_key, Case { 2, false, true });
BENCHMARK_CAPTURE (processBlock, mono_feedback, Case { 1, true, false });
BENCHMARK_CAPTURE (plainChain, stereo_linked_feedback, Case { 2, true, false });
BENCHMARK_CAPTURE (plainChain, stereo_unlinked_feedback, Case { 2, false, false });
BENCHMARK_CAPTURE (plainChain, stereo_linked_key, Case { 2, true, true });
BENCHMARK_CAPTURE (plainChain, stereo_unlinked_key, Case { 2, false, true });
BENCHMARK_CAPTURE (plainChain, mono_feedback, Case { 1, true, false });

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
