#include "XmlProbe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace nuvaro
{
namespace
{
using juce::juce_wchar;
using Ascii = juce::CharPointer_ASCII;

/** The parser's identifier characters: letters, digits, '_', '-', ':' and '.'. */
bool isIdentifierChar (juce_wchar c) noexcept
{
    static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };

    if ((int) c < (int) juce::numElementsInArray (legalChars) * 32)
        return (legalChars[c >> 5] & (juce::uint32) (1 << (c & 31))) != 0;

    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

juce::String::CharPointerType findEndOfToken (juce::String::CharPointerType p) noexcept
{
    while (isIdentifierChar (*p))
        ++p;

    return p;
}

/** A reading of the text step by step as juce::XmlDocument reads it (parseDocumentElement,
    readNextElement, readChildElements, readEntity, readQuotedString, skipNextWhiteSpace),
    keeping only what decides where the parser goes next. Parse errors do not change the
    parser's path (it records them and reads on), so they are not tracked here either. */
class Probe
{
public:
    Probe (const juce::String& text, int nestingLimit) : input (text.getCharPointer()), limit (nestingLimit) {}

    XmlProbeResult run()
    {
        if (input.isEmpty())
            return result;

        // The header.
        skipNextWhiteSpace();

        if (input.compareUpTo (Ascii ("<?xml"), 5) == 0)
        {
            const auto headerEnd = juce::CharacterFunctions::find (input, Ascii ("?>"));

            if (headerEnd.isEmpty())
                return result;

            input = headerEnd + 2;
            skipNextWhiteSpace();
        }

        readNextElement (true);
        return result;
    }

private:
    juce_wchar readNextChar() noexcept
    {
        const auto c = input.getAndAdvance();

        if (c == 0)
        {
            outOfData = true;
            --input;
        }

        return c;
    }

    void skipNextWhiteSpace()
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();

            if (input.isEmpty())
            {
                outOfData = true;
                return;
            }

            if (*input == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;
                    const auto closeComment = input.indexOf (Ascii ("-->"));

                    if (closeComment < 0)
                    {
                        outOfData = true;
                        return;
                    }

                    input += closeComment + 3;
                    continue;
                }

                if (input[1] == '?')
                {
                    input += 2;
                    const auto closeBracket = input.indexOf (Ascii ("?>"));

                    if (closeBracket < 0)
                    {
                        outOfData = true;
                        return;
                    }

                    input += closeBracket + 2;
                    continue;
                }
            }

            return;
        }
    }

    /** Reads an entity after its '&'. Returns the text an unknown entity stands for (its own
        name, since no document type defines any), which the parser reads as elements when it
        begins with '<'; other entities return one character or nothing. */
    juce::String readEntity()
    {
        ++input;

        for (const auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            const auto length = (int) std::strlen (name);

            if (input.compareIgnoreCaseUpTo (Ascii (name), length) == 0)
            {
                input += length;
                return {};
            }
        }

        if (*input == '#')
        {
            ++input;

            if (*input == 'x' || *input == 'X')
            {
                ++input;
                int numChars = 0;

                while (input[0] != ';')
                {
                    if (juce::CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                        break;

                    ++input;
                }

                // The parser steps over the character that ended the number, even the end of the text.
                if (*input == 0)
                {
                    result.readsPastTheEnd = true;
                    stopped = true;
                    return {};
                }

                ++input;
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                int numChars = 0;

                for (;;)
                {
                    const auto c = input[0];

                    if (c == 0)
                        return {};

                    if (c == ';' || ++numChars > 12)
                        break;

                    ++input;
                }

                ++input;
            }

            return {};
        }

        const auto nameStart = input;
        const auto closingSemiColon = input.indexOf ((juce_wchar) ';');

        if (closingSemiColon < 0)
        {
            outOfData = true;
            return {};
        }

        input += closingSemiColon + 1;
        return juce::String (nameStart, (size_t) closingSemiColon);
    }

    void readQuotedString()
    {
        const auto quote = readNextChar();

        while (! outOfData && ! stopped)
        {
            const auto c = readNextChar();

            if (c == quote)
                return;

            --input;

            if (c == '&')
            {
                readEntity();
                continue;
            }

            for (;;)
            {
                const auto character = *input;

                if (character == quote)
                {
                    ++input;
                    return;
                }

                if (character == '&')
                    break;

                if (character == 0)
                {
                    outOfData = true;
                    break;
                }

                ++input;
            }
        }
    }

    /** Returns true where the parser returns an element. */
    bool readNextElement (bool alsoParseSubElements)
    {
        skipNextWhiteSpace();

        if (outOfData || *input != '<')
            return false;

        ++input;
        auto endOfToken = findEndOfToken (input);

        if (endOfToken == input)
        {
            skipNextWhiteSpace();
            endOfToken = findEndOfToken (input);

            if (endOfToken == input)
                return false;
        }

        input = endOfToken;

        // The parser has made the element and reads on inside it.
        const Level level (*this);

        while (! stopped)
        {
            skipNextWhiteSpace();
            const auto c = *input;

            if (c == '/' && input[1] == '>')
            {
                input += 2;
                break;
            }

            if (c == '>')
            {
                ++input;

                if (alsoParseSubElements)
                    readChildren();

                break;
            }

            if (! isIdentifierChar (c))
                break;

            input = findEndOfToken (input);
            skipNextWhiteSpace();

            if (readNextChar() != '=')
                break;

            skipNextWhiteSpace();

            if (*input != '"' && *input != '\'')
                break;

            readQuotedString();
        }

        return true;
    }

    /** One element open while the parser reads it; reading stops past the nesting limit. */
    struct Level
    {
        explicit Level (Probe& p) : probe (p)
        {
            probe.result.deepestNesting = std::max (probe.result.deepestNesting, ++probe.depth);

            if (probe.depth > probe.limit)
                probe.stopped = true;
        }

        ~Level() { --probe.depth; }

        Probe& probe;
    };

    void readChildren()
    {
        while (! stopped)
        {
            const auto preWhitespaceInput = input;
            skipNextWhiteSpace();

            if (outOfData)
                return;

            if (*input == '<')
            {
                const auto c1 = input[1];

                if (c1 == '/')
                {
                    const auto closeTag = input.indexOf ((juce_wchar) '>');

                    if (closeTag >= 0)
                        input += closeTag + 1;

                    return;
                }

                if (c1 == '!' && juce::CharacterFunctions::compareUpTo (input + 2, Ascii ("[CDATA["), 7) == 0)
                {
                    input += 9;

                    for (;;)
                    {
                        const auto c0 = *input;

                        if (c0 == 0)
                        {
                            outOfData = true;
                            break;
                        }

                        if (c0 == ']' && input[1] == ']' && input[2] == '>')
                        {
                            input += 3;
                            break;
                        }

                        ++input;
                    }
                }
                else if (! readNextElement (true))
                {
                    return;
                }

                continue;
            }

            // A character block.
            input = preWhitespaceInput;

            while (! stopped)
            {
                const auto c = *input;

                if (c == '<')
                {
                    if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                    {
                        input += 4;
                        const auto closeComment = input.indexOf (Ascii ("-->"));

                        if (closeComment < 0)
                        {
                            outOfData = true;
                            return;
                        }

                        input += closeComment + 3;
                        continue;
                    }

                    break;
                }

                if (c == 0)
                {
                    outOfData = true;
                    return;
                }

                if (c == '&')
                {
                    // The parser reads an unknown entity whose name begins with '<' as elements.
                    const auto entity = readEntity();

                    // Without a ';' to end the entity the parser runs out of text: it reads on to
                    // the end of this text block, searching it again for every '&' in it.
                    if (outOfData)
                    {
                        result.unterminatedEntity = true;
                        stopped = true;
                        return;
                    }

                    if (entity.startsWithChar ('<') && entity[1] != 0)
                    {
                        const auto oldInput = input;
                        const auto oldOutOfData = outOfData;

                        input = entity.getCharPointer();
                        outOfData = false;

                        while (! stopped && readNextElement (true))
                        {
                        }

                        input = oldInput;
                        outOfData = oldOutOfData;
                    }

                    continue;
                }

                for (;; ++input)
                {
                    auto nextChar = *input;

                    if (nextChar == '\r')
                    {
                        nextChar = '\n';

                        if (input[1] == '\n')
                            continue;
                    }

                    if (nextChar == '<' || nextChar == '&')
                        break;

                    if (nextChar == 0)
                    {
                        outOfData = true;
                        return;
                    }
                }
            }

            // The text block ended where it began, at a '<' that the white-space skip had passed
            // over (a processing instruction): the parser would go round this loop forever.
            if (input == preWhitespaceInput && ! stopped)
            {
                result.parserHangs = true;
                stopped = true;
            }
        }
    }

    juce::String::CharPointerType input;
    const int limit;
    int depth = 0;
    bool outOfData = false;
    bool stopped = false;
    XmlProbeResult result;
};
} // namespace

