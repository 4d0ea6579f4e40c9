// The saved-state block reader: what it reads, what it refuses and why, that its trees are the
// ones JUCE's own parser builds from the same well-formed text, and its number readers.

#include "ProcessorHelpers.h"
#include "SavedState.h"
#include "fuzz/SeedBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace
{
using nuvaro::SavedState;
using namespace k4ltest;

const juce::Identifier rootType { "NUVARO_K4L" };

SavedState::Reading readBlock (const juce::MemoryBlock& block)
{
    return SavedState::read (block.getData(), (int) block.getSize(), rootType);
}

SavedState::Reading readText (const juce::String& text)
{
    return readBlock (blockWithXml (text));
}

bool hasBinaryLookingName (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (tree.getPropertyName (i).toString().startsWith ("base64:"))
            return true;

    for (const auto& child : tree)
        if (hasBinaryLookingName (child))
            return true;

    return false;
}

void removeText (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        removeText (*child);
}

/** The tree must be the one JUCE's parser and value tree build from the same text. JUCE's tree
    would decode a "base64:" attribute into binary data (allocating whatever count the text
    claims) where the reader keeps its text: such trees are held against JUCE's parsed elements,
    which keep the text too. */
void expectSameTreeAsJuce (const juce::ValueTree& tree, const juce::String& text)
{
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr) << text;
    removeText (*xml);

    EXPECT_TRUE (tree.createXml()->isEquivalentTo (xml.get(), false)) << text;

    if (! hasBinaryLookingName (tree))
    {
        EXPECT_TRUE (tree.isEquivalentTo (juce::ValueTree::fromXml (*xml))) << text;
    }
}
} // namespace

TEST (SavedState, ReadsUnusualButValidXmlAsJuceDoes)
{
    const juce::String header = R"(<?xml version="1.0" encoding="UTF-8"?> )";

    const juce::String texts[] = {
        // What JUCE 8 writes: every reserved character escaped, any character it meets in text.
        header + R"(<NUVARO_K4L note="a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;&#10;f&#9;g" program="3"><PARAM id="gain" value="6.0"/></NUVARO_K4L>)",
        header + juce::String::fromUTF8 (R"(<NUVARO_K4L name="Stimme é 日本 🎙"><PARAM id="mix" value="50.0"/></NUVARO_K4L>)"),
        // Character references, single quotes, white space between attributes and before "/>".
        R"(<NUVARO_K4L program='&#x37;'  uiWidth = "1&#48;00"	><PARAM   id='gain'
               value="&#x41;&#66;"  /></NUVARO_K4L>)",
        // Declarations, comments, instructions, CDATA and text all around the elements. (Not an
        // instruction followed by text: JUCE's parser would never come back from that.)
        R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?><!-- saved by a host --><?host x?>)"
        "\r\n"
        R"(<nuvaro_k4l><!-- c -->text<![CDATA[<PARAM id="gain" value="1"/>]]><?pi data?><PARAM id="gain" value="2.0"/>tail</nuvaro_k4l>)"
        "\n<!-- after -->\n",
        // Unknown elements nested, in order, and attributes that only look binary.
        header + R"(<NUVARO_K4L b="2" a="1"><X><Y z="1"/><Y z="2"><Z/></Y></X><PARAM id="gain" value="2.0" base64:x="3.AAAA"/></NUVARO_K4L>)",
        header + R"(<NUVARO_K4L base64:blob="4000000000.AAAA" blob="x"/>)",
        nestedStateText (SavedState::maxNesting),
    };

    for (const auto& text : texts)
    {
        const auto reading = readText (text);
        ASSERT_TRUE (reading.tree.isValid()) << reading.refusal << "\n" << text;
        EXPECT_TRUE (reading.refusal.isEmpty());
        expectSameTreeAsJuce (reading.tree, text);
    }

    // Attributes keep their order and stay text; children keep theirs; text is left out.
    const auto tree = readText (texts[4]).tree;
    EXPECT_EQ (tree.getPropertyName (0).toString(), "b");
    EXPECT_EQ (tree.getPropertyName (1).toString(), "a");
    EXPECT_TRUE (tree.getProperty ("a").isString());
    EXPECT_EQ (tree.getChild (0).getChild (1).getProperty ("z").toString(), "2");
    EXPECT_EQ (tree.getChild (1).getProperty ("base64:x").toString(), "3.AAAA");
    EXPECT_EQ (readText (texts[3]).tree.getNumChildren(), 1);
    EXPECT_EQ (readText (texts[2]).tree.getProperty ("uiWidth").toString(), "1000");
}

