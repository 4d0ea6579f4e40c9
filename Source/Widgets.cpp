/*
 * Supplies the panel's knob look-and-feel and four controls. The look-and-feel draws a knob
 * picture fitted into the slider's square, with a pointer picture rotated over it; NuvaroSlider
 * feeds it an eased position from its own 16 ms timer rather than the raw value. KnobCell stacks a
 * caption, an optional tick scale, the slider and a readout well. SegmentedSwitch, RockerSwitch
 * and LedButton each hold an attachment whose callback runs showValue to mirror the parameter.
 * Each of their mouseDown handlers sets local state first, then sends it as one complete gesture
 * and repaints.
 */
#include "Widgets.h"

#include "PanelArt.h"
#include "PictureGeometry.h"

#include <K4LPictures.h>

#include <cmath>

namespace
{
namespace geo = nuvaro::geometry;

constexpr float degreesToRadiansFactor = 0.017453292f;

// The sweep given to the slider itself; drawing ignores it and uses the pictures' fixed sweep.
constexpr float rotaryStart = 3.9215875f;
constexpr float rotaryEnd = 8.619305f;

juce::Image loadPicture (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

/** Draws a caption first as a black shadow one unit lower, then in its colour. */
void drawCaptionWithShadow (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                            const juce::Font& font, float tracking, juce::Justification justification, juce::Colour colour)
{
    nuvaro::art::drawTracked (g, text, area.translated (0.0f, 1.0f), font, tracking, justification,
                              juce::Colours::black.withAlpha (0.55f));
    nuvaro::art::drawTracked (g, text, area, font, tracking, justification, colour);
}
} // namespace

//==============================================================================
NuvaroLookAndFeel::NuvaroLookAndFeel()
{
    knobImage = loadPicture (K4LPictures::KnobBody_png, K4LPictures::KnobBody_pngSize);
    pointerImage = loadPicture (K4LPictures::KnobPointer_png, K4LPictures::KnobPointer_pngSize);

    using namespace nuvaro::art;
    setColour (juce::Label::textColourId, col::readout);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TextEditor::highlightColourId, col::accent.withAlpha (0.35f));
    setColour (juce::TextEditor::textColourId, col::readout);
    setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::TooltipWindow::backgroundColourId, col::wellDark);
    setColour (juce::TooltipWindow::textColourId, col::legend);
}

NuvaroLookAndFeel::~NuvaroLookAndFeel() = default;

void NuvaroLookAndFeel::setPictures (juce::Image knobBody, juce::Image pointer)
{
    knobImage = std::move (knobBody);
    pointerImage = std::move (pointer);
}

juce::AffineTransform NuvaroLookAndFeel::knobTransform (int x, int y, int width, int height)
{
    const auto s = (float) juce::jmin (width, height);
    const auto k = s / (float) geo::knobSize;
    // The knob picture is scaled to the smaller side and centred along the other: a 60 × 80 slot
    // at (0, 0) scales to 60 px and moves down 10 px.
    return juce::AffineTransform::scale (k).translated ((float) x + ((float) width - s) * 0.5f,
                                                        (float) y + ((float) height - s) * 0.5f);
}

float NuvaroLookAndFeel::pointerRotation (float proportion)
{
    // Clamps to 0 … 1; NaN also fails the comparison and reads as 0.
    const auto p = proportion > 0.0f ? juce::jmin (proportion, 1.0f) : 0.0f;
    const auto direction = geo::knobStartAngle + geo::knobSweep * p;
    // The picture already points at pointerDrawnAngle, so it is turned by the difference between
    // that and the wanted direction, converted to radians.
    return (geo::pointerDrawnAngle - direction) * degreesToRadiansFactor;
}

