#include "DrawingHelpers.h"
#include "Palette.h"
#include "PictureGeometry.h"

namespace nuvaro::pictures
{
namespace
{
    // The icon is drawn in the knob picture's own coordinates, a square of knobSize units with
    // the knob at its centre, and scaled to the icon's size as a whole.
    const juce::Point<float> knobCentre { geometry::knobCentreX, geometry::knobCentreY };

    constexpr float plateInset = 8.0f;   ///< the faceplate's distance from the icon's edge
    constexpr float plateCorner = 54.0f; ///< its corner radius
    constexpr float arcRadius = 119.0f;  ///< the setting arc round the knob
    constexpr float arcThickness = 15.0f;
    constexpr float shownProportion = 0.68f; ///< where the knob is turned to

    /** A piece of the front panel: its dark gradient, a faint lit top edge and a dark outline. */
    void drawPlate (juce::Graphics& g)
    {
        const auto size = (float) geometry::knobSize;
        const juce::Rectangle<float> plate { plateInset, plateInset, size - 2.0f * plateInset, size - 2.0f * plateInset };

        g.setGradientFill ({ art::col::panelTop, 0.0f, plate.getY(), art::col::panelBottom, 0.0f, plate.getBottom(), false });
        g.fillRoundedRectangle (plate, plateCorner);

        juce::ColourGradient rim { juce::Colours::white.withAlpha (0.12f), 0.0f, plate.getY(),
                                   juce::Colours::transparentWhite, 0.0f, plate.getY() + 60.0f, false };
        g.setGradientFill (rim);
        g.drawRoundedRectangle (plate.reduced (1.5f), plateCorner - 1.5f, 3.0f);

        g.setColour (art::col::panelEdge);
        g.drawRoundedRectangle (plate, plateCorner, 2.0f);
    }

    /** The knob's travel as a dark well, lit amber from the start up to where the knob points. */
    void drawSettingArc (juce::Graphics& g)
    {
        const auto start = pointerDirection (0.0f);
        const juce::PathStrokeType stroke (arcThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

        g.setColour (art::col::wellDark);
        g.strokePath (arcPath (knobCentre, arcRadius, start, pointerDirection (1.0f)), stroke);

        g.setColour (art::col::accent);
        g.strokePath (arcPath (knobCentre, arcRadius, start, pointerDirection (shownProportion)), stroke);
    }

    /** The pointer placed on the knob as the knob's look-and-feel places it. */
    void drawPointer (juce::Graphics& g)
    {
        const auto rotation = juce::degreesToRadians (geometry::pointerDrawnAngle - pointerDirection (shownProportion));

        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::translation (geometry::pointerLeft, geometry::pointerTop)
                            .rotated (rotation, knobCentre.x, knobCentre.y));
        paintKnobPointer (g);
    }
} // namespace

juce::Image drawAppIcon (int size)
{
    auto picture = blankPicture (size, size);
    juce::Graphics g (picture);
    g.addTransform (juce::AffineTransform::scale ((float) size / (float) geometry::knobSize));

    drawPlate (g);
    drawSettingArc (g);
    paintKnobBody (g);
    drawPointer (g);
    return picture;
}
} // namespace nuvaro::pictures
