// The processor driven the way a careless or hostile host drives it: every sample rate and
// block size, block sizes changing every block, every main and sidechain layout, all parameters
// automated while audio runs, programs and restores from other threads, prepare and release
// cycles, editors opened and closed, and broken (NaN, infinite) input. Whatever happens, the
// output stays finite and bounded, the audio callbacks neither allocate nor lock, and nothing
// crashes; the sanitizer builds run the same tests.
//
// K4L_SOAK=N multiplies the number of blocks every case runs (default 1).

#include "HostX11.h"
#include "PluginProcessor.h"
#include "ProcessorHelpers.h"
#include "RealtimeCounters.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using k4ltest::setValue;
using Set = juce::AudioChannelSet;

int soakFactor()
{
    static const int factor = std::max (1, juce::SystemStats::getEnvironmentVariable ("K4L_SOAK", "1").getIntValue());
    return factor;
}

bool setLayout (K4LProcessor& processor, const Set& main, const Set& sidechain)
{
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = main;
    layout.outputBuses.getReference (0) = main;
    layout.inputBuses.getReference (1) = sidechain;
    return processor.setBusesLayout (layout);
}

/** The largest output a finite input with this peak may give: the output stage saturates near
    +12 dBFS, make-up and output gain add at most +12 dB, the dry share of the mix passes the
    input, and the oversampling filters and the 12 Hz high-pass may overshoot. Anything above
    this is a filter or a state running away. */
float outputBound (float inputPeak)
{
    return 10.0f * (8.0f + inputPeak);
}

/** Test signals: each segment is one kind of programme, chosen at random. */
class SignalGenerator
{
public:
    explicit SignalGenerator (juce::int64 seed) : random (seed) {}

    void fill (juce::AudioBuffer<float>& buffer, int firstChannel, int numChannels, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            if (--remaining <= 0)
                startSegment();

            for (int ch = 0; ch < numChannels; ++ch)
                buffer.setSample (firstChannel + ch, i, next (ch));

            // The peak is kept over windows of 8192 samples, the current one and the one
            // before, which covers every delay and filter memory of the processed path.
            if (++t % 8192 == 0)
            {
                previousPeak = peak;
                peak = 0.0f;
            }
        }
    }

    /** Peak of the signal over at least the last 8192 samples. */
    float recentPeak() const { return std::max (peak, previousPeak); }

private:
    enum Kind { silence, noise, sine, square, dc, impulses, denormals, hot, numKinds };

    void startSegment()
    {
        kind = (Kind) random.nextInt (numKinds);
        remaining = 64 + random.nextInt (4096);
        amplitude = kind == hot ? 100.0f : random.nextFloat();
        frequency = 0.0005 + 0.2 * random.nextDouble();
    }

    float next (int ch)
    {
        float x = 0.0f;

        switch (kind)
        {
            case noise:
            case hot: x = amplitude * (random.nextFloat() * 2.0f - 1.0f); break;
            case sine: x = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) t + ch); break;
            case square: x = ((t / 37) % 2 == 0) ? 1.0f : -1.0f; break;
            case dc: x = ch == 0 ? 1.0f : -1.0f; break;
            case impulses: x = t % 301 == 0 ? 1.0f : 0.0f; break;
            case denormals: x = 1.0e-40f * (random.nextFloat() * 2.0f - 1.0f); break;
            case silence:
            case numKinds: break;
        }

        peak = std::max (peak, std::abs (x));
        return x;
    }

    juce::Random random;
    Kind kind = silence;
    int remaining = 0;
    juce::int64 t = 0;
    float amplitude = 0.0f, peak = 0.0f, previousPeak = 0.0f;
    double frequency = 0.01;
};

/** Checks every output sample; remembers the worst case. */
struct OutputCheck
{
    void check (const juce::AudioBuffer<float>& buffer, int channels, int numSamples, float inputPeak)
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto y = buffer.getSample (ch, i);

                if (! std::isfinite (y))
                    ++nonFinite;
                else if (std::abs (y) > outputBound (inputPeak))
                    ++outOfBounds;

                largest = std::max (largest, std::abs (y) / (8.0f + inputPeak));
            }
        }
    }

    int nonFinite = 0;
    int outOfBounds = 0;
    float largest = 0.0f; // relative to 8 + input peak
};

/** A host that automates everything between its blocks. One instance runs one configuration. */
struct HostileHost
{
    HostileHost (K4LProcessor& p, juce::int64 seed) : processor (p), random (seed), signal (seed + 1), key (seed + 2)
    {
        processor.getStateInformation (savedState);
    }

