// The probe that reads a state's XML the way JUCE's parser does, before the parser sees it.

#include "XmlProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

namespace
{
/** Deepest element nesting of a parsed tree (1 for a root without child elements). */
int treeDepth (const juce::XmlElement& element)
{
    int deepest = 0;

    for (auto* child : element.getChildIterator())
        if (! child->isTextElement())
            deepest = std::max (deepest, treeDepth (*child));

    return deepest + 1;
}

juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}
} // namespace

TEST (XmlProbe, AgreesWithTheParserOnWellFormedText)
{
    const juce::String texts[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?> <NUVARO_K4L program="0"><PARAM id="gain" value="5.0"/></NUVARO_K4L>)",
        R"(<R/>)",
        R"(<R a='1' b = "x&amp;y&#x41;&#66;"></R>)",
        R"(<R><!-- <a><b><c> --><a><b/><![CDATA[<x><y><z>]]><c>text &lt;d&gt; <?pi <e><f>?></c></a></R>)",
        R"(<R><?pi x?><a/>text<!-- c -->more</R>)",
        R"(<R><a x="/>"><b y='">'><c/></b></a></R>)",
        "<R>\r\n  <a>\r\n<b></b></a>\n</R>",
        R"(<R>)" + repeated ("<a>", 20) + repeated ("</a>", 20) + "</R>",
    };

    for (const auto& text : texts)
    {
        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr) << text;

        const auto probe = nuvaro::probeXml (text, 100);
        EXPECT_EQ (probe.deepestNesting, treeDepth (*xml)) << text;
        EXPECT_FALSE (probe.hasDocumentType || probe.readsPastTheEnd) << text;
    }
}

