#include "DrawingHelpers.h"
#include "PictureGeometry.h"

namespace nuvaro::pictures
{
namespace
{
    //==============================================================================
    // Knob body. The light falls from above: the top of the knob catches it, the shadow falls below.
    const juce::Point<float> knobCentre { geometry::knobCentreX, geometry::knobCentreY };

    constexpr float skirtRadius = 93.0f; ///< outer edge of the skirt, where the pointer's top ends
    constexpr float capRadius = 57.0f;   ///< the raised cap in the middle
    constexpr float spotRadius = 3.4f;   ///< the light spot at the very centre
    constexpr float chamferWidth = 5.0f; ///< the rounded band along the skirt's outer edge

    const juce::Colour skirtLeft { 0xff313131 };
    const juce::Colour skirtRight { 0xff373737 };
    const juce::Colour capTop { 0xff131313 };
    const juce::Colour capBottom { 0xff0c0c0c };
    const juce::Colour spotInner { 0xffcdcdcd };
    const juce::Colour spotOuter { 0xff9c9c9c };

    /** The shadow the knob throws on the panel: a wide soft one and a tight one where it stands. */
    void drawKnobShadow (juce::Graphics& g)
    {
        const auto disc = circlePath (knobCentre, skirtRadius);
        drawSoftShadow (g, disc, juce::Colours::black.withAlpha (0.5f), 16, { 0, 8 });
        drawSoftShadow (g, disc, juce::Colours::black.withAlpha (0.35f), 4, { 0, 2 });
    }

    /** The skirt: a dark grey ring, a shade lighter to the right, lit at the top. */
    void drawSkirt (juce::Graphics& g)
    {
        const auto disc = circlePath (knobCentre, skirtRadius);
        const auto left = knobCentre.x - skirtRadius;
        const auto right = knobCentre.x + skirtRadius;

        g.setGradientFill ({ skirtLeft, left, knobCentre.y, skirtRight, right, knobCentre.y, false });
        g.fillPath (disc);

        // The conical top of the skirt: a little light from above, a little shade below.
        juce::ColourGradient slope { juce::Colours::white.withAlpha (0.07f), knobCentre.x, knobCentre.y - skirtRadius,
                                     juce::Colours::black.withAlpha (0.2f), knobCentre.x, knobCentre.y + skirtRadius, false };
        slope.addColour (0.5, juce::Colours::transparentBlack);
        g.setGradientFill (slope);
        g.fillPath (disc);
    }

    /** The skirt's rounded outer edge: a narrow band lit at the top and shaded at the bottom. */
    void drawSkirtChamfer (juce::Graphics& g)
    {
        juce::Path band (circlePath (knobCentre, skirtRadius));
        band.addPath (circlePath (knobCentre, skirtRadius - chamferWidth));
        band.setUsingNonZeroWinding (false);

        juce::ColourGradient light { juce::Colours::white.withAlpha (0.1f), knobCentre.x, knobCentre.y - skirtRadius,
                                     juce::Colours::black.withAlpha (0.3f), knobCentre.x, knobCentre.y + skirtRadius, false };
        light.addColour (0.5, juce::Colours::black.withAlpha (0.06f));
        g.setGradientFill (light);
        g.fillPath (band);
    }

    /** The skirt's outer edge: a dark outline and a faint glint along its top. */
    void drawSkirtEdge (juce::Graphics& g)
    {
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.strokePath (circlePath (knobCentre, skirtRadius - 0.6f), juce::PathStrokeType (1.2f));

        juce::ColourGradient glint { juce::Colours::transparentWhite, knobCentre.x - skirtRadius, 0.0f,
                                     juce::Colours::transparentWhite, knobCentre.x + skirtRadius, 0.0f, false };
        glint.addColour (0.5, juce::Colours::white.withAlpha (0.16f));
        g.setGradientFill (glint);
        g.strokePath (arcPath (knobCentre, skirtRadius - 1.9f, 150.0f, 30.0f), juce::PathStrokeType (1.1f));
    }

    /** The raised cap throws a soft shadow on the skirt, darkest where it meets it. */
    void drawCapShadow (juce::Graphics& g)
    {
        const auto cap = circlePath (knobCentre, capRadius);
        drawSoftShadow (g, cap, juce::Colours::black.withAlpha (0.55f), 7, { 0, 3 });

        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.strokePath (circlePath (knobCentre, capRadius + 0.6f), juce::PathStrokeType (1.6f));
    }

    /** The cap: near-black, a touch lighter towards the top. */
    void drawCap (juce::Graphics& g)
    {
        g.setGradientFill ({ capTop, knobCentre.x, knobCentre.y - capRadius,
                             capBottom, knobCentre.x, knobCentre.y + capRadius, false });
        g.fillPath (circlePath (knobCentre, capRadius));

        // A broad, faint reflection of the light on the glossy top.
        juce::ColourGradient sheen { juce::Colours::white.withAlpha (0.06f), knobCentre.x, knobCentre.y - capRadius,
                                     juce::Colours::transparentWhite, knobCentre.x, knobCentre.y - capRadius * 0.35f, false };
        g.setGradientFill (sheen);
        g.fillPath (circlePath (knobCentre, capRadius));
    }

