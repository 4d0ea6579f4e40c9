#pragma once

#include "PluginProcessor.h"

#include <cstdint>
#include <cstring>

namespace k4ltest
{
/** Sets a parameter to a real-world value through its host-notifying path, as a host or the
    editor would. */
inline void setValue (K4LProcessor& processor, const juce::String& id, float realWorldValue)
{
    auto* param = processor.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (realWorldValue));
}

/** A parameter's live real-world value, as the audio thread reads it. */
inline float valueOf (K4LProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

/** What the processor saves now. */
inline juce::MemoryBlock saveState (K4LProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** Hands a block to the processor as a host restoring it would. */
inline void restoreState (K4LProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

/** A block in the saved format around the given XML text: magic, length, text, zero byte. */
inline juce::MemoryBlock blockWithXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt (0);
    out << xmlText;
    out.writeByte (0);
    out.flush();
    const auto length = (std::uint32_t) (block.getSize() - 9);
    std::memcpy (static_cast<char*> (block.getData()) + 4, &length, 4);
    return block;
}

/** A copy of a block with another value in its length field. */
inline juce::MemoryBlock withLengthField (juce::MemoryBlock block, std::int32_t length)
{
    std::memcpy (static_cast<char*> (block.getData()) + 4, &length, 4);
    return block;
}

/** A copy of a block with one byte changed. */
inline juce::MemoryBlock withByte (juce::MemoryBlock block, size_t offset, std::uint8_t value)
{
    static_cast<std::uint8_t*> (block.getData())[offset] = value;
    return block;
}

/** The latency, in whole samples, of the oversampling filters the processor uses for factor
    2^factorIndex. */
inline int oversamplerLatency (int numChannels, int factorIndex, int blockSize)
{
    juce::dsp::Oversampling<float> os ((size_t) (2 * numChannels), (size_t) factorIndex,
                                       juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    os.initProcessing ((size_t) blockSize);
    return juce::roundToInt (os.getLatencyInSamples());
}

/** The XML text of a saved block. */
inline juce::String xmlTextOf (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}
} // namespace k4ltest
