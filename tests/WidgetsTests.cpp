// The look-and-feel and knobs, the switches and the lamp button: geometry, value mapping,
// clicks, bindings to parameters and what they paint.

#include "ControlTestHelpers.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "Widgets.h"

#include <gtest/gtest.h>

#include <K4LPictures.h>

namespace
{
namespace geo = nuvaro::geometry;
namespace col = nuvaro::art::col;

constexpr float radiansToDegrees = 180.0f / juce::MathConstants<float>::pi;

void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected, float tolerance = 1.0e-4f)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), tolerance);
    EXPECT_NEAR (actual.getY(), expected.getY(), tolerance);
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), tolerance);
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), tolerance);
}

void setParameter (juce::RangedAudioParameter& parameter, float realWorldValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (realWorldValue));
}

/** A stand-in knob body: an opaque blue disc filling the picture. */
juce::Image testKnobPicture()
{
    juce::Image image (juce::Image::ARGB, geo::knobSize, geo::knobSize, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::blue);
    g.fillEllipse (image.getBounds().toFloat());
    return image;
}

/** A look-and-feel drawing a blue knob with a green pointer tip. */
struct TestKnobLookAndFeel
{
    TestKnobLookAndFeel() { lnf.setPictures (testKnobPicture(), k4ltest::testPointerPicture()); }

    NuvaroLookAndFeel lnf;
};

/** A parameter with a wide range, for values the plug-in's own parameters never take. */
juce::AudioParameterFloat wideParameter()
{
    return juce::AudioParameterFloat (juce::ParameterID { "wide", 1 }, "Wide", juce::NormalisableRange<float> (-2.0f, 8.0f), 0.0f);
}

/** Records the value every change of a parameter carries and whether a lamp was lit at the time. */
struct ChangeRecorder final : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float value) override
    {
        values.push_back (value);

        if (lamp != nullptr)
            lampWasLit.push_back (lamp->isOn());
    }

    void parameterGestureChanged (int, bool) override {}

    std::vector<float> values;
    std::vector<bool> lampWasLit;
    LedButton* lamp = nullptr;
};
} // namespace

//==============================================================================
TEST (NuvaroLookAndFeel, SetsTheTextAndTooltipColours)
{
    NuvaroLookAndFeel lnf;

    const std::pair<int, juce::Colour> expected[] = {
        { juce::Label::textColourId, col::readout },
        { juce::Label::backgroundColourId, juce::Colours::transparentBlack },
        { juce::Label::outlineColourId, juce::Colours::transparentBlack },
        { juce::TextEditor::highlightColourId, col::accent.withAlpha ((juce::uint8) 89) },
        { juce::TextEditor::textColourId, col::readout },
        { juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack },
        { juce::TooltipWindow::backgroundColourId, col::wellDark },
        { juce::TooltipWindow::textColourId, col::legend },
    };

    for (const auto& [id, colour] : expected)
        EXPECT_EQ (lnf.findColour (id).getARGB(), colour.getARGB()) << std::hex << id;

    juce::Slider slider;
    std::unique_ptr<juce::Label> box (lnf.createSliderTextBox (slider));
    EXPECT_EQ (box->getJustificationType(), juce::Justification::centred);
}

TEST (NuvaroLookAndFeel, PointerRotationSweepsFromSevenThirtyToFourThirty)
{
    const std::pair<float, float> cases[] = {
        { 0.0f, -135.6394f },
        { 0.5f, -1.05965f },
        { 1.0f, 133.5201f },
        { -0.5f, -135.6394f }, // outside the range: drawn as 0 or 1
        { 1.5f, 133.5201f },
    };

    for (const auto& [p, degrees] : cases)
        EXPECT_NEAR (NuvaroLookAndFeel::pointerRotation (p) * radiansToDegrees, degrees, 2.0e-4f) << p;
}

TEST (NuvaroLookAndFeel, KnobFillsTheLargestCentredSquare)
{
    const auto knob = NuvaroLookAndFeel::knobTransform (10, 20, 100, 60);
    EXPECT_FLOAT_EQ (knob.mat00, 0.2f);
    EXPECT_FLOAT_EQ (knob.mat11, 0.2f);
    EXPECT_FLOAT_EQ (knob.mat02, 30.0f);
    EXPECT_FLOAT_EQ (knob.mat12, 20.0f);

    // The pointer turns about the knob's centre.
    for (const auto p : { 0.0f, 0.3f, 1.0f })
    {
        auto pivot = juce::Point<float> (geo::knobCentreX - geo::pointerLeft, geo::knobCentreY - geo::pointerTop)
                         .transformedBy (NuvaroLookAndFeel::pointerTransform (p, knob));
        EXPECT_NEAR (pivot.x, 60.0f, 1.0e-3f) << p;
        EXPECT_NEAR (pivot.y, 50.0f, 1.0e-3f) << p;
    }
}

