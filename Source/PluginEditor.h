#pragma once

#include "PluginProcessor.h"
#include "VuMeter.h"
#include "Widgets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

//==============================================================================
/** The front panel: a brushed-metal faceplate with its legends, screws and brand bar, carrying
    the meter, the five knobs, the mode rocker, the two lamp buttons and the oversampling
    selector, each bound to its parameter.

    Everything is laid out in a fixed design space of 880 × 526 units; the editor scales the
    panel as a whole. A 33 ms timer passes the processor's gain reduction to the meter and
    turns the EXT SIDECHAIN lamp red while the sidechain is switched on but no sidechain input
    arrives. */
class K4LPanel final : public juce::Component,
                       public juce::Timer
{
public:
    explicit K4LPanel (K4LProcessor&);
    ~K4LPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Passes the published gain reduction to the meter, sets the sidechain lamp's colour and
        hands the host any latency the audio thread has announced. */
    void timerCallback() override;

    //==============================================================================
    static constexpr int designWidth = 880;
    static constexpr int designHeight = 526;
    static constexpr int faceplateHeight = 470; ///< the brand bar fills the rest
    static constexpr int timerIntervalMs = 33;

    /** The brushed texture's random generator always starts here, so every panel looks the same. */
    static constexpr juce::int64 textureSeed = 1578138129;

    /** The meter's backlight level for a gain reduction in dB: 12 dB and more give full glow. */
    static float glowForReduction (float reductionDb) noexcept;

    /** The EXT SIDECHAIN lamp: red while the sidechain is switched on without an input, amber otherwise. */
    static juce::Colour sidechainLampColour (bool switchedOn, bool sidechainActive);

    /** Draws the faceplate picture (880 × 470): gradient, brushed texture and vignette. */
    static juce::Image renderFaceplate();

    //==============================================================================
    /** The cached faceplate picture; invalid until the first paint after a layout. */
    const juce::Image& getFaceplate() const noexcept { return background; }

    VuMeter& getMeter() noexcept { return meter; }
    KnobCell& getPeakCell() noexcept { return peakCell; }
    KnobCell& getGainCell() noexcept { return gainCell; }
    KnobCell& getEmphasisCell() noexcept { return emphasisCell; }
    KnobCell& getMixCell() noexcept { return mixCell; }
    KnobCell& getOutputCell() noexcept { return outputCell; }
    RockerSwitch& getModeSwitch() noexcept { return *modeSwitch; }
    LedButton& getLinkButton() noexcept { return *linkButton; }
    LedButton& getSidechainButton() noexcept { return *sidechainButton; }
    SegmentedSwitch& getOversamplingSwitch() noexcept { return *oversamplingSwitch; }

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void drawLegends (juce::Graphics&, int first, int last) const;

    K4LProcessor& processor;
    NuvaroLookAndFeel lnf;
    juce::Image background;

    VuMeter meter;
    KnobCell peakCell { "Peak Reduction", true };
    KnobCell gainCell { "Gain", true };
    KnobCell emphasisCell { "Emphasis", false };
    KnobCell mixCell { "Mix", false };
    KnobCell outputCell { "Output", false };

    std::unique_ptr<RockerSwitch> modeSwitch;
    std::unique_ptr<LedButton> linkButton;
    std::unique_ptr<LedButton> sidechainButton;
    std::unique_ptr<SegmentedSwitch> oversamplingSwitch;

    std::unique_ptr<SliderAttachment> peakAttachment, gainAttachment, emphasisAttachment, mixAttachment, outputAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (K4LPanel)
};

//==============================================================================
/** The editor window: holds the front panel and scales it uniformly to the window's width.
    The window keeps the panel's aspect ratio, is 660 to 1760 pixels wide, has a resize grip in
    its bottom-right corner, and remembers its width as "uiWidth" in the parameter tree, so it
    reopens, and comes back with a project, at the same size. */
class K4LEditor final : public juce::AudioProcessorEditor
{
public:
    explicit K4LEditor (K4LProcessor&);
    ~K4LEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    static constexpr int minWidth = 660;
    static constexpr int minHeight = 394;
    static constexpr int maxWidth = 1760;
    static constexpr int maxHeight = 1052;
    static constexpr int defaultWidth = 660; ///< when no width is stored

    /** The aspect ratio (width / height) of the panel's design space. */
    static constexpr double aspectRatio = (double) K4LPanel::designWidth / (double) K4LPanel::designHeight;

    /** The name of the parameter-tree property that holds the window's width. */
    static const juce::Identifier widthProperty;

    /** The width to open at for a stored "uiWidth": 660 when it is missing, not a number or not
        positive, otherwise the stored width limited to 660 … 1760. */
    static int openingWidth (const juce::var& storedWidth);

    /** The height that keeps the panel's aspect ratio at a width (rounded, halves to even). */
    static int heightForWidth (int width);

    K4LPanel& getPanel() noexcept { return panel; }

private:
    K4LProcessor& processor;
    K4LPanel panel;
    juce::ComponentBoundsConstrainer constrainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (K4LEditor)
};
