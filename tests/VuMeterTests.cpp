// The gain-reduction meter: scale mapping, needle and glow ballistics, and where the face,
// glow and needle land when painted.

#include "ControlTestHelpers.h"
#include "TestHelpers.h"
#include "VuMeter.h"

#include <gtest/gtest.h>

#include <K4LPictures.h>

namespace
{
namespace geo = nuvaro::geometry;

constexpr float radiansToDegrees = 180.0f / juce::MathConstants<float>::pi;

/** The needle's on-screen direction (degrees counter-clockwise from +x, y up) at a fraction. */
float needleDirection (float fraction)
{
    return geo::needleDrawnAngle - VuMeter::needleRotation (fraction) * radiansToDegrees;
}

/** A meter with a plain white face and a black stand-in needle. */
struct TestMeter
{
    TestMeter (int width, int height)
    {
        meter.setPictures (k4ltest::solidImage (geo::faceSize, geo::faceSize, juce::Colours::white), k4ltest::testNeedlePicture());
        meter.setSize (width, height);
        meter.stopTimer(); // the tests drive the ballistics themselves
    }

    /** Runs ticks until the needle and glow rest. */
    void settle()
    {
        for (int i = 0; i < 1000 && meter.advanceBallistics(); ++i)
        {
        }
    }

    VuMeter meter;
};
} // namespace

TEST (VuMeter, ScaleMappingHitsTheMarksAndInterpolatesBetweenThem)
{
    // Every printed reduction mark, 20 dB down to 0.
    for (size_t i = 0; i <= 7; ++i)
        EXPECT_FLOAT_EQ (VuMeter::sweepFraction (-VuMeter::kMarkDb[i]), VuMeter::kMarkFrac[i]) << VuMeter::kMarkDb[i];

    const std::pair<float, float> cases[] = {
        { 0.0f, 0.726204f },
        { -3.0f, 0.726204f }, // negative reads as 0
        { 0.5f, 0.674829f },
        { 1.5f, 0.571198f },
        { 6.0f, 0.2616755f },
        { 15.0f, 0.072615f },
        { 21.0f, 0.019185f }, // past −20 the first segment's slope carries on
        { 23.0f, 0.001375f },
        { 25.0f, 0.0f }, // and stops at the left stop
        { 1000.0f, 0.0f },
    };

    for (const auto& [db, fraction] : cases)
        EXPECT_NEAR (VuMeter::sweepFraction (db), fraction, 2.0e-6f) << db;

    EXPECT_FLOAT_EQ (VuMeter::sweepFraction (std::numeric_limits<float>::quiet_NaN()), 0.726204f);

    // Where the needle reaches the left stop.
    EXPECT_GT (VuMeter::sweepFraction (23.15f), 0.0f);
    EXPECT_EQ (VuMeter::sweepFraction (23.16f), 0.0f);

    // Monotonic: more reduction never moves the needle right.
    float previous = 1.0f;

    for (float db = 0.0f; db <= 30.0f; db += 0.01f)
    {
        const auto f = VuMeter::sweepFraction (db);
        ASSERT_LE (f, previous) << db;
        previous = f;
    }
}

TEST (VuMeter, NeedleRotationAtRestAndAtTheLeftStop)
{
    EXPECT_NEAR (VuMeter::needleRotation (VuMeter::sweepFraction (0.0f)) * radiansToDegrees, -10.36865f, 1.0e-4f);
    EXPECT_NEAR (needleDirection (VuMeter::sweepFraction (0.0f)), 79.78002f, 1.0e-4f);
    EXPECT_NEAR (VuMeter::needleRotation (VuMeter::sweepFraction (25.0f)) * radiansToDegrees, -47.47387f, 1.0e-4f);
    EXPECT_NEAR (needleDirection (1.0f), 65.79048f, 1.0e-4f);
}

TEST (VuMeter, FaceFillsTheLargestCentredSquare)
{
    struct Case
    {
        float w, h, scale, x, y;
    };

    for (const auto& c : { Case { 300, 200, 0.4f, 50, 0 }, Case { 200, 300, 0.4f, 0, 50 }, Case { 500, 500, 1.0f, 0, 0 } })
    {
        const auto face = VuMeter::faceTransform (c.w, c.h);
        EXPECT_FLOAT_EQ (face.mat00, c.scale);
        EXPECT_FLOAT_EQ (face.mat11, c.scale);
        EXPECT_FLOAT_EQ (face.mat02, c.x);
        EXPECT_FLOAT_EQ (face.mat12, c.y);
    }

    // The needle turns about the pivot: the point of the needle picture on the pivot stays there.
    const auto face = VuMeter::faceTransform (300.0f, 200.0f);
    const juce::Point<float> pivotInNeedle { geo::needlePivotX - geo::needleLeft, geo::needlePivotY - geo::needleTop };

    for (const auto f : { 0.0f, 0.5f, 1.0f })
    {
        const auto p = pivotInNeedle.transformedBy (VuMeter::needleTransform (f, face));
        EXPECT_NEAR (p.x, 50.0f + 0.4f * geo::needlePivotX, 1.0e-3f);
        EXPECT_NEAR (p.y, 0.4f * geo::needlePivotY, 1.0e-3f);
    }
}

