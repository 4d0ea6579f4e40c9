#include "DrawingHelpers.h"

#include "PictureGeometry.h"

namespace nuvaro::pictures
{
namespace
{
    /** The typeface every label is printed in (Debian's fonts-dejavu-core), named with its
        styles so that no other installed face of the family can stand in for it.
    */
    const char* const printFamily = "DejaVu Sans";
    const char* const printStyle = "Book";
    const char* const printBoldStyle = "Bold";

    /** A direction in degrees (counter-clockwise from +x, y up) as JUCE's arc angle in radians
        (clockwise from 12 o'clock).
    */
    float toArcAngle (float degrees)
    {
        return juce::degreesToRadians (90.0f - degrees);
    }
} // namespace

juce::Point<float> directionVector (float degrees)
{
    const auto radians = juce::degreesToRadians (degrees);
    return { std::cos (radians), -std::sin (radians) };
}

float needleDirection (float sweepFraction)
{
    return geometry::meterStartAngle + geometry::meterSweep * sweepFraction;
}

float pointerDirection (float proportion)
{
    return geometry::knobStartAngle + geometry::knobSweep * proportion;
}

juce::Font printFont (float height, bool bold)
{
    return juce::Font (juce::FontOptions (printFamily, bold ? printBoldStyle : printStyle, height));
}

bool printFontIsAvailable()
{
    const auto styles = juce::Font::findAllTypefaceStyles (printFamily);
    return styles.contains (printStyle) && styles.contains (printBoldStyle);
}

//==============================================================================
juce::Point<float> polar (juce::Point<float> centre, float degrees, float radius)
{
    return centre + directionVector (degrees) * radius;
}

juce::Path circlePath (juce::Point<float> centre, float radius)
{
    juce::Path p;
    p.addEllipse (centre.x - radius, centre.y - radius, radius * 2.0f, radius * 2.0f);
    return p;
}

juce::Path arcPath (juce::Point<float> centre, float radius, float fromDegrees, float toDegrees)
{
    juce::Path p;
    p.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, toArcAngle (fromDegrees), toArcAngle (toDegrees), true);
    return p;
}

juce::Path textPath (const juce::String& text, const juce::Font& font, float tracking, float widthScale)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);

    for (int i = 1; i < glyphs.getNumGlyphs(); ++i)
        glyphs.moveRangeOfGlyphs (i, 1, (float) i * tracking, 0.0f);

    juce::Path p;
    glyphs.createPath (p);
    p.applyTransform (juce::AffineTransform::scale (widthScale, 1.0f));

    const auto ink = p.getBounds();
    p.applyTransform (juce::AffineTransform::translation (-ink.getCentreX(), -ink.getCentreY()));
    return p;
}

void drawSoftShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour,
                     int blurRadius, juce::Point<int> offset)
{
    juce::DropShadow (colour, blurRadius, offset).drawForPath (g, path);
}

juce::Colour grey (juce::uint8 level, float alpha)
{
    return juce::Colour (level, level, level).withAlpha (alpha);
}

juce::Image blankPicture (int width, int height)
{
    return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
}
} // namespace nuvaro::pictures
