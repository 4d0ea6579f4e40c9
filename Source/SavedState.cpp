#include "SavedState.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace nuvaro
{
namespace
{
constexpr juce::uint32 magicNumber = 0x21324356; // "VC2!", JUCE's binary XML wrapper

SavedState::Reading refused (const juce::String& why)
{
    return { {}, why };
}

/** Builds the tree from expat's events, and stops expat at the first thing to refuse. */
class TreeBuilder final
{
public:
    explicit TreeBuilder (const juce::Identifier& rootTypeToExpect)
        : rootType (rootTypeToExpect)
    {
    }

    SavedState::Reading parse (const char* text, size_t length)
    {
        // The text is UTF-8 whatever its declaration says: that is how it was written.
        const std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"), XML_ParserFree);

        if (parser == nullptr)
            return refused ("out of memory");

        expat = parser.get();
        XML_SetUserData (expat, this);
        XML_SetElementHandler (expat, startElement, endElement);
        XML_SetStartDoctypeDeclHandler (expat, startDocumentType);

        if (XML_Parse (expat, text, (int) length, XML_TRUE) != XML_STATUS_OK)
        {
            if (refusal.isEmpty())
                refusal = juce::String ("not well-formed XML: ") + XML_ErrorString (XML_GetErrorCode (expat))
                          + " at line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (expat))
                          + ", column " + juce::String ((juce::int64) XML_GetCurrentColumnNumber (expat) + 1);

            return refused (refusal);
        }

        return { root, {} };
    }

private:
    static void XMLCALL startElement (void* user, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<TreeBuilder*> (user)->openElement (name, attributes);
    }

    static void XMLCALL endElement (void* user, const XML_Char*)
    {
        auto& builder = *static_cast<TreeBuilder*> (user);

        if (! builder.open.empty())
            builder.open.pop_back();
    }

    static void XMLCALL startDocumentType (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        // Refused before expat reads any of it, so that no entity it declares is ever expanded.
        static_cast<TreeBuilder*> (user)->refuse ("it has a document type declaration");
    }

    void openElement (const XML_Char* name, const XML_Char** attributes)
    {
        if (refusal.isNotEmpty())
            return;

        const auto type = juce::String::fromUTF8 (name);

        if (open.empty() && ! type.equalsIgnoreCase (rootType.toString()))
            return refuse ("its root element is <" + type + ">, not <" + rootType.toString() + ">");

        if ((int) open.size() >= SavedState::maxNesting)
            return refuse ("its elements are nested deeper than " + juce::String (SavedState::maxNesting) + " levels");

        juce::ValueTree element { juce::Identifier (type) };

        for (auto** attribute = attributes; *attribute != nullptr; attribute += 2)
            element.setProperty (juce::String::fromUTF8 (attribute[0]), juce::String::fromUTF8 (attribute[1]), nullptr);

        if (open.empty())
            root = element;
        else
            open.back().appendChild (element, nullptr);

        open.push_back (element);
    }

    void refuse (const juce::String& why)
    {
        if (refusal.isEmpty())
            refusal = why;

        XML_StopParser (expat, XML_FALSE);
    }

    const juce::Identifier rootType;
    XML_Parser expat = nullptr;
    juce::ValueTree root;
    std::vector<juce::ValueTree> open;
    juce::String refusal;
};

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool isSpace (char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

const char* skipSpace (const char* p, const char* end) noexcept
{
    while (p < end && isSpace (*p))
        ++p;

    return p;
}

/** True if the text starts with a lower-case word, in any letter case. */
bool startsWithWord (const char* p, const char* end, const char* word) noexcept
{
    for (; *word != 0; ++p, ++word)
        if (p == end || (*p | 0x20) != *word)
            return false;

    return true;
}

/** For a number that std::from_chars found out of range: true if it is too large for a double,
    false if too small. Decided by the decimal exponent of its first significant digit. */
bool isBeyondTheLargest (const char* p, const char* end) noexcept
{
    long long integerDigits = 0, zerosAfterPoint = 0;
    bool seenSignificant = false, seenPoint = false;

    for (; p < end; ++p)
    {
        if (*p == '.' && ! seenPoint)
        {
            seenPoint = true;
            continue;
        }

        if (! isDigit (*p))
            break;

        seenSignificant = seenSignificant || *p != '0';

        if (seenSignificant && ! seenPoint)
            ++integerDigits;
        else if (! seenSignificant && seenPoint)
            ++zerosAfterPoint;
    }

    long long exponent = 0;

    if (p < end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        const bool negative = p < end && *p == '-';

        if (p < end && (*p == '-' || *p == '+'))
            ++p;

        for (; p < end && isDigit (*p); ++p)
            exponent = std::min (exponent * 10 + (*p - '0'), 1000000000LL);

        exponent = negative ? -exponent : exponent;
    }

    return exponent + (integerDigits > 0 ? integerDigits - 1 : -(zerosAfterPoint + 1)) > 0;
}
} // namespace

//==============================================================================
SavedState::Reading SavedState::read (const void* data, int sizeInBytes, const juce::Identifier& rootType)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicNumber)
        return refused ("it is not a saved state (no \"VC2!\" at its start)");

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return refused ("its length field is " + juce::String (length));

    const auto* text = static_cast<const char*> (data) + 8;
    const auto available = (size_t) std::min (sizeInBytes - 8, length);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    const auto textBytes = zero != nullptr ? (size_t) (zero - text) : available;

    if (textBytes > (size_t) maxTextBytes)
        return refused ("its text is longer than " + juce::String (maxTextBytes / 1024) + " KiB");

    return TreeBuilder (rootType).parse (text, textBytes);
}

