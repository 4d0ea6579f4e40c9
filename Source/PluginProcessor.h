#pragma once

#include "FactoryPrograms.h"
#include "LevelMeters.h"
#include "ParameterIds.h"
#include "SignalPath.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

//==============================================================================
/** K4L's audio processor: what the host sees. It holds the parameters, the programs and the
    saved state, and hands the audio to the signal path and the meters.
*/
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
    void timerCallback() override;

    /** This block's controls, read once from the parameters' live values. */
    nuvaro::BlockControls readControls() const noexcept;

    /** Hands a latency to the message thread, lock-free, if it differs from the last one. */
    void announceLatency (int samples) noexcept;

    /** Answers a block that held a NaN or an infinity (in the input, the key, or overflowing
        inside the engine) with silence, and clears everything the signal could have poisoned:
        the filters, the engine's states, the dry delay and the meters. The next finite block is
        processed as after a fresh preparation. */
    void recoverFromNonFiniteSignal (juce::AudioBuffer<float>& output, int numSamples) noexcept;

    nuvaro::SignalPath signalPath;
    nuvaro::LevelMeters meters { inputLevelDb, outputLevelDb, gainReductionDb };

    /** The audio thread announces a new latency here, lock-free; the message thread reports it
        (posting to the message queue from the audio thread would lock and allocate). */
    std::atomic<int> pendingLatency { 0 };
    std::atomic<bool> latencyUpdatePending { false };
    static constexpr int latencyPollMilliseconds = 10;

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