juce::AffineTransform NuvaroLookAndFeel::pointerTransform (float proportion, const juce::AffineTransform& knob)
{
    // The pointer is placed and rotated about the knob centre in knob-picture units, then carried
    // through the knob transform so it scales with the body.
    return juce::AffineTransform::translation (geo::pointerLeft, geo::pointerTop)
        .rotated (pointerRotation (proportion), geo::knobCentreX, geo::knobCentreY)
        .followedBy (knob);
}

void NuvaroLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float, float, juce::Slider&)
{
    // Without a knob picture nothing is drawn; without a pointer picture only the body is drawn.
    if (! knobImage.isValid())
        return;

    const auto knob = knobTransform (x, y, width, height);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (knobImage, knob);

    if (! pointerImage.isValid())
        return;

    // sliderPos is the 0 … 1 proportion passed by NuvaroSlider::paint; the start and end angles
    // are ignored.
    g.drawImageTransformed (pointerImage, pointerTransform (sliderPos, knob));
}

juce::Label* NuvaroLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setJustificationType (juce::Justification::centred);
    return label;
}

//==============================================================================
NuvaroSlider::NuvaroSlider()
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setRotaryParameters (rotaryStart, rotaryEnd, true);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setVelocityBasedMode (false);
    setMouseDragSensitivity (normalDragPixels);
    setScrollWheelEnabled (true);
    startTimer (16);
}

NuvaroSlider::~NuvaroSlider() = default;

void NuvaroSlider::mouseDown (const juce::MouseEvent& e)
{
    // Sensitivity is picked once per press, so holding Shift at the start makes the whole drag
    // fine.
    setMouseDragSensitivity (e.mods.isShiftDown() ? fineDragPixels : normalDragPixels);
    juce::Slider::mouseDown (e);
}

void NuvaroSlider::paint (juce::Graphics& g)
{
    // While shownPos is negative the timer has not set it yet, so the real value is drawn
    // directly.
    const auto p = shownPos < 0.0f ? (float) valueToProportionOfLength (getValue()) : shownPos;
    getLookAndFeel().drawRotarySlider (g, 0, 0, getWidth(), getHeight(), p, rotaryStart, rotaryEnd, *this);
}

float NuvaroSlider::nextShownPosition (float shown, float target, bool held) noexcept
{
    // Eases by 35 % of the gap only when already started, not being dragged and more than 0.0002
    // away: shown 0.2 heading for 0.6 gives 0.34. Otherwise it snaps to target, so the pointer
    // tracks a drag exactly. When already approximately equal it returns shown unchanged, so the
    // caller sees no change.
    if (shown >= 0.0f && ! held && std::abs (target - shown) >= 0.0002f)
        return shown + 0.35f * (target - shown);

    return juce::approximatelyEqual (shown, target) ? shown : target;
}

void NuvaroSlider::timerCallback()
{
    const auto target = (float) valueToProportionOfLength (getValue());
    const auto next = nextShownPosition (shownPos, target, isMouseButtonDown());

    // Repaints only when the position really changed, so a settled knob costs nothing but the
    // value lookup.
    if (! juce::exactlyEqual (next, shownPos))
    {
        shownPos = next;
        repaint();
    }
}

//==============================================================================
KnobCell::KnobCell (const juce::String& name, bool withScale)
    : title (name.toUpperCase())
    , hasScale (withScale)
{
    slider.setDoubleClickReturnValue (true, 0.0);
    addAndMakeVisible (slider);
    // Repaints the whole cell, not just the slider, because the readout text is drawn by the cell.
    slider.onValueChange = [this]
    { repaint(); };
}

KnobCell::~KnobCell() = default;

juce::Rectangle<int> KnobCell::knobBounds (int width, int height, float captionSize, bool hasScale)
{
    // Bands are taken in turn, each capped by what is left so rest never goes negative. Height 120
    // with captionSize 10 gives top 13 and rest 107 before the scale and readout bands come off.
    // The knob is the largest square in what remains, centred both ways.
    auto top = juce::jmin (height, (int) captionSize + 3);
    auto rest = height - top;

    if (hasScale)
    {
        const auto extra = juce::jmin (rest, scaleBand);
        top += extra;
        rest -= extra;
    }

    rest -= juce::jmin (rest, readoutBand);
    const auto size = juce::jmin (rest, width);
    return { (width - size) / 2, top + (rest - size) / 2, size, size };
}