TEST (NuvaroLookAndFeel, DrawsThePointerTipWhereThePositionPointsAndNothingWithoutAKnob)
{
    // 300 × 300 area: picture pixels are screen pixels; the tip block is 73 to 93 px from the
    // knob's centre.
    TestKnobLookAndFeel test;
    juce::Slider slider;
    const juce::Point<float> centre { 150.0f, 150.0f };

    const std::pair<float, float> positions[] = { { 0.0f, -135.2886f }, { 0.5f, -269.86835f }, { 1.0f, -404.4481f } };

    for (const auto& [p, direction] : positions)
    {
        juce::Image image (juce::Image::ARGB, 300, 300, true);
        {
            juce::Graphics g (image);
            test.lnf.drawRotarySlider (g, 0, 0, 300, 300, p, 0.0f, 1.0f, slider);
        }

        SCOPED_TRACE (p);
        EXPECT_TRUE (k4ltest::isNear (k4ltest::pixelAt (image, k4ltest::pointAt (centre, direction, 83.0f)), juce::Colours::lime, 8));

        for (const auto wrong : { direction + 180.0f, direction - 25.0f, direction + 25.0f })
            EXPECT_TRUE (k4ltest::isNear (k4ltest::pixelAt (image, k4ltest::pointAt (centre, wrong, 83.0f)), juce::Colours::blue, 8)) << wrong;
        EXPECT_TRUE (k4ltest::isNear (image.getPixelAt (150, 200), juce::Colours::blue, 0));
    }

    // Without a pointer picture only the body is drawn; without a body nothing at all.
    for (const auto withBody : { true, false })
    {
        test.lnf.setPictures (withBody ? testKnobPicture() : juce::Image(), {});
        juce::Image image (juce::Image::ARGB, 300, 300, true);
        {
            juce::Graphics g (image);
            test.lnf.drawRotarySlider (g, 0, 0, 300, 300, 0.5f, 0.0f, 1.0f, slider);
        }

        if (withBody)
            EXPECT_TRUE (k4ltest::isNear (image.getPixelAt (150, 60), juce::Colours::blue, 0));
        else
            EXPECT_TRUE (k4ltest::isBlank (image));
    }
}

TEST (NuvaroLookAndFeel, EmbeddedPicturesDecodeAtTheirSizes)
{
    const auto knob = juce::ImageCache::getFromMemory (K4LPictures::KnobBody_png, K4LPictures::KnobBody_pngSize);
    const auto pointer = juce::ImageCache::getFromMemory (K4LPictures::KnobPointer_png, K4LPictures::KnobPointer_pngSize);

    ASSERT_TRUE (knob.isValid());
    ASSERT_TRUE (pointer.isValid());
    EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (300, 300));
    EXPECT_EQ (pointer.getBounds(), juce::Rectangle<int> (68, 93));
}

//==============================================================================
TEST (NuvaroSlider, IsAVerticalDragRotaryWithoutTextBox)
{
    NuvaroSlider slider;

    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_FLOAT_EQ (slider.getRotaryParameters().startAngleRadians, 3.9215875f);
    EXPECT_FLOAT_EQ (slider.getRotaryParameters().endAngleRadians, 8.619305f);
    EXPECT_TRUE (slider.getRotaryParameters().stopAtEnd);
    EXPECT_FALSE (slider.getVelocityBasedMode());
    EXPECT_EQ (slider.getMouseDragSensitivity(), 620);
    EXPECT_TRUE (slider.isScrollWheelEnabled());
    EXPECT_TRUE (slider.isTimerRunning());
    EXPECT_EQ (slider.getTimerInterval(), 16);
    EXPECT_FLOAT_EQ (slider.getShownPosition(), -1.0f);
}