XmlProbeResult probeXml (const juce::String& text, int nestingLimit)
{
    if (text.containsIgnoreCase ("<!DOCTYPE"))
    {
        XmlProbeResult result;
        result.hasDocumentType = true;
        return result;
    }

    return Probe (text, nestingLimit).run();
}

//==============================================================================
double readAttributeNumber (const juce::String& text)
{
    const auto isDigit = [] (juce_wchar c) { return c >= '0' && c <= '9'; };

    // Walk the text as JUCE's reader does, up to the digits of the exponent.
    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '-' || *p == '+')
        ++p;

    bool anyDigit = false, pointFound = false;

    for (;; ++p)
    {
        if (isDigit (*p))
            anyDigit = true;
        else if (*p == '.' && ! pointFound)
            pointFound = true;
        else
            break;
    }

    if (anyDigit && (*p == 'e' || *p == 'E'))
    {
        ++p;

        if (*p == '-' || *p == '+')
            ++p;

        while (*p == '0')
            ++p;

        const auto digitsStart = p;
        int digits = 0;

        for (; isDigit (*p); ++p)
            ++digits;

        if (digits > 6)
            return (juce::String (text.getCharPointer(), digitsStart) + "999999" + juce::String (p)).getDoubleValue();
    }

    return text.getDoubleValue();
}

int readAttributeInteger (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';

    if (negative)
        ++p;

    constexpr auto limit = (int64_t) std::numeric_limits<int>::max();
    int64_t magnitude = 0;

    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min (magnitude * 10 + (int64_t) (*p - '0'), limit);

    return (int) (negative ? -magnitude : magnitude);
}
} // namespace nuvaro
