// The processor's audio pipeline: preparation, oversampling and latency, the dry path, the
// bypass crossfade, framework bypass, the sidechain and the meters.

#include "PluginProcessor.h"
#include "ProcessorHelpers.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
using k4ltest::oversamplerLatency;
using k4ltest::setValue;
using Set = juce::AudioChannelSet;

/** A processor with a chosen layout, prepared, fed a signal block by block. */
struct Rig
{
    explicit Rig (Set main = Set::stereo(), Set sidechain = Set::disabled())
    {
        auto layout = processor.getBusesLayout();
        layout.inputBuses.getReference (0) = main;
        layout.outputBuses.getReference (0) = main;
        layout.inputBuses.getReference (1) = sidechain;
        EXPECT_TRUE (processor.setBusesLayout (layout));
    }

    void prepare (double rate, int block)
    {
        sampleRate = rate;
        blockSize = block;
        processor.prepareToPlay (rate, block);
    }

    int mainChannels() const { return processor.getMainBusNumInputChannels(); }
    int sidechainChannels() const { return processor.getChannelCountOfBus (true, 1); }

    /** Processes numSamples samples of the signal (main, then sidechain channels) in blocks of
        the given size; returns the main output channels. A callback may act before each block. */
    std::vector<std::vector<float>> run (int numSamples,
                                         const std::function<float (int ch, int i)>& mainSignal,
                                         const std::function<float (int ch, int i)>& keySignal = nullptr,
                                         int block = 0,
                                         const std::function<void (int start)>& beforeBlock = nullptr,
                                         bool frameworkBypass = false)
    {
        block = block > 0 ? block : blockSize;
        const int mainCh = mainChannels();
        const int scCh = sidechainChannels();
        std::vector<std::vector<float>> out ((size_t) mainCh, std::vector<float> ((size_t) numSamples));
        juce::AudioBuffer<float> buffer (mainCh + scCh, block);
        juce::MidiBuffer midi;

        for (int start = 0; start < numSamples; start += block)
        {
            const int n = std::min (block, numSamples - start);
            buffer.setSize (mainCh + scCh, n, false, false, true);

            for (int ch = 0; ch < mainCh; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, mainSignal (ch, start + i));

            for (int ch = 0; ch < scCh; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (mainCh + ch, i, keySignal != nullptr ? keySignal (ch, start + i) : 0.0f);

            if (beforeBlock != nullptr)
                beforeBlock (start);

            if (frameworkBypass)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);

            for (int ch = 0; ch < mainCh; ++ch)
                for (int i = 0; i < n; ++i)
                    out[(size_t) ch][(size_t) (start + i)] = buffer.getSample (ch, i);
        }

        return out;
    }

    K4LProcessor processor;
    double sampleRate = 48000.0;
    int blockSize = 256;
};

float sine (int i, double rate, double frequency, float amplitude)
{
    return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate);
}

int peakIndex (const std::vector<float>& x)
{
    return (int) std::distance (x.begin(), std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
}

float rms (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return (float) std::sqrt (sum / (double) (to - from));
}
} // namespace

//==============================================================================
TEST (Preparation, ReportsTheSelectedOversamplersLatencyAndAlignsDryAndProcessedPaths)
{
    for (const int factor : { 0, 1, 2 })
    {
        for (const double rate : { 44100.0, 48000.0 })
        {
            SCOPED_TRACE (juce::String (factor) + " at " + juce::String (rate));
            const int expected = oversamplerLatency (2, factor, 128);

            // Processed path only: mix 0 leaves just the oversampling filters.
            Rig wet;
            setValue (wet.processor, pid::oversampling, (float) factor);
            setValue (wet.processor, pid::mix, 0.0f);
            wet.prepare (rate, 128);
            EXPECT_EQ (wet.processor.getLatencySamples(), expected);

            // Dry path only: prepared with bypass on, so fully bypassed from the first block.
            Rig dry;
            setValue (dry.processor, pid::oversampling, (float) factor);
            setValue (dry.processor, pid::bypass, 1.0f);
            dry.prepare (rate, 128);

            const auto impulse = [] (int, int i) { return i == 10 ? 1.0f : 0.0f; };
            const auto processed = wet.run (512, impulse);
            const auto delayed = dry.run (512, impulse);

            for (size_t ch = 0; ch < 2; ++ch)
            {
                EXPECT_EQ (delayed[ch][(size_t) (10 + expected)], 1.0f);
                EXPECT_NEAR (peakIndex (processed[ch]), 10 + expected, 1);
            }

            // The filters' delay for programme material is the reported latency: a low sine
            // leaves the processed path in phase with the dry path (one sample off would show
            // errors near 0.014 here).
            const auto low = [rate] (int, int i) { return sine (i, rate, 200.0, 0.5f); };
            const auto wetSine = wet.run (8192, low);
            const auto drySine = dry.run (8192, low);
            float worst = 0.0f;
            for (size_t i = 4096; i < 8192; ++i)
                worst = std::max (worst, std::abs (wetSine[0][i] - drySine[0][i]));
            EXPECT_LT (worst, 2.0e-3f);

            if (factor == 0)
            {
                EXPECT_EQ (expected, 0);
                EXPECT_EQ (processed[0][10], 1.0f); // 1x: the dummy stage passes the input exactly
            }
        }
    }
}

