#include "PluginProcessor.h"
#include "XmlProbe.h"

#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

//==============================================================================
namespace nuvaro
{
const std::array<Preset, 10> presets { {
    { "Init", 0.0f, 5.0f, 0.0f, 100.0f, 0.0f, 0, true },
    { "Vocal Ride", 4.2f, 6.2f, 1.5f, 100.0f, 0.0f, 0, true },
    { "Vocal Push", 6.5f, 7.0f, 2.5f, 100.0f, 0.0f, 0, true },
    { "Acoustic Sit", 4.8f, 6.0f, 2.0f, 100.0f, 0.0f, 0, true },
    { "Bass Anchor", 3.8f, 6.0f, 4.0f, 100.0f, 0.0f, 0, true },
    { "Drum Bus Glue", 3.2f, 5.6f, 3.0f, 80.0f, 0.0f, 0, true },
    { "Room Colour", 7.5f, 8.0f, 1.0f, 60.0f, -1.0f, 0, true },
    { "Parallel Squash", 8.5f, 7.5f, 0.0f, 35.0f, 0.0f, 0, true },
    { "Mix Bus Touch", 2.2f, 5.3f, 3.5f, 100.0f, 0.0f, 0, true },
    { "Peak Limit", 6.0f, 5.5f, 0.0f, 100.0f, 0.0f, 1, true },
} };
} // namespace nuvaro

namespace
{
constexpr int numPrograms = (int) nuvaro::presets.size();

float levelToDecibels (float level) noexcept
{
    return juce::Decibels::gainToDecibels (std::max (level, 1.0e-6f));
}

/** Mean absolute level of the first channels of a block, the largest channel's, scaled so
    that a sine reads its RMS value. Each channel is summed in sample order; two channels are
    summed side by side, so neither waits for the other's additions. Not finite when the block
    holds a NaN or an infinity (or a sum that overflows). */
float averageLevel (const juce::AudioBuffer<float>& buffer, int channels, int numSamples) noexcept
{
    float largest = 0.0f;
    float all = 0.0f;

    const auto take = [&] (float sum)
    {
        const auto mean = sum / (float) numSamples;
        largest = std::max (largest, mean);
        all += mean;
    };

    for (int ch = 0; ch < channels; ch += 2)
    {
        const auto* first = buffer.getReadPointer (ch);
        float sum = 0.0f;

        if (ch + 1 < channels)
        {
            const auto* second = buffer.getReadPointer (ch + 1);
            float secondSum = 0.0f;

            for (int i = 0; i < numSamples; ++i)
            {
                sum += std::abs (first[i]);
                secondSum += std::abs (second[i]);
            }

            take (sum);
            take (secondSum);
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
                sum += std::abs (first[i]);

            take (sum);
        }
    }

    // std::max passes over a NaN; the sum of all channels keeps it.
    return std::isfinite (all) ? largest * 1.1107f : all;
}

/** True if every sample of the block is zero. */
bool holdsOnlyZeros (const juce::dsp::AudioBlock<float>& block) noexcept
{
    for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
    {
        const auto* data = block.getChannelPointer (ch);

        for (size_t i = 0; i < block.getNumSamples(); ++i)
            if (! juce::exactlyEqual (data[i], 0.0f))
                return false;
    }

    return true;
}

std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int channels, size_t factorIndex, int blockSize)
{
    auto os = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) channels, factorIndex, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    os->initProcessing ((size_t) std::max (blockSize, 1));
    os->reset();
    return os;
}

/** False when the engine's detector envelopes hold a NaN or an infinity: a key or a fed-back
    output so large that the detector's filters overflow. (A non-finite key is caught before the
    engine runs; a poisoned output stage shows in the output itself.) */
bool detectorIsFinite (const nuvaro::LevelerEngine& engine, int channels) noexcept
{
    for (int ch = 0; ch < channels; ++ch)
        if (! std::isfinite (engine.envelope[(size_t) ch].state))
            return false;

    return true;
}

