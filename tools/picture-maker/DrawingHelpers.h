#pragma once

#include "PictureMaker.h"

/** Small drawing helpers shared by the picture drawers. */
namespace nuvaro::pictures
{
/** The point at a radius from a centre in a direction (degrees, counter-clockwise, y up). */
juce::Point<float> polar (juce::Point<float> centre, float degrees, float radius);

/** A circle as a path. */
juce::Path circlePath (juce::Point<float> centre, float radius);

/** An open arc about a centre, from one direction to another (degrees, counter-clockwise, y up). */
juce::Path arcPath (juce::Point<float> centre, float radius, float fromDegrees, float toDegrees);

/** The outline of a line of text, centred on its ink at the origin. Glyph i is moved right by
    i × tracking; widthScale narrows (below 1) or widens the letters.
*/
juce::Path textPath (const juce::String& text, const juce::Font& font, float tracking = 0.0f,
                     float widthScale = 1.0f);

/** Fills a soft, blurred copy of a path, moved by an offset, in a colour. */
void drawSoftShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour,
                     int blurRadius, juce::Point<int> offset);

/** A grey level with alpha, as a colour. */
juce::Colour grey (juce::uint8 level, float alpha = 1.0f);

/** A transparent ARGB picture of a size. */
juce::Image blankPicture (int width, int height);
} // namespace nuvaro::pictures
