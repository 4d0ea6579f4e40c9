// Panel art: the legend font, tracked text placement, wells and screws.

#include "ControlTestHelpers.h"
#include "PanelArt.h"

#include <gtest/gtest.h>

namespace
{
using namespace nuvaro::art;

juce::Rectangle<float> boxOf (const juce::GlyphArrangement& glyphs)
{
    return glyphs.getBoundingBox (0, glyphs.getNumGlyphs(), true);
}

float brightness (juce::Colour c)
{
    return (float) (c.getRed() + c.getGreen() + c.getBlue()) / 3.0f;
}
} // namespace

TEST (PanelArt, LegendFontIsTheDefaultSansAtTheGivenHeightAndStyle)
{
    const auto bold = legendFont (25.0f, true);
    const auto regular = legendFont (10.0f, false);

    EXPECT_FLOAT_EQ (bold.getHeight(), 25.0f);
    EXPECT_EQ (bold.getTypefaceStyle(), "Bold");
    EXPECT_FLOAT_EQ (regular.getHeight(), 10.0f);
    EXPECT_EQ (regular.getTypefaceStyle(), "Regular");
    EXPECT_EQ (regular.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
}

TEST (PanelArt, TrackingWidensTheLineByTrackingPerGap)
{
    const auto font = legendFont (10.0f, false);
    const juce::Rectangle<float> area { 33.0f, 44.0f, 400.0f, 14.0f };
    const juce::String text = "OPTO LEVELING AMPLIFIER";

    auto plain = layoutTracked (text, area, font, 0.0f, juce::Justification::centredLeft);
    auto tracked = layoutTracked (text, area, font, 4.0f, juce::Justification::centredLeft);

    ASSERT_EQ (tracked.getNumGlyphs(), 23);
    EXPECT_NEAR (boxOf (tracked).getWidth() - boxOf (plain).getWidth(), 88.0f, 1.0e-3f);

    // Each glyph moves by its index times the tracking; the first stays put.
    for (int i = 0; i < 23; ++i)
        EXPECT_NEAR (tracked.getGlyph (i).getLeft() - plain.getGlyph (i).getLeft(), 4.0f * (float) i, 1.0e-3f) << i;

    // Without tracking the glyphs sit exactly where a plain one-line layout puts them.
    juce::GlyphArrangement reference;
    reference.addLineOfText (font, text, 0.0f, 0.0f);
    const auto shift = plain.getGlyph (0).getLeft() - reference.getGlyph (0).getLeft();

    for (int i = 0; i < 23; ++i)
        EXPECT_NEAR (plain.getGlyph (i).getLeft() - reference.getGlyph (i).getLeft(), shift, 1.0e-3f) << i;
}

TEST (PanelArt, TrackedTextPlacementFollowsTheHorizontalFlagAndAlwaysCentresVertically)
{
    struct Case
    {
        juce::Justification justification;
        const char* name;
    };

    const Case cases[] = {
        { juce::Justification::centred, "centred" },
        { juce::Justification::centredTop, "centred (top flag ignored)" },
        { juce::Justification::right, "right" },
        { juce::Justification::bottomRight, "right (bottom flag ignored)" },
        { juce::Justification::centredLeft, "left" },
        { juce::Justification::topLeft, "left (top flag ignored)" },
    };

    const auto font = legendFont (12.0f, true);
    const juce::Rectangle<float> area { 520.0f, 18.0f, 326.0f, 15.0f };

    for (const auto& c : cases)
    {
        const auto glyphs = layoutTracked ("MODEL  K4L", area, font, 3.0f, c.justification);
        const auto box = boxOf (glyphs);
        SCOPED_TRACE (c.name);

        EXPECT_NEAR (box.getCentreY(), area.getCentreY(), 1.0e-3f);

        if (c.justification.testFlags (juce::Justification::horizontallyCentred))
            EXPECT_NEAR (box.getCentreX(), area.getCentreX(), 1.0e-3f);
        else if (c.justification.testFlags (juce::Justification::right))
            EXPECT_NEAR (box.getRight(), area.getRight(), 1.0e-3f);
        else
            EXPECT_NEAR (box.getX(), area.getX(), 1.0e-3f);
    }
}

TEST (PanelArt, TrackedTextLandmarks)
{
    // "MODE" above the rocker: centred on x = 774 with its tracking, on y = 79 by its font box.
    const auto mode = boxOf (layoutTracked ("MODE", { 702.0f, 72.0f, 144.0f, 14.0f }, legendFont (10.0f, true), 2.6f,
                                            juce::Justification::centred));
    EXPECT_NEAR (mode.getCentreX(), 774.0f, 1.0e-3f);
    EXPECT_NEAR (mode.getCentreY(), 79.0f, 1.0e-3f);

    // Right-aligned text ends with its last glyph at the edge: no trailing tracking.
    auto right = layoutTracked ("ABC", { 0.0f, 0.0f, 200.0f, 20.0f }, legendFont (10.0f, true), 5.0f,
                                juce::Justification::right);
    EXPECT_NEAR (right.getGlyph (2).getRight(), 200.0f, 1.0e-3f);

    // The vertical placement comes from the font's line box, not from the letters.
    const auto font = legendFont (15.0f, false);
    const juce::Rectangle<float> area { 0.0f, 10.0f, 100.0f, 30.0f };
    EXPECT_NEAR (boxOf (layoutTracked ("xx", area, font, 0.0f, juce::Justification::centred)).getY(),
                 boxOf (layoutTracked ("Ag", area, font, 0.0f, juce::Justification::centred)).getY(), 1.0e-3f);

    // Too wide for its area, centred text overflows evenly on both sides.
    const auto wide = boxOf (layoutTracked ("N U V A R O   A U D I O", { 40.0f, 0.0f, 20.0f, 20.0f }, font, 4.0f,
                                            juce::Justification::centred));
    EXPECT_GT (wide.getWidth(), 20.0f);
    EXPECT_NEAR (wide.getCentreX(), 50.0f, 1.0e-3f);
}

TEST (PanelArt, DrawTrackedDrawsInItsColourAndAnEmptyTextDrawsNothing)
{
    juce::Image image (juce::Image::ARGB, 120, 30, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::red);
        drawTracked (g, {}, { 0.0f, 0.0f, 120.0f, 30.0f }, legendFont (20.0f, true), 2.0f,
                     juce::Justification::centred, juce::Colours::blue);
        EXPECT_TRUE (k4ltest::isBlank (image));

        // The colour was left alone too.
        g.fillRect (0, 0, 1, 1);
        EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), juce::Colours::red.getARGB());

        drawTracked (g, "WWW", { 0.0f, 0.0f, 120.0f, 30.0f }, legendFont (20.0f, true), 2.0f,
                     juce::Justification::centred, juce::Colours::blue);
    }

    int bluePixels = 0;

    for (int y = 0; y < 30; ++y)
        for (int x = 1; x < 120; ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
                bluePixels += image.getPixelAt (x, y).getBlue() > 0 && image.getPixelAt (x, y).getRed() == 0 ? 1 : 0;

    EXPECT_GT (bluePixels, 40);
}

