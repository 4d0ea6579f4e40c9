// processBlock for stereo 48 kHz in 512-sample blocks at 1x, 2x and 4x, reported as a real-time
// factor (seconds of audio per second of CPU), with the split between the engine, the
// oversampling filters and the rest of the block.

#include "LevelerEngine.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** A stereo programme around -12 dBFS peak that keeps the leveler working. */
void fillProgramme (juce::AudioBuffer<float>& buffer, int blockIndex)
{
    juce::Random random (blockIndex);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = (double) (blockIndex * blockSize + i) / rate;
            const auto tremolo = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * t);
            const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * ch) * t);
            buffer.setSample (ch, i, (float) (0.18 * tremolo * tone) + 0.07f * (random.nextFloat() - 0.5f));
        }
}

void setRealtimeFactor (benchmark::State& state)
{
    const auto audioSeconds = (double) state.iterations() * blockSize / rate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}

struct Programme
{
    Programme()
    {
        for (int b = 0; b < numBlocks; ++b)
        {
            blocks[b].setSize (2, blockSize);
            fillProgramme (blocks[b], b);
        }
    }

    static constexpr int numBlocks = 64;
    juce::AudioBuffer<float> blocks[numBlocks];
};

const Programme& programme()
{
    static const Programme p;
    return p;
}

//==============================================================================
void processBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    K4LProcessor processor;
    auto* oversampling = processor.apvts.getParameter (pid::oversampling);
    oversampling->setValueNotifyingHost (oversampling->convertTo0to1 ((float) state.range (0)));
    auto* peak = processor.apvts.getParameter (pid::peakReduction);
    peak->setValueNotifyingHost (peak->convertTo0to1 (6.0f));
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int b = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        buffer.makeCopyOf (programme().blocks[b++ % Programme::numBlocks], true);
        state.ResumeTiming();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setRealtimeFactor (state);
}

/** The engine alone on a block's worth of oversampled stereo. */
void engineOnly (benchmark::State& state)
{
    const int factor = 1 << state.range (0);
    nuvaro::LevelerEngine engine;
    engine.setRate (rate * factor, 2);
    engine.reset();
    engine.target = { 54.0f * std::pow (0.6f, 0.65f) - 26.0f, 1.0f, 1.0f, 1.0f };
    engine.updateControls();

    juce::AudioBuffer<float> up (2, blockSize * factor);
    int b = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        const auto& source = programme().blocks[b++ % Programme::numBlocks];
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize * factor; ++i)
                up.setSample (ch, i, source.getSample (ch, i / factor));
        state.ResumeTiming();
        engine.process (up.getArrayOfWritePointers(), nullptr, blockSize * factor);
        benchmark::DoNotOptimize (up.getReadPointer (0));
    }

    setRealtimeFactor (state);
}

/** The oversampling filters alone, as the processor runs them: the two audio channels up and
    down, and with a key in use (second argument 1) the two key channels up as well. */
void oversamplingOnly (benchmark::State& state)
{
    using Oversampling = juce::dsp::Oversampling<float>;
    Oversampling audio (2, (size_t) state.range (0), Oversampling::filterHalfBandPolyphaseIIR, true, true);
    Oversampling key (2, (size_t) state.range (0), Oversampling::filterHalfBandPolyphaseIIR, true, true);
    audio.initProcessing (blockSize);
    key.initProcessing (blockSize);
    const bool keyed = state.range (1) != 0;
    juce::AudioBuffer<float> buffer (4, blockSize);
    int b = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        const auto& source = programme().blocks[b++ % Programme::numBlocks];
        for (int ch = 0; ch < 4; ++ch)
            buffer.copyFrom (ch, 0, source, ch % 2, 0, blockSize);
        state.ResumeTiming();
        juce::dsp::AudioBlock<float> audioBlock (buffer.getArrayOfWritePointers(), 2, blockSize);
        audio.processSamplesUp (audioBlock);

        if (keyed)
        {
            juce::dsp::AudioBlock<float> keyBlock (buffer.getArrayOfWritePointers() + 2, 2, blockSize);
            benchmark::DoNotOptimize (key.processSamplesUp (keyBlock).getChannelPointer (0));
        }

        audio.processSamplesDown (audioBlock);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setRealtimeFactor (state);
}
} // namespace

BENCHMARK (processBlock)->ArgName ("os")->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);
BENCHMARK (engineOnly)->ArgName ("os")->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);
BENCHMARK (oversamplingOnly)->ArgNames ({ "os", "key" })->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
