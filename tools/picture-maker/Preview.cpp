#include "DrawingHelpers.h"
#include "Palette.h"
#include "PictureGeometry.h"

namespace nuvaro::pictures
{
namespace
{
    /** Sweep fractions the needle is shown at: left stop, the 0 mark, right stop. */
    constexpr float needleFractions[] { 0.0f, 0.726204f, 1.0f };

    /** Knob proportions the pointer is shown at. */
    constexpr float pointerProportions[] { 0.0f, 0.25f, 0.5f, 1.0f };

    constexpr int knobRowTop = geometry::faceSize;
    const juce::Colour guideColour = juce::Colour (0xff00c8ff).withAlpha (0.6f);

    /** The needle on the face as the meter places it, with a thin guide along the direction it
        must point in.
    */
    void drawNeedleOnFace (juce::Graphics& g, const juce::Image& face, const juce::Image& needle,
                           float fraction, juce::Point<float> origin)
    {
        const juce::Point<float> pivot { geometry::needlePivotX, geometry::needlePivotY };
        const auto direction = needleDirection (fraction);
        const auto rotation = juce::degreesToRadians (geometry::needleDrawnAngle - direction);
        const auto place = juce::AffineTransform::translation (origin);

        g.setOpacity (1.0f);
        g.drawImageTransformed (face, place);
        g.drawImageTransformed (needle, juce::AffineTransform::translation (geometry::needleLeft, geometry::needleTop)
                                            .rotated (rotation, pivot.x, pivot.y)
                                            .followedBy (place));

        g.setColour (guideColour);
        g.drawLine ({ polar (pivot, direction, 240.0f) + origin, polar (pivot, direction, 262.0f) + origin }, 1.0f);
    }

    /** The pointer on the knob as the look-and-feel places it, with a guide past the rim. */
    void drawPointerOnKnob (juce::Graphics& g, const juce::Image& body, const juce::Image& pointer,
                            float proportion, juce::Point<float> origin)
    {
        const juce::Point<float> centre { geometry::knobCentreX, geometry::knobCentreY };
        const auto direction = pointerDirection (proportion);
        const auto rotation = juce::degreesToRadians (geometry::pointerDrawnAngle - direction);
        const auto place = juce::AffineTransform::translation (origin);

        g.setOpacity (1.0f);
        g.drawImageTransformed (body, place);
        g.drawImageTransformed (pointer, juce::AffineTransform::translation (geometry::pointerLeft, geometry::pointerTop)
                                             .rotated (rotation, centre.x, centre.y)
                                             .followedBy (place));

        g.setColour (guideColour);
        g.drawLine ({ polar (centre, direction, 100.0f) + origin, polar (centre, direction, 125.0f) + origin }, 1.0f);
    }
} // namespace

juce::Image drawPreview (const juce::Image& knobBody, const juce::Image& pointer,
                         const juce::Image& face, const juce::Image& needle)
{
    const auto width = geometry::faceSize * (int) std::size (needleFractions);
    const auto height = knobRowTop + geometry::knobSize;

    auto sheet = blankPicture (width, height);
    juce::Graphics g (sheet);
    g.setGradientFill ({ art::col::panelTop, 0.0f, 0.0f, art::col::panelBottom, 0.0f, (float) height, false });
    g.fillAll();
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    for (size_t i = 0; i < std::size (needleFractions); ++i)
        drawNeedleOnFace (g, face, needle, needleFractions[i], { (float) (i * geometry::faceSize), 0.0f });

    for (size_t i = 0; i < std::size (pointerProportions); ++i)
        drawPointerOnKnob (g, knobBody, pointer, pointerProportions[i],
                           { (float) (i * geometry::knobSize) + 75.0f, (float) knobRowTop });

    return sheet;
}
} // namespace nuvaro::pictures
