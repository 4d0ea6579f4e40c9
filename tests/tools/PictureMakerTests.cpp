#include "PictureGeometry.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>
#include <optional>

/*  Checks the four committed pictures in Resources/ where their geometry matters to the
    controls that draw them, and that k4l_picture_maker draws them and the application icons
    in Resources/icons again unchanged.
*/

namespace
{
namespace geo = nuvaro::geometry;

juce::File resourcesFolder()
{
    return juce::File (K4L_RESOURCES_DIR);
}

juce::Image loadPicture (const juce::File& file)
{
    return juce::ImageFileFormat::loadFrom (file).convertedToFormat (juce::Image::ARGB);
}

juce::Image loadCommitted (const char* name)
{
    return loadPicture (resourcesFolder().getChildFile (name));
}

float alphaAt (const juce::Image& picture, int x, int y)
{
    return picture.getPixelAt (x, y).getFloatAlpha();
}

/** Unit vector of a direction in degrees (counter-clockwise, y up) in picture coordinates. */
juce::Point<double> direction (double degrees)
{
    const auto radians = juce::degreesToRadians (degrees);
    return { std::cos (radians), -std::sin (radians) };
}

double needleDirection (double fraction)
{
    return (double) geo::meterStartAngle + (double) geo::meterSweep * fraction;
}

/** A line fitted by least squares, y = intercept + slope × x, with weights. */
struct LineFit
{
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;

    void add (double x, double y, double w)
    {
        sw += w;
        sx += w * x;
        sy += w * y;
        sxx += w * x * x;
        sxy += w * x * y;
    }

    double slope() const { return (sw * sxy - sx * sy) / (sw * sxx - sx * sx); }
    double intercept() const { return (sy - slope() * sx) / sw; }
};

//==============================================================================
struct PictureFile
{
    const char* name;
    int width, height;
};

const PictureFile pictureFiles[] {
    { "KnobBody.png", geo::knobSize, geo::knobSize },
    { "KnobPointer.png", geo::pointerWidth, geo::pointerHeight },
    { "MeterFace.png", geo::faceSize, geo::faceSize },
    { "MeterNeedle.png", geo::needleWidth, geo::needleHeight },
    { "icons/k4l-16.png", 16, 16 },
    { "icons/k4l-24.png", 24, 24 },
    { "icons/k4l-32.png", 32, 32 },
    { "icons/k4l-48.png", 48, 48 },
    { "icons/k4l-64.png", 64, 64 },
    { "icons/k4l-128.png", 128, 128 },
    { "icons/k4l-256.png", 256, 256 },
};

TEST (PictureFiles, AreEightBitRgbaPngsOfTheirFixedSizes)
{
    for (const auto& picture : pictureFiles)
    {
        SCOPED_TRACE (picture.name);
        juce::MemoryBlock data;
        ASSERT_TRUE (resourcesFolder().getChildFile (picture.name).loadFileAsData (data));
        ASSERT_GT (data.getSize(), 33u);

        const auto* bytes = static_cast<const juce::uint8*> (data.getData());
        const juce::uint8 signature[] { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
        ASSERT_EQ (std::memcmp (bytes, signature, sizeof (signature)), 0);
        ASSERT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0);

        EXPECT_EQ ((int) juce::ByteOrder::bigEndianInt (bytes + 16), picture.width);
        EXPECT_EQ ((int) juce::ByteOrder::bigEndianInt (bytes + 20), picture.height);
        EXPECT_EQ (bytes[24], 8) << "bit depth";
        EXPECT_EQ (bytes[25], 6) << "colour type RGBA";

        const auto image = loadCommitted (picture.name);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), picture.width);
        EXPECT_EQ (image.getHeight(), picture.height);
    }
}

//==============================================================================
/** The needle as it lies in its picture: pixels measured along its axis from the pivot and
    across it (positive to the needle's right).
*/
class NeedlePicture : public ::testing::Test
{
protected:
    const juce::Image needle = loadCommitted ("MeterNeedle.png");
    const juce::Point<double> pivot { (double) geo::needlePivotX - (double) geo::needleLeft,
                                      (double) geo::needlePivotY - (double) geo::needleTop };
    const juce::Point<double> along = direction (geo::needleDrawnAngle);
    const juce::Point<double> across { -along.y, along.x };

    double alongAxis (int x, int y) const { return (juce::Point<double> (x + 0.5, y + 0.5) - pivot).getDotProduct (along); }
    double acrossAxis (int x, int y) const { return (juce::Point<double> (x + 0.5, y + 0.5) - pivot).getDotProduct (across); }
};