void KnobCell::resized()
{
    slider.setBounds (knobBounds (getWidth(), getHeight(), captionSize, hasScale));
}

juce::String KnobCell::readoutText() const
{
    const auto value = slider.getValue();
    // Without a formatter the value is shown with one decimal place.
    return formatter ? formatter (value) : juce::String (value, 1);
}

void KnobCell::paint (juce::Graphics& g)
{
    using namespace nuvaro::art;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    const auto captionHeight = juce::jmin (h, captionSize + 3.0f);
    drawCaptionWithShadow (g, title, { 0.0f, 0.0f, w, captionHeight }, legendFont (captionSize, true),
                           captionSize * 0.3f, juce::Justification::centred, col::legend);

    if (hasScale)
    {
        const auto knob = slider.getBounds().toFloat();
        const auto cx = knob.getX() + knob.getWidth() * 0.5f;
        const auto cy = knob.getY() + knob.getHeight() * 0.5f;
        const auto ri = knob.getWidth() * 0.5f + 4.0f;
        const auto ro = ri + 4.5f;

        for (int i = 0; i <= 10; ++i)
        {
            // Eleven ticks are spread evenly over the knob's sweep, with i = 0, 5 and 10 major.
            // Angles are degrees counted anticlockwise, hence y subtracts the sine on screen.
            const auto angle = ((float) i / 10.0f) * geo::knobSweep + geo::knobStartAngle;
            const auto c = std::cos (juce::degreesToRadians (angle));
            const auto s = std::sin (juce::degreesToRadians (angle));
            const juce::Point<float> inner { cx + c * ri, cy - s * ri };
            const juce::Point<float> outer { cx + c * ro, cy - s * ro };
            const auto major = i % 5 == 0;

            g.setColour (juce::Colours::black.withAlpha (0.55f));
            g.drawLine ({ inner.translated (0.0f, 1.0f), outer.translated (0.0f, 1.0f) }, major ? 1.8f : 1.0f);

            g.setColour (major ? col::legend.withAlpha (0.95f) : col::legendDim.withAlpha (0.65f));
            g.drawLine ({ inner, outer }, major ? 1.6f : 0.9f);
        }
    }

    const auto readoutHeight = juce::jmin (h, (float) readoutBand);
    const auto top = h - readoutHeight;
    // The readout well spans the middle 56 % of the width, from 0.22 w to 0.78 w, inside the
    // bottom band.
    drawWell (g, { 0.22f * w, top + 1.0f, juce::jmax (0.0f, w - 0.44f * w), juce::jmax (0.0f, readoutHeight - 2.0f) }, 3.0f);
    drawTracked (g, readoutText(), { 0.0f, top, w, readoutHeight }, legendFont (11.0f, true), 0.9f,
                 juce::Justification::centred, col::readout);
}

//==============================================================================
SegmentedSwitch::SegmentedSwitch (juce::RangedAudioParameter& parameter, juce::StringArray segmentLabels)
    : labels (std::move (segmentLabels))
    , attachment (parameter, [this] (float value)
                  { showValue (value); })
{
    // Called in the body, after every member is built, so showValue can use labels and the switch
    // starts out showing the parameter.
    attachment.sendInitialUpdate();
}

SegmentedSwitch::~SegmentedSwitch() = default;

void SegmentedSwitch::showValue (float value)
{
    selected = indexForValue (value, labels.size());
    repaint();
}