TEST (Preparation, SwitchingOversamplingDuringPlaybackRestartsTheDryPathAtTheNewDelay)
{
    Rig rig;
    rig.prepare (48000.0, 64);
    const int latency4x = rig.processor.getLatencySamples();
    const auto one = [] (int, int) { return 1.0f; };
    rig.run (640, one);

    setValue (rig.processor, pid::oversampling, 1.0f);
    rig.run (64, one); // this block switches to 2x
    EXPECT_EQ (rig.processor.getLatencySamples(), latency4x);

    k4ltest::pumpMessages (40);
    const int latency2x = oversamplerLatency (2, 1, 64);
    EXPECT_EQ (rig.processor.getLatencySamples(), latency2x);

    // The switch cleared the delay line: the dry path restarts from silence at the new delay.
    const auto afterSwitch = rig.run (256, one, nullptr, 0, nullptr, true);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (afterSwitch[0][(size_t) i], i < latency2x ? 0.0f : 1.0f) << i;
}

TEST (Preparation, APreparedProcessorIsReadyAgainAfterReleaseResources)
{
    Rig rig;
    rig.prepare (44100.0, 128);
    const auto signal = [] (int ch, int i) { return sine (i, 44100.0, 200.0 + 100.0 * ch, 0.5f); };
    const auto first = rig.run (4096, signal);
    rig.processor.releaseResources();
    const auto second = rig.run (4096, signal);
    EXPECT_EQ (first, second);
}

//==============================================================================
TEST (BypassCrossfade, ReachesTheDelayedInputIn10msThenStopsTheEngine)
{
    for (const double rate : { 22050.0, 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Rig rig;
        setValue (rig.processor, pid::peakReduction, 8.0f);
        rig.prepare (rate, 256);
        const int latency = rig.processor.getLatencySamples();
        const auto signal = [rate] (int ch, int i) { return sine (i, rate, 330.0 + 110.0 * ch, 0.7f); };

        const int onAt = 2048;
        const auto out = rig.run (8192, signal, nullptr, 0, [&] (int start) {
            if (start == onAt)
                setValue (rig.processor, pid::bypass, 1.0f);
        });

        const int fade = (int) std::ceil (0.01 * rate);
        const auto dry = [&] (int ch, int i) { return signal (ch, i - latency); };

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto c = (int) ch;

            // Before the switch and half-way through the fade the output is not the dry signal.
            EXPECT_GT (std::abs (out[ch][(size_t) onAt - 1] - dry (c, onAt - 1)), 1.0e-3f);
            EXPECT_GT (std::abs (out[ch][(size_t) (onAt + fade / 2)] - dry (c, onAt + fade / 2)), 1.0e-4f);

            // 10 ms after the switch it is the input delayed by the latency; from the next block
            // on, exactly that, copied without the engine.
            const int nextBlock = (onAt + fade + 255) / 256 * 256;

            for (int i = onAt + fade; i < nextBlock; ++i)
                ASSERT_NEAR (out[ch][(size_t) i], dry (c, i), 1.0e-6f) << i;

            for (int i = nextBlock; i < 8192; ++i)
                ASSERT_EQ (out[ch][(size_t) i], dry (c, i)) << i;
        }

        EXPECT_EQ (rig.processor.gainReductionDb.load(), 0.0f);
    }
}