    /** One host callback of at most maxBlock samples (sometimes more: hosts do that too). */
    void callback (int maxBlock)
    {
        automate();

        int n = random.nextInt (maxBlock + 1); // 0 .. maxBlock, changing every block

        if (random.nextInt (8) == 0)
            n = maxBlock;
        else if (random.nextInt (50) == 0)
            n = maxBlock + 1 + random.nextInt (maxBlock); // longer than prepared: left as it was

        const int mainCh = processor.getMainBusNumInputChannels();
        const int scCh = processor.getChannelCountOfBus (true, 1);
        buffer.setSize (std::max (mainCh + scCh, processor.getTotalNumOutputChannels()), n, false, false, true);
        buffer.clear();
        signal.fill (buffer, 0, mainCh, n);
        key.fill (buffer, mainCh, scCh, n);

        {
            k4ltest::AudioCallbackScope scope;

            if (frameworkBypass)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
        }

        check.check (buffer, processor.getMainBusNumOutputChannels(), n, signal.recentPeak());
        ++callbacks;
    }

    void automate()
    {
        const auto& params = processor.getParameters();

        if (random.nextInt (3) == 0)
            params[random.nextInt (params.size())]->setValueNotifyingHost (random.nextFloat());

        if (random.nextInt (20) == 0)
            setValue (processor, pid::oversampling, (float) random.nextInt (3));
        if (random.nextInt (20) == 0)
            setValue (processor, pid::bypass, random.nextBool() ? 1.0f : 0.0f);
        if (random.nextInt (20) == 0)
            setValue (processor, pid::extSidechain, random.nextBool() ? 1.0f : 0.0f);
        if (random.nextInt (30) == 0)
            frameworkBypass = ! frameworkBypass;
        if (random.nextInt (60) == 0)
            processor.setCurrentProgram (random.nextInt (12) - 1);
        if (random.nextInt (60) == 0)
            processor.setStateInformation (savedState.getData(), (int) savedState.getSize());
        if (random.nextInt (80) == 0)
            processor.getStateInformation (savedState);
        if (random.nextInt (40) == 0)
            k4ltest::pumpMessages (0); // the latency poll and the parameter tree's timer
    }

    K4LProcessor& processor;
    juce::Random random;
    SignalGenerator signal, key;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::MemoryBlock savedState;
    OutputCheck check;
    bool frameworkBypass = false;
    int callbacks = 0;
};

struct Layout
{
    const char* name;
    Set main, sidechain;
};

const Layout layouts[] = {
    { "mono", Set::mono(), Set::disabled() },
    { "mono, mono sidechain", Set::mono(), Set::mono() },
    { "mono, stereo sidechain", Set::mono(), Set::stereo() },
    { "stereo", Set::stereo(), Set::disabled() },
    { "stereo, mono sidechain", Set::stereo(), Set::mono() },
    { "stereo, stereo sidechain", Set::stereo(), Set::stereo() },
};

const int blockSizes[] = { 1, 7, 64, 511, 512, 4096 };
const double sampleRates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

/** Callbacks per configuration: enough for every switch (oversampling, bypass, sidechain,
    framework bypass, programs, restores) to happen many times over. */
int callbacksFor (int blockSize)
{
    return soakFactor() * (blockSize >= 64 ? 300 : 600);
}
} // namespace

//==============================================================================
class HostileHostMatrix : public ::testing::TestWithParam<double>
{
};

TEST_P (HostileHostMatrix, EveryBlockSizeAndLayoutWithEverythingAutomated)
{
    const double rate = GetParam();
    float largest = 0.0f;
    int totalCallbacks = 0;

    for (const auto& layout : layouts)
    {
        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (juce::String (layout.name) + ", block " + juce::String (blockSize) + " at " + juce::String (rate));

            K4LProcessor processor;
            ASSERT_TRUE (setLayout (processor, layout.main, layout.sidechain));
            processor.prepareToPlay (rate, blockSize);

            HostileHost host (processor, (juce::int64) (rate + blockSize * 7 + (int) (&layout - layouts)));
            k4ltest::resetAudioCallbackCounters();

            for (int i = 0; i < callbacksFor (blockSize); ++i)
                host.callback (blockSize);

            EXPECT_EQ (host.check.nonFinite, 0);
            EXPECT_EQ (host.check.outOfBounds, 0);
            EXPECT_EQ (k4ltest::allocationsInAudioCallbacks(), 0);
            EXPECT_EQ (k4ltest::locksInAudioCallbacks(), 0);

            processor.releaseResources();
            largest = std::max (largest, host.check.largest);
            totalCallbacks += host.callbacks;
        }
    }

    RecordProperty ("callbacks", totalCallbacks);
    RecordProperty ("largestOutputPerBoundUnit", juce::String (largest).toStdString());
}