/** True when a text is well-formed UTF-8. JUCE's string code steps through text in two ways, by
    the first byte of a character alone and by the continuation bytes actually there; on a broken
    or cut-off character the two disagree, and the XML parser then reads past the end of the
    text. Stray continuation bytes and over-long forms decode to other (ASCII) characters, so the
    text would be saved back as another text than the one restored. */
bool isWellFormedUtf8 (const char* text, size_t length) noexcept
{
    for (size_t i = 0; i < length; ++i)
    {
        const auto byte = (unsigned char) text[i];

        if (byte < 0x80)
            continue;

        size_t following = 0;
        uint32_t codePoint = 0, smallest = 0;

        if ((byte & 0xe0) == 0xc0)      { following = 1; codePoint = byte & 0x1fu; smallest = 0x80; }
        else if ((byte & 0xf0) == 0xe0) { following = 2; codePoint = byte & 0x0fu; smallest = 0x800; }
        else if ((byte & 0xf8) == 0xf0) { following = 3; codePoint = byte & 0x07u; smallest = 0x10000; }
        else                            return false; // a stray continuation byte, or no UTF-8 at all

        for (size_t k = 1; k <= following; ++k)
        {
            if (i + k >= length || ((unsigned char) text[i + k] & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | ((unsigned char) text[i + k] & 0x3fu);
        }

        if (codePoint < smallest || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;

        i += following;
    }

    return true;
}

/** True when a "base64:" attribute's text is one the value tree can decode without harm: no
    '.' (it stays text), or a byte count in plain digits that the characters after the '.' can
    fill. The decoder allocates whatever count it reads, and reads a negative one as enormous. */
bool isDecodableBinary (const juce::String& value)
{
    const auto dot = value.indexOfChar ('.');

    if (dot < 0)
        return true;

    const auto count = value.substring (0, dot);

    if (! count.containsOnly ("0123456789"))
        return false;

    const auto bitsAvailable = (int64_t) (value.length() - dot - 1) * 6;
    int64_t bytes = 0;

    for (auto c : count)
        if ((bytes = bytes * 10 + (c - '0')) * 8 > bitsAvailable)
            return false;

    return true;
}

/** True when no element repeats a property name and every binary property can be decoded. XML
    forbids repeated attributes, but the parser keeps them, and the value tree would then restore
    from the first and save the last. */
bool hasSoundAttributes (const juce::XmlElement& element)
{
    std::set<juce::String> names;

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        auto name = element.getAttributeName (i);
        const auto& value = element.getAttributeValue (i);

        // The value tree reads "base64:x" with a byte count as a binary property x.
        if (name.startsWith ("base64:"))
        {
            if (! isDecodableBinary (value))
                return false;

            if (value.containsChar ('.'))
                name = name.substring (7);
        }

        if (! names.insert (name).second)
            return false;
    }

    for (auto* child : element.getChildIterator())
        if (! hasSoundAttributes (*child))
            return false;

    return true;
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
    bypassParam = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter (pid::bypass));
    rawPeakReduction = apvts.getRawParameterValue (pid::peakReduction);
    rawGain = apvts.getRawParameterValue (pid::gain);
    rawMode = apvts.getRawParameterValue (pid::mode);
    rawEmphasis = apvts.getRawParameterValue (pid::emphasis);
    rawMix = apvts.getRawParameterValue (pid::mix);
    rawOutput = apvts.getRawParameterValue (pid::output);
    rawLink = apvts.getRawParameterValue (pid::link);
    rawExtSidechain = apvts.getRawParameterValue (pid::extSidechain);
    rawOversampling = apvts.getRawParameterValue (pid::oversampling);
}

K4LProcessor::~K4LProcessor()
{
    stopTimer();
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout K4LProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Bool = juce::AudioParameterBool;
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
    layout.add (std::make_unique<Bool> (id (pid::link), "Stereo Link", true));
    layout.add (std::make_unique<Bool> (id (pid::extSidechain), "External Sidechain", false));
    layout.add (std::make_unique<Choice> (id (pid::oversampling), "Oversampling", juce::StringArray { "Off", "2x", "4x" }, 2));
    layout.add (std::make_unique<Bool> (id (pid::bypass), "Bypass", false));
    return layout;
}

juce::String K4LProcessor::oneDecimalText (float value, int)
{
    return juce::String (value, 1);
}

juce::String K4LProcessor::percentText (float value, int)
{
    return juce::String (juce::roundToInt (value)) + " %";
}

juce::String K4LProcessor::decibelText (float value, int)
{
    return juce::String (value, 1) + " dB";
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

void K4LProcessor::handleLatencyUpdate()
{
    if (latencyUpdatePending.exchange (false))
        setLatencySamples (pendingLatency.load());
}

void K4LProcessor::timerCallback()
{
    handleLatencyUpdate();
}

//==============================================================================
int K4LProcessor::getNumPrograms() { return numPrograms; }
int K4LProcessor::getCurrentProgram() { return currentProgram; }

void K4LProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= numPrograms)
        return;

    currentProgram = index;
    const auto& preset = nuvaro::presets[(size_t) index];

    const auto set = [this] (const juce::String& paramId, float value)
    {
        if (auto* param = apvts.getParameter (paramId))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
    };

    set (pid::peakReduction, preset.peakReduction);
    set (pid::gain, preset.gain);
    set (pid::emphasis, preset.emphasis);
    set (pid::mix, preset.mix);
    set (pid::output, preset.output);
    set (pid::mode, (float) preset.mode);
    set (pid::link, preset.link ? 1.0f : 0.0f);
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

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void K4LProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8
        || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return;

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return;

    // The text ends at the length field, the end of the block or a zero byte, whichever comes first.
    const auto* start = static_cast<const char*> (data) + 8;
    const auto available = (size_t) std::min (sizeInBytes - 8, length);
    const auto* zero = static_cast<const char*> (std::memchr (start, 0, available));
    const auto textBytes = zero != nullptr ? (size_t) (zero - start) : available;

    if (textBytes > (size_t) maxStateTextBytes || ! isWellFormedUtf8 (start, textBytes))
        return;

    // A private, zero-terminated copy.
    const std::string bytes (start, textBytes);
    const auto text = juce::String::fromUTF8 (bytes.c_str(), (int) bytes.size());

    // The parser recurses once per nesting level: refuse what could exhaust its stack, and what
    // would make it read past the end of the text, loop forever or work for nothing.
    const auto probe = nuvaro::probeXml (text, maxStateNesting);

    if (probe.hasDocumentType || probe.readsPastTheEnd || probe.unterminatedEntity || probe.parserHangs
        || probe.deepestNesting > maxStateNesting)
        return;

    const auto xml = juce::parseXML (text);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString())
        || ! hasSoundAttributes (*xml))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

    // A parameter the block does not mention keeps its value: give it a child that says so,
    // after the block's own children, before the tree reconnects the parameters.
    juce::StringArray missing;

    for (auto* param : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (! tree.getChildWithProperty ("id", ranged->getParameterID()).isValid())
                missing.add (ranged->getParameterID());

    missing.sort (false);

    for (const auto& paramId : missing)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", paramId, nullptr);
        child.setProperty ("value", apvts.getRawParameterValue (paramId)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }

    // Parameter values are read here, once, into numbers: a value that is not a number reads as 0
    // (the number parser would let "nan" through as a NaN, which no range can clamp), and an
    // absurdly long exponent reads as infinite or zero instead of overflowing the parser.
    for (auto child : tree)
        if (auto* value = child.getPropertyPointer ("value"))
            if (value->isString() && apvts.getParameter (child.getProperty ("id").toString()) != nullptr)
            {
                const auto number = nuvaro::readAttributeNumber (value->toString());
                child.setProperty ("value", std::isnan (number) ? 0.0 : number, nullptr);
            }

    if (auto* width = tree.getPropertyPointer (K4LEditor::widthProperty))
        tree.setProperty (K4LEditor::widthProperty, nuvaro::readAttributeInteger (width->toString()), nullptr);

    currentProgram = juce::jlimit (0, numPrograms - 1, nuvaro::readAttributeInteger (tree.getProperty ("program", 0).toString()));
    apvts.replaceState (tree);
    controlSnapRequested.store (true);
}

