#include "DrawingHelpers.h"
#include "PictureGeometry.h"

namespace nuvaro::pictures
{
namespace
{
    //==============================================================================
    // Meter face. All scale radii are measured from the needle's pivot, below the dial.
    const juce::Point<float> pivot { geometry::needlePivotX, geometry::needlePivotY };
    const juce::Point<float> dialCentre { 250.0f, 255.0f };

    constexpr float bezelRadius = 200.0f;    ///< outer edge of the bezel
    constexpr float bezelLipRadius = 191.0f; ///< where the bezel steps down towards the dial
    constexpr float trimRadius = 186.5f;     ///< a bright trim ring round the dial
    constexpr float dialRadius = 183.0f;     ///< the off-white dial inside the bezel

    constexpr float scaleArcRadius = 220.0f; ///< the dB scale's base line; its marks rise from it
    constexpr float markOuterRadius = 234.0f;
    constexpr float redMarkOuterRadius = 236.5f;
    constexpr float redBandOuterRadius = 225.0f;
    constexpr float redBandOverrun = 0.3f;   ///< degrees the red band runs on past the last mark
    constexpr float labelRadius = 252.0f;    ///< centres of the dB figures
    constexpr float signRadius = 236.0f;     ///< centres of the minus and plus signs
    constexpr float minusFraction = -0.075f; ///< the signs sit just beyond the ends of the scale
    constexpr float plusFraction = 1.085f;

    constexpr float percentArcRadius = 206.0f; ///< the 0–100 % scale beneath the dB scale
    constexpr float percentLabelRadius = 193.0f;
    constexpr float percentSignOffset = 6.5f; ///< degrees from the 100 figure to the % sign
    constexpr float percentZeroShift = 1.5f;  ///< degrees the 0 % figure stands left of its dot, clear of the 20

    constexpr float coverRadius = 92.0f; ///< the needle cover, a dome about the pivot

    const juce::Point<float> legendCentre { 250.0f, 352.0f };
    const juce::Point<float> screwCentre { 250.0f, 446.5f };
    constexpr float screwRadius = 6.0f;
    constexpr float screwSlotAngle = 0.35f;

    constexpr float markThickness = 2.0f;
    constexpr float redMarkThickness = 3.2f;
    constexpr float scaleArcThickness = 1.6f;

    constexpr float figureHeight = 21.5f;
    constexpr float figureWidthScale = 0.8f; ///< a condensed figure, as meter scales print it