TEST (VuMeter, NeedleBallisticsFollowTheTargetAndStopRepainting)
{
    TestMeter test (200, 200);
    auto& meter = test.meter;
    meter.targetDb = 10.0f;

    EXPECT_TRUE (meter.advanceBallistics());
    EXPECT_FLOAT_EQ (meter.getShownDb(), 3.5f);

    for (int i = 0; i < 3; ++i)
        meter.advanceBallistics();

    EXPECT_NEAR (meter.getShownDb(), 8.215f, 1.0e-3f);

    // Repaints go on while a tick moves the needle by more than 0.002 dB.
    int ticks = 4;
    float before = meter.getShownDb();

    while (meter.advanceBallistics())
    {
        EXPECT_GT (meter.getShownDb() - before, 0.002f);
        before = meter.getShownDb();
        ++ticks;
    }

    EXPECT_LE (meter.getShownDb() - before, 0.002f);
    EXPECT_NEAR (meter.getShownDb(), 10.0f, 0.004f);
    EXPECT_EQ (ticks, 18);

    // At rest a tick redraws nothing.
    EXPECT_FALSE (meter.advanceBallistics());
}

TEST (VuMeter, GlowRisesToItsTargetAndFadesByAFifthPerTick)
{
    TestMeter test (200, 200);
    auto& meter = test.meter;
    meter.glowTarget = 1.0f;

    EXPECT_TRUE (meter.advanceBallistics());
    EXPECT_FLOAT_EQ (meter.getGlow(), 0.2f);
    test.settle();
    EXPECT_GT (meter.getGlow(), 0.998f);
    EXPECT_EQ (VuMeter::glowColour (meter.getGlow()).getAlpha(), 27);
    EXPECT_EQ (VuMeter::glowColour (0.001f).getAlpha(), 5);

    meter.glowTarget = 0.0f;
    const auto start = meter.getGlow();
    EXPECT_TRUE (meter.advanceBallistics());
    EXPECT_FLOAT_EQ (meter.getGlow(), start * 0.8f);

    // The glow is drawn only while above 0.001, and the repaints stop once within 0.002.
    const juce::Point<float> glowCentre { 100.0f, 112.0f };
    bool drawnLastTime = true;

    for (int i = 0; i < 40; ++i)
    {
        const auto repaint = meter.advanceBallistics();
        EXPECT_EQ (repaint, meter.getGlow() > 0.002f) << i;

        const auto image = k4ltest::renderComponent (meter);
        const auto drawn = k4ltest::pixelAt (image, glowCentre) != juce::Colours::white;
        EXPECT_EQ (drawn, meter.getGlow() > 0.001f) << meter.getGlow();
        EXPECT_TRUE (drawnLastTime || ! drawn);
        drawnLastTime = drawn;
    }

    EXPECT_FALSE (drawnLastTime);
}

TEST (VuMeter, TimerMovesTheNeedleOnItsOwn)
{
    VuMeter meter;
    EXPECT_FALSE (meter.isOpaque());
    bool childClicks = true, selfClicks = true;
    meter.getInterceptsMouseClicks (selfClicks, childClicks);
    EXPECT_FALSE (selfClicks);
    EXPECT_FALSE (childClicks);
    EXPECT_EQ (meter.getTimerInterval(), 16);

    meter.targetDb = 6.0f;
    meter.glowTarget = 0.5f;
    k4ltest::pumpMessages (600);
    EXPECT_NEAR (meter.getShownDb(), 6.0f, 0.01f);
    EXPECT_NEAR (meter.getGlow(), 0.5f, 0.01f);
}

TEST (VuMeter, PaintsTheNeedleAlongItsDirectionThroughTheFaceTransform)
{
    struct Case
    {
        int width, height;
        float reductionDb;
    };

    const Case cases[] = { { 500, 500, 0.0f }, { 600, 400, 0.0f }, { 400, 600, 25.0f }, { 300, 300, 6.0f } };

    for (const auto& c : cases)
    {
        TestMeter test (c.width, c.height);
        test.meter.targetDb = c.reductionDb;
        test.settle();

        const auto image = k4ltest::renderComponent (test.meter);
        const auto face = VuMeter::faceTransform ((float) c.width, (float) c.height);
        const auto scale = face.mat00;
        const auto pivot = juce::Point<float> (geo::needlePivotX, geo::needlePivotY).transformedBy (face);
        const auto direction = geo::meterStartAngle + geo::meterSweep * VuMeter::sweepFraction (c.reductionDb);
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height) + " at " + juce::String (c.reductionDb) + " dB");

        // On the needle's axis, 200 and 320 face pixels from the pivot: the needle.
        for (const auto distance : { 200.0f, 320.0f })
            EXPECT_LT (k4ltest::pixelAt (image, k4ltest::pointAt (pivot, direction, distance * scale)).getRed(), 80) << distance;

        // Mirrored about the vertical, and a few degrees either side: the face.
        for (const auto other : { 180.0f - direction, direction - 6.0f, direction + 6.0f })
            EXPECT_TRUE (k4ltest::isNear (k4ltest::pixelAt (image, k4ltest::pointAt (pivot, other, 250.0f * scale)), juce::Colours::white, 4)) << other;

        // The face fills the centred square and nothing outside it.
        const auto square = juce::Rectangle<float> (500.0f, 500.0f).transformedBy (face);
        EXPECT_TRUE (k4ltest::isNear (k4ltest::pixelAt (image, square.getTopLeft() + juce::Point<float> (2.0f, 2.0f)), juce::Colours::white, 1));

        if (c.width != c.height)
        {
            const auto outside = c.width > c.height ? juce::Point<float> (square.getX() - 2.0f, 10.0f)
                                                    : juce::Point<float> (10.0f, square.getY() - 2.0f);
            EXPECT_EQ (k4ltest::pixelAt (image, outside).getAlpha(), 0);
        }
    }
}

