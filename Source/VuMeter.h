#pragma once

#include "PictureGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The gain-reduction needle meter: a dial face picture fitted into the bounds, an amber
    backlight glow and a needle picture turned about the dial's pivot. With no reduction the
    needle rests on the 0 mark; reduction swings it left, so 10 dB reads −10.

    The owner writes targetDb and glowTarget; the meter eases towards them on its own 16 ms
    timer and repaints only while something still moves. */
class VuMeter final : public juce::Component,
                      public juce::Timer
{
public:
    VuMeter();
    ~VuMeter() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    float targetDb = 0.0f;   ///< gain reduction to show, in dB (0 or more)
    float glowTarget = 0.0f; ///< backlight level to reach, 0 … 1

    /** The face's scale marks in dB, and where each sits as a fraction of the needle's sweep
        (0 the left stop, 1 the right stop). */
    static constexpr std::array<float, 11> kMarkDb = nuvaro::geometry::meterMarkDb;
    static constexpr std::array<float, 11> kMarkFrac = nuvaro::geometry::meterMarkFrac;

    /** The needle's sweep fraction for a gain reduction in dB (negative or NaN reads as 0). */
    static float sweepFraction (float reductionDb) noexcept;

    /** The needle picture's clockwise rotation in radians at a sweep fraction. */
    static float needleRotation (float fraction) noexcept;

    /** Fits the 500 × 500 face picture into the largest square centred in a w × h meter. */
    static juce::AffineTransform faceTransform (float w, float h) noexcept;

    /** Places the needle picture at a sweep fraction on a face drawn through `face`. */
    static juce::AffineTransform needleTransform (float fraction, const juce::AffineTransform& face) noexcept;

    /** The backlight's centre colour at a glow level. */
    static juce::Colour glowColour (float glowLevel);

    /** One timer tick of the needle and glow ballistics; true if the meter has to be redrawn. */
    bool advanceBallistics() noexcept;

    /** The reduction the needle shows now, in dB. */
    float getShownDb() const noexcept { return shownDb; }

    /** The backlight level now. */
    float getGlow() const noexcept { return glow; }

    /** Replaces the face and needle pictures; an invalid face hides everything, an invalid
        needle only the needle. */
    void setPictures (juce::Image face, juce::Image needle);

private:
    juce::Image faceImage;
    juce::Image needleImage;
    float shownDb = 0.0f;
    float glow = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VuMeter)
};