    /** Degrees each figure stands left of its mark: the two-digit figures at the crowded low
        end of the scale make room for each other.
    */
    constexpr std::array<float, 11> figureShift { 1.8f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    constexpr float percentFigureHeight = 13.0f;
    constexpr float legendHeight = 16.0f;
    constexpr float legendTracking = 3.2f;

    const juce::Colour ink { 0xff141210 };
    const juce::Colour redInk { 0xffc1271d };
    const juce::Colour dialCentreColour { 0xfff5efe0 };
    const juce::Colour dialEdgeColour { 0xffddd4bf };
    const juce::Colour bezelTop { 0xff44474c };
    const juce::Colour bezelBottom { 0xff0f1012 };
    const juce::Colour trimTop { 0xffa7abb1 };
    const juce::Colour trimBottom { 0xff34373b };
    const juce::Colour coverLight { 0xff3c3c3f };
    const juce::Colour coverDark { 0xff0c0c0d };
    const juce::Colour screwLight { 0xff6c7076 };
    const juce::Colour screwDark { 0xff2a2d31 };

    /** Where a level in dB sits on the sweep: straight lines between the printed marks, and the
        first segment continued below the lowest one.
    */
    float sweepFractionForDb (float db)
    {
        const auto& marks = geometry::meterMarkDb;
        const auto& fractions = geometry::meterMarkFrac;
        size_t i = 1;

        while (i + 1 < marks.size() && db > marks[i])
            ++i;

        const auto t = (db - marks[i - 1]) / (marks[i] - marks[i - 1]);
        return fractions[i - 1] + (fractions[i] - fractions[i - 1]) * t;
    }

    /** Where a percentage of the 0 dB level sits on the sweep; 0 % is the left stop. */
    float sweepFractionForPercent (int percent)
    {
        if (percent <= 0)
            return 0.0f;

        return sweepFractionForDb (20.0f * std::log10 ((float) percent / 100.0f));
    }

    /** The sweep fraction of the 0 dB mark, where the red band begins. */
    float zeroMarkFraction()
    {
        for (size_t i = 0; i < geometry::meterMarkDb.size(); ++i)
            if (juce::exactlyEqual (geometry::meterMarkDb[i], 0.0f))
                return geometry::meterMarkFrac[i];

        return 1.0f;
    }

    /** A straight stroke on the line from the pivot in a direction, between two radii. */
    juce::Path radialLine (float degrees, float innerRadius, float outerRadius)
    {
        juce::Path p;
        p.startNewSubPath (polar (pivot, degrees, innerRadius));
        p.lineTo (polar (pivot, degrees, outerRadius));
        return p;
    }

    //==============================================================================
    void drawFaceShadow (juce::Graphics& g)
    {
        const auto disc = circlePath (dialCentre, bezelRadius);
        drawSoftShadow (g, disc, juce::Colours::black.withAlpha (0.55f), 16, { 0, 8 });
        drawSoftShadow (g, disc, juce::Colours::black.withAlpha (0.4f), 4, { 0, 2 });
    }

    /** The bezel: a dark ring lit from above, stepping down at its lip to the dial. */
    void drawBezel (juce::Graphics& g)
    {
        const auto top = dialCentre.y - bezelRadius;
        const auto bottom = dialCentre.y + bezelRadius;

        g.setGradientFill ({ bezelTop, 0.0f, top, bezelBottom, 0.0f, bottom, false });
        g.fillPath (circlePath (dialCentre, bezelRadius));

        g.setGradientFill ({ bezelBottom, 0.0f, top, bezelTop.darker (0.3f), 0.0f, bottom, false });
        g.fillPath (circlePath (dialCentre, bezelLipRadius));

        g.setColour (juce::Colours::black.withAlpha (0.8f));
        g.strokePath (circlePath (dialCentre, bezelRadius - 0.5f), juce::PathStrokeType (1.0f));

        juce::ColourGradient glint { juce::Colours::transparentWhite, dialCentre.x - bezelRadius, 0.0f,
                                     juce::Colours::transparentWhite, dialCentre.x + bezelRadius, 0.0f, false };
        glint.addColour (0.5, juce::Colours::white.withAlpha (0.22f));
        g.setGradientFill (glint);
        g.strokePath (arcPath (dialCentre, bezelRadius - 1.6f, 160.0f, 20.0f), juce::PathStrokeType (1.2f));

        // The lip's edge catches the light at the bottom, where it faces up.
        g.strokePath (arcPath (dialCentre, bezelLipRadius + 0.2f, 340.0f, 200.0f), juce::PathStrokeType (0.8f));
    }

    /** The trim ring between bezel and dial, catching the light at the top. */
    void drawTrim (juce::Graphics& g)
    {
        g.setGradientFill ({ trimTop, 0.0f, dialCentre.y - trimRadius, trimBottom, 0.0f, dialCentre.y + trimRadius, false });
        g.fillPath (circlePath (dialCentre, trimRadius));

        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.strokePath (circlePath (dialCentre, trimRadius), juce::PathStrokeType (0.8f));
    }

    /** The off-white dial, lightest in the middle, sunk under the bezel's lip. */
    void drawDial (juce::Graphics& g)
    {
        const auto dial = circlePath (dialCentre, dialRadius);

        g.setGradientFill ({ dialCentreColour, dialCentre.x, dialCentre.y + 30.0f,
                             dialEdgeColour, dialCentre.x, dialCentre.y + 30.0f + dialRadius * 1.05f, true });
        g.fillPath (dial);

        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (dial);

        juce::Path surround (circlePath (dialCentre, dialRadius + 40.0f));
        surround.addPath (circlePath (dialCentre, dialRadius));
        surround.setUsingNonZeroWinding (false);
        drawSoftShadow (g, surround, juce::Colours::black.withAlpha (0.5f), 10, { 0, 5 });

        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.strokePath (circlePath (dialCentre, dialRadius), juce::PathStrokeType (1.4f));
    }

    //==============================================================================
    /** The second scale, in percent of the 0 dB level: a thin arc with dots, numbered every 20 %. */
    void drawPercentScale (juce::Graphics& g)
    {
        const auto endAngle = needleDirection (sweepFractionForPercent (100));

        g.setColour (ink.withAlpha (0.8f));
        g.strokePath (arcPath (pivot, percentArcRadius, needleDirection (0.0f), endAngle), juce::PathStrokeType (1.0f));

        for (int percent = 0; percent <= 100; percent += 10)
        {
            const auto major = percent % 20 == 0;
            const auto angle = needleDirection (sweepFractionForPercent (percent));
            g.fillPath (circlePath (polar (pivot, angle, percentArcRadius), major ? 2.3f : 1.4f));
        }

        const auto font = printFont (percentFigureHeight, false);

        for (int percent = 0; percent <= 100; percent += 20)
        {
            const auto angle = needleDirection (sweepFractionForPercent (percent)) + (percent == 0 ? percentZeroShift : 0.0f);
            const auto centre = polar (pivot, angle, percentLabelRadius);
            g.fillPath (textPath (juce::String (percent), font, 0.0f, figureWidthScale),
                        juce::AffineTransform::translation (centre));
        }

        const auto signCentre = polar (pivot, endAngle - percentSignOffset, percentLabelRadius);
        g.fillPath (textPath ("%", font), juce::AffineTransform::translation (signCentre));
    }

    /** The dB scale's base line up to 0, and the red band from 0 to the end of the scale. */
    void drawScaleArc (juce::Graphics& g)
    {
        const auto startAngle = needleDirection (0.0f);
        const auto zeroAngle = needleDirection (zeroMarkFraction());
        const auto endAngle = needleDirection (geometry::meterMarkFrac.back()) - redBandOverrun;

        g.setColour (ink);
        g.strokePath (arcPath (pivot, scaleArcRadius, startAngle, zeroAngle), juce::PathStrokeType (scaleArcThickness));

        const auto bandInner = scaleArcRadius - scaleArcThickness * 0.5f;
        const auto bandWidth = redBandOuterRadius - bandInner;
        g.setColour (redInk);
        g.strokePath (arcPath (pivot, bandInner + bandWidth * 0.5f, zeroAngle, endAngle), juce::PathStrokeType (bandWidth));
    }

    /** The marks, each on the needle's direction at its sweep fraction; those above 0 dB in red
        and heavier.
    */
    void drawScaleMarks (juce::Graphics& g)
    {
        for (size_t i = 0; i < geometry::meterMarkDb.size(); ++i)
        {
            const auto red = geometry::meterMarkDb[i] > 0.0f;
            const auto angle = needleDirection (geometry::meterMarkFrac[i]);

            g.setColour (red ? redInk : ink);
            g.strokePath (radialLine (angle, scaleArcRadius - scaleArcThickness * 0.5f, red ? redMarkOuterRadius : markOuterRadius),
                          juce::PathStrokeType (red ? redMarkThickness : markThickness));
        }
    }

    /** The figures over the marks: 20 … 0 in black, 1 … 3 in red. */
    void drawScaleFigures (juce::Graphics& g)
    {
        const auto font = printFont (figureHeight, true);

        for (size_t i = 0; i < geometry::meterMarkDb.size(); ++i)
        {
            const auto db = geometry::meterMarkDb[i];
            const auto centre = polar (pivot, needleDirection (geometry::meterMarkFrac[i]) + figureShift[i], labelRadius);

            g.setColour (db > 0.0f ? redInk : ink);
            g.fillPath (textPath (juce::String (std::abs (juce::roundToInt (db))), font, 0.0f, figureWidthScale),
                        juce::AffineTransform::translation (centre));
        }
    }

    /** A bar of a sign, centred on a point: level, or upright for the plus sign's stem. */
    juce::Path signBar (juce::Point<float> centre, bool upright)
    {
        constexpr float length = 14.0f;
        constexpr float thickness = 3.4f;

        juce::Path bar;
        bar.addRoundedRectangle (-length * 0.5f, -thickness * 0.5f, length, thickness, 0.8f);

        if (upright)
            bar.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi));