void SavedState::write (const juce::ValueTree& tree, juce::MemoryBlock& destination)
{
    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

void SavedState::settleValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters,
                               const juce::Identifier& widthProperty)
{
    for (auto child : tree)
        if (auto* value = child.getPropertyPointer ("value"))
            if (value->isString() && parameters.getParameter (child.getProperty ("id").toString()) != nullptr)
            {
                const auto number = readNumber (value->toString());
                child.setProperty ("value", std::isnan (number) ? 0.0 : number, nullptr);
            }

    if (auto* width = tree.getPropertyPointer (widthProperty))
        tree.setProperty (widthProperty, readWholeNumber (width->toString()), nullptr);

    // A parameter the tree does not mention keeps its value: give it a child that says so.
    juce::StringArray missing;

    for (auto* param : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (! tree.getChildWithProperty ("id", ranged->getParameterID()).isValid())
                missing.add (ranged->getParameterID());

    missing.sort (false);

    for (const auto& paramId : missing)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", paramId, nullptr);
        child.setProperty ("value", parameters.getRawParameterValue (paramId)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }
}

double SavedState::readNumber (const juce::String& text) noexcept
{
    const auto* end = text.toRawUTF8() + text.getNumBytesAsUTF8();
    const auto* p = skipSpace (text.toRawUTF8(), end);
    const bool negative = p < end && *p == '-';

    if (p < end && (*p == '-' || *p == '+'))
        ++p;

    if (startsWithWord (p, end, "nan"))
        return std::numeric_limits<double>::quiet_NaN();

    if (startsWithWord (p, end, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    // std::from_chars takes a minus sign of its own: a second sign is not a number.
    if (p == end || *p == '-')
        return 0.0;

    double value = 0.0;
    const auto [next, error] = std::from_chars (p, end, value, std::chars_format::general);

    if (error == std::errc::invalid_argument)
        return 0.0;

    if (error == std::errc::result_out_of_range)
        value = isBeyondTheLargest (p, end) ? std::numeric_limits<double>::infinity() : 0.0;

    return negative ? -value : value;
}

int SavedState::readWholeNumber (const juce::String& text) noexcept
{
    const auto* end = text.toRawUTF8() + text.getNumBytesAsUTF8();
    const auto* p = skipSpace (text.toRawUTF8(), end);
    const bool negative = p < end && *p == '-';

    if (negative)
        ++p;

    constexpr auto largest = (juce::int64) std::numeric_limits<int>::max();
    juce::int64 magnitude = 0;

    for (; p < end && isDigit (*p); ++p)
        magnitude = std::min (magnitude * 10 + (juce::int64) (*p - '0'), largest);

    return (int) (negative ? -magnitude : magnitude);
}
} // namespace nuvaro
