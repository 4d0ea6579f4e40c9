#pragma once

#include "Palette.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

//==============================================================================
/** The panel's look-and-feel: draws rotary sliders from the embedded knob body and pointer
    pictures and sets the colours of text boxes, text editing and tooltips. */
class NuvaroLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    NuvaroLookAndFeel();
    ~NuvaroLookAndFeel() override;

    /** Draws the knob body scaled into the largest centred square of the area and the pointer
        turned to the slider's proportional position (clamped to 0 … 1). The angle arguments are
        ignored: the sweep is fixed. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** The standard text box, with its text centred. */
    juce::Label* createSliderTextBox (juce::Slider&) override;

    /** Replaces the knob body and pointer pictures; an invalid image leaves its part out. */
    void setPictures (juce::Image knobBody, juce::Image pointer);

    /** Places the 300 × 300 knob body picture in the largest square centred in the area. */
    static juce::AffineTransform knobTransform (int x, int y, int width, int height);

    /** The pointer's clockwise rotation in radians at a proportional position (clamped to 0 … 1). */
    static float pointerRotation (float proportion);

    /** Places the pointer picture on a knob drawn through `knob`, turned to the position. */
    static juce::AffineTransform pointerTransform (float proportion, const juce::AffineTransform& knob);

private:
    juce::Image knobImage;
    juce::Image pointerImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NuvaroLookAndFeel)
};

//==============================================================================
/** A rotary slider whose pointer glides towards the value instead of jumping, while a drag
    follows the mouse directly. Shift held at the press gives a fine drag. */
class NuvaroSlider final : public juce::Slider,
                           public juce::Timer
{
public:
    NuvaroSlider();
    ~NuvaroSlider() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** The position the pointer is drawn at, as a proportion of the range; −1 before the first tick. */
    float getShownPosition() const noexcept { return shownPos; }

    /** One glide tick: where a pointer drawn at `shown` goes when the value sits at `target`.
        It snaps while `held` (mouse down on the slider), before the first tick and once within
        0.0002; otherwise it moves 35 % of the way. */
    static float nextShownPosition (float shown, float target, bool held) noexcept;

    static constexpr int normalDragPixels = 620; ///< mouse travel for a full-range drag
    static constexpr int fineDragPixels = 3200;  ///< the same with Shift held at the press

private:
    float shownPos = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NuvaroSlider)
};

//==============================================================================
/** A knob with its upper-case caption above, an optional 11-tick scale around it and a
    recessed readout of its value below. */
class KnobCell final : public juce::Component
{
public:
    /** A cell captioned with `name` (shown upper-cased); `hasScale` adds the tick scale and
        reserves a band for it. */
    KnobCell (const juce::String& name, bool hasScale);
    ~KnobCell() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The readout: the formatter's text for the slider's value, or the value with one decimal place. */
    juce::String readoutText() const;

    /** Where the knob sits in a cell of the given size. */
    static juce::Rectangle<int> knobBounds (int width, int height, float captionSize, bool hasScale);

    static constexpr int scaleBand = 13;   ///< room above the knob for the scale
    static constexpr int readoutBand = 17; ///< room below the knob for the readout

    NuvaroSlider slider; ///< the knob

    /** Font height of the caption; also sets its band and letter spacing. Call resized() after changing it. */
    float captionSize = 15.0f;

    /** Turns the slider's value into the readout text; empty means one decimal place. */
    std::function<juce::String (double)> formatter;

private:
    juce::String title;
    bool hasScale;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobCell)
};

//==============================================================================
/** A row of labelled segments in a recessed well, one of them lit; a click picks the segment
    under the mouse. Bound to a choice parameter whose values are segment indices. */
class SegmentedSwitch final : public juce::Component
{
public:
    SegmentedSwitch (juce::RangedAudioParameter& parameter, juce::StringArray labels);
    ~SegmentedSwitch() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** The index of the lit segment. */
    int getSelected() const noexcept { return selected; }

    /** The segment a parameter value shows: rounded (halves away from zero), clamped to 0 … n − 1. */
    static int indexForValue (float value, int numSegments) noexcept;

    /** The segment under a click at x in a switch of the given width, clamped to 0 … n − 1. */
    static int indexForClick (int x, int width, int numSegments) noexcept;

    /** The cell of segment i in a w × h switch with n segments. */
    static juce::Rectangle<float> cellBounds (float w, float h, int numSegments, int index) noexcept;

private:
    juce::StringArray labels;
    int selected = 0;
    juce::ParameterAttachment attachment;

    /** Shows a parameter value (in the parameter's own range) and repaints. */
    void showValue (float value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentedSwitch)
};

//==============================================================================
/** A two-position rocker between two captions; a click anywhere flips it. State 0 (paddle up)
    lights the top caption, state 1 (paddle down) the bottom one and uncovers a red dot. */
class RockerSwitch final : public juce::Component
{
public:
    RockerSwitch (juce::RangedAudioParameter& parameter, juce::String topLabel, juce::String bottomLabel);
    ~RockerSwitch() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** 0 with the paddle up, 1 with it down. */
    int getState() const noexcept { return state; }

    /** The state a parameter value shows: 1 if the rounded value is above 0. */
    static int stateForValue (float value) noexcept;

    /** Where the parts of a w × h rocker go. */
    struct Layout
    {
        float topBand, bottomBand;   ///< caption band heights
        juce::Rectangle<float> body; ///< the well
        float bodyCorner;
        juce::Rectangle<float> paddle;
        float paddleCorner;
        juce::Rectangle<float> dot; ///< uncovered in state 1
    };

    static Layout layoutFor (float w, float h, int state) noexcept;

private:
    juce::String topLabel;
    juce::String bottomLabel;
    int state = 0;
    juce::ParameterAttachment attachment;

    /** Shows a parameter value (in the parameter's own range) and repaints. */
    void showValue (float value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RockerSwitch)
};

//==============================================================================
/** A round lamp with a caption to its right; a click anywhere toggles it. */
class LedButton final : public juce::Component
{
public:
    LedButton (juce::RangedAudioParameter& parameter, juce::String label, juce::Colour lampColour);
    ~LedButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** The lamp's colour when lit (a dimmed version of it when unlit). */
    juce::Colour getLampColour() const noexcept { return lampColour; }

    /** Changes the lamp's colour, repainting the button if it differs. */
    void setLampColour (juce::Colour newColour);

    /** True while the lamp is lit. */
    bool isOn() const noexcept { return on; }

    /** Whether a parameter value lights the lamp: above 0.5. */
    static bool isOnForValue (float value) noexcept;

    /** The unlit lamp's colour for a lamp colour. */
    static juce::Colour dimmed (juce::Colour lampColour);

    /** Where the parts of a w × h lamp button go. */
    struct Layout
    {
        float diameter;
        float lampBlock; ///< width left of the caption
        juce::Rectangle<float> lamp, bezel, halo, caption;
    };

    static Layout layoutFor (float w, float h) noexcept;

private:
    juce::String label;
    juce::Colour lampColour;
    bool on = false;
    juce::ParameterAttachment attachment;

    /** Shows a parameter value (in the parameter's own range) and repaints. */
    void showValue (float value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LedButton)
};