TEST (BypassCrossfade, SwitchingBackFadesTheProcessedSignalIn)
{
    Rig rig;
    setValue (rig.processor, pid::bypass, 1.0f);
    setValue (rig.processor, pid::gain, 9.0f); // +16 dB: processed and dry differ clearly
    rig.prepare (48000.0, 128);
    const int latency = rig.processor.getLatencySamples();
    const auto signal = [] (int, int i) { return sine (i, 48000.0, 440.0, 0.05f); };

    const int offAt = 1024;
    const auto out = rig.run (4096, signal, nullptr, 0, [&] (int start) {
        if (start == offAt)
            setValue (rig.processor, pid::bypass, 0.0f);
    });

    for (int i = 0; i < offAt; ++i)
        ASSERT_EQ (out[0][(size_t) i], i < latency ? 0.0f : signal (0, i - latency));

    // Half-way through the fade the level lies between dry and processed; after it, processed.
    const float dryLevel = rms (out[0], 200, (size_t) offAt);
    const float midFade = std::abs (out[0][(size_t) offAt + 240]);
    const float processedLevel = rms (out[0], 3000, 4096);
    EXPECT_GT (processedLevel, dryLevel * 4.0f);
    EXPECT_LT (midFade, processedLevel * 1.5f);
    EXPECT_GT (rig.processor.gainReductionDb.load(), -1.0e-6f);
}

TEST (FrameworkBypass, PassesTheDelayedInputForAnyBlockLengthAndHandsBackWithAFade)
{
    Rig rig;
    rig.prepare (44100.0, 64);
    const int latency = rig.processor.getLatencySamples();
    ASSERT_GT (latency, 0);
    const auto signal = [] (int ch, int i) { return sine (i, 44100.0, 1000.0, ch == 0 ? 0.9f : -0.4f); };

    // Blocks far longer than prepared still pass, delayed, with no gap between them.
    const auto bypassed = rig.run (3000, signal, nullptr, 1000, nullptr, true);

    for (size_t ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ (bypassed[ch][(size_t) i], i < latency ? 0.0f : signal ((int) ch, i - latency)) << i;

    EXPECT_EQ (rig.processor.gainReductionDb.load(), 0.0f);
    EXPECT_EQ (rig.processor.outputLevelDb.load(), rig.processor.inputLevelDb.load());

    // Back in processBlock: the first sample is still almost all dry, then it fades.
    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, signal (ch, 3000 + i));
    juce::MidiBuffer midi;
    rig.processor.processBlock (buffer, midi);
    const float step = 1.0f / (0.01f * 44100.0f);
    const float dry0 = signal (0, 3000 - latency);
    EXPECT_NEAR (buffer.getSample (0, 0), dry0, 3.0f * step);
    EXPECT_GT (std::abs (buffer.getSample (0, 0) - dry0), 0.0f);
}

TEST (FrameworkBypass, At1xTheOutputIsTheInputAndMetersReadTheRmsOfASine)
{
    Rig rig;
    setValue (rig.processor, pid::oversampling, 0.0f);
    rig.prepare (48000.0, 480);
    const auto signal = [] (int, int i) { return sine (i, 48000.0, 1000.0, 1.0f); };
    const auto out = rig.run (48000, signal, nullptr, 0, nullptr, true);

    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ (out[0][(size_t) i], signal (0, i));

    EXPECT_NEAR (rig.processor.inputLevelDb.load(), -3.01f, 0.02f);
    EXPECT_EQ (rig.processor.gainReductionDb.load(), 0.0f);
}

//==============================================================================
TEST (BlockHandling, EmptyOverlongAndUnpreparedBlocksLeaveEverythingUntouched)
{
    const auto signal = [] (int ch, int i) { return sine (i, 44100.0, 150.0 * (ch + 1), 0.8f); };

    // Unprepared: nothing happens at all.
    {
        K4LProcessor processor;
        juce::AudioBuffer<float> buffer (2, 64);
        for (int i = 0; i < 64; ++i)
            buffer.setSample (0, i, signal (0, i));
        juce::AudioBuffer<float> copy (buffer);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ (buffer.getSample (0, i), copy.getSample (0, i));
        EXPECT_EQ (processor.inputLevelDb.load(), -100.0f);
    }

    // Prepared: odd blocks in between change neither the buffer nor what follows.
    Rig reference, probed;
    setValue (reference.processor, pid::peakReduction, 6.0f);
    setValue (probed.processor, pid::peakReduction, 6.0f);
    reference.prepare (44100.0, 128);
    probed.prepare (44100.0, 128);

    const auto expected = reference.run (4096, signal);
    const auto actual = probed.run (4096, signal, nullptr, 0, [&probed] (int start) {
        if (start % 512 != 0)
            return;

        juce::MidiBuffer midi;
        const auto levelsBefore = std::make_tuple (probed.processor.inputLevelDb.load(), probed.processor.outputLevelDb.load(),
                                                   probed.processor.gainReductionDb.load());

        for (const int n : { 0, 129, 4096 })
        {
            juce::AudioBuffer<float> odd (2, n);
            for (int i = 0; i < n; ++i)
                odd.setSample (0, i, 0.25f);
            probed.processor.processBlock (odd, midi);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (odd.getSample (0, i), 0.25f);
        }

        EXPECT_EQ (levelsBefore, std::make_tuple (probed.processor.inputLevelDb.load(), probed.processor.outputLevelDb.load(),
                                                  probed.processor.gainReductionDb.load()));
    });

    EXPECT_EQ (actual, expected);
}