TEST (NuvaroSlider, GlideStepsTowardsTheValueAndSnapsWhenCloseHeldOrNew)
{
    // A jump from 0 to 1 with the mouse up: 35 % of the way per tick.
    float shown = 0.0f;
    shown = NuvaroSlider::nextShownPosition (shown, 1.0f, false);
    EXPECT_FLOAT_EQ (shown, 0.35f);

    for (int i = 0; i < 3; ++i)
        shown = NuvaroSlider::nextShownPosition (shown, 1.0f, false);

    EXPECT_NEAR (shown, 0.8215f, 1.0e-4f);

    int ticks = 4;

    while (! juce::exactlyEqual (shown, 1.0f) && ticks < 100)
    {
        const auto before = shown;
        shown = NuvaroSlider::nextShownPosition (shown, 1.0f, false);
        ++ticks;

        if (juce::exactlyEqual (shown, 1.0f))
        {
            EXPECT_LT (1.0f - before, 0.0002f); // snapped only once within 0.0002
        }
    }

    EXPECT_EQ (shown, 1.0f);
    EXPECT_EQ (ticks, 21);

    // Held under the mouse, or never drawn before: follow exactly.
    EXPECT_EQ (NuvaroSlider::nextShownPosition (0.2f, 0.9f, true), 0.9f);
    EXPECT_EQ (NuvaroSlider::nextShownPosition (-1.0f, 0.4f, false), 0.4f);

    // Approximately equal positions are left alone.
    const auto almost = std::nextafter (0.5f, 1.0f);
    EXPECT_EQ (NuvaroSlider::nextShownPosition (almost, 0.5f, false), almost);
}

TEST (NuvaroSlider, TimerGlidesThePointerToTheValue)
{
    NuvaroSlider slider;
    slider.setRange (0.0, 10.0);
    slider.setValue (2.0);

    k4ltest::pumpMessages (60);
    EXPECT_FLOAT_EQ (slider.getShownPosition(), 0.2f); // the first tick snaps

    slider.setValue (10.0);
    k4ltest::pumpMessages (25);
    const auto partWay = slider.getShownPosition();
    EXPECT_GT (partWay, 0.2f);
    EXPECT_LT (partWay, 1.0f);

    k4ltest::pumpMessages (800);
    EXPECT_EQ (slider.getShownPosition(), 1.0f);
}

TEST (NuvaroSlider, FullRangeDragTakes620PixelsOr3200WithShiftAtThePress)
{
    struct Case
    {
        bool shiftAtPress;
        bool shiftDuringDrag;
        float dragPixels;
        double expectedValue;
    };

    const Case cases[] = {
        { false, false, 310.0f, 5.0 },
        { true, true, 320.0f, 1.0 },
        { true, false, 320.0f, 1.0 }, // releasing Shift mid-drag changes nothing
        { false, true, 310.0f, 5.0 }, // nor does pressing it
    };

    for (const auto& c : cases)
    {
        NuvaroSlider slider;
        slider.setBounds (0, 0, 100, 100);
        slider.setRange (0.0, 10.0);
        slider.setValue (0.0);

        const auto button = juce::ModifierKeys::leftButtonModifier;
        const auto shift = juce::ModifierKeys::shiftModifier;
        const juce::ModifierKeys pressMods (button | (c.shiftAtPress ? shift : 0));
        const juce::ModifierKeys dragMods (button | (c.shiftDuringDrag ? shift : 0));
        const juce::Point<float> start { 50.0f, 50.0f };

        slider.mouseDown (k4ltest::mouseEvent (slider, start, pressMods));
        EXPECT_EQ (slider.getMouseDragSensitivity(), c.shiftAtPress ? 3200 : 620);
        slider.mouseDrag (k4ltest::mouseEvent (slider, start.translated (0.0f, -c.dragPixels), dragMods, start));
        slider.mouseUp (k4ltest::mouseEvent (slider, start.translated (0.0f, -c.dragPixels), juce::ModifierKeys(), start));

        EXPECT_NEAR (slider.getValue(), c.expectedValue, 1.0e-9) << c.shiftAtPress << c.shiftDuringDrag;
    }
}