//==============================================================================
void K4LProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = samplesPerBlock;

    const auto inputChannels = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    numChannels = inputChannels > 0 ? std::min (inputChannels, 2) : 1;

    int maxLatency = 0;

    // Audio and key run through the same filters, each in its own oversampler: the key is
    // only up-sampled, and only while it is in use or still ringing.
    for (size_t k = 0; k < oversamplers.size(); ++k)
    {
        oversamplers[k] = makeOversampler (numChannels, k, blockSize);
        keyOversamplers[k] = makeOversampler (numChannels, k, blockSize);
        maxLatency = std::max (maxLatency, juce::roundToInt (oversamplers[k]->getLatencyInSamples()));
    }

    keySilentSamples = keySettleSamples;

    const auto frames = std::max (blockSize, 0);
    processBuffer.setSize (2 * numChannels, frames);
    dryBuffer.setSize (numChannels, frames);
    delayBuffer.setSize (std::max (numChannels, 1), std::max (1, frames + maxLatency + 4));
    processBuffer.clear();
    dryBuffer.clear();
    delayBuffer.clear();
    delayWritePos = 0;

    const bool bypassOn = bypassParam != nullptr && bypassParam->get();
    bypassMix = bypassOn ? 1.0f : 0.0f;
    bypassStep = 1.0f / std::max ((float) (0.01 * sampleRate), 1.0f);

    oversamplingIndex = juce::jlimit (0, 2, (int) std::lround (rawOversampling->load()));

    engine.setRate (sampleRate * (double) (1 << oversamplingIndex), numChannels);
    engine.reset();
    engine.smoothed = engine.target;

    meterCoeff = (float) (1.0 - std::exp (-((double) std::max (blockSize, 1) / sampleRate) / 0.045));
    inputFollower = {};
    outputFollower = {};
    reductionFollower = {};

    latencySamples = juce::roundToInt (oversamplers[(size_t) oversamplingIndex]->getLatencyInSamples());
    latencyUpdatePending.store (false);
    pendingLatency.store (latencySamples);
    setLatencySamples (latencySamples);

    // Oversampling switches during playback announce their latency to this poll.
    startTimer (latencyPollMilliseconds);
}