TEST_F (NeedlePicture, RowsAboveTheTipAreEmpty)
{
    for (int y = 0; y < 104; ++y)
        for (int x = 0; x < needle.getWidth(); ++x)
            ASSERT_EQ (needle.getPixelAt (x, y).getAlpha(), 0) << "at " << x << ", " << y;
}

TEST_F (NeedlePicture, SolidPixelsLieAlongTheDrawnAxisThroughThePivot)
{
    constexpr double hubReach = 5.5;   // the hub, a small disc on the axis
    constexpr double shaftReach = 2.5; // the shaft, a few pixels wide
    constexpr double shaftStart = 100.0;

    LineFit shaft;
    double nearest = 1.0e9, farthest = 0.0;

    for (int y = 0; y < needle.getHeight(); ++y)
    {
        for (int x = 0; x < needle.getWidth(); ++x)
        {
            const auto alpha = alphaAt (needle, x, y);

            if (alpha < 0.5f)
                continue;

            const auto t = alongAxis (x, y);
            const auto d = acrossAxis (x, y);
            nearest = std::min (nearest, t);
            farthest = std::max (farthest, t);

            ASSERT_LE (std::abs (d), t < shaftStart ? hubReach : shaftReach) << "at " << x << ", " << y;

            if (t >= shaftStart)
                shaft.add (t, d, alpha);
        }
    }

    // The shaft reaches from the hub near the cover's edge to a tip near the scale.
    EXPECT_NEAR (nearest, 86.0, 3.0);
    EXPECT_NEAR (farthest, 236.0, 3.0);

    // Its centre line is the axis itself: no tilt, no sideways shift.
    EXPECT_NEAR (juce::radiansToDegrees (std::atan (shaft.slope())), 0.0, 0.1);
    EXPECT_NEAR (shaft.intercept() + shaft.slope() * 170.0, 0.0, 0.25);
}

TEST_F (NeedlePicture, ShadowFallsOnTheNeedlesRight)
{
    double weight = 0.0, side = 0.0;

    for (int y = 0; y < needle.getHeight(); ++y)
    {
        for (int x = 0; x < needle.getWidth(); ++x)
        {
            const auto colour = needle.getPixelAt (x, y);
            const auto alpha = colour.getFloatAlpha();

            if (alpha > 0.0f && alpha < 0.45f && colour.getBrightness() < 0.2f)
            {
                weight += alpha;
                side += alpha * acrossAxis (x, y);
            }
        }
    }

    ASSERT_GT (weight, 50.0);
    EXPECT_GT (side / weight, 1.5);
}

//==============================================================================
TEST (PointerPicture, BarRunsAlongItsDrawnDirectionToThePivot)
{
    const auto pointer = loadCommitted ("KnobPointer.png");
    const auto pivotX = (double) geo::knobCentreX - (double) geo::pointerLeft;
    const auto pivotY = (double) geo::knobCentreY - (double) geo::pointerTop;
    const auto along = direction (geo::pointerDrawnAngle);

    // Centre of each row of the bar's full-width part, as x against y.
    LineFit centreLine;

    for (int y = 1; y < 60; ++y)
    {
        double weight = 0.0, sum = 0.0;

        for (int x = 0; x < pointer.getWidth(); ++x)
        {
            const auto alpha = alphaAt (pointer, x, y);
            weight += alpha;
            sum += alpha * (x + 0.5);
        }

        EXPECT_NEAR (weight, 9.0, 0.75) << "bar width in row " << y;
        centreLine.add (y + 0.5, sum / weight, weight);
    }

    EXPECT_NEAR (centreLine.slope(), along.x / along.y, 0.003); // 0.17 degrees
    EXPECT_NEAR (centreLine.intercept() + centreLine.slope() * pivotY, pivotX, 0.3);

    // It narrows to a point at the bottom centre.
    double lastWeight = 0.0, lastSum = 0.0;
    const auto lastRow = pointer.getHeight() - 1;

    for (int x = 0; x < pointer.getWidth(); ++x)
    {
        lastWeight += alphaAt (pointer, x, lastRow);
        lastSum += alphaAt (pointer, x, lastRow) * (x + 0.5);
    }

    ASSERT_GT (lastWeight, 0.1);
    EXPECT_LT (lastWeight, 2.0);
    EXPECT_NEAR (lastSum / lastWeight, pivotX, 0.75);

    // Nothing else is drawn.
    for (int y = 0; y < pointer.getHeight(); ++y)
    {
        for (int x = 0; x < pointer.getWidth(); ++x)
        {
            const auto offAxis = std::abs (x + 0.5 - (pivotX + (y + 0.5 - pivotY) * along.x / along.y));
            ASSERT_TRUE (offAxis <= 6.5 || pointer.getPixelAt (x, y).getAlpha() == 0) << "at " << x << ", " << y;
        }
    }
}