TEST (SavedState, RefusesWhatIsNotAWellFormedBlockAndSaysWhy)
{
    const auto valid = blockWithXml (R"(<?xml version="1.0" encoding="UTF-8"?> <NUVARO_K4L program="5"><PARAM id="gain" value="1.0"/></NUVARO_K4L>)");

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
        const char* reason;
    };

    const Case cases[] = {
        { "empty", {}, "not a saved state" },
        { "eight bytes", juce::MemoryBlock (valid.getData(), 8), "not a saved state" },
        { "other magic", juce::MemoryBlock ("VC3!\x10\0\0\0<NUVARO_K4L/>", 21), "not a saved state" },
        { "zero length", withLengthField (valid, 0), "length field is 0" },
        { "negative length", withLengthField (valid, -5), "length field is -5" },
        { "text over the limit", blockWithXml ("<NUVARO_K4L><!--" + juce::String::repeatedString ("x", SavedState::maxTextBytes) + "--></NUVARO_K4L>"), "longer than 64 KiB" },
        { "no text", withByte (valid, 8, 0), "no element found" },
        { "not XML", blockWithXml ("this is not xml"), "not well-formed XML" },
        { "cut off", withLengthField (valid, 30), "not well-formed XML" },
        { "malformed UTF-8", blockWithXml (juce::String::fromUTF8 ("<NUVARO_K4L a=\"1\xc0\xae\x35\"/>")), "not well-formed" },
        { "surrogate", blockWithXml (juce::String::fromUTF8 ("<NUVARO_K4L a=\"\xed\xa0\x80\"/>")), "not well-formed" },
        { "control character", blockWithXml ("<NUVARO_K4L a=\"&#1;\"/>"), "not well-formed XML" },
        { "repeated attribute", blockWithXml (R"(<NUVARO_K4L><PARAM id="gain" value="3.0" value="300"/></NUVARO_K4L>)"), "duplicate attribute" },
        { "unknown entity", blockWithXml ("<NUVARO_K4L a=\"&nbsp;\"/>"), "undefined entity" },
        { "ampersands", blockWithXml ("<NUVARO_K4L>" + juce::String::repeatedString ("&", 1000) + "</NUVARO_K4L>"), "not well-formed XML" },
        { "unbalanced tags", blockWithXml ("<NUVARO_K4L><a></b></NUVARO_K4L>"), "mismatched tag" },
        { "no end tag", blockWithXml ("<NUVARO_K4L><a/>"), "not well-formed XML" },
        { "text after the root", blockWithXml ("<NUVARO_K4L/>more"), "junk after document element" },
        { "document type", blockWithXml ("<!DOCTYPE NUVARO_K4L><NUVARO_K4L/>"), "document type" },
        { "entity expansion", blockWithXml (R"(<!DOCTYPE NUVARO_K4L [<!ENTITY a "&a;&a;">]><NUVARO_K4L program="&a;"/>)"), "document type" },
        { "external entity", blockWithXml (R"(<!DOCTYPE NUVARO_K4L SYSTEM "file:///etc/passwd"><NUVARO_K4L/>)"), "document type" },
        { "nested too deep", blockWithXml (nestedStateText (SavedState::maxNesting + 1)), "nested deeper than 32" },
        { "nested very deep", blockWithXml ("<NUVARO_K4L>" + juce::String::repeatedString ("<a>", 20000)), "nested deeper than 32" },
        { "other root", blockWithXml (R"(<OTHER program="5"/>)"), "root element is <OTHER>" },
    };

    for (const auto& c : cases)
    {
        const auto reading = readBlock (c.block);
        EXPECT_FALSE (reading.tree.isValid()) << c.what;
        EXPECT_TRUE (reading.refusal.contains (c.reason)) << c.what << ": " << reading.refusal;
    }

    EXPECT_FALSE (SavedState::read (nullptr, 100, rootType).tree.isValid());
    EXPECT_FALSE (SavedState::read (valid.getData(), -1, rootType).tree.isValid());
}

TEST (SavedState, EveryAcceptedSeedReadsAsJuceReadsIt)
{
    for (const auto& [name, block] : seedBlocks())
    {
        const auto reading = readBlock (block);

        if (reading.tree.isValid())
            expectSameTreeAsJuce (reading.tree, xmlTextOf (block));
        else
            EXPECT_TRUE (juce::parseXML (xmlTextOf (block)) == nullptr || reading.refusal.contains ("nested deeper"))
                << name << ": " << reading.refusal;
    }
}

TEST (SavedState, WritesJucesBinaryXmlWrapper)
{
    juce::ValueTree tree ("NUVARO_K4L");
    tree.setProperty ("program", 2, nullptr);
    tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "gain", nullptr), nullptr);

    juce::MemoryBlock block;
    SavedState::write (tree, block);

    const juce::String text = R"(<?xml version="1.0" encoding="UTF-8"?> <NUVARO_K4L program="2"><PARAM id="gain"/></NUVARO_K4L>)";
    EXPECT_EQ (block, blockWithXml (text));
    EXPECT_TRUE (readBlock (block).tree.isEquivalentTo (juce::ValueTree::fromXml (*juce::parseXML (text))));
}

