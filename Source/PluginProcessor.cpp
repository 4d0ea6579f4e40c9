#include "PluginProcessor.h"
#include "ParameterText.h"
#include "PluginEditor.h"
#include "SavedState.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int numPrograms = (int) nuvaro::presets.size();

/** The parameter tree's own timer, which copies the parameters' values into the tree (2 to 50
    times a second). It is a private base of the tree, and a C-style cast is the one cast that may
    name it. While the processor is released nothing needs those copies (a save makes them
    itself), and a released plug-in should put nothing on the host's message queue. */
juce::Timer& treeFlushTimer (juce::AudioProcessorValueTreeState& tree) noexcept
{
    return (juce::Timer&) tree;
}
} // namespace

//==============================================================================
K4LProcessor::K4LProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false))
    , apvts (*this, nullptr, "NUVARO_K4L", createLayout())
{
    bypassParam = dynamic_cast<nuvaro::SwitchParameter*> (apvts.getParameter (pid::bypass));
    rawPeakReduction = apvts.getRawParameterValue (pid::peakReduction);
    rawGain = apvts.getRawParameterValue (pid::gain);
    rawMode = apvts.getRawParameterValue (pid::mode);
    rawEmphasis = apvts.getRawParameterValue (pid::emphasis);
    rawMix = apvts.getRawParameterValue (pid::mix);
    rawOutput = apvts.getRawParameterValue (pid::output);
    rawLink = apvts.getRawParameterValue (pid::link);
    rawExtSidechain = apvts.getRawParameterValue (pid::extSidechain);
    rawOversampling = apvts.getRawParameterValue (pid::oversampling);

    apvts.state.addListener (this);
    apvts.getParameter (pid::oversampling)->addListener (this);
    treeFlushTimer (apvts).stopTimer(); // until prepared
}

K4LProcessor::~K4LProcessor()
{
    stopTimer();
    apvts.getParameter (pid::oversampling)->removeListener (this);
    apvts.state.removeListener (this);
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout K4LProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Switch = nuvaro::SwitchParameter;
    using Attributes = juce::AudioParameterFloatAttributes;

    const auto id = [] (const juce::String& name) { return juce::ParameterID { name, 1 }; };
    const auto range = [] (float min, float max, float step) { return juce::NormalisableRange<float> { min, max, step }; };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<Float> (id (pid::peakReduction), "Peak Reduction", range (0.0f, 10.0f, 0.01f), 0.0f,
                                         Attributes().withStringFromValueFunction (oneDecimalText)));
    layout.add (std::make_unique<Float> (id (pid::gain), "Gain", range (0.0f, 10.0f, 0.01f), 5.0f,
                                         Attributes().withStringFromValueFunction (oneDecimalText)));
    layout.add (std::make_unique<Choice> (id (pid::mode), "Mode", juce::StringArray { "Compress", "Limit" }, 0));
    layout.add (std::make_unique<Float> (id (pid::emphasis), "Emphasis", range (0.0f, 10.0f, 0.01f), 0.0f,
                                         Attributes().withStringFromValueFunction (oneDecimalText)));
    layout.add (std::make_unique<Float> (id (pid::mix), "Mix", range (0.0f, 100.0f, 0.1f), 100.0f,
                                         Attributes().withLabel ("%").withStringFromValueFunction (percentText)));
    layout.add (std::make_unique<Float> (id (pid::output), "Output", range (-12.0f, 12.0f, 0.1f), 0.0f,
                                         Attributes().withLabel ("dB").withStringFromValueFunction (decibelText)));
    layout.add (std::make_unique<Switch> (id (pid::link), "Stereo Link", true));
    layout.add (std::make_unique<Switch> (id (pid::extSidechain), "External Sidechain", false));
    layout.add (std::make_unique<Choice> (id (pid::oversampling), "Oversampling", juce::StringArray { "Off", "2x", "4x" }, 2));
    layout.add (std::make_unique<Switch> (id (pid::bypass), "Bypass", false));
    return layout;
}

juce::String K4LProcessor::oneDecimalText (float value, int)
{
    return nuvaro::text::oneDecimal (value);
}

juce::String K4LProcessor::percentText (float value, int)
{
    return nuvaro::text::percent (value);
}