int SegmentedSwitch::indexForValue (float value, int numSegments) noexcept
{
    // Rounds to the nearest segment and clamps into 0 … n − 1; NaN and anything at or below 0 give
    // 0. With three segments, 1.4 picks 1, while 2.6 rounds to 3 and clamps to 2.
    const auto rounded = std::round (value);

    if (numSegments <= 0 || ! (rounded > 0.0f))
        return 0;

    return rounded >= (float) (numSegments - 1) ? numSegments - 1 : (int) rounded;
}

int SegmentedSwitch::indexForClick (int x, int width, int numSegments) noexcept
{
    if (numSegments <= 0)
        return 0;

    // Segments are width / n wide, exactly as they are drawn.
    const auto position = (float) x / ((float) width / (float) numSegments);

    // Width 300 with three segments makes 100 px cells. x = 150 picks 1, and x = 250 gives 2.5,
    // which truncates to 2. Any x at or left of 0 gives 0, and the top index is clamped.
    if (! (position > 0.0f))
        return 0;

    return position >= (float) (numSegments - 1) ? numSegments - 1 : (int) position;
}

juce::Rectangle<float> SegmentedSwitch::cellBounds (float w, float h, int numSegments, int index) noexcept
{
    // Each segment is inset 2 px on every side: w = 300, n = 3 and index 1 give x = 102 and width
    // 96.
    const auto segmentWidth = w / (float) numSegments;
    const auto cellWidth = juce::jmax (0.0f, juce::jmax (segmentWidth, 0.0f) - 4.0f);
    const auto cellHeight = juce::jmax (0.0f, h - 4.0f);
    return { (float) index * segmentWidth + 2.0f, 2.0f, cellWidth, cellHeight };
}

void SegmentedSwitch::mouseDown (const juce::MouseEvent& e)
{
    const auto n = labels.size();

    // With no labels there is no segment to select.
    if (n == 0)
        return;

    selected = indexForClick (e.x, getWidth(), n);
    // The parameter receives the segment index itself as its value, the same scale indexForValue
    // reads back.
    attachment.setValueAsCompleteGesture ((float) selected);
    repaint();
}

void SegmentedSwitch::paint (juce::Graphics& g)
{
    using namespace nuvaro::art;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    drawWell (g, { 0.0f, 0.0f, w, h }, 4.0f);

    const auto n = labels.size();

    if (n <= 0)
        return;

    for (int i = 0; i < n; ++i)
    {
        const auto cell = cellBounds (w, h, n, i);
        const auto xs = cell.getX() - 2.0f;
        const auto isSelected = i == selected;

        // Only the selected segment gets a raised gradient fill, an accent outline and the accent
        // label colour.
        if (isSelected)
        {
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a4046), 0.0f, 2.0f,
                                                     juce::Colour (0xff23272b), 0.0f, 2.0f + cell.getHeight(), false));
            g.fillRoundedRectangle (cell, 3.0f);

            g.setColour (col::accent.withAlpha (0.55f));
            g.drawRoundedRectangle ({ xs + 2.5f, 2.5f, juce::jmax (0.0f, cell.getWidth() - 1.0f),
                                      juce::jmax (0.0f, cell.getHeight() - 1.0f) },
                                    3.0f, 1.0f);
        }

        drawTracked (g, labels[i], cell, legendFont (10.0f, isSelected), 1.4f, juce::Justification::centred,
                     isSelected ? col::accent : col::legendDim);

        // Dividers go at the left edge of every segment but the first.
        if (i >= 1)
        {
            g.setColour (juce::Colours::black.withAlpha (0.5f));
            g.drawLine (xs, 3.0f, xs, h - 3.0f, 1.0f);
        }
    }
}

//==============================================================================
RockerSwitch::RockerSwitch (juce::RangedAudioParameter& parameter, juce::String top, juce::String bottom)
    : topLabel (std::move (top))
    , bottomLabel (std::move (bottom))
    , attachment (parameter, [this] (float value)
                  { showValue (value); })
{
    attachment.sendInitialUpdate();
}