        bar.applyTransform (juce::AffineTransform::translation (centre));
        return bar;
    }

    /** A minus sign beyond the left end of the scale, a red plus sign beyond the right end. */
    void drawScaleSigns (juce::Graphics& g)
    {
        g.setColour (ink);
        g.fillPath (signBar (polar (pivot, needleDirection (minusFraction), signRadius), false));

        const auto plusCentre = polar (pivot, needleDirection (plusFraction), signRadius);
        g.setColour (redInk);
        g.fillPath (signBar (plusCentre, false));
        g.fillPath (signBar (plusCentre, true));
    }

    void drawLegend (juce::Graphics& g)
    {
        g.setColour (ink.withAlpha (0.85f));
        g.fillPath (textPath ("VU METER", printFont (legendHeight, true), legendTracking),
                    juce::AffineTransform::translation (legendCentre));
    }

    //==============================================================================
    /** The dark dome that covers the needle's pivot, where it shows on the dial. */
    void drawNeedleCover (juce::Graphics& g)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (circlePath (dialCentre, dialRadius));

        const auto dome = circlePath (pivot, coverRadius);
        drawSoftShadow (g, dome, juce::Colours::black.withAlpha (0.45f), 6, { 0, 0 });

        const juce::Point<float> shine { pivot.x, pivot.y - coverRadius + 14.0f };
        g.setGradientFill ({ coverLight, shine.x, shine.y, coverDark, shine.x + coverRadius * 0.8f, shine.y, true });
        g.fillPath (dome);