juce::String K4LProcessor::decibelText (float value, int)
{
    return nuvaro::text::decibels (value);
}

//==============================================================================
const juce::String K4LProcessor::getName() const { return "K4L"; }
double K4LProcessor::getTailLengthSeconds() const { return 0.05; }
bool K4LProcessor::acceptsMidi() const { return false; }
bool K4LProcessor::producesMidi() const { return false; }
bool K4LProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorParameter* K4LProcessor::getBypassParameter() const { return bypassParam; }

bool K4LProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* K4LProcessor::createEditor()
{
    return new K4LEditor (*this);
}

bool K4LProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const auto out = layouts.getMainOutputChannelSet();

    if (out != mono && out != stereo)
        return false;

    if (layouts.getMainInputChannelSet() != out)
        return false;

    if (layouts.inputBuses.size() < 2)
        return true;

    const auto& sidechain = layouts.inputBuses.getReference (1);
    return sidechain.isDisabled() || sidechain == mono || sidechain == stereo;
}

//==============================================================================
int K4LProcessor::getNumPrograms() { return numPrograms; }
int K4LProcessor::getCurrentProgram() { return currentProgram; }

void K4LProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= numPrograms)
        return;

    currentProgram = index;
    nuvaro::applyPreset (nuvaro::presets[(size_t) index], apvts);
}

const juce::String K4LProcessor::getProgramName (int index)
{
    if (index < 0 || index >= numPrograms)
        return {};

    return nuvaro::presets[(size_t) index].name;
}

void K4LProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void K4LProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty ("program", currentProgram, nullptr);
    nuvaro::SavedState::write (state, destData);
}

void K4LProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A block that cannot be read leaves everything as it was.
    auto tree = nuvaro::SavedState::read (data, sizeInBytes, apvts.state.getType()).tree;

    if (! tree.isValid())
        return;

    nuvaro::SavedState::settleValues (tree, apvts, K4LEditor::widthProperty);
    const auto program = nuvaro::SavedState::readWholeNumber (tree.getProperty ("program").toString());
    currentProgram = juce::jlimit (0, numPrograms - 1, program);
    apvts.replaceState (tree);
    signalPath.snapControlsAtNextBlock();

    // The restored oversampling choice may differ from the one in use.
    watchLatency();
}

//==============================================================================
void K4LProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    const auto sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    const auto inputChannels = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const auto numChannels = inputChannels > 0 ? std::min (inputChannels, 2) : 1;

    signalPath.prepare (sampleRate, samplesPerBlock, numChannels, readControls());
    meters.prepare (sampleRate, samplesPerBlock);

    const auto latency = signalPath.getLatencySamples();
    latencyUpdatePending.store (false);
    pendingLatency.store (latency);
    appliedOversampling.store (signalPath.getFactorIndex());
    setLatencySamples (latency);

    // Oversampling switches during playback announce their latency; the tree's copies of the
    // parameters tell the message thread when one may come.
    treeFlushTimer (apvts).startTimerHz (10);
    watchLatency();
}

void K4LProcessor::releaseResources()
{
    signalPath.reset();

    // Released, the processor keeps the message thread quiet: the host hears a latency the last
    // blocks announced now, and no timer of the processor's runs until it is prepared again.
    handleLatencyUpdate();
    stopTimer();
    treeFlushTimer (apvts).stopTimer();
}

nuvaro::BlockControls K4LProcessor::readControls() const noexcept
{
    nuvaro::BlockControls controls;
    controls.peakReduction = rawPeakReduction->load();
    controls.gain = rawGain->load();
    controls.emphasis = rawEmphasis->load();
    controls.mix = rawMix->load();
    controls.output = rawOutput->load();
    controls.limitMode = rawMode->load() > 0.5f;
    controls.link = rawLink->load() > 0.5f;
    controls.extSidechain = rawExtSidechain->load() > 0.5f;
    controls.bypass = bypassParam != nullptr && bypassParam->get();
    controls.oversampling = juce::jlimit (0, 2, (int) std::lround (rawOversampling->load()));
    return controls;
}