TEST (SavedState, ReadsNumbersWithoutOverflow)
{
    // Ordinary texts read as JUCE reads them.
    const char* ordinary[] = { "75.0", " -3.46", "+2", "8.199999809265137", "1e3", "1E-3x", "5abc", ".5", "5.", ".",
                               "", "x", "-", "1e308", "2.5e-308", "123456789012345678901234567890", "nan", "-NaN",
                               "inf", "-Inf", "1e", "1e+", "2e0000000000000003", "1.5.2", "--1", "+-1", "\t\n 4.25" };

    for (const auto* text : ordinary)
    {
        const auto expected = juce::String (text).getDoubleValue();
        const auto read = SavedState::readNumber (text);

        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (read)) << text;
        else
            EXPECT_EQ (read, expected) << text;
    }

    // Beyond the double range, however long the exponent: infinite or zero, with the sign.
    constexpr auto inf = std::numeric_limits<double>::infinity();

    const std::pair<const char*, double> extremes[] = {
        { "1e99999999999", inf },
        { "-1e+99999999999", -inf },
        { "1e-99999999999", 0.0 },
        { "  -7.5E-2147483648tail", -0.0 },
        { "0.0000001e400", inf },
        { "1000000e-400", 0.0 },
        { "0e400", 0.0 },      // JUCE's reader would say infinite
        { "1e-320", 1e-320 }, // JUCE's reader would flush it to zero
        { "-1e+0000000000099999999999", -inf },
    };

    for (const auto& [text, expected] : extremes)
    {
        EXPECT_EQ (SavedState::readNumber (text), expected) << text;
        EXPECT_EQ (std::signbit (SavedState::readNumber (text)), std::signbit (expected)) << text;
    }
}

TEST (SavedState, ReadsWholeNumbersClampedToTheIntRange)
{
    const std::pair<const char*, int> cases[] = {
        { "0", 0 }, { " 42", 42 }, { "-7", -7 }, { "3.9", 3 }, { "12abc", 12 }, { "x", 0 }, { "+5", 0 }, { "", 0 },
        { "2147483647", 2147483647 }, { "2147483648", 2147483647 }, { "-2147483648", -2147483647 },
        { "99999999999999999999", 2147483647 }, { "-0000000000000000000001", -1 },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (SavedState::readWholeNumber (text), expected) << text;
}
