/*
 * Draws the gain-reduction meter as a face picture fitted into the largest centred square, with an
 * optional radial glow and a needle picture rotated about the dial's pivot. The timer eases
 * shownDb and glow towards targetDb and glowTarget. paint then maps shownDb through the mark table
 * to a sweep fraction, a rotation and a needle transform chained onto the face's.
 */
#include "VuMeter.h"

#include "Palette.h"

#include <K4LPictures.h>

#include <cmath>

namespace
{
namespace geo = nuvaro::geometry;

constexpr float degreesToRadiansFactor = 0.017453292f;
constexpr float moveThreshold = 0.002f;
} // namespace

VuMeter::VuMeter()
{
    faceImage = juce::ImageCache::getFromMemory (K4LPictures::MeterFace_png, K4LPictures::MeterFace_pngSize);
    needleImage = juce::ImageCache::getFromMemory (K4LPictures::MeterNeedle_png, K4LPictures::MeterNeedle_pngSize);
    setOpaque (false);
    setInterceptsMouseClicks (false, false);
    startTimer (16);
}

VuMeter::~VuMeter()
{
    faceImage = {};
    needleImage = {};
}

void VuMeter::setPictures (juce::Image face, juce::Image needle)
{
    faceImage = std::move (face);
    needleImage = std::move (needle);
}

float VuMeter::sweepFraction (float reductionDb) noexcept
{
    // Negative input and NaN both fail the comparison, so they read as 0 dB.
    const auto g = reductionDb > 0.0f ? reductionDb : 0.0f;
    float f = 0.0f;

    if (g >= 20.0f)
    {
        // Past the −20 mark the first segment's slope carries on down to the left stop.
        f = juce::jmax (0.0f, kMarkFrac[0] + 0.008905f * (20.0f - g));
    }
    else
    {
        // The segment that ends at the first mark at or above −g.
        size_t i = 7;

        // Only marks 1 to 6 are tested, so i stays 7 if none matches.
        for (size_t mark = 1; mark < 7; ++mark)
        {
            if (g >= -kMarkDb[mark])
            {
                i = mark;
                break;
            }
        }
        const auto d = -g;
        // t is the position inside segment i−1 … i. A −g halfway between two marks gives t = 0.5,
        // and the fraction lands halfway between their kMarkFrac entries.
        const auto t = (d - kMarkDb[i - 1]) / (kMarkDb[i] - kMarkDb[i - 1]);
        f = kMarkFrac[i - 1] + (kMarkFrac[i] - kMarkFrac[i - 1]) * t;
    }

    return juce::jlimit (0.0f, 1.0f, f);
}

float VuMeter::needleRotation (float fraction) noexcept
{
    const auto direction = geo::meterStartAngle + geo::meterSweep * fraction;
    return (geo::needleDrawnAngle - direction) * degreesToRadiansFactor;
}

juce::AffineTransform VuMeter::faceTransform (float w, float h) noexcept
{
    const auto s = juce::jmin (w, h);
    return juce::AffineTransform::scale (s / (float) geo::faceSize).translated ((w - s) / 2.0f, (h - s) / 2.0f);
}

juce::AffineTransform VuMeter::needleTransform (float fraction, const juce::AffineTransform& face) noexcept
{
    // The needle is placed and turned in face-picture coordinates first, so followedBy(face)
    // scales and centres it along with the dial.
    return juce::AffineTransform::translation (geo::needleLeft, geo::needleTop)
        .rotated (needleRotation (fraction), geo::needlePivotX, geo::needlePivotY)
        .followedBy (face);
}

juce::Colour VuMeter::glowColour (float glowLevel)
{
    return nuvaro::art::col::lamp.withAlpha (0.02f + 0.085f * glowLevel);
}

bool VuMeter::advanceBallistics() noexcept
{
    const auto previousDb = shownDb;
    // Each 16 ms tick closes 35 % of the gap: moving from 0 towards 10 dB, the needle reads 3.5,
    // then 5.775.
    shownDb += 0.35f * (targetDb - shownDb);
    glow += 0.2f * (glowTarget - glow);

    // Keeps repainting while the needle still steps by more than the threshold, or while the glow
    // is still further than that from its target; once both settle, the timer keeps running but
    // draws nothing.
    return std::abs (shownDb - previousDb) > moveThreshold || std::abs (glowTarget - glow) > moveThreshold;
}

void VuMeter::timerCallback()
{
    if (advanceBallistics())
        repaint();
}

void VuMeter::paint (juce::Graphics& g)
{
    if (! faceImage.isValid())
        return;

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto s = juce::jmin (w, h);
    const auto face = faceTransform (w, h);

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (faceImage, face);

    if (glow > 0.001f)
    {
        const auto cx = (w - s) / 2.0f + 0.5f * s;
        const auto cy = (h - s) / 2.0f + 0.56f * s;
        const auto r = 0.46f * s;
        g.setGradientFill (juce::ColourGradient (glowColour (glow), cx, cy, juce::Colours::transparentBlack, cx, cy + r, true));
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    }

    if (! needleImage.isValid())
        return;

    g.drawImageTransformed (needleImage, needleTransform (sweepFraction (shownDb), face));
}
