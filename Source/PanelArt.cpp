#include "PanelArt.h"

namespace nuvaro::art
{
juce::Font legendFont (float height, bool bold)
{
    return juce::Font (juce::FontOptions().withHeight (height).withStyle (bold ? "Bold" : "Regular"));
}

juce::GlyphArrangement layoutTracked (const juce::String& text, juce::Rectangle<float> area,
                                      const juce::Font& font, float tracking, juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);

    const auto numGlyphs = glyphs.getNumGlyphs();

    for (int i = 1; i < numGlyphs; ++i)
        glyphs.moveRangeOfGlyphs (i, 1, (float) i * tracking, 0.0f);

    const auto box = glyphs.getBoundingBox (0, numGlyphs, true);

    float dx = area.getX() - box.getX();

    if (justification.testFlags (juce::Justification::horizontallyCentred))
        dx = area.getCentreX() - box.getCentreX();
    else if (justification.testFlags (juce::Justification::right))
        dx = area.getRight() - box.getRight();

    const auto dy = area.getCentreY() - box.getCentreY();
    glyphs.moveRangeOfGlyphs (0, numGlyphs, dx, dy);
    return glyphs;
}

void drawTracked (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                  const juce::Font& font, float tracking, juce::Justification justification, juce::Colour colour)
{
    if (text.isEmpty())
        return;

    const auto glyphs = layoutTracked (text, area, font, tracking, justification);
    g.setColour (colour);
    glyphs.draw (g);
}

void drawWell (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    g.setGradientFill (juce::ColourGradient (col::wellDark.darker (0.5f), area.getX(), area.getY(),
                                             col::wellDark.brighter (0.12f), area.getX(), area.getBottom(), false));
    g.fillRoundedRectangle (area, cornerRadius);

    // Inner shadow edge, then the light catching the outer lip.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xbf));
    g.drawRoundedRectangle ({ area.getX() + 0.5f, area.getY() + 0.5f,
                              juce::jmax (0.0f, area.getWidth() - 1.0f), juce::jmax (0.0f, area.getHeight() - 1.0f) },
                            cornerRadius, 1.0f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
    g.drawRoundedRectangle (area.expanded (0.5f), cornerRadius + 0.5f, 1.0f);
}

void drawScrew (juce::Graphics& g, juce::Point<float> centre, float radius, float slotAngle)
{
    const auto cx = centre.x;
    const auto cy = centre.y;
    const auto r = radius;

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.fillEllipse (cx - r, cy - r + 1.0f, 2.0f * r, 2.0f * r);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6c7076), cx - r, cy - r,
                                             juce::Colour (0xff2a2d31), cx + r, cy + r, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    g.drawEllipse (cx - r + 0.5f, cy - r + 0.5f, 2.0f * r - 1.0f, 2.0f * r - 1.0f, 1.0f);

    juce::Path slot;
    slot.addRoundedRectangle (-0.72f * r, -0.13f * r, 1.44f * r, 0.26f * r, 0.1f * r);
    slot.applyTransform (juce::AffineTransform::rotation (slotAngle).translated (cx, cy));

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xb2));
    g.fillPath (slot);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
    g.strokePath (slot, juce::PathStrokeType (0.8f));
}
} // namespace nuvaro::art
