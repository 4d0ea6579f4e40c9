#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace nuvaro
{
/** K4L's saved-state block: JUCE's binary XML wrapper (the magic "VC2!", the length of the text,
    the XML text of the parameter tree, a zero byte).

    Saved states come from project files and preset folders, so a block is untrusted input. It is
    read with expat, which refuses whatever is not well-formed XML and never expands an entity
    that the text declares itself; the tree is built from expat's element events, so neither JUCE's
    XML parser nor its base64 decoder ever sees the text.
*/
class SavedState final
{
public:
    /** What read() made of a block: the tree it holds, or why it was refused. */
    struct Reading
    {
        /** The tree: element names as types, attributes as text properties in the order they
            stand, child elements in order, text left out. Invalid when the block was refused. */
        juce::ValueTree tree;
        /** Why the block was refused, in a few words; empty when it was read. */
        juce::String refusal;
    };

    /** Reads a block. Refuses one without the magic, with a length field of zero or less, with
        more than maxTextBytes of text, with text that is not well-formed XML (malformed UTF-8,
        repeated attributes, unknown entities, unbalanced tags...), with a document type
        declaration, nested deeper than maxNesting elements, or whose root element is not
        rootType in any letter case. The text ends at the length field, the end of the block or
        a zero byte, whichever comes first. */
    static Reading read (const void* data, int sizeInBytes, const juce::Identifier& rootType);

    /** Writes a tree as a block: JUCE's binary XML wrapper around its single-line XML text. */
    static void write (const juce::ValueTree& tree, juce::MemoryBlock& destination);

    /** Makes a tree that read() accepted ready to take the parameters' place: each parameter's
        "value" is read once into a number (text that is not a number, and a NaN, read as 0),
        the editor width into a whole number, and every parameter the tree does not mention gets
        a PARAM child with its current value (after the tree's own children, in ID order), so
        that it keeps that value when the tree replaces the live one. */
    static void settleValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters,
                              const juce::Identifier& widthProperty);

    /** Reads a number from the start of a text: white space, a sign, digits with one point and
        an exponent, or "nan" and "inf" in any letter case; 0 for text that does not start with a
        number. Values beyond the double range read as infinite or zero, however long their
        exponent. */
    static double readNumber (const juce::String& text) noexcept;

    /** Reads a whole number from the start of a text: white space, a minus sign, the digits up to
        the first other character; magnitudes beyond the int range read as its largest. */
    static int readWholeNumber (const juce::String& text) noexcept;

    /** Deepest element nesting a block may have; deeper blocks are refused. */
    static constexpr int maxNesting = 32;

    /** Longest XML text a block may have, in bytes (a saved state has about 400); longer blocks
        are refused, so that a broken or hostile block cannot keep the reader and the tree busy
        for more than a moment or take more than a few megabytes. */
    static constexpr int maxTextBytes = 64 * 1024;
};
} // namespace nuvaro