void K4LProcessor::releaseResources()
{
    clearSignalState();
}

void K4LProcessor::clearSignalState() noexcept
{
    for (auto* set : { &oversamplers, &keyOversamplers })
        for (auto& os : *set)
            if (os != nullptr)
                os->reset();

    keySilentSamples = keySettleSamples;
    engine.reset();
    delayBuffer.clear();
    delayWritePos = 0;
}

void K4LProcessor::applyOversamplingChoice (float value, int nc) noexcept
{
    const auto index = juce::jlimit (0, 2, (int) std::lround (value));

    if (index == oversamplingIndex || oversamplers[(size_t) index] == nullptr)
        return;

    oversamplingIndex = index;
    auto& os = *oversamplers[(size_t) index];
    os.reset();
    keyOversamplers[(size_t) index]->reset();
    keySilentSamples = keySettleSamples;
    engine.setRate (sampleRate * (double) (1 << index), nc);
    latencySamples = juce::roundToInt (os.getLatencyInSamples());
    delayBuffer.clear();
    delayWritePos = 0;
    pendingLatency.store (latencySamples);
    latencyUpdatePending.store (true);
}

void K4LProcessor::feedDryDelay (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination,
                                 int channels, int numSamples) noexcept
{
    const int length = delayBuffer.getNumSamples();

    if (numSamples <= 0 || length <= 0 || source.getNumChannels() <= 0 || destination.getNumChannels() <= 0)
        return;

    const int delay = juce::jlimit (0, length - 1, latencySamples);
    const int count = std::min (channels, delayBuffer.getNumChannels());

    // A block that cannot reach the samples it is about to read is written whole, then read
    // whole, in at most two contiguous pieces each.
    if (numSamples <= length - delay)
    {
        const int start = delayWritePos;
        const int firstWrite = std::min (numSamples, length - start);
        const int readStart = start - delay < 0 ? start - delay + length : start - delay;
        const int firstRead = std::min (numSamples, length - readStart);

        for (int ch = 0; ch < count; ++ch)
        {
            const auto* src = source.getReadPointer (std::min (ch, source.getNumChannels() - 1));
            auto* dst = destination.getWritePointer (std::min (ch, destination.getNumChannels() - 1));
            auto* memory = delayBuffer.getWritePointer (ch);

            std::copy (src, src + firstWrite, memory + start);
            std::copy (src + firstWrite, src + numSamples, memory);
            std::copy (memory + readStart, memory + readStart + firstRead, dst);
            std::copy (memory, memory + (numSamples - firstRead), dst + firstRead);
        }

        delayWritePos = (int) (((long long) delayWritePos + numSamples) % length);
        return;
    }

    for (int ch = 0; ch < count; ++ch)
    {
        const auto* src = source.getReadPointer (std::min (ch, source.getNumChannels() - 1));
        auto* dst = destination.getWritePointer (std::min (ch, destination.getNumChannels() - 1));
        auto* memory = delayBuffer.getWritePointer (ch);
        int w = delayWritePos;

        for (int i = 0; i < numSamples; ++i)
        {
            memory[w] = src[i];
            int r = w - delay;

            if (r < 0)
                r += length;

            dst[i] = memory[r];

            if (++w == length)
                w = 0;
        }
    }

    delayWritePos = (int) (((long long) delayWritePos + numSamples) % length);
}