TEST (BlockHandling, ShorterBlocksGiveTheSameAudio)
{
    const auto signal = [] (int ch, int i) { return sine (i, 48000.0, 90.0 + 60.0 * ch, 0.9f) * (i % 9000 < 4500 ? 1.0f : 0.1f); };

    Rig big, small;
    for (auto* rig : { &big, &small })
    {
        setValue (rig->processor, pid::peakReduction, 7.0f);
        setValue (rig->processor, pid::gain, 7.0f);
        rig->prepare (48000.0, 512);
    }

    const auto a = big.run (20000, signal);
    const auto b = small.run (20000, signal, nullptr, 37);
    EXPECT_EQ (a, b);
}

TEST (BlockHandling, MonoProcessesOneChannelAndIgnoresLink)
{
    const auto signal = [] (int, int i) { return sine (i, 44100.0, 220.0, 0.9f); };
    std::vector<std::vector<float>> results[2];

    for (const bool linked : { false, true })
    {
        Rig rig (Set::mono());
        setValue (rig.processor, pid::link, linked ? 1.0f : 0.0f);
        setValue (rig.processor, pid::peakReduction, 9.0f);
        rig.prepare (44100.0, 256);
        results[linked ? 1 : 0] = rig.run (8192, signal);
        EXPECT_GT (rig.processor.gainReductionDb.load(), 1.0f);
    }

    ASSERT_EQ (results[0].size(), 1u);
    EXPECT_EQ (results[0], results[1]);
}

//==============================================================================
TEST (Sidechain, AMonoSidechainKeysBothChannels)
{
    const auto quiet = [] (int ch, int i) { return sine (i, 48000.0, 500.0, ch == 0 ? 0.01f : 0.02f); };
    const auto loudKey = [] (int, int i) { return sine (i, 48000.0, 800.0, 0.9f); };

    Rig keyed (Set::stereo(), Set::mono());
    setValue (keyed.processor, pid::extSidechain, 1.0f);
    setValue (keyed.processor, pid::peakReduction, 8.0f);
    keyed.prepare (48000.0, 256);
    const auto out = keyed.run (48000, quiet, loudKey);

    EXPECT_TRUE (keyed.processor.sidechainActive.load());
    EXPECT_GT (keyed.processor.gainReductionDb.load(), 6.0f);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        std::vector<float> in (48000);
        for (int i = 0; i < 48000; ++i)
            in[(size_t) i] = quiet ((int) ch, i);
        EXPECT_LT (rms (out[ch], 24000, 48000), 0.5f * rms (in, 24000, 48000)) << ch;
    }
}

TEST (Sidechain, SwitchedOnWithoutASidechainFallsBackToFeedbackDetection)
{
    const auto signal = [] (int ch, int i) { return sine (i, 48000.0, 300.0 + ch * 50.0, 0.8f); };

    std::vector<std::vector<float>> outputs[2];

    for (const bool extOn : { false, true })
    {
        Rig rig;
        setValue (rig.processor, pid::extSidechain, extOn ? 1.0f : 0.0f);
        setValue (rig.processor, pid::peakReduction, 6.0f);
        rig.prepare (48000.0, 256);
        outputs[extOn ? 1 : 0] = rig.run (12000, signal);
        EXPECT_FALSE (rig.processor.sidechainActive.load());
    }

    EXPECT_EQ (outputs[0], outputs[1]);
}

TEST (Sidechain, SwitchedOffAConnectedSidechainHasNoEffect)
{
    const auto signal = [] (int ch, int i) { return sine (i, 48000.0, 300.0 + ch * 50.0, 0.8f); };
    const auto key = [] (int ch, int i) { return sine (i, 48000.0, 2000.0 + ch, 1.0f); };

    Rig plain;
    Rig connected (Set::stereo(), Set::stereo());

    for (auto* rig : { &plain, &connected })
    {
        setValue (rig->processor, pid::peakReduction, 6.0f);
        rig->prepare (48000.0, 256);
    }

    EXPECT_EQ (plain.run (12000, signal), connected.run (12000, signal, key));
    EXPECT_FALSE (connected.processor.sidechainActive.load());
}