//==============================================================================
TEST (KnobCell, LayoutLeavesBandsForCaptionScaleAndReadout)
{
    struct Case
    {
        int width, height;
        float captionSize;
        bool hasScale;
        juce::Rectangle<int> knob;
    };

    const Case cases[] = {
        { 200, 224, 15.0f, true, { 12, 31, 176, 176 } }, // caption 18, scale 13, readout 17
        { 100, 132, 10.0f, false, { 0, 14, 100, 100 } }, // caption 13, readout 17, width-limited
        { 100, 132, 10.9f, false, { 0, 14, 100, 100 } }, // caption band from the whole part of the size
        { 150, 100, 15.0f, true, { 49, 31, 52, 52 } },   // height-limited: centred across, halves dropped
        { 100, 15, 15.0f, true, { 50, 15, 0, 0 } },      // no taller than the caption band
        { 100, 30, 15.0f, true, { 50, 30, 0, 0 } },      // the scale band takes the rest
    };

    for (const auto& c : cases)
        EXPECT_EQ (KnobCell::knobBounds (c.width, c.height, c.captionSize, c.hasScale), c.knob)
            << c.width << "x" << c.height << " caption " << c.captionSize;

    KnobCell cell ("Peak Reduction", true);
    cell.setSize (200, 224);
    EXPECT_EQ (cell.slider.getBounds(), juce::Rectangle<int> (12, 31, 176, 176));

    KnobCell small ("Mix", false);
    small.setSize (100, 132);
    EXPECT_EQ (small.slider.getBounds(), juce::Rectangle<int> (1, 18, 97, 97));
    small.captionSize = 10.0f;
    small.resized();
    EXPECT_EQ (small.slider.getBounds(), juce::Rectangle<int> (0, 14, 100, 100));
}

TEST (KnobCell, ReadoutUsesTheFormatterOrOneDecimalPlace)
{
    KnobCell cell ("Gain", true);
    cell.slider.setRange (0.0, 10.0);
    cell.slider.setValue (5.0);
    EXPECT_EQ (cell.readoutText(), "5.0");

    cell.formatter = [] (double v)
    { return juce::String ((float) v * 40.0f / 10.0f - 20.0f, 1) + " dB"; };
    cell.slider.setValue (7.5);
    EXPECT_EQ (cell.readoutText(), "10.0 dB");
}

TEST (KnobCell, DoubleClickAndAltClickReturnTheKnobToItsValue)
{
    KnobCell cell ("Mix", false);
    cell.setSize (100, 132);
    cell.slider.setRange (0.0, 100.0);
    EXPECT_TRUE (cell.slider.isDoubleClickReturnEnabled());
    EXPECT_EQ (cell.slider.getDoubleClickReturnValue(), 0.0);

    cell.slider.setValue (40.0);
    cell.slider.mouseDoubleClick (k4ltest::mouseEvent (cell.slider, { 50.0f, 50.0f }));
    EXPECT_EQ (cell.slider.getValue(), 0.0);

    cell.slider.setDoubleClickReturnValue (true, 100.0);
    cell.slider.setValue (40.0);
    const juce::ModifierKeys altClick (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    cell.slider.mouseDown (k4ltest::mouseEvent (cell.slider, { 50.0f, 50.0f }, altClick));
    cell.slider.mouseUp (k4ltest::mouseEvent (cell.slider, { 50.0f, 50.0f }, juce::ModifierKeys()));
    EXPECT_EQ (cell.slider.getValue(), 100.0);
}

TEST (KnobCell, BoundToAParameterItFollowsAndSetsIt)
{
    K4LProcessor processor;
    KnobCell cell ("Gain", true);
    cell.setSize (200, 224);
    juce::AudioProcessorValueTreeState::SliderAttachment attachment (processor.apvts, pid::gain, cell.slider);

    EXPECT_EQ (cell.slider.getValue(), 5.0);
    setParameter (*processor.apvts.getParameter (pid::gain), 7.5);
    EXPECT_EQ (cell.slider.getValue(), 7.5);
    EXPECT_EQ (cell.readoutText(), "7.5");
}

TEST (KnobCell, PaintsKnobScaleCaptionAndReadoutInTheirPlaces)
{
    TestKnobLookAndFeel test;
    KnobCell cell ("Gain", true);
    cell.setLookAndFeel (&test.lnf);
    cell.setSize (200, 224);
    cell.slider.setRange (0.0, 10.0);
    cell.slider.setValue (10.0);

    const auto image = k4ltest::renderComponent (cell);
    cell.setLookAndFeel (nullptr);

    // The knob fills its square at (12, 31, 176, 176); its pointer is at 4:30.
    const juce::Point<float> centre { 100.0f, 119.0f };
    EXPECT_TRUE (k4ltest::isNear (image.getPixelAt (100, 119), juce::Colours::blue, 0));
    EXPECT_TRUE (k4ltest::isNear (k4ltest::pixelAt (image, k4ltest::pointAt (centre, -44.4481f, 48.0f)), juce::Colours::lime, 8));
    EXPECT_EQ (image.getPixelAt (8, 119).getAlpha(), 0);

    // Major ticks at both ends and at the top, 92 to 96.5 px from the centre.
    for (const auto direction : { -135.2886f, -269.86835f, -404.4481f })
    {
        const auto tick = k4ltest::pixelAt (image, k4ltest::pointAt (centre, direction, 94.5f));
        EXPECT_GT (tick.getAlpha(), 150) << direction;
        EXPECT_GT (tick.getRed(), 120) << direction;
    }

    EXPECT_EQ (k4ltest::pixelAt (image, k4ltest::pointAt (centre, -148.75f, 94.5f)).getAlpha(), 0); // between ticks

    // Caption text in the top band, readout well at the bottom.
    int legendPixels = 0;

    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 200; ++x)
            legendPixels += image.getPixelAt (x, y).getRed() > 150 ? 1 : 0;

    EXPECT_GT (legendPixels, 30);
    EXPECT_GT (image.getPixelAt (50, 212).getAlpha(), 200);
    EXPECT_EQ (image.getPixelAt (40, 212).getAlpha(), 0);
}