TEST (PointerPicture, BarIsLightGreyAndBrightestAtTheTop)
{
    const auto pointer = loadCommitted ("KnobPointer.png");
    const auto top = pointer.getPixelAt (34, 2);
    const auto lower = pointer.getPixelAt (33, 66);

    EXPECT_EQ (top.getAlpha(), 255);
    EXPECT_EQ (lower.getAlpha(), 255);
    EXPECT_NEAR (top.getGreen(), 0xe6, 8);
    EXPECT_NEAR (lower.getGreen(), 0xd8, 8);
    EXPECT_GT (top.getGreen(), lower.getGreen());
}

//==============================================================================
TEST (KnobPicture, DiscIsCentredOnThePivotWithItsCapSkirtAndSpot)
{
    const auto knob = loadCommitted ("KnobBody.png");
    const juce::Point<double> centre { geo::knobCentreX, geo::knobCentreY };

    // The solid disc: its centre is the pivot, its radius about 93.
    double area = 0.0;
    juce::Point<double> sum;

    for (int y = 0; y < knob.getHeight(); ++y)
    {
        for (int x = 0; x < knob.getWidth(); ++x)
        {
            if (knob.getPixelAt (x, y).getAlpha() == 255)
            {
                area += 1.0;
                sum += { x + 0.5, y + 0.5 };
            }
        }
    }

    EXPECT_NEAR (sum.x / area, centre.x, 0.3);
    EXPECT_NEAR (sum.y / area, centre.y, 0.3);
    EXPECT_NEAR (std::sqrt (area / juce::MathConstants<double>::pi), 93.0, 1.5);

    // Skirt a shade lighter on the right, near-black cap, light centre spot, clear corners.
    const auto skirtLeft = knob.getPixelAt (72, 150);
    const auto skirtRight = knob.getPixelAt (228, 150);
    EXPECT_NEAR (skirtLeft.getGreen(), 0x31, 6);
    EXPECT_NEAR (skirtRight.getGreen(), 0x37, 6);
    EXPECT_GT (skirtRight.getGreen(), skirtLeft.getGreen());
    EXPECT_NEAR (knob.getPixelAt (150, 120).getGreen(), 0x0f, 6);
    EXPECT_GT (knob.getPixelAt (150, 150).getGreen(), 0x90);
    EXPECT_EQ (knob.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (knob.getPixelAt (299, 299).getAlpha(), 0);
}

//==============================================================================
TEST (AppIcon, FillsItsSquareAtEverySizeWithClearCornersAndTheKnobInTheMiddle)
{
    for (const auto& picture : pictureFiles)
    {
        if (! juce::String (picture.name).startsWith ("icons/"))
            continue;

        SCOPED_TRACE (picture.name);
        const auto icon = loadCommitted (picture.name);
        const auto size = icon.getWidth();
        ASSERT_EQ (icon.getHeight(), size);

        for (auto corner : { juce::Point<int> { 0, 0 }, { size - 1, 0 }, { 0, size - 1 }, { size - 1, size - 1 } })
            EXPECT_EQ (icon.getPixelAt (corner.x, corner.y).getAlpha(), 0) << "corner " << corner.toString();

        // The faceplate reaches close to every edge; the knob's dark cap sits in the middle.
        for (auto inside : { juce::Point<int> { size / 2, size / 12 }, { size / 12, size / 2 }, { size - 1 - size / 12, size / 2 }, { size / 2, size - 1 - size / 12 } })
            EXPECT_EQ (icon.getPixelAt (inside.x, inside.y).getAlpha(), 255) << "at " << inside.toString();

        const auto middle = icon.getPixelAt (size / 2 - size / 8, size / 2);
        EXPECT_EQ (middle.getAlpha(), 255);
        EXPECT_LT (middle.getBrightness(), 0.15f);
    }
}

//==============================================================================
/** The face, sampled along arcs about the needle's pivot. Ink is how much darker than the
    dial a pixel is in the green channel, so black and red print both count.
*/
class FacePicture : public ::testing::Test
{
protected:
    const juce::Image face = loadCommitted ("MeterFace.png");
    const juce::Point<double> pivot { geo::needlePivotX, geo::needlePivotY };

    static constexpr double markRadius = 229.0; // between the scale's base line and the marks' ends
    static constexpr double labelRadius = 254.0;

    juce::Colour sample (double degrees, double radius) const
    {
        const auto p = pivot + direction (degrees) * radius;
        return face.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y));
    }

    double ink (double degrees, double radius) const
    {
        return std::max (0.0, 0.9 - sample (degrees, radius).getFloatGreen());
    }
};

