// Writes the seed blocks of the saved-state fuzzer into a folder:
//   k4l_state_seeds FOLDER
// Real blocks (a fresh instance, every factory program, random settings, an editor width),
// hand-edited blocks of the kinds a host or a user may bring (odd values, unknown content,
// comments, entities, nesting at the limit, cut-off text), and what the processor saves after
// restoring each edited block.

#include "../StateBlocks.h"

#include <cstring>

namespace
{
using k4ltest::blockWithXml;
using k4ltest::saveState;

juce::String nested (int depth)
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
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: k4l_state_seeds FOLDER\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();
    int count = 0;

    const auto write = [&] (const juce::String& name, const juce::MemoryBlock& block)
    {
        folder.getChildFile (juce::String (count++).paddedLeft ('0', 3) + "-" + name).replaceWithData (block.getData(), block.getSize());
    };

    {
        K4LProcessor processor;
        write ("fresh", saveState (processor));

        processor.apvts.state.setProperty ("uiWidth", 1100, nullptr);
        write ("editor-width", saveState (processor));
    }

    for (int program = 0; program < 10; ++program)
    {
        K4LProcessor processor;
        processor.setCurrentProgram (program);
        write ("program-" + juce::String (program), saveState (processor));
    }

    juce::Random random (2024);

    for (int i = 0; i < 4; ++i)
    {
        K4LProcessor processor;

        for (auto* param : processor.getParameters())
            param->setValueNotifyingHost (random.nextFloat());

        write ("random-" + juce::String (i), saveState (processor));
    }

    const juce::String header = R"(<?xml version="1.0" encoding="UTF-8"?> )";
    const juce::String edited[] = {
        header + R"(<nuvaro_k4l future="yes" program="12"><PARAM id="output" value="30"/><PARAM id="mix" value="0.04"/></nuvaro_k4l>)",
        header + R"(<NUVARO_K4L program="-3" uiWidth="700"><EXTRA a="b"><X/></EXTRA><PARAM id="unknown" value="3"/><PARAM id="gain" value="8"/><PARAM id="mix" value="50"/><PARAM id="mix" value="75"/></NUVARO_K4L>)",
        header + R"(<NUVARO_K4L program="2"><PARAM id="gain" value="nan"/><PARAM id="output" value="-inf"/><PARAM id="mix" value="1e999"/><PARAM id="emphasis" value="abc"/><PARAM id="link"/></NUVARO_K4L>)",
        header + R"(<NUVARO_K4L program="4"><!-- a comment --><![CDATA[<PARAM id="gain" value="1.0"/>]]>text &amp; &lt;more&gt; &#x41;&#66;<?pi x?><PARAM id="peakReduction" value="&#53;.5"/></NUVARO_K4L>)",
        header + R"(<NUVARO_K4L program="3"><PARAM id="mode" value="1.0"/><PARAM id="oversampling" value="0.0"/><PARAM id="bypass" value="1.0"/><PARAM id="extSidechain" value="1.0"/>)",
        R"(<NUVARO_K4L program="9" ><PARAM id = "gain" value = '7.5' /></NUVARO_K4L >)",
        nested (K4LProcessor::maxStateNesting),
        nested (K4LProcessor::maxStateNesting + 1),
    };

    for (const auto& text : edited)
    {
        const auto block = blockWithXml (text);
        write ("edited", block);

        K4LProcessor processor;
        processor.setStateInformation (block.getData(), (int) block.getSize());
        write ("restored", saveState (processor));
    }

    return 0;
}
