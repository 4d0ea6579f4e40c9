#pragma once

#include <juce_core/juce_core.h>

namespace nuvaro
{
/** What JUCE's XML parser would do with a text, found before it is handed to the parser. */
struct XmlProbeResult
{
    /** Deepest element nesting the parser reaches (1 for a root without child elements, 2 for
        a root with children that have none), counted up to the probe's limit plus one. */
    int deepestNesting = 0;
    /** The text has a document type declaration (whose entities could expand without bound). */
    bool hasDocumentType = false;
    /** The parser would read past the end of a string (a character reference "&#x" at the
        very end of the text or of an entity name). */
    bool readsPastTheEnd = false;
    /** An entity in a text block has no closing ';'. The parser would search the rest of the
        text again for every '&' that follows (time growing with the square of the length), and
        outside an entity's own text it then fails anyway. */
    bool unterminatedEntity = false;
    /** The parser would never finish: a processing instruction followed by text inside an
        element sends it round the same loop forever. */
    bool parserHangs = false;
};

/** Reads an XML text the way juce::XmlDocument does (JUCE 8), following its rules for malformed
    text too, but builds nothing and recurses at most nestingLimit + 1 levels deep: it stops as
    soon as the nesting exceeds the limit, an entity in a text block lacks its ';' or the parser
    would loop forever. Used to refuse texts that would exhaust the parser's stack, make it read
    out of bounds, keep it busy for nothing or hang it. */
XmlProbeResult probeXml (const juce::String& text, int nestingLimit);

/** Reads a number from an attribute's text exactly as juce::String::getDoubleValue does (white
    space, a sign, digits with one point, an exponent, or "nan"/"inf" in any case; 0 for text
    that does not start with a number), except that an exponent longer than six digits counts as
    999999: JUCE gathers the exponent in an int that would overflow. Such a value is infinite or
    zero either way. */
double readAttributeNumber (const juce::String& text);

/** Reads a whole number from an attribute's text as juce::String::getIntValue does (white space,
    a sign, the digits up to the first other character), but clamped to the int range where JUCE
    would wrap round (or overflow, negating the lowest int). */
int readAttributeInteger (const juce::String& text);
} // namespace nuvaro