void K4LProcessor::setEngineTargets() noexcept
{
    const auto p = juce::jlimit (0.0f, 1.0f, rawPeakReduction->load() * 0.1f);
    const auto makeupDb = (rawGain->load() * 40.0f) / 10.0f - 20.0f;

    engine.target[0] = 54.0f * std::pow (p, 0.65f) - 26.0f;
    engine.target[1] = juce::Decibels::decibelsToGain (makeupDb);
    engine.target[2] = juce::Decibels::decibelsToGain (rawOutput->load());
    engine.target[3] = rawMix->load() * 0.01f;
    engine.emphasis = rawEmphasis->load() * 0.1f;
    engine.limitMode = rawMode->load() > 0.5f;
    engine.link = rawLink->load() > 0.5f;
    engine.updateControls();
}

//==============================================================================
void K4LProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto input = getBusBuffer (buffer, true, 0);
    auto output = getBusBuffer (buffer, false, 0);
    const auto sidechain = getBusCount (true) > 1 ? getBusBuffer (buffer, true, 1) : juce::AudioBuffer<float>();

    const int inCh = input.getNumChannels();
    const int outCh = output.getNumChannels();
    const int scCh = sidechain.getNumChannels();
    const int n = buffer.getNumSamples();
    const int nc = std::min ({ numChannels, inCh, outCh });

    if (n <= 0 || n > blockSize || nc <= 0 || oversamplingIndex < 0)
        return;

    // Input meter. Its sum also tells whether the block holds a NaN or an infinity, which would
    // stay in every filter, follower and delay line it reached: such a block is not processed.
    const auto inputLevel = averageLevel (input, nc, n);

    if (! std::isfinite (inputLevel))
    {
        recoverFromNonFiniteSignal (output, n);
        return;
    }

    inputFollower.update (inputLevel, meterCoeff);
    inputLevelDb.exchange (levelToDecibels (inputFollower.stage2));

    const bool bypassOn = bypassParam != nullptr && bypassParam->get();
    const bool fullyBypassed = bypassOn && bypassMix >= 1.0f;

    feedDryDelay (input, dryBuffer, nc, n);

    if (fullyBypassed)
    {
        for (int ch = 0; ch < nc; ++ch)
            output.copyFrom (ch, 0, dryBuffer, ch, 0, n);

        for (int ch = nc; ch < outCh; ++ch)
            output.clear (ch, 0, n);

        outputFollower.update (inputLevel, meterCoeff);
        reductionFollower.update (0.0f, meterCoeff);
        outputLevelDb.exchange (inputLevelDb.load());
        gainReductionDb.exchange (0.0f);
        return;
    }

    applyOversamplingChoice (rawOversampling->load(), nc);
    auto* os = oversamplers[(size_t) oversamplingIndex].get();

    if (os == nullptr)
        return;

    const bool keyed = rawExtSidechain->load() > 0.5f && scCh > 0;
    sidechainActive.exchange (keyed);

    // A broken key would poison the detector, behind the stereo link even without showing in the
    // output: the keyed detector takes only finite blocks.
    if (keyed && ! std::isfinite (averageLevel (sidechain, std::min (nc, scCh), n)))
    {
        recoverFromNonFiniteSignal (output, n);
        return;
    }

    // A restored state asks for the glide to start from the last block's targets.
    if (controlSnapRequested.exchange (false))
        engine.smoothed = engine.target;

    setEngineTargets();

    for (int ch = 0; ch < nc; ++ch)
        processBuffer.copyFrom (ch, 0, input, ch, 0, n);

    auto* const* work = processBuffer.getArrayOfWritePointers();
    const float* key[2] = { nullptr, nullptr };

    if (oversamplingIndex == 0)
    {
        // At the base rate the filters are plain copies: the engine runs in the work buffer and
        // reads the key straight from the sidechain.
        if (keyed)
            for (int ch = 0; ch < nc; ++ch)
                key[ch] = sidechain.getReadPointer (std::min (ch, scCh - 1));

        float* audio[2] = { work[0], nc > 1 ? work[1] : nullptr };
        engine.process (audio, keyed ? key : nullptr, n);
    }
    else
    {
        juce::dsp::AudioBlock<float> block (work, (size_t) nc, (size_t) n);
        auto up = os->processSamplesUp (block);

        // The key filters run while the key is in use, then on zeros until they are silent
        // again (so that a key switched back on meets the state it would have met anyway);
        // after that, zeros through them would change nothing.
        if (keyed || keySilentSamples < keySettleSamples)
        {
            for (int ch = 0; ch < nc; ++ch)
            {
                if (keyed)
                    processBuffer.copyFrom (nc + ch, 0, sidechain, std::min (ch, scCh - 1), 0, n);
                else
                    processBuffer.clear (nc + ch, 0, n);
            }

            juce::dsp::AudioBlock<float> keyBlock (work + nc, (size_t) nc, (size_t) n);
            const auto keyUp = keyOversamplers[(size_t) oversamplingIndex]->processSamplesUp (keyBlock);

            if (keyed)
            {
                for (int ch = 0; ch < nc; ++ch)
                    key[ch] = keyUp.getChannelPointer ((size_t) ch);

                keySilentSamples = 0;
            }
            else
            {
                // Zeros in and zeros out for this long: the filters hold nothing any more.
                keySilentSamples = holdsOnlyZeros (keyUp) ? keySilentSamples + (int) keyUp.getNumSamples() : 0;
            }
        }

        float* audio[2] = { up.getChannelPointer (0), nc > 1 ? up.getChannelPointer (1) : nullptr };
        engine.process (audio, keyed ? key : nullptr, (int) up.getNumSamples());

        os->processSamplesDown (block);
    }

    crossfade (output, nc, n, bypassOn);

    for (int ch = nc; ch < outCh; ++ch)
        output.clear (ch, 0, n);

    // Output and reduction meters. A non-finite output, or a detector that a broken key has
    // poisoned, means the engine or the oversampling filters hold a NaN or an infinity.
    const auto outputLevel = averageLevel (output, nc, n);

    if (! std::isfinite (outputLevel) || ! detectorIsFinite (engine, nc))
    {
        recoverFromNonFiniteSignal (output, n);
        return;
    }

    outputFollower.update (outputLevel, meterCoeff);
    outputLevelDb.exchange (levelToDecibels (outputFollower.stage2));

    const auto reductionDb = -6.0206f * nuvaro::fastLog2 (std::max (1.0f - engine.reductionPeak, 1.0e-4f) + 1.0e-20f);
    reductionFollower.update ((1.0f - bypassMix) * reductionDb, meterCoeff);
    gainReductionDb.exchange (std::max (reductionFollower.stage2, 0.0f));
}