INSTANTIATE_TEST_SUITE_P (SampleRates, HostileHostMatrix, ::testing::ValuesIn (sampleRates),
                          [] (const ::testing::TestParamInfo<double>& rate) { return std::to_string ((int) rate.param) + "Hz"; });

//==============================================================================
TEST (HostileHostLifecycle, PrepareReleaseAndLayoutCyclesInAnyOrder)
{
    K4LProcessor processor;
    juce::Random random (77);
    HostileHost host (processor, 78);

    // A host may call back before it prepares: nothing is processed, nothing breaks.
    host.callback (256);

    int prepared = 0;

    for (int cycle = 0; cycle < 60 * soakFactor(); ++cycle)
    {
        const auto& layout = layouts[random.nextInt ((int) std::size (layouts))];
        const double rate = sampleRates[random.nextInt ((int) std::size (sampleRates))];
        const int blockSize = blockSizes[random.nextInt ((int) std::size (blockSizes))];
        SCOPED_TRACE (juce::String (layout.name) + ", block " + juce::String (blockSize) + " at " + juce::String (rate));

        processor.releaseResources();
        ASSERT_TRUE (setLayout (processor, layout.main, layout.sidechain));
        processor.prepareToPlay (rate, blockSize);
        ++prepared;

        // Prepared twice in a row, released and played again without a new preparation, or
        // released twice: all allowed.
        switch (random.nextInt (4))
        {
            case 0: processor.prepareToPlay (rate, blockSize); break;
            case 1: processor.releaseResources(); break;
            case 2: processor.releaseResources(); processor.releaseResources(); break;
            default: break;
        }

        k4ltest::resetAudioCallbackCounters();

        for (int i = 0; i < 40; ++i)
            host.callback (blockSize);

        EXPECT_EQ (k4ltest::allocationsInAudioCallbacks(), 0);
        EXPECT_EQ (k4ltest::locksInAudioCallbacks(), 0);
    }

    EXPECT_EQ (host.check.nonFinite, 0);
    EXPECT_EQ (host.check.outOfBounds, 0);
    EXPECT_EQ (prepared, 60 * soakFactor());
}

//==============================================================================
namespace
{
/** An audio thread that plays the processor until told to stop, counting what it sees. */
class AudioThread
{
public:
    AudioThread (K4LProcessor& p, int maxBlock) : processor (p), blockSize (maxBlock)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        keepRunning = false;

        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> callbacks { 0 };
    std::atomic<int> nonFinite { 0 };
    std::atomic<int> outOfBounds { 0 };
    std::atomic<int> allocations { 0 };
    std::atomic<int> locks { 0 };

private:
    void run()
    {
        juce::Random random (5);
        SignalGenerator signal (6), key (7);
        juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels() + 2, blockSize);
        juce::MidiBuffer midi;
        OutputCheck check;
        const int mainCh = processor.getMainBusNumInputChannels();
        const int scCh = processor.getChannelCountOfBus (true, 1);

        while (keepRunning)
        {
            const int n = 1 + random.nextInt (blockSize);
            buffer.setSize (mainCh + scCh, n, false, false, true);
            signal.fill (buffer, 0, mainCh, n);
            key.fill (buffer, mainCh, scCh, n);

            {
                k4ltest::AudioCallbackScope scope;

                if (random.nextInt (50) == 0)
                    processor.processBlockBypassed (buffer, midi);
                else
                    processor.processBlock (buffer, midi);
            }

            check.check (buffer, mainCh, n, signal.recentPeak());
            ++callbacks;
        }

        nonFinite = check.nonFinite;
        outOfBounds = check.outOfBounds;
    }

    K4LProcessor& processor;
    const int blockSize;
    std::atomic<bool> keepRunning { true };
    std::thread thread;
};