//==============================================================================
TEST (SegmentedSwitch, CellsAndClicksDivideTheWidthEvenly)
{
    for (int i = 0; i < 3; ++i)
        expectRect (SegmentedSwitch::cellBounds (120.0f, 24.0f, 3, i), { 2.0f + 40.0f * (float) i, 2.0f, 36.0f, 20.0f });

    const std::pair<int, int> clicks[] = { { 95, 2 }, { 40, 1 }, { 39, 0 }, { 0, 0 }, { -5, 0 }, { 79, 1 }, { 80, 2 }, { 130, 2 } };

    for (const auto& [x, index] : clicks)
        EXPECT_EQ (SegmentedSwitch::indexForClick (x, 120, 3), index) << x;

    // Segments a third of 100 px wide: x = 99 is still in the last one, x = 66 in the second.
    EXPECT_EQ (SegmentedSwitch::indexForClick (99, 100, 3), 2);
    EXPECT_EQ (SegmentedSwitch::indexForClick (66, 100, 3), 1);
    EXPECT_EQ (SegmentedSwitch::indexForClick (0, 0, 3), 0);
}

TEST (SegmentedSwitch, ValuesAreRoundedAndClamped)
{
    const std::pair<float, int> values[] = { { 1.5f, 2 }, { 7.0f, 2 }, { -1.0f, 0 }, { 0.49f, 0 }, { 0.5f, 1 }, { 2.0f, 2 } };

    for (const auto& [value, index] : values)
        EXPECT_EQ (SegmentedSwitch::indexForValue (value, 3), index) << value;

    EXPECT_EQ (SegmentedSwitch::indexForValue (1.0f, 0), 0);

    // The same through a bound parameter.
    auto parameter = wideParameter();
    SegmentedSwitch segments (parameter, { "OFF", "2X", "4X" });
    EXPECT_EQ (segments.getSelected(), 0);

    for (const auto& [value, index] : values)
    {
        setParameter (parameter, value);
        EXPECT_EQ (segments.getSelected(), index) << value;
    }
}

TEST (SegmentedSwitch, FollowsItsParameterAndSendsClickedSegments)
{
    K4LProcessor processor;
    auto& parameter = *processor.apvts.getParameter (pid::oversampling);
    SegmentedSwitch segments (parameter, { "OFF", "2X", "4X" });
    segments.setSize (120, 24);

    EXPECT_EQ (segments.getSelected(), 2); // the initial update shows the default
    setParameter (parameter, 0.0f);
    EXPECT_EQ (segments.getSelected(), 0);

    segments.mouseDown (k4ltest::mouseEvent (segments, { 50.0f, 12.0f }));
    EXPECT_EQ (segments.getSelected(), 1);
    EXPECT_EQ (parameter.convertFrom0to1 (parameter.getValue()), 1.0f);

    segments.mouseDown (k4ltest::mouseEvent (segments, { 119.0f, 12.0f }));
    EXPECT_EQ (processor.apvts.getRawParameterValue (pid::oversampling)->load(), 2.0f);

    // Without captions it ignores clicks.
    SegmentedSwitch empty (parameter, {});
    empty.setSize (120, 24);
    empty.mouseDown (k4ltest::mouseEvent (empty, { 10.0f, 12.0f }));
    EXPECT_EQ (processor.apvts.getRawParameterValue (pid::oversampling)->load(), 2.0f);
    EXPECT_EQ (empty.getSelected(), 0);
}