TEST_F (FacePicture, MarksAreOnTheNeedlesDirectionsAtTheirFractions)
{
    for (size_t i = 0; i < geo::meterMarkFrac.size(); ++i)
    {
        SCOPED_TRACE ("mark " + std::to_string (geo::meterMarkDb[i]));
        const auto expected = needleDirection (geo::meterMarkFrac[i]);
        double weight = 0.0, sum = 0.0;

        for (double offset = -1.5; offset <= 1.5; offset += 0.01)
        {
            // Across the mark, along three arcs.
            for (auto radius : { markRadius - 1.5, markRadius, markRadius + 1.5 })
            {
                const auto amount = ink (expected + offset, radius);
                weight += amount;
                sum += amount * offset;
            }
        }

        ASSERT_GT (weight, 20.0) << "no mark printed";
        EXPECT_NEAR (sum / weight, 0.0, 0.12) << "degrees off the needle's direction";

        // And the dial is clear halfway to the next mark.
        if (i + 1 < geo::meterMarkFrac.size())
        {
            const auto between = needleDirection (0.5 * (geo::meterMarkFrac[i] + geo::meterMarkFrac[i + 1]));
            EXPECT_LT (ink (between, markRadius), 0.1);
        }
    }
}

TEST_F (FacePicture, FiguresAboveZeroArePrintedInRedTheOthersInBlack)
{
    for (size_t i = 0; i < geo::meterMarkFrac.size(); ++i)
    {
        SCOPED_TRACE ("mark " + std::to_string (geo::meterMarkDb[i]));
        const auto centre = pivot + direction (needleDirection (geo::meterMarkFrac[i])) * labelRadius;
        int black = 0, red = 0;

        for (int y = (int) centre.y - 10; y <= (int) centre.y + 10; ++y)
        {
            for (int x = (int) centre.x - 9; x <= (int) centre.x + 9; ++x)
            {
                const auto c = face.getPixelAt (x, y);
                black += c.getRed() < 80 && c.getGreen() < 80 ? 1 : 0;
                red += c.getRed() > 150 && c.getGreen() < 90 ? 1 : 0;
            }
        }

        if (geo::meterMarkDb[i] > 0.0f)
        {
            EXPECT_GT (red, 15);
            EXPECT_EQ (black, 0);
        }
        else
        {
            EXPECT_GT (black, 15);
            EXPECT_EQ (red, 0);
        }
    }
}

