#pragma once

#include "Palette.h"

#include <juce_graphics/juce_graphics.h>

/** Drawing functions that give the front panel and its controls their hardware look. They keep
    no state; each one leaves the context's colour or fill set to what it used last. */
namespace nuvaro::art
{
/** The font of all panel and control legends: the default sans-serif face at the given height
    (JUCE font-height units), in its "Bold" or "Regular" style. */
juce::Font legendFont (float height, bool bold);

/** Lays out one line of text with `tracking` extra units between neighbouring glyphs, placed
    in `area` as drawTracked() draws it: horizontally by the justification's centred, right or
    (otherwise) left flag, and always centred vertically on the font's line box. */
juce::GlyphArrangement layoutTracked (const juce::String& text, juce::Rectangle<float> area,
                                      const juce::Font& font, float tracking, juce::Justification justification);

/** Draws one line of text with extra letter spacing (see layoutTracked()). Text wider than the
    area is neither clipped nor shortened. An empty text draws nothing. */
void drawTracked (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                  const juce::Font& font, float tracking, juce::Justification justification, juce::Colour colour);

/** Draws a recessed, rounded well, darkest along its top edge. */
void drawWell (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius);

/** Draws a slotted panel screw lit from the top left; a slot angle of 0 (radians) is horizontal,
    positive angles turn it clockwise. */
void drawScrew (juce::Graphics& g, juce::Point<float> centre, float radius, float slotAngle);
} // namespace nuvaro::art