    /** A thin light rim along the top of the cap, fading out towards its sides, and a faint
        reflection of it at the bottom.
    */
    void drawCapRim (juce::Graphics& g)
    {
        juce::ColourGradient rim { juce::Colours::transparentWhite, knobCentre.x - capRadius, 0.0f,
                                   juce::Colours::transparentWhite, knobCentre.x + capRadius, 0.0f, false };
        rim.addColour (0.5, juce::Colour (0xffdcdcdc).withAlpha (0.62f));
        g.setGradientFill (rim);
        g.strokePath (arcPath (knobCentre, capRadius - 0.9f, 142.0f, 38.0f), juce::PathStrokeType (1.3f));

        juce::ColourGradient reflection { juce::Colours::transparentWhite, knobCentre.x - capRadius, 0.0f,
                                          juce::Colours::transparentWhite, knobCentre.x + capRadius, 0.0f, false };
        reflection.addColour (0.5, juce::Colours::white.withAlpha (0.07f));
        g.setGradientFill (reflection);
        g.strokePath (arcPath (knobCentre, capRadius - 0.9f, 240.0f, 300.0f), juce::PathStrokeType (1.0f));
    }

    /** The small light-grey spot at the very centre. */
    void drawCentreSpot (juce::Graphics& g)
    {
        g.setGradientFill ({ spotInner, knobCentre.x - 1.0f, knobCentre.y - 1.0f,
                             spotOuter, knobCentre.x + spotRadius, knobCentre.y + spotRadius, true });
        g.fillPath (circlePath (knobCentre, spotRadius));

        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.strokePath (circlePath (knobCentre, spotRadius + 0.4f), juce::PathStrokeType (0.8f));
    }

    //==============================================================================
    // Pointer. The bar is drawn about the knob's centre as it lies in the pointer picture.
    const juce::Point<float> pointerPivot { geometry::knobCentreX - geometry::pointerLeft,
                                            geometry::knobCentreY - geometry::pointerTop };

    constexpr float barWidth = 9.0f;
    constexpr float barTaper = 24.0f;    ///< length of the point, from the pivot to the full width
    constexpr float barOvershoot = 6.0f; ///< the bar runs past the top edge, which cuts it square
    constexpr float barShadeBottom = 72.0f;

    const juce::Colour barTop { 0xffe6e6e6 };
    const juce::Colour barLower { 0xffd8d8d8 };
    const juce::Colour barEdge { 0xff8e8e8e };

    /** The bar's outline: from a point at the pivot to its full width, then straight to the top. */
    juce::Path pointerBarPath()
    {
        const auto along = directionVector (geometry::pointerDrawnAngle);
        const juce::Point<float> across { -along.y, along.x };
        const auto halfWidth = barWidth * 0.5f;
        const auto length = pointerPivot.y / -along.y + barOvershoot;

        const auto shoulder = pointerPivot + along * barTaper;
        const auto end = pointerPivot + along * length;

        juce::Path bar;
        bar.startNewSubPath (pointerPivot);
        bar.lineTo (shoulder + across * halfWidth);
        bar.lineTo (end + across * halfWidth);
        bar.lineTo (end - across * halfWidth);
        bar.lineTo (shoulder - across * halfWidth);
        bar.closeSubPath();
        return bar;
    }

    /** The light grey bar, brightest at the top, with a slightly darker edge to set it off. */
    void drawPointerBar (juce::Graphics& g)
    {
        const auto bar = pointerBarPath();

        g.setGradientFill ({ barTop, 0.0f, 0.0f, barLower, 0.0f, barShadeBottom, false });
        g.fillPath (bar);

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (bar);
        g.setColour (barEdge.withAlpha (0.45f));
        g.strokePath (bar, juce::PathStrokeType (1.4f));
    }
} // namespace

//==============================================================================
void paintKnobBody (juce::Graphics& g)
{
    drawKnobShadow (g);
    drawSkirt (g);
    drawSkirtChamfer (g);
    drawSkirtEdge (g);
    drawCapShadow (g);
    drawCap (g);
    drawCapRim (g);
    drawCentreSpot (g);
}

void paintKnobPointer (juce::Graphics& g)
{
    drawPointerBar (g);
}

juce::Image drawKnobBody()
{
    auto picture = blankPicture (geometry::knobSize, geometry::knobSize);
    juce::Graphics g (picture);

    paintKnobBody (g);
    return picture;
}

juce::Image drawKnobPointer()
{
    auto picture = blankPicture (geometry::pointerWidth, geometry::pointerHeight);
    juce::Graphics g (picture);

    paintKnobPointer (g);
    return picture;
}
} // namespace nuvaro::pictures
