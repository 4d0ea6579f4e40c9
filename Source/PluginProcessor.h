#pragma once

#include "FactoryPrograms.h"
#include "LevelMeters.h"
#include "ParameterIds.h"
#include "SignalPath.h"
#include "SwitchParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

//==============================================================================
/** K4L's audio processor: what the host sees. It holds the parameters, the programs and the
    saved state, and hands the audio to the signal path and the meters.
*/
class K4LProcessor final : public juce::AudioProcessor,
                           private juce::Timer,
                           private juce::ValueTree::Listener,
                           private juce::AudioProcessorParameter::Listener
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

    /** Tells the host a latency that the audio thread has announced, if there is one. Message
        thread: run by the processor's own poll while a hand-over may be due, and by the open
        editor's timer. */
    void handleLatencyUpdate();

    /** True while the audio thread has announced a latency the host has not been told yet. */
    bool isLatencyUpdatePending() const noexcept { return latencyUpdatePending.load(); }

    /** True while the processor polls for a latency hand-over. */
    bool isWatchingLatency() const noexcept { return isTimerRunning(); }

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
    /** The latency poll: hands over what the audio thread announced, and stops once no
        hand-over can be due. */
    void timerCallback() override;

    /** Starts the latency poll, if a hand-over may be due. Message thread. */
    void watchLatency();

    /** True when no hand-over can be due: nothing announced, and the audio thread already uses
        the oversampling factor the parameter asks for. */
    bool latencyIsSettled() const noexcept;

    /** A new oversampling choice, set on the message thread: a hand-over may come. (Set on the
        audio thread, it reaches the message thread when the parameter tree copies it.) */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    /** The parameter tree copied a new oversampling choice into itself: a hand-over may come. */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    /** This block's controls, read once from the parameters' live values. */
    nuvaro::BlockControls readControls() const noexcept;

    /** Hands the factor in use and its latency to the message thread, lock-free; a latency
        that differs from the last one waits there for the host. */
    void announceLatency (int factorIndex, int samples) noexcept;

    /** Answers a block that held a NaN or an infinity (in the input, the key, or overflowing
        inside the engine) with silence, and clears everything the signal could have poisoned:
        the filters, the engine's states, the dry delay and the meters. The next finite block is
        processed as after a fresh preparation. */
    void recoverFromNonFiniteSignal (juce::AudioBuffer<float>& output, int numSamples) noexcept;

    nuvaro::SignalPath signalPath;
    nuvaro::LevelMeters meters { inputLevelDb, outputLevelDb, gainReductionDb };

    /** The audio thread announces a new latency here, lock-free; the message thread reports it
        (posting to the message queue from the audio thread would lock and allocate). The poll
        that reports it runs only while a hand-over may be due: an idle or released processor
        puts nothing on the message queue, whose socket is part of the host's run loop. */
    std::atomic<int> pendingLatency { 0 };
    std::atomic<bool> latencyUpdatePending { false };
    /** The oversampling factor index the audio thread uses, as it last announced it. */
    std::atomic<int> appliedOversampling { -1 };
    /** Polls so far that found a hand-over still due. */
    int unsettledPolls = 0;
    static constexpr int latencyPollMilliseconds = 10;
    /** After fastLatencyPolls the poll slows down: the audio thread is not switching yet (it is
        bypassed, or the host has stopped calling it). */
    static constexpr int fastLatencyPolls = 20;
    static constexpr int slowLatencyPollMilliseconds = 250;

    int currentProgram = 0;

    nuvaro::SwitchParameter* bypassParam = nullptr;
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