TEST (SegmentedSwitch, PaintsTheSelectedCellLitAndTheDividers)
{
    auto parameter = wideParameter();
    SegmentedSwitch segments (parameter, { "OFF", "2X", "4X" });
    segments.setSize (120, 24);
    setParameter (parameter, 1.0f);

    const auto image = k4ltest::renderComponent (segments);

    // A corner of each cell, clear of its caption: the lit one has the raised fill.
    const auto lit = image.getPixelAt (42 + 4, 2 + 4);
    const auto unlit = image.getPixelAt (2 + 4, 2 + 4);
    EXPECT_TRUE (k4ltest::isNear (lit, juce::Colour (0xff3a4046).interpolatedWith (juce::Colour (0xff23272b), 0.2f), 6));
    EXPECT_LT (unlit.getGreen() + 20, lit.getGreen());

    // The lit caption is amber, the others dim.
    const auto countNear = [&image] (int x0, int x1, juce::Colour colour)
    {
        int n = 0;

        for (int y = 2; y < 22; ++y)
            for (int x = x0; x < x1; ++x)
                n += k4ltest::isNear (image.getPixelAt (x, y), colour, 12) ? 1 : 0;

        return n;
    };

    const auto countBright = [&image] (int x0, int x1)
    {
        int n = 0;

        for (int y = 2; y < 22; ++y)
            for (int x = x0; x < x1; ++x)
                n += image.getPixelAt (x, y).getRed() > 90 ? 1 : 0;

        return n;
    };

    EXPECT_GT (countNear (42, 78, col::accent), 5);
    EXPECT_EQ (countNear (2, 38, col::accent), 0);
    EXPECT_EQ (countNear (82, 118, col::accent), 0);
    EXPECT_GT (countBright (2, 38), 10);
    EXPECT_GT (countBright (82, 118), 10);

    // Dividers at x = 40 and 80 are darker than the well just beside them.
    EXPECT_LT (image.getPixelAt (80, 12).getGreen(), image.getPixelAt (83, 12).getGreen());
}

//==============================================================================
TEST (RockerSwitch, LayoutOfBodyPaddleAndDot)
{
    const auto up = RockerSwitch::layoutFor (60.0f, 80.0f, 0);
    const auto down = RockerSwitch::layoutFor (60.0f, 80.0f, 1);

    EXPECT_FLOAT_EQ (up.topBand, 14.0f);
    EXPECT_FLOAT_EQ (up.bottomBand, 14.0f);
    expectRect (up.body, { 10.8f, 16.0f, 38.4f, 48.0f });
    EXPECT_NEAR (up.bodyCorner, 11.52f, 1.0e-4f);
    expectRect (up.paddle, { 16.176f, 18.88f, 27.648f, 19.2f });
    EXPECT_NEAR (up.paddleCorner, 8.2944f, 1.0e-4f);
    expectRect (down.paddle, { 16.176f, 41.92f, 27.648f, 19.2f });
    expectRect (down.dot, { 27.5f, 19.0f, 5.0f, 5.0f });

    // Too short for both bands: the top band takes what there is.
    const auto tiny = RockerSwitch::layoutFor (60.0f, 10.0f, 0);
    EXPECT_FLOAT_EQ (tiny.topBand, 10.0f);
    EXPECT_FLOAT_EQ (tiny.bottomBand, 0.0f);
    EXPECT_FLOAT_EQ (tiny.body.getHeight(), 0.0f);
}