void K4LProcessor::crossfade (juce::AudioBuffer<float>& output, int nc, int numSamples, bool bypassOn) noexcept
{
    // Bypass crossfade of the processed signal in processBuffer against the latency-matched
    // dry signal.
    const float target = bypassOn ? 1.0f : 0.0f;

    if (juce::exactlyEqual (bypassMix, target))
    {
        // Not fading: the position stays where it is for the whole block.
        for (int ch = 0; ch < nc; ++ch)
        {
            const auto* wet = processBuffer.getReadPointer (ch);
            const auto* dry = dryBuffer.getReadPointer (ch);
            auto* out = output.getWritePointer (ch);

            for (int i = 0; i < numSamples; ++i)
                out[i] = wet[i] + (dry[i] - wet[i]) * target;
        }

        return;
    }

    float pos = bypassMix;

    for (int ch = 0; ch < nc; ++ch)
    {
        pos = bypassMix;
        const auto* wet = processBuffer.getReadPointer (ch);
        const auto* dry = dryBuffer.getReadPointer (ch);
        auto* out = output.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            if (target > pos)
                pos += bypassStep;
            else if (target < pos)
                pos -= bypassStep;

            pos = juce::jlimit (0.0f, 1.0f, pos);

            if (std::abs (target - pos) < bypassStep)
                pos = target;

            out[i] = wet[i] + (dry[i] - wet[i]) * pos;
        }
    }

    bypassMix = pos;
}