RockerSwitch::~RockerSwitch() = default;

void RockerSwitch::showValue (float value)
{
    state = stateForValue (value);
    repaint();
}

int RockerSwitch::stateForValue (float value) noexcept
{
    // Rounded values above 0 are on: 0.4 reads 0 and 0.6 reads 1, while negative values and NaN
    // read 0.
    return std::round (value) > 0.0f ? 1 : 0;
}

RockerSwitch::Layout RockerSwitch::layoutFor (float w, float h, int state) noexcept
{
    Layout layout {};
    // Captions take up to 14 px at top and bottom; the bottom band gets only what the top leaves
    // over.
    layout.topBand = juce::jmin (h, 14.0f);
    layout.bottomBand = juce::jmin (h - layout.topBand, 14.0f);

    // The body is inset 18 % of the width on each side and 2 px from each caption band.
    layout.body = { 0.18f * w, layout.topBand + 2.0f, juce::jmax (0.0f, w - 0.36f * w),
                    juce::jmax (0.0f, h - layout.topBand - layout.bottomBand - 4.0f) };
    layout.bodyCorner = 0.3f * layout.body.getWidth();

    const auto paddleWidth = 0.72f * layout.body.getWidth();
    const auto paddleHeight = 0.4f * layout.body.getHeight();
    const auto shift = 0.24f * layout.body.getHeight();
    // The paddle sits 24 % of the body's height above centre for state 0 and below it for state 1.
    // A 100 px tall switch has a 68 px body, so the shift is about 16.3 px.
    const auto centre = layout.body.getCentre().translated (0.0f, state == 0 ? -shift : shift);
    layout.paddle = juce::Rectangle<float> (paddleWidth, paddleHeight).withCentre (centre);
    layout.paddleCorner = 0.3f * paddleWidth;

    layout.dot = { centre.x - 2.5f, layout.body.getY() + 3.0f, 5.0f, 5.0f };
    return layout;
}

void RockerSwitch::mouseDown (const juce::MouseEvent&)
{
    // Flips locally first, then sends 1 or 0 as one complete gesture.
    state = state == 0 ? 1 : 0;
    attachment.setValueAsCompleteGesture (state == 1 ? 1.0f : 0.0f);
    repaint();
}

void RockerSwitch::paint (juce::Graphics& g)
{
    using namespace nuvaro::art;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto layout = layoutFor (w, h, state);

    // The caption for the current position gets legendFont's flag set and the legend colour; the
    // other caption gets the dim colour.
    drawCaptionWithShadow (g, topLabel, { 0.0f, 0.0f, w, layout.topBand }, legendFont (10.0f, state == 0), 1.6f,
                           juce::Justification::centred, state == 0 ? col::legend : col::legendDim);
    drawCaptionWithShadow (g, bottomLabel, { 0.0f, h - layout.bottomBand, w, layout.bottomBand },
                           legendFont (10.0f, state == 1), 1.6f, juce::Justification::centred,
                           state == 1 ? col::legend : col::legendDim);

    drawWell (g, layout.body, layout.bodyCorner);

    const auto& paddle = layout.paddle;
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRoundedRectangle (paddle.translated (0.0f, 2.0f), layout.paddleCorner);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffb9bec4), 0.0f, paddle.getY(),
                                             juce::Colour (0xff4c5157), 0.0f, paddle.getBottom(), false));
    g.fillRoundedRectangle (paddle, layout.paddleCorner);

    g.setColour (juce::Colours::white.withAlpha (0.35f));
    g.drawRoundedRectangle ({ paddle.getX() + 0.6f, paddle.getY() + 0.6f, juce::jmax (0.0f, paddle.getWidth() - 1.2f),
                              juce::jmax (0.0f, paddle.getHeight() - 1.2f) },
                            layout.paddleCorner, 1.0f);

    if (state == 1)
    {
        g.setColour (col::ruby.withAlpha (0.85f));
        g.fillEllipse (layout.dot);
    }
}