TEST (RockerSwitch, FollowsItsParameterAndFlipsOnClick)
{
    EXPECT_EQ (RockerSwitch::stateForValue (0.4f), 0);
    EXPECT_EQ (RockerSwitch::stateForValue (0.6f), 1);
    EXPECT_EQ (RockerSwitch::stateForValue (-3.0f), 0);
    EXPECT_EQ (RockerSwitch::stateForValue (7.0f), 1);

    K4LProcessor processor;
    auto& parameter = *processor.apvts.getParameter (pid::mode);
    RockerSwitch rocker (parameter, "COMPRESS", "LIMIT");
    rocker.setSize (96, 150);
    EXPECT_EQ (rocker.getState(), 0);

    rocker.mouseDown (k4ltest::mouseEvent (rocker, { 5.0f, 5.0f }));
    EXPECT_EQ (rocker.getState(), 1);
    EXPECT_EQ (processor.apvts.getRawParameterValue (pid::mode)->load(), 1.0f);

    setParameter (parameter, 0.0f);
    EXPECT_EQ (rocker.getState(), 0);

    rocker.mouseDown (k4ltest::mouseEvent (rocker, { 90.0f, 140.0f }));
    rocker.mouseDown (k4ltest::mouseEvent (rocker, { 90.0f, 140.0f }));
    EXPECT_EQ (rocker.getState(), 0);
    EXPECT_EQ (processor.apvts.getRawParameterValue (pid::mode)->load(), 0.0f);
}

TEST (RockerSwitch, PaintsThePaddleUpOrDownAndTheDotWhenDown)
{
    auto parameter = wideParameter();
    RockerSwitch rocker (parameter, "COMPRESS", "LIMIT");
    rocker.setSize (60, 80);

    const auto up = k4ltest::renderComponent (rocker);
    setParameter (parameter, 1.0f);
    const auto down = k4ltest::renderComponent (rocker);

    // The dot's place (30, 21.5) is under the raised paddle, and uncovered and red when lowered.
    EXPECT_GT (up.getPixelAt (30, 21).getGreen(), 150);
    const auto dot = down.getPixelAt (30, 21);
    EXPECT_GT (dot.getRed(), 150);
    EXPECT_GT (dot.getRed(), 2 * dot.getGreen());

    // The paddle's lower half: in the well when up, on the light face when down.
    EXPECT_LT (up.getPixelAt (30, 50).getGreen(), 60);
    EXPECT_GT (down.getPixelAt (30, 45).getGreen(), 130);
}

//==============================================================================
TEST (LedButton, LayoutOfLampBezelHaloAndCaption)
{
    const auto layout = LedButton::layoutFor (100.0f, 20.0f);
    EXPECT_FLOAT_EQ (layout.diameter, 12.0f);
    EXPECT_FLOAT_EQ (layout.lampBlock, 22.0f);
    expectRect (layout.lamp, { 5.0f, 4.0f, 12.0f, 12.0f });
    expectRect (layout.bezel, { 3.5f, 2.5f, 15.0f, 15.0f });
    expectRect (layout.halo, { -8.2f, -9.2f, 38.4f, 38.4f });
    expectRect (layout.caption, { 22.0f, 0.0f, 78.0f, 20.0f });

    // In a short button the lamp shrinks to leave 2 px above and below.
    const auto shortButton = LedButton::layoutFor (100.0f, 10.0f);
    EXPECT_FLOAT_EQ (shortButton.diameter, 6.0f);
    expectRect (shortButton.lamp, { 5.0f, 2.0f, 6.0f, 6.0f });
}

TEST (LedButton, LightsAboveHalfAndTogglesOnClickBeforeTheParameterAnswers)
{
    EXPECT_FALSE (LedButton::isOnForValue (0.5f));
    EXPECT_TRUE (LedButton::isOnForValue (0.51f));

    K4LProcessor processor;
    auto& parameter = *processor.apvts.getParameter (pid::extSidechain);
    LedButton lamp (parameter, "EXT SIDECHAIN", col::accent);
    lamp.setSize (144, 26);
    EXPECT_FALSE (lamp.isOn());

    ChangeRecorder recorder;
    recorder.lamp = &lamp;
    parameter.addListener (&recorder); // called before the lamp's own attachment

    lamp.mouseDown (k4ltest::mouseEvent (lamp, { 100.0f, 13.0f }));
    EXPECT_TRUE (lamp.isOn());
    ASSERT_EQ (recorder.values.size(), 1u);
    EXPECT_EQ (recorder.values[0], 1.0f);
    EXPECT_TRUE (recorder.lampWasLit[0]);

    lamp.mouseDown (k4ltest::mouseEvent (lamp, { 2.0f, 2.0f }));
    EXPECT_FALSE (lamp.isOn());
    EXPECT_EQ (processor.apvts.getRawParameterValue (pid::extSidechain)->load(), 0.0f);

    setParameter (parameter, 1.0f);
    EXPECT_TRUE (lamp.isOn());
    parameter.removeListener (&recorder);

    // Bound to link, which defaults to on.
    LedButton link (*processor.apvts.getParameter (pid::link), "STEREO LINK", col::accent);
    EXPECT_TRUE (link.isOn());
}