/** Saved states to restore: real ones and edited ones. */
std::vector<juce::MemoryBlock> statesToRestore()
{
    std::vector<juce::MemoryBlock> states;
    juce::Random random (11);

    for (int i = 0; i < 6; ++i)
    {
        K4LProcessor source;

        for (auto* param : source.getParameters())
            param->setValueNotifyingHost (random.nextFloat());

        source.setCurrentProgram (i);
        juce::MemoryBlock block;
        source.getStateInformation (block);
        states.push_back (block);
    }

    auto cut = states.front();
    cut.setSize (cut.getSize() / 2);
    states.push_back (cut);
    states.push_back (juce::MemoryBlock (3));
    return states;
}
} // namespace

TEST (HostileHostThreads, RestoresProgramsAndAutomationFromOtherThreadsWhileAudioRuns)
{
    K4LProcessor processor;
    ASSERT_TRUE (setLayout (processor, Set::stereo(), Set::mono()));
    processor.prepareToPlay (48000.0, 256);
    const auto states = statesToRestore();
    k4ltest::resetAudioCallbackCounters();

    std::atomic<bool> automating { true };
    AudioThread audio (processor, 256);

    // A host's automation thread: every parameter, oversampling and bypass included.
    std::thread automation ([&processor, &automating]
                            {
                                juce::Random random (9);
                                const auto& params = processor.getParameters();

                                while (automating)
                                {
                                    params[random.nextInt (params.size())]->setValueNotifyingHost (random.nextFloat());
                                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                                }
                            });

    // The message thread: restores, saves, programs, the latency hand-over.
    juce::Random random (10);
    const auto end = juce::Time::getMillisecondCounter() + 1500;
    int restores = 0;

    while (juce::Time::getMillisecondCounter() < end || audio.callbacks < 200)
    {
        const auto& state = states[(size_t) random.nextInt ((int) states.size())];
        processor.setStateInformation (state.getData(), (int) state.getSize());
        ++restores;

        processor.setCurrentProgram (random.nextInt (10));
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        EXPECT_GT (saved.getSize(), 9u);

        k4ltest::pumpMessages (1);
    }

    automating = false;
    automation.join();
    audio.stop();

    EXPECT_GT (audio.callbacks.load(), 200);
    EXPECT_GT (restores, 20);
    EXPECT_EQ (audio.nonFinite.load(), 0);
    EXPECT_EQ (audio.outOfBounds.load(), 0);
    EXPECT_EQ (k4ltest::allocationsInAudioCallbacks(), 0);
    EXPECT_EQ (k4ltest::locksInAudioCallbacks(), 0);

    // Once the dust settles the host knows the latency of the oversampling in use.
    setValue (processor, pid::bypass, 0.0f);
    juce::AudioBuffer<float> buffer (3, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    processor.processBlock (buffer, midi);
    k4ltest::pumpMessages (50);

    const int factor = juce::jlimit (0, 2, (int) std::lround (processor.apvts.getRawParameterValue (pid::oversampling)->load()));
    juce::dsp::Oversampling<float> os (4, (size_t) factor, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    os.initProcessing (256);
    EXPECT_EQ (processor.getLatencySamples(), juce::roundToInt (os.getLatencyInSamples()));
}

TEST (HostileHostThreads, EditorsOpenAndCloseWhileAudioRuns)
{
    k4ltest::installHostXErrorHandler();
    K4LProcessor processor;
    ASSERT_TRUE (processor.hasEditor());
    processor.prepareToPlay (44100.0, 128);
    k4ltest::resetAudioCallbackCounters();
    AudioThread audio (processor, 128);
    juce::Random random (12);

    for (int cycle = 0; cycle < 12 * soakFactor(); ++cycle)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
        EXPECT_EQ (processor.createEditorIfNeeded(), editor.get()); // one editor at a time

        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);

        if (editor->isResizable())
            editor->setSize (editor->getWidth() + random.nextInt (200) - 100, editor->getHeight() + random.nextInt (100) - 50);

        // While it is open the user moves things and the host automates.
        for (int i = 0; i < 5; ++i)
        {
            processor.getParameters()[random.nextInt (processor.getParameters().size())]->setValueNotifyingHost (random.nextFloat());
            k4ltest::pumpMessages (8);
        }

        if (cycle % 3 == 0)
            processor.setCurrentProgram (random.nextInt (10));

        editor.reset();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        k4ltest::pumpMessages (2);
    }

    audio.stop();
    EXPECT_EQ (audio.nonFinite.load(), 0);
    EXPECT_EQ (audio.outOfBounds.load(), 0);
    EXPECT_EQ (k4ltest::allocationsInAudioCallbacks(), 0);
    EXPECT_EQ (k4ltest::locksInAudioCallbacks(), 0);
}