//==============================================================================
LedButton::LedButton (juce::RangedAudioParameter& parameter, juce::String caption, juce::Colour colour)
    : label (std::move (caption))
    , lampColour (colour)
    , attachment (parameter, [this] (float value)
                  { showValue (value); })
{
    attachment.sendInitialUpdate();
}

LedButton::~LedButton() = default;

void LedButton::showValue (float value)
{
    on = isOnForValue (value);
    repaint();
}

void LedButton::setLampColour (juce::Colour newColour)
{
    // Skips the repaint when the colour is unchanged.
    if (newColour == lampColour)
        return;

    lampColour = newColour;
    repaint();
}

bool LedButton::isOnForValue (float value) noexcept
{
    // Values above 0.5 count as on, so 0.5 itself is off.
    return value > 0.5f;
}

juce::Colour LedButton::dimmed (juce::Colour colour)
{
    // The unlit lamp keeps its hue, with brightness scaled to 22 % and saturation to 60 %.
    return colour.withMultipliedBrightness (0.22f).withMultipliedSaturation (0.6f);
}

LedButton::Layout LedButton::layoutFor (float w, float h) noexcept
{
    Layout layout {};
    // The lamp is at most 12 px and leaves 2 px above and below. A 20 px tall button gets d = 12,
    // a lamp block of up to 22 px and a lamp at (5, 4).
    const auto d = juce::jmin (12.0f, h - 4.0f);
    layout.diameter = d;
    layout.lampBlock = juce::jmin (w, d + 10.0f);

    const auto lx = layout.lampBlock / 2.0f - d / 2.0f;
    const auto ly = h / 2.0f - d / 2.0f;
    layout.lamp = { lx, ly, d, d };
    layout.bezel = { lx - 1.5f, ly - 1.5f, juce::jmax (0.0f, d + 3.0f), juce::jmax (0.0f, d + 3.0f) };
    // The halo square is 3.2 d wide, reaching 1.1 d beyond the lamp on each side; the caption
    // takes everything right of the lamp block.
    layout.halo = { lx - 1.1f * d, ly - 1.1f * d, juce::jmax (0.0f, 3.2f * d), juce::jmax (0.0f, 3.2f * d) };
    layout.caption = { layout.lampBlock, 0.0f, w - layout.lampBlock, h };
    return layout;
}

void LedButton::mouseDown (const juce::MouseEvent&)
{
    on = ! on;
    attachment.setValueAsCompleteGesture (on ? 1.0f : 0.0f);
    repaint();
}

void LedButton::paint (juce::Graphics& g)
{
    using namespace nuvaro::art;
    const auto layout = layoutFor ((float) getWidth(), (float) getHeight());
    const auto d = layout.diameter;
    const auto centre = layout.lamp.getCentre();

    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.fillEllipse (layout.bezel);

    auto colour = dimmed (lampColour);

    // When lit, a radial halo fading to transparent 1.6 d from the centre is drawn under the lamp,
    // which then takes the full colour instead of the dimmed one.
    if (on)
    {
        g.setGradientFill (juce::ColourGradient (lampColour.withAlpha (0.45f), centre.x, centre.y,
                                                 juce::Colours::transparentBlack, centre.x, centre.y + 1.6f * d, true));
        g.fillEllipse (layout.halo);
        colour = lampColour;
    }

    g.setColour (colour);
    g.fillEllipse (layout.lamp);

    g.setColour (juce::Colours::white.withAlpha (on ? 0.55f : 0.18f));
    g.fillEllipse (layout.lamp.getX() + 0.22f * d, layout.lamp.getY() + 0.16f * d, 0.3f * d, 0.24f * d);

    drawCaptionWithShadow (g, label, layout.caption, legendFont (10.0f, true), 1.5f,
                           juce::Justification::centredLeft, on ? col::legend : col::legendDim);
}