        juce::ColourGradient rim { juce::Colours::transparentWhite, pivot.x - coverRadius * 0.7f, 0.0f,
                                   juce::Colours::transparentWhite, pivot.x + coverRadius * 0.7f, 0.0f, false };
        rim.addColour (0.5, juce::Colours::white.withAlpha (0.3f));
        g.setGradientFill (rim);
        g.strokePath (arcPath (pivot, coverRadius - 1.0f, 135.0f, 45.0f), juce::PathStrokeType (1.2f));

        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.strokePath (circlePath (pivot, coverRadius), juce::PathStrokeType (1.0f));
    }

    /** The glass over the dial: a soft sheen across its upper part, and a glint along the rim. */
    void drawGlass (juce::Graphics& g)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (circlePath (dialCentre, dialRadius));

        const auto top = dialCentre.y - dialRadius;
        juce::Path sheen;
        sheen.addEllipse (dialCentre.x - dialRadius * 1.1f, top - 70.0f, dialRadius * 2.2f, 210.0f);

        g.setGradientFill ({ juce::Colours::white.withAlpha (0.2f), 0.0f, top,
                             juce::Colours::transparentWhite, 0.0f, top + 135.0f, false });
        g.fillPath (sheen);

        juce::ColourGradient glint { juce::Colours::transparentWhite, dialCentre.x - dialRadius, 0.0f,
                                     juce::Colours::transparentWhite, dialCentre.x + dialRadius, 0.0f, false };
        glint.addColour (0.5, juce::Colours::white.withAlpha (0.35f));
        g.setGradientFill (glint);
        g.strokePath (arcPath (dialCentre, dialRadius - 6.0f, 130.0f, 50.0f), juce::PathStrokeType (1.5f));
    }

    /** The zero-adjust screw in the bezel below the dome. */
    void drawScrew (juce::Graphics& g)
    {
        const auto head = circlePath (screwCentre, screwRadius);
        drawSoftShadow (g, head, juce::Colours::black.withAlpha (0.7f), 2, { 0, 1 });

        g.setGradientFill ({ screwLight, screwCentre.x - screwRadius, screwCentre.y - screwRadius,
                             screwDark, screwCentre.x + screwRadius, screwCentre.y + screwRadius, false });
        g.fillPath (head);

        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.strokePath (circlePath (screwCentre, screwRadius - 0.5f), juce::PathStrokeType (1.0f));

        juce::Path slot;
        slot.addRoundedRectangle (-screwRadius * 0.72f, -screwRadius * 0.13f, screwRadius * 1.44f, screwRadius * 0.26f, screwRadius * 0.1f);
        slot.applyTransform (juce::AffineTransform::rotation (screwSlotAngle).translated (screwCentre));

        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.fillPath (slot);
        g.setColour (juce::Colours::white.withAlpha (0.1f));
        g.strokePath (slot, juce::PathStrokeType (0.8f));
    }

    //==============================================================================
    // Needle. Distances along it are measured from the pivot, as it lies in the needle picture.
    const juce::Point<float> needlePivot { geometry::needlePivotX - geometry::needleLeft,
                                           geometry::needlePivotY - geometry::needleTop };

    constexpr float hubDistance = 90.0f;
    constexpr float hubRadius = 4.0f;
    constexpr float tipDistance = 236.0f;
    constexpr float pointLength = 5.0f; ///< the last stretch, where the shaft comes to a point
    constexpr float shaftBaseWidth = 3.4f;
    constexpr float shaftTipWidth = 1.6f;
    constexpr float coreBaseWidth = 2.4f;
    constexpr float coreTipWidth = 1.0f;

    const juce::Colour shaftEdge { 0xffe9e6de };
    const juce::Colour shaftCore { 0xff111111 };
    const juce::Colour hubColour { 0xff1c1c1c };

    /** A shaft along the needle's axis that narrows from the hub to the tip and ends in a point. */
    juce::Path shaftPath (float baseWidth, float tipWidth)
    {
        const auto along = directionVector (geometry::needleDrawnAngle);
        const juce::Point<float> across { -along.y, along.x };

        const auto base = needlePivot + along * hubDistance;
        const auto shoulder = needlePivot + along * (tipDistance - pointLength);
        const auto tip = needlePivot + along * tipDistance;

        juce::Path shaft;
        shaft.startNewSubPath (base + across * (baseWidth * 0.5f));
        shaft.lineTo (shoulder + across * (tipWidth * 0.5f));
        shaft.lineTo (tip);
        shaft.lineTo (shoulder - across * (tipWidth * 0.5f));
        shaft.lineTo (base - across * (baseWidth * 0.5f));
        shaft.closeSubPath();
        return shaft;
    }

    juce::Point<float> hubCentre()
    {
        return needlePivot + directionVector (geometry::needleDrawnAngle) * hubDistance;
    }

    void drawNeedleShadow (juce::Graphics& g)
    {
        auto outline = shaftPath (shaftBaseWidth, shaftTipWidth);
        outline.addPath (circlePath (hubCentre(), hubRadius));
        drawSoftShadow (g, outline, juce::Colours::black.withAlpha (0.32f), 3, { 4, 0 });
    }

    /** The shaft: light edges around a dark core, so it reads on the dial and on the dome alike. */
    void drawNeedleShaft (juce::Graphics& g)
    {
        g.setColour (shaftEdge.withAlpha (0.92f));
        g.fillPath (shaftPath (shaftBaseWidth, shaftTipWidth));

        g.setColour (shaftCore);
        g.fillPath (shaftPath (coreBaseWidth, coreTipWidth));
    }

    /** The small hub at the needle's foot, where it leaves the cover. */
    void drawNeedleHub (juce::Graphics& g)
    {
        const auto centre = hubCentre();

        g.setColour (hubColour);
        g.fillPath (circlePath (centre, hubRadius));

        g.setColour (shaftEdge.withAlpha (0.8f));
        g.strokePath (circlePath (centre, hubRadius - 0.5f), juce::PathStrokeType (1.0f));

        g.setColour (juce::Colours::white.withAlpha (0.5f));
        g.fillPath (circlePath (centre.translated (-1.2f, -1.2f), 1.0f));
    }
} // namespace

//==============================================================================
juce::Image drawMeterFace()
{
    auto picture = blankPicture (geometry::faceSize, geometry::faceSize);
    juce::Graphics g (picture);

    drawFaceShadow (g);
    drawBezel (g);
    drawTrim (g);
    drawDial (g);
    drawPercentScale (g);
    drawScaleArc (g);
    drawScaleMarks (g);
    drawScaleFigures (g);
    drawScaleSigns (g);
    drawLegend (g);
    drawNeedleCover (g);
    drawGlass (g);
    drawScrew (g);
    return picture;
}

juce::Image drawMeterNeedle()
{
    auto picture = blankPicture (geometry::needleWidth, geometry::needleHeight);
    juce::Graphics g (picture);

    drawNeedleShadow (g);
    drawNeedleShaft (g);
    drawNeedleHub (g);
    return picture;
}
} // namespace nuvaro::pictures