TEST (XmlProbe, FollowsTheParserThroughMalformedText)
{
    // Each text nests 40 levels for the parser, which reads on after errors; a scanner that
    // skipped what it took for a quoted value, a comment or text would see far less.
    const auto deep = repeated ("<a>", 40);

    struct Case
    {
        const char* what;
        juce::String text;
    };

    const Case cases[] = {
        { "plain", "<R>" + deep },
        { "stray quote in a tag", R"(<R><b ">)" + deep },
        { "quote in a comment before the tag name", R"(<R>< <!-- " --> b>)" + deep },
        { "quote in a comment between attributes", R"(<R><b <!-- " --> x="1">)" + deep },
        { "quote in a processing instruction", R"(<R>< <? " ?> b>)" + deep },
        { "attribute without a value", R"(<R><b x>)" + deep },
        { "unknown entity read as elements", "<R>&" + deep + ";" },
    };

    for (const auto& c : cases)
    {
        const auto probe = nuvaro::probeXml (c.text, 32);
        EXPECT_EQ (probe.deepestNesting, 33) << c.what; // stops one past the limit
    }

    // Under the limit the count is exact.
    EXPECT_EQ (nuvaro::probeXml (R"(<R><b ">)" + repeated ("<a>", 10), 32).deepestNesting, 11);

    // An entity without ';' in text ends the reading: the parser would fail after it.
    const auto unterminated = nuvaro::probeXml (R"(<R>&amp <b>)" + deep, 32);
    EXPECT_TRUE (unterminated.unterminatedEntity);
    EXPECT_EQ (unterminated.deepestNesting, 1);
}

TEST (XmlProbe, FlagsDocumentTypesAndReadsPastTheEnd)
{
    EXPECT_TRUE (nuvaro::probeXml (R"(<!DOCTYPE R [<!ENTITY a "b">]><R/>)", 32).hasDocumentType);
    EXPECT_TRUE (nuvaro::probeXml (R"(<R><!doctype x></R>)", 32).hasDocumentType);

    EXPECT_TRUE (nuvaro::probeXml ("<R>&#x", 32).readsPastTheEnd);
    EXPECT_TRUE (nuvaro::probeXml (R"(<R a="&#X)", 32).readsPastTheEnd);
    EXPECT_TRUE (nuvaro::probeXml ("<R>&<a>&#x;</R>", 32).readsPastTheEnd);

    EXPECT_TRUE (nuvaro::probeXml ("<R>&#x41;&#x", 32).readsPastTheEnd);
    EXPECT_FALSE (nuvaro::probeXml ("<R>&#x41;</R>", 32).readsPastTheEnd);
    EXPECT_FALSE (nuvaro::probeXml ("<R>&#123456789012345;&#xZ;&#</R>", 32).readsPastTheEnd);
    EXPECT_FALSE (nuvaro::probeXml ("<R/>&#x", 32).readsPastTheEnd); // the parser stops after the root

    EXPECT_TRUE (nuvaro::probeXml ("<R>" + repeated ("&", 1000), 32).unterminatedEntity);
    EXPECT_TRUE (nuvaro::probeXml ("<R>&<a>&&&;</R>", 32).unterminatedEntity); // inside an entity's own text
    EXPECT_FALSE (nuvaro::probeXml (R"(<R a="&"/>)", 32).unterminatedEntity); // in a value the parser stops at once
    EXPECT_FALSE (nuvaro::probeXml ("<R>&amp;&x;&#65;</R>", 32).unterminatedEntity);

    // A processing instruction followed by text inside an element: the parser never returns.
    EXPECT_TRUE (nuvaro::probeXml ("<R><?pi x?>text</R>", 32).parserHangs);
    EXPECT_TRUE (nuvaro::probeXml ("<R> <a/>x <?pi?>y</R>", 32).parserHangs);
    EXPECT_FALSE (nuvaro::probeXml ("<R><?pi x?><a/>text<!-- c -->more</R>", 32).parserHangs);
    EXPECT_FALSE (nuvaro::probeXml ("<?xml version=\"1.0\"?> <?pi?><R/>", 32).parserHangs);
}

TEST (XmlProbe, ReadsAttributeNumbersAsJuceDoesWithoutOverflow)
{
    // Where the exponent fits an int, the reading is JUCE's own.
    const char* ordinary[] = { "75.0", " -3.46", "+2", "8.199999809265137", "1e3", "1E-3x", "5abc", ".5", "5.", ".",
                               "", "x", "-", "0e400", "1e308", "1e-320", "123456789012345678901234567890", "nan",
                               "-NaN", "inf", "-Inf", "1e", "1e+", "2e0000000000000003", "1.5.2", "--1" };

    for (const auto* text : ordinary)
    {
        const auto expected = juce::String (text).getDoubleValue();
        const auto read = nuvaro::readAttributeNumber (text);
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (read)) << text;
        else
            EXPECT_EQ (read, expected) << text;
    }

    // Longer exponents saturate.
    const std::pair<const char*, double> saturated[] = {
        { "1e99999999999", std::numeric_limits<double>::infinity() },
        { "-1e+99999999999", -std::numeric_limits<double>::infinity() },
        { "1e-99999999999", 0.0 },
        { "0e12345678901", std::numeric_limits<double>::infinity() }, // as JUCE reads "0e400"
        { "  -7.5E-2147483648tail", -0.0 },
    };

    for (const auto& [text, expected] : saturated)
        EXPECT_EQ (nuvaro::readAttributeNumber (text), expected) << text;
}

TEST (XmlProbe, ReadsAttributeIntegersClampedToTheIntRange)
{
    const std::pair<const char*, int> cases[] = {
        { "0", 0 }, { " 42", 42 }, { "-7", -7 }, { "3.9", 3 }, { "12abc", 12 }, { "x", 0 }, { "+5", 0 },
        { "2147483647", 2147483647 }, { "2147483648", 2147483647 }, { "-2147483648", -2147483647 },
        { "99999999999999999999", 2147483647 }, { "-0000000000000000000001", -1 },
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (nuvaro::readAttributeInteger (text), expected) << text;
}