//==============================================================================
TEST (Metering, LevelsOfASineAndOfSilence)
{
    Rig rig;
    setValue (rig.processor, pid::oversampling, 0.0f);
    setValue (rig.processor, pid::mix, 0.0f);
    rig.prepare (48000.0, 480);
    rig.run (48000, [] (int, int i) { return sine (i, 48000.0, 1000.0, 1.0f); });
    EXPECT_NEAR (rig.processor.inputLevelDb.load(), -3.01f, 0.02f);
    EXPECT_NEAR (rig.processor.outputLevelDb.load(), -3.01f, 0.02f);

    rig.run (96000, [] (int, int) { return 0.0f; });
    EXPECT_EQ (rig.processor.inputLevelDb.load(), -100.0f);
    EXPECT_EQ (rig.processor.outputLevelDb.load(), -100.0f);
}

TEST (Metering, AHeldReductionSettlesThePublishedValueOnIt)
{
    // A quiet programme keyed by a steady external sine: the output stage stays linear, so the
    // output-to-input level ratio is the opto gain.
    const auto programme = [] (int, int i) { return sine (i, 48000.0, 500.0, 0.01f); };
    const auto key = [] (int, int i) { return sine (i, 48000.0, 200.0, 0.5f); };

    Rig rig (Set::stereo(), Set::stereo());
    setValue (rig.processor, pid::extSidechain, 1.0f);
    setValue (rig.processor, pid::mode, 1.0f);
    setValue (rig.processor, pid::peakReduction, 1.7f);
    setValue (rig.processor, pid::oversampling, 0.0f);
    rig.prepare (48000.0, 480);
    const auto out = rig.run (10 * 48000, programme, key);

    std::vector<float> in (out[0].size());
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = programme (0, (int) i);

    const float measured = -20.0f * std::log10 (rms (out[0], 9 * 48000, 10 * 48000) / rms (in, 9 * 48000, 10 * 48000));
    EXPECT_GT (measured, 4.0f);
    EXPECT_LT (measured, 8.0f);
    EXPECT_NEAR (rig.processor.gainReductionDb.load(), measured, 0.35f);
}

TEST (Metering, PublishedReductionSinksWithTheBypassFadeAndIsZeroOnceBypassed)
{
    Rig rig;
    setValue (rig.processor, pid::peakReduction, 9.0f);
    rig.prepare (48000.0, 480);
    const auto loud = [] (int, int i) { return sine (i, 48000.0, 300.0, 0.9f); };
    rig.run (48000, loud);
    const float before = rig.processor.gainReductionDb.load();
    EXPECT_GT (before, 3.0f);

    setValue (rig.processor, pid::bypass, 1.0f);
    rig.run (480, loud); // the fade block
    const float duringFade = rig.processor.gainReductionDb.load();
    EXPECT_LT (duringFade, before);
    EXPECT_GT (duringFade, 0.0f);

    rig.run (480, loud);
    EXPECT_EQ (rig.processor.gainReductionDb.load(), 0.0f);
}

//==============================================================================
TEST (StateRestore, TheNextBlockGlidesFromTheTargetsBeforeTheRestore)
{
    // At 1x with mix 0 the output is input x output gain exactly, so a DC input shows the
    // glided output gain sample by sample.
    Rig rig (Set::mono());
    setValue (rig.processor, pid::oversampling, 0.0f);
    setValue (rig.processor, pid::mix, 0.0f);
    setValue (rig.processor, pid::output, -12.0f);
    rig.prepare (48000.0, 64);
    const auto dc = [] (int, int) { return 1.0f; };
    rig.run (64, dc);

    setValue (rig.processor, pid::output, 12.0f);
    const auto partWay = rig.run (64, dc)[0].back(); // mid-glide
    const float target12 = juce::Decibels::decibelsToGain (12.0f);
    EXPECT_LT (partWay, target12 * 0.9f);

    juce::MemoryBlock state;
    rig.processor.getStateInformation (state);
    rig.processor.setStateInformation (state.getData(), (int) state.getSize()); // output stays +12

    const auto after = rig.run (64, dc)[0];
    EXPECT_NEAR (after[0], target12, target12 * 1.0e-5f); // starts from the target, not mid-glide
    EXPECT_NEAR (after[63], target12, target12 * 1.0e-5f);
}