TEST_F (FacePicture, DialIsOpaqueAroundTheScaleAndTheCoverDarkAboveThePivot)
{
    for (double fraction = -0.05; fraction <= 1.05; fraction += 0.05)
        for (double radius = 80.0; radius <= 270.0; radius += 10.0)
            ASSERT_EQ (sample (needleDirection (fraction), radius).getAlpha(), 255) << fraction << ", " << radius;

    EXPECT_LT (sample (90.0, 70.0).getBrightness(), 0.3f);
    EXPECT_GT (sample (90.0, 120.0).getBrightness(), 0.8f);
    EXPECT_EQ (face.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (face.getPixelAt (499, 0).getAlpha(), 0);
}

//==============================================================================
/** How far, in pixels across the expected direction, a placed picture changes a background
    most on an arc about a centre: the centroid of the change across the arc, counting only
    clear changes so that soft shadows do not pull it aside. Empty where nothing changed,
    for instance where a dark needle crosses dark print.
*/
std::optional<double> offsetAcross (const juce::Image& before, const juce::Image& after, juce::Point<double> centre,
                                    double radius, double expected)
{
    double weight = 0.0, sum = 0.0;

    for (double offset = -4.0; offset <= 4.0; offset += 0.01)
    {
        const auto p = centre + direction (expected + offset) * radius;
        const auto x = (int) std::floor (p.x), y = (int) std::floor (p.y);
        const auto change = std::abs (after.getPixelAt (x, y).getBrightness() - before.getPixelAt (x, y).getBrightness());

        if (change > 0.35f)
        {
            weight += change;
            sum += change * offset;
        }
    }

    if (weight <= 0.0)
        return {};

    return juce::degreesToRadians (sum / weight) * radius;
}

/** Checks that a placed picture lies along the expected direction at every radius in a range:
    single arcs may be off by a fraction of a pixel where the arc meets the pixel grid, but on
    average the line must run through the centre.
*/
void expectAlongDirection (const juce::Image& before, const juce::Image& after, juce::Point<double> centre,
                           double fromRadius, double toRadius, double expected)
{
    double sum = 0.0;
    int count = 0;

    for (auto radius = fromRadius; radius <= toRadius; radius += 2.0)
    {
        if (const auto offset = offsetAcross (before, after, centre, radius, expected))
        {
            EXPECT_LT (std::abs (*offset), 0.5) << "at radius " << radius;
            sum += *offset;
            ++count;
        }
    }

    ASSERT_GT (count, (int) (toRadius - fromRadius) / 4);
    EXPECT_LT (std::abs (sum / count), 0.15);
}

TEST (PlacedPictures, NeedleOnTheFacePointsAlongTheSweepAboutThePivot)
{
    const auto face = loadCommitted ("MeterFace.png");
    const auto needle = loadCommitted ("MeterNeedle.png");
    const juce::Point<double> pivot { geo::needlePivotX, geo::needlePivotY };

    for (auto fraction : { 0.0, 0.726204, 1.0 })
    {
        SCOPED_TRACE ("sweep fraction " + std::to_string (fraction));
        const auto expected = needleDirection (fraction);
        const auto rotation = (float) juce::degreesToRadians ((double) geo::needleDrawnAngle - expected);

        auto placed = face.createCopy();
        {
            juce::Graphics g (placed);
            g.drawImageTransformed (needle, juce::AffineTransform::translation (geo::needleLeft, geo::needleTop)
                                                .rotated (rotation, geo::needlePivotX, geo::needlePivotY));
        }

        expectAlongDirection (face, placed, pivot, 96.0, 230.0, expected);
    }
}

TEST (PlacedPictures, PointerOnTheKnobPointsAlongItsDirectionAboutTheCentre)
{
    const auto knob = loadCommitted ("KnobBody.png");
    const auto pointer = loadCommitted ("KnobPointer.png");
    const juce::Point<double> centre { geo::knobCentreX, geo::knobCentreY };

    for (auto proportion : { 0.0, 0.5, 1.0 })
    {
        SCOPED_TRACE ("proportion " + std::to_string (proportion));
        const auto expected = (double) geo::knobStartAngle + (double) geo::knobSweep * proportion;
        const auto rotation = (float) juce::degreesToRadians ((double) geo::pointerDrawnAngle - expected);

        auto placed = knob.createCopy();
        {
            juce::Graphics g (placed);
            g.drawImageTransformed (pointer, juce::AffineTransform::translation (geo::pointerLeft, geo::pointerTop)
                                                 .rotated (rotation, geo::knobCentreX, geo::knobCentreY));
        }

        expectAlongDirection (knob, placed, centre, 20.0, 90.0, expected);
    }
}

//==============================================================================
/** A fresh folder in the temporary directory, removed with everything in it. */
struct ScratchFolder
{
    const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("k4l-pictures-" + juce::String (juce::Random::getSystemRandom().nextInt64()), {}, false);
    ~ScratchFolder() { file.deleteRecursively(); }
};

TEST (PictureMaker, DrawsTheCommittedPicturesAgain)
{
    const ScratchFolder folder;
    ASSERT_TRUE (folder.file.createDirectory());

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { K4L_PICTURE_MAKER, folder.file.getFullPathName() }));
    const auto output = tool.readAllProcessOutput();
    ASSERT_EQ (tool.getExitCode(), 0u) << output;

    // Glyph outlines come from the installed typeface; allow for a rounding step or two.
    constexpr int tolerance = 2;

    for (const auto& picture : pictureFiles)
    {
        SCOPED_TRACE (picture.name);
        const auto made = loadPicture (folder.file.getChildFile (picture.name));
        const auto committed = loadCommitted (picture.name);
        ASSERT_TRUE (made.isValid());
        ASSERT_EQ (made.getBounds(), committed.getBounds());

        int worst = 0;

        for (int y = 0; y < made.getHeight(); ++y)
        {
            for (int x = 0; x < made.getWidth(); ++x)
            {
                const auto a = made.getPixelAt (x, y).getPixelARGB();
                const auto b = committed.getPixelAt (x, y).getPixelARGB();
                worst = std::max ({ worst, std::abs (a.getAlpha() - b.getAlpha()), std::abs (a.getRed() - b.getRed()),
                                    std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
            }
        }

        EXPECT_LE (worst, tolerance) << "run k4l_picture_maker and commit Resources/";
    }
}
} // namespace