TEST (LedButton, LampColourColoursTheLitLampItsHaloAndTheUnlitLamp)
{
    auto parameter = wideParameter();
    LedButton lamp (parameter, "EXT SIDECHAIN", col::accent);
    lamp.setSize (100, 20);
    EXPECT_EQ (lamp.getLampColour(), col::accent);

    struct Shot
    {
        juce::Colour colour;
        bool lit;
        juce::Image image;
    };

    std::vector<Shot> shots;

    for (const auto colour : { col::accent, col::ruby })
    {
        for (const auto lit : { true, false })
        {
            lamp.setLampColour (colour);
            setParameter (parameter, lit ? 1.0f : 0.0f);
            shots.push_back ({ colour, lit, k4ltest::renderComponent (lamp) });
        }
    }

    EXPECT_EQ (lamp.getLampColour(), col::ruby);

    for (const auto& shot : shots)
    {
        // Lamp centre (11, 10), below the highlight; halo just outside the bezel.
        const auto lampPixel = shot.image.getPixelAt (11, 12);
        const auto haloPixel = shot.image.getPixelAt (11, 19);
        const auto expectedLamp = shot.lit ? shot.colour : LedButton::dimmed (shot.colour);
        SCOPED_TRACE (juce::String (shot.lit ? "lit " : "unlit ") + shot.colour.toString());

        EXPECT_TRUE (k4ltest::isNear (lampPixel, expectedLamp, 2));

        if (shot.lit)
            EXPECT_GT (haloPixel.getAlpha(), 10);
        else
            EXPECT_EQ (haloPixel.getAlpha(), 0);
    }

    // The halo takes the lamp's hue.
    EXPECT_GT (shots[0].image.getPixelAt (11, 19).getGreen(), shots[2].image.getPixelAt (11, 19).getGreen());
    EXPECT_NE (LedButton::dimmed (col::accent), LedButton::dimmed (col::ruby));
    EXPECT_EQ (LedButton::dimmed (col::accent).getAlpha(), 255);
}

TEST (NuvaroLookAndFeel, EmbeddedPointerPointsWhereThePositionSays)
{
    const auto knob = juce::ImageCache::getFromMemory (K4LPictures::KnobBody_png, K4LPictures::KnobBody_pngSize);
    const auto pointer = juce::ImageCache::getFromMemory (K4LPictures::KnobPointer_png, K4LPictures::KnobPointer_pngSize);

    ASSERT_FALSE (k4ltest::isBlank (knob));
    ASSERT_FALSE (k4ltest::isBlank (pointer));

    NuvaroLookAndFeel withPointer;
    NuvaroLookAndFeel bodyOnly;
    bodyOnly.setPictures (knob, {});
    juce::Slider slider;

    const auto render = [&slider] (NuvaroLookAndFeel& lnf, float p)
    {
        juce::Image image (juce::Image::ARGB, 300, 300, true);
        juce::Graphics g (image);
        lnf.drawRotarySlider (g, 0, 0, 300, 300, p, 0.0f, 1.0f, slider);
        return image;
    };

    const auto body = render (bodyOnly, 0.0f);
    const juce::Point<float> centre { 150.0f, 150.0f };

    // A dark disc on a transparent surround.
    EXPECT_EQ (body.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (body.getPixelAt (150, 150 - 80).getAlpha(), 255);
    EXPECT_LT (body.getPixelAt (150 - 30, 150 + 10).getBrightness(), 0.3f);

    for (const auto p : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
    {
        const auto pixels = k4ltest::changedPixels (body, render (withPointer, p));
        ASSERT_GT (pixels.size(), 200u) << p;

        // The bar's middle lies on the pointer's direction, its far end near the rim.
        juce::Point<float> sum;

        for (const auto& point : pixels)
            sum += point;

        const auto middle = sum / (float) pixels.size();
        const auto direction = juce::radiansToDegrees (std::atan2 (centre.y - middle.y, middle.x - centre.x));
        EXPECT_NEAR (k4ltest::angleBetween (direction, geo::knobStartAngle + geo::knobSweep * p), 0.0f, 0.5f) << p;
        EXPECT_NEAR (k4ltest::angleBetween (k4ltest::directionOfFarthest (centre, pixels), geo::knobStartAngle + geo::knobSweep * p), 0.0f, 4.0f) << p;
    }
}
