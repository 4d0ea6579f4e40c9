#pragma once

#include <juce_graphics/juce_graphics.h>

/** Draws the four pictures of the front panel: knob body, knob pointer, meter face and
    meter needle. Every picture is drawn from nothing but code and the geometry in
    PictureGeometry.h, so running the tool again gives the same pictures.
*/
namespace nuvaro::pictures
{
/** The knob body: a black knob seen from above, centred in a transparent square. */
juce::Image drawKnobBody();

/** The knob pointer: a light grey bar that ends in a point at the knob's centre. */
juce::Image drawKnobPointer();

/** Paints the knob body or the pointer in its own picture's coordinates, into any context: the
    pictures above and the application icon both draw them so.
*/
void paintKnobBody (juce::Graphics& g);
void paintKnobPointer (juce::Graphics& g);

/** The meter face: bezel, dial with its two printed scales and legend, needle cover and screw. */
juce::Image drawMeterFace();

/** The meter needle, pointing in its drawn direction, with its shadow. */
juce::Image drawMeterNeedle();

/** A check sheet: the needle placed on the face at a few sweep fractions and the pointer
    placed on the knob at a few positions, drawn with the same transforms as the controls.
*/
juce::Image drawPreview (const juce::Image& knobBody, const juce::Image& pointer,
                         const juce::Image& face, const juce::Image& needle);

/** The application icon, square, of a size in pixels: the knob on a piece of the faceplate, with
    an amber arc showing its setting. Drawn from the same paths at every size, not scaled.
*/
juce::Image drawAppIcon (int size);

/** The icon sizes the desktop's icon theme gets, in pixels. */
constexpr int appIconSizes[] { 16, 24, 32, 48, 64, 128, 256 };

//==============================================================================
/** The unit vector of a direction in degrees (counter-clockwise from +x with y up),
    in picture coordinates (y down).
*/
juce::Point<float> directionVector (float degrees);

/** The needle's direction, in degrees, at a sweep fraction of the meter. */
float needleDirection (float sweepFraction);

/** The pointer's direction, in degrees, at a proportion of the knob's range. */
float pointerDirection (float proportion);

/** The typeface that all printing on the pictures uses, or an invalid font if it is not
    installed. It is named, not left to the platform's default, so that the pictures come
    out the same on every machine that has it.
*/
juce::Font printFont (float height, bool bold);

/** True if the typeface of printFont is installed. */
bool printFontIsAvailable();
} // namespace nuvaro::pictures
