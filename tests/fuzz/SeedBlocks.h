#pragma once

// The saved-state blocks the fuzzer starts from: real blocks (a fresh instance, every factory
// program, random settings, an editor width), hand-edited blocks of the kinds a host or a user
// may bring (odd values, unknown content, comments, entities, quoting, nesting at the limit,
// cut-off text), and what the processor saves after restoring each edited block.

#include "../ProcessorHelpers.h"
#include "SavedState.h"

#include <utility>
#include <vector>

namespace k4ltest
{
/** A text whose elements nest exactly depth levels deep, the root included. */
inline juce::String nestedStateText (int depth)
{
    juce::String open, close;

    for (int i = 1; i < depth; ++i)
    {
        open << "<N" << i << ">";
        close = "</N" + juce::String (i) + ">" + close;
    }

    return R"(<?xml version="1.0" encoding="UTF-8"?> <NUVARO_K4L program="1">)" + open + close
           + R"(<PARAM id="gain" value="6.0"/></NUVARO_K4L>)";
}

/** The hand-edited texts. */
inline juce::StringArray editedStateTexts()
{
    const juce::String header = R"(<?xml version="1.0" encoding="UTF-8"?> )";

    return {
        header + R"(<nuvaro_k4l future="yes" program="12"><PARAM id="output" value="30"/><PARAM id="mix" value="0.04"/></nuvaro_k4l>)",
        header + R"(<NUVARO_K4L program="-3" uiWidth="700"><EXTRA a="b"><X/></EXTRA><PARAM id="unknown" value="3"/><PARAM id="gain" value="8"/><PARAM id="mix" value="50"/><PARAM id="mix" value="75"/></NUVARO_K4L>)",
        header + R"(<NUVARO_K4L program="2"><PARAM id="gain" value="nan"/><PARAM id="output" value="-inf"/><PARAM id="mix" value="1e999"/><PARAM id="emphasis" value="abc"/><PARAM id="link"/></NUVARO_K4L>)",
        header + R"(<NUVARO_K4L program="4"><!-- a comment --><![CDATA[<PARAM id="gain" value="1.0"/>]]>text &amp; &lt;more&gt; &#x41;&#66;<?pi x?><PARAM id="peakReduction" value="&#53;.5"/></NUVARO_K4L>)",
        header + R"(<NUVARO_K4L program="3"><PARAM id="mode" value="1.0"/><PARAM id="oversampling" value="0.0"/><PARAM id="bypass" value="1.0"/><PARAM id="extSidechain" value="1.0"/>)",
        R"(<NUVARO_K4L program="9" ><PARAM id = "gain" value = '7.5' /></NUVARO_K4L >)",
        header + R"(<NUVARO_K4L program="5" base64:blob="4000000000.AAAA"><PARAM id="gain" value="2.0" base64:x="-1.AAAA"/></NUVARO_K4L>)",
        nestedStateText (nuvaro::SavedState::maxNesting),
        nestedStateText (nuvaro::SavedState::maxNesting + 1),
    };
}

/** Every seed block with a short name. */
inline std::vector<std::pair<juce::String, juce::MemoryBlock>> seedBlocks()
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> blocks;

    {
        K4LProcessor processor;
        blocks.emplace_back ("fresh", saveState (processor));

        processor.apvts.state.setProperty ("uiWidth", 1100, nullptr);
        blocks.emplace_back ("editor-width", saveState (processor));
    }

    for (int program = 0; program < 10; ++program)
    {
        K4LProcessor processor;
        processor.setCurrentProgram (program);
        blocks.emplace_back ("program-" + juce::String (program), saveState (processor));
    }

    juce::Random random (2024);

    for (int i = 0; i < 4; ++i)
    {
        K4LProcessor processor;

        for (auto* param : processor.getParameters())
            param->setValueNotifyingHost (random.nextFloat());

        blocks.emplace_back ("random-" + juce::String (i), saveState (processor));
    }

    for (const auto& text : editedStateTexts())
    {
        const auto block = blockWithXml (text);
        blocks.emplace_back ("edited", block);

        K4LProcessor processor;
        restoreState (processor, block);
        blocks.emplace_back ("restored", saveState (processor));
    }

    return blocks;
}
} // namespace k4ltest