//==============================================================================
void K4LProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto input = getBusBuffer (buffer, true, 0);
    auto output = getBusBuffer (buffer, false, 0);
    const auto key = getBusCount (true) > 1 ? getBusBuffer (buffer, true, 1) : juce::AudioBuffer<float>();
    const int n = buffer.getNumSamples();
    const int nc = std::min ({ signalPath.getNumChannels(), input.getNumChannels(), output.getNumChannels() });

    if (! signalPath.canProcess (n, nc))
        return;

    // The input meter's sum also tells whether the block holds a NaN or an infinity, which would
    // stay in every filter, follower and delay line it reached: such a block is not processed.
    const auto inputLevel = nuvaro::averageLevel (input, nc, n);

    if (! std::isfinite (inputLevel))
    {
        recoverFromNonFiniteSignal (output, n);
        return;
    }

    meters.measureInput (inputLevel);
    const auto outcome = signalPath.process (input, key, output, nc, n, readControls());

    if (outcome == nuvaro::SignalPath::Outcome::dry)
    {
        meters.measureDryBlock (inputLevel);
        return;
    }

    sidechainActive.exchange (signalPath.isKeyed());
    announceLatency (signalPath.getFactorIndex(), signalPath.getLatencySamples());

    // A broken key is refused before it reaches the detector. The output meter's sum and the
    // detector's envelopes tell whether an overflow inside the engine has left a NaN or an
    // infinity in the engine or the filters.
    const auto outputLevel = outcome == nuvaro::SignalPath::Outcome::processed ? nuvaro::averageLevel (output, nc, n) : 0.0f;

    if (outcome == nuvaro::SignalPath::Outcome::nonFiniteKey || ! std::isfinite (outputLevel)
        || ! signalPath.detectorIsFinite (nc))
    {
        recoverFromNonFiniteSignal (output, n);
        return;
    }

    meters.measureOutput (outputLevel, signalPath.getReductionPeak(), signalPath.getBypassMix());
}

void K4LProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto input = getBusBuffer (buffer, true, 0);
    auto output = getBusBuffer (buffer, false, 0);
    const int n = buffer.getNumSamples();
    const int m = std::min (signalPath.getNumChannels(), output.getNumChannels());

    // Checked before the output, which shares the input's channels, is written.
    const bool inputIsFinite = n <= 0 || std::isfinite (nuvaro::averageLevel (input, std::min (m, input.getNumChannels()), n));

    signalPath.processBypassed (input, output, m, n);

    if (! inputIsFinite)
    {
        recoverFromNonFiniteSignal (output, n);
        return;
    }

    meters.measureBypassedBlock (output.getNumChannels() > 0 && n > 0 ? output.getMagnitude (0, n) * 0.7071f : 0.0f);
}

void K4LProcessor::recoverFromNonFiniteSignal (juce::AudioBuffer<float>& output, int numSamples) noexcept
{
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        output.clear (ch, 0, numSamples);

    signalPath.reset();
    meters.clear();
}

//==============================================================================
void K4LProcessor::announceLatency (int factorIndex, int samples) noexcept
{
    if (samples != pendingLatency.load())
    {
        pendingLatency.store (samples);
        latencyUpdatePending.store (true);
    }

    appliedOversampling.store (factorIndex);
}

void K4LProcessor::handleLatencyUpdate()
{
    if (latencyUpdatePending.exchange (false))
        setLatencySamples (pendingLatency.load());
}

bool K4LProcessor::latencyIsSettled() const noexcept
{
    // Read from the parameter itself: its listeners may hear of a change before the tree's
    // live value has it.
    const auto& choice = *apvts.getParameter (pid::oversampling);
    const auto requested = juce::jlimit (0, 2, juce::roundToInt (choice.convertFrom0to1 (choice.getValue())));
    return ! latencyUpdatePending.load() && appliedOversampling.load() == requested;
}

void K4LProcessor::watchLatency()
{
    if (latencyIsSettled())
        return;

    unsettledPolls = 0;
    startTimer (latencyPollMilliseconds);
}

void K4LProcessor::timerCallback()
{
    handleLatencyUpdate();

    if (latencyIsSettled())
        stopTimer();
    else if (++unsettledPolls == fastLatencyPolls)
        startTimer (slowLatencyPollMilliseconds);
}

void K4LProcessor::parameterValueChanged (int, float)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        watchLatency();
}

void K4LProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (property.toString() == "value" && tree.getProperty ("id").toString() == pid::oversampling)
        watchLatency();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new K4LProcessor();
}