TEST (VuMeter, MissingPicturesAreLeftOut)
{
    TestMeter test (200, 200);
    test.meter.targetDb = 10.0f;
    test.meter.glowTarget = 1.0f;
    test.settle();

    // Without a face nothing at all is drawn, not even the glow or the needle.
    test.meter.setPictures ({}, k4ltest::testNeedlePicture());
    EXPECT_TRUE (k4ltest::isBlank (k4ltest::renderComponent (test.meter)));

    // Without a needle the face and the glow still are.
    test.meter.setPictures (k4ltest::solidImage (500, 500, juce::Colours::transparentBlack), {});
    const auto image = k4ltest::renderComponent (test.meter);
    const auto glow = image.getPixelAt (100, 112);
    EXPECT_NEAR (glow.getAlpha(), 27, 1);
    EXPECT_GT (glow.getRed(), glow.getGreen());
    EXPECT_GT (glow.getGreen(), glow.getBlue());

    int opaque = 0;

    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            opaque += image.getPixelAt (x, y).getAlpha() > 30 ? 1 : 0;

    EXPECT_EQ (opaque, 0); // no needle
}

TEST (VuMeter, EmbeddedPicturesDecodeAtTheirSizes)
{
    const auto face = juce::ImageCache::getFromMemory (K4LPictures::MeterFace_png, K4LPictures::MeterFace_pngSize);
    const auto needle = juce::ImageCache::getFromMemory (K4LPictures::MeterNeedle_png, K4LPictures::MeterNeedle_pngSize);

    ASSERT_TRUE (face.isValid());
    ASSERT_TRUE (needle.isValid());
    EXPECT_EQ (face.getBounds(), juce::Rectangle<int> (500, 500));
    EXPECT_EQ (needle.getBounds(), juce::Rectangle<int> (121, 253));
}

TEST (VuMeter, EmbeddedNeedleRestsOnTheZeroMarkAndReachesTheLeftStop)
{
    const auto face = juce::ImageCache::getFromMemory (K4LPictures::MeterFace_png, K4LPictures::MeterFace_pngSize);
    const auto needle = juce::ImageCache::getFromMemory (K4LPictures::MeterNeedle_png, K4LPictures::MeterNeedle_pngSize);

    ASSERT_FALSE (k4ltest::isBlank (face));
    ASSERT_FALSE (k4ltest::isBlank (needle));

    VuMeter meter;
    meter.stopTimer();
    meter.setSize (500, 500);

    // The dial is opaque in the middle, the surround transparent.
    meter.setPictures (face, {});
    const auto faceOnly = k4ltest::renderComponent (meter);
    EXPECT_EQ (faceOnly.getPixelAt (250, 255).getAlpha(), 255);
    EXPECT_EQ (faceOnly.getPixelAt (2, 2).getAlpha(), 0);

    meter.setPictures (face, needle);
    const juce::Point<float> pivot { geo::needlePivotX, geo::needlePivotY };

    const std::pair<float, float> readings[] = {
        { 0.0f, 79.78002f }, // the 0 mark
        { 6.0f, geo::meterStartAngle + geo::meterSweep * 0.2616755f },
        { 10.0f, geo::meterStartAngle + geo::meterSweep * 0.11714f }, // the −10 mark
        { 25.0f, geo::meterStartAngle },                              // the left stop
    };

    for (const auto& [db, direction] : readings)
    {
        meter.targetDb = db;

        for (int i = 0; i < 200 && meter.advanceBallistics(); ++i)
        {
        }

        const auto pixels = k4ltest::changedPixels (faceOnly, k4ltest::renderComponent (meter));
        ASSERT_GT (pixels.size(), 100u) << db;

        // The farthest needle pixel from the pivot is its tip.
        EXPECT_NEAR (k4ltest::angleBetween (k4ltest::directionOfFarthest (pivot, pixels), direction), 0.0f, 1.5f) << db;
    }
}
