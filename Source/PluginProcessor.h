#pragma once

#include "LevelerEngine.h"
#include "ParameterIds.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

namespace nuvaro
{
/** One factory program: real-world values for the seven parameters it sets. */
struct Preset
{
    const char* name;
    float peakReduction;
    float gain;
    float emphasis;
    float mix;
    float output;
    int mode;
    bool link;
};

/** The ten factory programs, in the order the host lists them. */
extern const std::array<Preset, 10> presets;
} // namespace nuvaro

//==============================================================================
/** K4L's audio processor: parameters, programs, saved state, buses and the audio pipeline
    around the leveler engine. */
class K4LProcessor final : public juce::AudioProcessor,
                           private juce::Timer
{
public:
    K4LProcessor();
    ~K4LProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Tells the host a latency that the audio thread has announced, if there is one.
        Message thread; also run by the processor's own poll while it is prepared. */
    void handleLatencyUpdate();

    /** True while the audio thread has announced a latency the host has not been told yet. */
    bool isLatencyUpdatePending() const noexcept { return latencyUpdatePending.load(); }

    //==============================================================================
    /** The ten parameters, in host index order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** Value-to-text: one decimal place, no unit ("4.2", "10.0"). */
    static juce::String oneDecimalText (float value, int maximumStringLength);
    /** Value-to-text: nearest integer (halves to even) and " %". */
    static juce::String percentText (float value, int maximumStringLength);
    /** Value-to-text: one decimal place and " dB". */
    static juce::String decibelText (float value, int maximumStringLength);

    /** Deepest element nesting a restored state may have; deeper blocks are refused. */
    static constexpr int maxStateNesting = 32;

    /** Longest XML text a restored state may have, in bytes (a saved state has about 400);
        longer blocks are refused, so that a broken or hostile block cannot take the parser and
        the tree more than a moment or more than a few megabytes. */
    static constexpr int maxStateTextBytes = 64 * 1024;

    //==============================================================================
    /** The parameter tree: every parameter, the editor width ("uiWidth") and, after a restore,
        whatever else the restored state carried. */
    juce::AudioProcessorValueTreeState apvts;

    /** Published for the editor by the audio thread. */
    std::atomic<float> gainReductionDb { 0.0f };
    std::atomic<float> inputLevelDb { -100.0f };
    std::atomic<float> outputLevelDb { -100.0f };
    std::atomic<bool> sidechainActive { false };

private:
    //==============================================================================
    struct Follower
    {
        float stage1 = 0.0f;
        float stage2 = 0.0f;

        void update (float value, float coeff) noexcept
        {
            stage1 += (value - stage1) * coeff;
            stage2 += (stage1 - stage2) * coeff;
        }
    };

    void timerCallback() override;
    void applyOversamplingChoice (float value, int nc) noexcept;
    void feedDryDelay (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination,
                       int channels, int numSamples) noexcept;
    void setEngineTargets() noexcept;
    void crossfade (juce::AudioBuffer<float>& output, int nc, int numSamples, bool bypassOn) noexcept;

    /** Answers a block that held a NaN or an infinity (from the input, the key, or overflowing
        inside the engine) with silence, and clears everything the signal could have poisoned:
        the engine's states, the oversampling filters, the dry delay line and the meters. The
        next finite block is processed as after a fresh preparation. */
    void recoverFromNonFiniteSignal (juce::AudioBuffer<float>& output, int numSamples) noexcept;
    /** Clears the filters, the engine's states and the dry delay; keeps the allocations. */
    void clearSignalState() noexcept;

    nuvaro::LevelerEngine engine;

    /** Element k up- and down-samples the audio channels by 2^k. */
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3> oversamplers;
    /** The same filters for the key channels, only ever up-sampled: the key is read by the
        detector and never returned to the base rate. */
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3> keyOversamplers;
    int oversamplingIndex = -1;

    /** Zeros the key filters in use have passed since they last held any signal; once past
        keySettleSamples they are known to be silent, and zeros through them change nothing. */
    int keySilentSamples = 0;
    static constexpr int keySettleSamples = 256;

    juce::AudioBuffer<float> processBuffer, dryBuffer, delayBuffer;
    int delayWritePos = 0;
    float bypassMix = 0.0f;
    float bypassStep = 1.0f;

    Follower inputFollower, outputFollower, reductionFollower;
    float meterCoeff = 0.1f;

    double sampleRate = 44100.0;
    int blockSize = 512;
    int numChannels = 2;

    int latencySamples = 0;
    std::atomic<int> pendingLatency { 0 };

    /** The audio thread announces a new latency here, lock-free; the message thread reports it
        (posting to the message queue from the audio thread would lock and allocate). */
    std::atomic<bool> latencyUpdatePending { false };
    static constexpr int latencyPollMilliseconds = 10;

    /** Set by a state restore on the message thread; the audio thread snaps the engine's glided
        controls to their targets at the start of its next processed block. */
    std::atomic<bool> controlSnapRequested { false };

    int currentProgram = 0;

    juce::AudioParameterBool* bypassParam = nullptr;
    std::atomic<float>* rawPeakReduction = nullptr;
    std::atomic<float>* rawGain = nullptr;
    std::atomic<float>* rawMode = nullptr;
    std::atomic<float>* rawEmphasis = nullptr;
    std::atomic<float>* rawMix = nullptr;
    std::atomic<float>* rawOutput = nullptr;
    std::atomic<float>* rawLink = nullptr;
    std::atomic<float>* rawExtSidechain = nullptr;
    std::atomic<float>* rawOversampling = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (K4LProcessor)
};