//==============================================================================
namespace
{
/** Where a broken upstream plug-in puts its NaN or infinity. */
enum class Poison
{
    mainInput,
    sidechain,
    whileBypassed,
    frameworkBypass,
};

struct PoisonCase
{
    const char* what;
    Poison where;
    float value;
    bool wholeBlock;
    int oversampling;
};

/** A stereo processor with a stereo sidechain, prepared at 48 kHz with 128-sample blocks. */
struct PoisonRig
{
    explicit PoisonRig (const PoisonCase& c) : poison (c)
    {
        EXPECT_TRUE (setLayout (processor, Set::stereo(), Set::stereo()));
        setValue (processor, pid::oversampling, (float) c.oversampling);
        setValue (processor, pid::peakReduction, 7.0f);
        setValue (processor, pid::extSidechain, c.where == Poison::sidechain ? 1.0f : 0.0f);
        setValue (processor, pid::bypass, c.where == Poison::whileBypassed ? 1.0f : 0.0f);
        processor.prepareToPlay (48000.0, 128);
    }

    /** One block of a sine on all four channels (key louder than the audio); poisoned if asked. */
    const juce::AudioBuffer<float>& block (int index, bool poisoned)
    {
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < 128; ++i)
                buffer.setSample (ch, i, (ch < 2 ? 0.5f : 0.9f) * (float) std::sin (0.05 * (index * 128 + i) + ch));

        if (poisoned)
        {
            const int ch = poison.where == Poison::sidechain ? 2 : 0;

            for (int i = poison.wholeBlock ? 0 : 77; i < (poison.wholeBlock ? 128 : 78); ++i)
                buffer.setSample (ch, i, poison.value);
        }

        {
            k4ltest::AudioCallbackScope scope;

            if (poison.where == Poison::frameworkBypass)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
        }

        return buffer;
    }

    const PoisonCase poison;
    K4LProcessor processor;
    juce::AudioBuffer<float> buffer { 4, 128 };
    juce::MidiBuffer midi;
};
} // namespace

TEST (HostileHostNonFiniteInput, TheBlockIsSilencedAndTheNextBlockPlaysAsIfFreshlyPrepared)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    const PoisonCase cases[] = {
        { "one NaN sample, 4x", Poison::mainInput, nan, false, 2 },
        { "one NaN sample, 2x", Poison::mainInput, nan, false, 1 },
        { "one NaN sample, 1x", Poison::mainInput, nan, false, 0 },
        { "a block of +inf, 4x", Poison::mainInput, inf, true, 2 },
        { "one -inf sample, 1x", Poison::mainInput, -inf, false, 0 },
        { "the largest float, 4x", Poison::mainInput, std::numeric_limits<float>::max(), true, 2 },
        { "NaN in the key, 4x", Poison::sidechain, nan, false, 2 },
        { "+inf in the key, 1x", Poison::sidechain, inf, false, 0 },
        { "NaN while bypassed, 4x", Poison::whileBypassed, nan, false, 2 },
        { "NaN in framework bypass, 4x", Poison::frameworkBypass, nan, false, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        k4ltest::resetAudioCallbackCounters();

        // Played before, during and after the poisoned block 10 ...
        PoisonRig poisoned (c);

        for (int b = 0; b < 10; ++b)
            poisoned.block (b, false);

        const auto& hit = poisoned.block (10, true);
        bool silent = true;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 128; ++i)
                silent = silent && std::abs (hit.getSample (ch, i)) <= 0.0f;

        EXPECT_TRUE (silent);

        // ... against one prepared afresh and played from block 11 on: the same output, sample
        // for sample, from the first block after the poison (well inside 100 ms).
        PoisonRig fresh (c);

        for (int b = 11; b < 60; ++b)
        {
            const auto& expected = fresh.block (b, false);
            const auto& actual = poisoned.block (b, false);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 128; ++i)
                    ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << "block " << b << ", channel " << ch << ", sample " << i;
        }

        EXPECT_EQ (poisoned.processor.inputLevelDb.load(), fresh.processor.inputLevelDb.load());
        EXPECT_EQ (poisoned.processor.gainReductionDb.load(), fresh.processor.gainReductionDb.load());
        EXPECT_GT (poisoned.processor.inputLevelDb.load(), -20.0f); // the meters live again
        EXPECT_EQ (k4ltest::allocationsInAudioCallbacks(), 0);
        EXPECT_EQ (k4ltest::locksInAudioCallbacks(), 0);
    }
}
