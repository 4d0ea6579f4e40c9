#pragma once

#include "PluginProcessor.h"

#include <cstdint>
#include <cstring>

namespace k4ltest
{
/** What the processor saves now. */
inline juce::MemoryBlock saveState (K4LProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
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
} // namespace k4ltest