TEST (PanelArt, WellIsDarkestAtItsTopEdge)
{
    EXPECT_EQ (col::wellDark.darker (0.5f).getARGB(), 0xff080a0bu);
    EXPECT_EQ (col::wellDark.brighter (0.12f).getARGB(), 0xff26282au);

    juce::Image image (juce::Image::ARGB, 60, 100, true);
    {
        juce::Graphics g (image);
        drawWell (g, { 10.0f, 10.0f, 40.0f, 80.0f }, 4.0f);
    }

    const auto nearTop = image.getPixelAt (30, 12);
    const auto middle = image.getPixelAt (30, 50);
    const auto nearBottom = image.getPixelAt (30, 87);
    EXPECT_LT (brightness (nearTop), brightness (middle));
    EXPECT_LT (brightness (middle), brightness (nearBottom));
    EXPECT_TRUE (k4ltest::isNear (middle, juce::Colour (0xff080a0b).interpolatedWith (juce::Colour (0xff26282a), 0.5f), 2));

    // Corners are rounded and nothing is drawn well outside the area.
    EXPECT_LT (image.getPixelAt (10, 10).getAlpha(), 60);
    EXPECT_EQ (image.getPixelAt (9, 9).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (5, 50).getAlpha(), 0);
}

TEST (PanelArt, ScrewSlotTurnsClockwiseFromHorizontal)
{
    struct Case
    {
        float angle;
        bool horizontalSlot;
    };

    for (const auto c : { Case { 0.0f, true }, Case { 1.5707964f, false } })
    {
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        {
            juce::Graphics g (image);
            drawScrew (g, { 50.0f, 50.0f }, 40.0f, c.angle);
        }

        // The slot is darker than the head on its axis, at the same distance from the centre.
        const auto alongX = brightness (image.getPixelAt (50 + 20, 50)) + brightness (image.getPixelAt (50 - 20, 50));
        const auto alongY = brightness (image.getPixelAt (50, 50 + 20)) + brightness (image.getPixelAt (50, 50 - 20));
        SCOPED_TRACE (c.angle);
        EXPECT_EQ (alongX < alongY, c.horizontalSlot);
    }

    // A slot a little past horizontal leans clockwise: its right end goes down on screen.
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    {
        juce::Graphics g (image);
        drawScrew (g, { 50.0f, 50.0f }, 40.0f, 0.5f);
    }
    const auto down = k4ltest::pointAt ({ 50.0f, 50.0f }, -28.6f, 22.0f);
    const auto up = k4ltest::pointAt ({ 50.0f, 50.0f }, 28.6f, 22.0f);
    EXPECT_LT (brightness (k4ltest::pixelAt (image, down)) + 20.0f, brightness (k4ltest::pixelAt (image, up)));
}