void K4LProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto input = getBusBuffer (buffer, true, 0);
    auto output = getBusBuffer (buffer, false, 0);
    const int n = buffer.getNumSamples();
    const int m = std::min (numChannels, output.getNumChannels());

    if (n > 0 && ! std::isfinite (averageLevel (input, std::min (m, input.getNumChannels()), n)))
    {
        recoverFromNonFiniteSignal (output, n);
        bypassMix = 1.0f;
        return;
    }

    feedDryDelay (input, output, m, n);
    bypassMix = 1.0f;

    const auto peak = output.getNumChannels() > 0 && n > 0 ? output.getMagnitude (0, n) * 0.7071f : 0.0f;
    inputFollower.update (peak, meterCoeff);
    outputFollower.update (peak, meterCoeff);
    reductionFollower.update (0.0f, meterCoeff);

    inputLevelDb.exchange (levelToDecibels (inputFollower.stage2));
    outputLevelDb.exchange (inputLevelDb.load());
    gainReductionDb.exchange (0.0f);
}

void K4LProcessor::recoverFromNonFiniteSignal (juce::AudioBuffer<float>& output, int numSamples) noexcept
{
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        output.clear (ch, 0, numSamples);

    clearSignalState();

    inputFollower = {};
    outputFollower = {};
    reductionFollower = {};
    inputLevelDb.exchange (-100.0f);
    outputLevelDb.exchange (-100.0f);
    gainReductionDb.exchange (0.0f);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new K4LProcessor();
}
