#pragma once

// Helpers for the control tests: rendering a component into an image, synthetic mouse events,
// stand-in pictures with known marks, and pixel checks.

#include "PictureGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace k4ltest
{
/** Paints a component (and its visible children) into a transparent ARGB image of its size. */
inline juce::Image renderComponent (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

/** An image of the given size, filled with one colour. */
inline juce::Image solidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    return image;
}

/** A stand-in knob pointer: transparent but for an opaque green block at the top centre, where
    the real pointer's tip is. */
inline juce::Image testPointerPicture()
{
    juce::Image image (juce::Image::ARGB, nuvaro::geometry::pointerWidth, nuvaro::geometry::pointerHeight, true);
    image.clear ({ 24, 0, 20, 20 }, juce::Colours::lime);
    return image;
}

/** A stand-in meter needle: a thick black bar along the needle's axis, 160 to 340 px from the
    pivot, on a transparent picture. */
inline juce::Image testNeedlePicture()
{
    namespace geo = nuvaro::geometry;
    juce::Image image (juce::Image::ARGB, geo::needleWidth, geo::needleHeight, true);
    juce::Graphics g (image);

    const juce::Point<float> pivot { geo::needlePivotX - geo::needleLeft, geo::needlePivotY - geo::needleTop };
    const auto angle = juce::degreesToRadians (geo::needleDrawnAngle);
    const juce::Point<float> direction { std::cos (angle), -std::sin (angle) };

    g.setColour (juce::Colours::black);
    g.drawLine ({ pivot + direction * 160.0f, pivot + direction * 340.0f }, 8.0f);
    return image;
}

/** The point at `distance` from `centre` in the direction `degrees` (counter-clockwise from +x, y up). */
inline juce::Point<float> pointAt (juce::Point<float> centre, float degrees, float distance)
{
    const auto a = juce::degreesToRadians (degrees);
    return { centre.x + distance * std::cos (a), centre.y - distance * std::sin (a) };
}

inline juce::Colour pixelAt (const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt (juce::roundToInt (p.x - 0.5f), juce::roundToInt (p.y - 0.5f));
}

/** True when every channel of a pixel is within `tolerance` of the colour. */
inline bool isNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    return std::abs (actual.getAlpha() - expected.getAlpha()) <= tolerance
           && std::abs (actual.getRed() - expected.getRed()) <= tolerance
           && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
           && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

/** True when no pixel of the image has any alpha. */
inline bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;

    return true;
}

/** A mouse event on a component at `position`, with the press at `downPosition`. */
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position,
                                    juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                    std::optional<juce::Point<float>> downPosition = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, downPosition.value_or (position), now, 1,
                             downPosition.has_value());
}
} // namespace k4ltest

namespace k4ltest
{
/** The pixels where two renders of the same size differ, as points at the pixel centres. */
inline std::vector<juce::Point<float>> changedPixels (const juce::Image& before, const juce::Image& after, int threshold = 24)
{
    std::vector<juce::Point<float>> points;

    for (int y = 0; y < before.getHeight(); ++y)
    {
        for (int x = 0; x < before.getWidth(); ++x)
        {
            const auto a = before.getPixelAt (x, y);
            const auto b = after.getPixelAt (x, y);
            const auto difference = std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                                    + std::abs (a.getBlue() - b.getBlue()) + std::abs (a.getAlpha() - b.getAlpha());

            if (difference > threshold)
                points.push_back ({ (float) x + 0.5f, (float) y + 0.5f });
        }
    }

    return points;
}

/** The direction (degrees counter-clockwise from +x, y up) from `centre` to the farthest point. */
inline float directionOfFarthest (juce::Point<float> centre, const std::vector<juce::Point<float>>& points)
{
    juce::Point<float> farthest = centre;

    for (const auto& p : points)
        if (p.getDistanceFrom (centre) > farthest.getDistanceFrom (centre))
            farthest = p;

    return juce::radiansToDegrees (std::atan2 (centre.y - farthest.y, farthest.x - centre.x));
}

/** The difference between two directions in degrees, in −180 … 180. */
inline float angleBetween (float a, float b)
{
    auto d = std::fmod (a - b, 360.0f);

    if (d > 180.0f)
        d -= 360.0f;
    else if (d < -180.0f)
        d += 360.0f;

    return d;
}
} // namespace k4ltest
