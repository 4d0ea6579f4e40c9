// The editor window and the front panel: opening size and scaling, the stored width, resizing,
// the controls' places and bindings, the timer's meter and lamp inputs, the readouts and the
// faceplate.

#include "ControlTestHelpers.h"
#include "ParameterText.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorHelpers.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
namespace col = nuvaro::art::col;
using k4ltest::setValue;
using k4ltest::valueOf;

int parameterIndex (K4LProcessor& processor, const juce::String& id)
{
    return processor.apvts.getParameter (id)->getParameterIndex();
}

/** Counts what the host hears of each parameter: value changes and gesture starts and ends. */
struct HostRecorder final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++gestureBegins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++gestureEnds[index]; }

    std::map<int, int> changes, gestureBegins, gestureEnds;
};

/** The scale factor of a uniform scale transform, or -1 if the transform is anything else. */
float uniformScale (const juce::AffineTransform& t)
{
    const auto isZero = [] (float v)
    { return std::abs (v) < 1.0e-9f; };
    const auto isUniformScale = isZero (t.mat01) && isZero (t.mat02) && isZero (t.mat10) && isZero (t.mat12) && isZero (t.mat00 - t.mat11);
    return isUniformScale ? t.mat00 : -1.0f;
}

/** The editor's resize grip, as a plain component (its mouse handlers are public there). */
juce::Component* findCorner (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
            return child;

    return nullptr;
}

float brightness (juce::Colour c)
{
    return (float) (c.getRed() + c.getGreen() + c.getBlue()) / 3.0f;
}

class EditorTest : public ::testing::Test
{
protected:
    int storedWidth() { return (int) processor.apvts.state.getProperty (K4LEditor::widthProperty); }

    K4LProcessor processor;
};

using PanelTest = EditorTest;
} // namespace

//==============================================================================
TEST_F (EditorTest, TheProcessorsEditorIsTheFrontPanelWindow)
{
    ASSERT_TRUE (processor.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (dynamic_cast<K4LEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 660);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_NE (findCorner (*editor), nullptr);
}

TEST (K4LEditor, OpensAtTheStoredWidthWithinItsLimitsAndScalesThePanelByTheWidth)
{
    struct Case
    {
        const char* name;
        juce::var stored; // void: no "uiWidth" in the tree
        int width, height;
    };

    const Case cases[] = {
        { "absent", {}, 660, 394 },
        { "500", 500, 660, 394 },
        { "880", 880, 880, 526 },
        { "1000", 1000, 1000, 598 },
        { "1100", 1100, 1100, 658 }, // 657.5 goes to the even 658
        { "1760", 1760, 1760, 1052 },
        { "5000", 5000, 1760, 1052 },
        { "zero", 0, 660, 394 },
        { "negative", -300, 660, 394 },
        { "text of a number, as a restored state holds it", "1200", 1200, 717 },
        { "text that is no number", "wide", 660, 394 },
        { "fraction", 990.7, 990, 592 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        K4LProcessor processor;

        if (! c.stored.isVoid())
            processor.apvts.state.setProperty (K4LEditor::widthProperty, c.stored, nullptr);

        K4LEditor editor (processor);
        EXPECT_EQ (editor.getWidth(), c.width);
        EXPECT_EQ (editor.getHeight(), c.height);

        // The tree holds the width the window really has, as an integer.
        const auto stored = processor.apvts.state.getProperty (K4LEditor::widthProperty);
        EXPECT_EQ ((int) stored, c.width);

        auto& panel = editor.getPanel();
        const auto scale = (float) c.width / 880.0f;
        EXPECT_NEAR (uniformScale (panel.getTransform()), scale, 1.0e-6f);
        EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 880, 526));

        // The controls keep their places in the panel: only the scale changes.
        const auto meterInEditor = editor.getLocalArea (&panel.getMeter(), panel.getMeter().getLocalBounds().toFloat());
        EXPECT_NEAR (meterInEditor.getX(), 26.0f * scale, 1.0e-3f);
        EXPECT_NEAR (meterInEditor.getY(), 88.0f * scale, 1.0e-3f);
        EXPECT_NEAR (meterInEditor.getWidth(), 276.0f * scale, 1.0e-3f);
    }
}

TEST_F (EditorTest, WidthComesBackOnTheNextOpeningAndWithTheProject)
{
    {
        K4LEditor editor (processor);
        editor.setSize (1200, K4LEditor::heightForWidth (1200)); // as a host resizes the window
        EXPECT_EQ (storedWidth(), 1200);
    }

    {
        K4LEditor editor (processor);
        EXPECT_EQ (editor.getWidth(), 1200);
        EXPECT_EQ (editor.getHeight(), 717);
    }

    juce::MemoryBlock project;
    processor.getStateInformation (project);
    const auto saved = juce::AudioProcessor::getXmlFromBinary (project.getData(), (int) project.getSize());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getAttributeName (0), "uiWidth");
    EXPECT_EQ (saved->getAttributeValue (0), "1200");

    K4LProcessor reloaded;
    reloaded.setStateInformation (project.getData(), (int) project.getSize());
    K4LEditor editor (reloaded);
    EXPECT_EQ (editor.getWidth(), 1200);
    EXPECT_EQ (editor.getHeight(), 717);
}

TEST_F (EditorTest, DraggingTheCornerKeepsTheRatioAndTheLimits)
{
    processor.apvts.state.setProperty (K4LEditor::widthProperty, 880, nullptr);
    K4LEditor editor (processor);
    auto* corner = findCorner (editor);
    ASSERT_NE (corner, nullptr);
    EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (880 - 18, 526 - 18, 18, 18));

    struct Case
    {
        float dx, dy;
        int width; // the side that moved further, relative to the ratio, wins
    };

    const Case cases[] = {
        { 300.0f, 50.0f, 1180 },
        { -100.0f, -20.0f, 847 }, // 506 high
        { 20.0f, 300.0f, 1382 },  // 826 high
        { 5000.0f, 5000.0f, 1760 },
        { -5000.0f, -5000.0f, 660 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dx) + ", " + juce::String (c.dy));
        editor.setSize (880, 526);

        const juce::Point<float> start { 9.0f, 9.0f };
        corner->mouseDown (k4ltest::mouseEvent (*corner, start));
        corner->mouseDrag (k4ltest::mouseEvent (*corner, start.translated (c.dx, c.dy), juce::ModifierKeys::leftButtonModifier, start));
        corner->mouseUp (k4ltest::mouseEvent (*corner, start.translated (c.dx, c.dy), juce::ModifierKeys(), start));

        const auto w = editor.getWidth();
        const auto h = editor.getHeight();
        EXPECT_EQ (w, c.width);
        EXPECT_GE (h, 394);
        EXPECT_LE (h, 1052);
        EXPECT_LE (std::abs ((double) h - (double) w / K4LEditor::aspectRatio), 0.5 + 1.0e-9) << w << " x " << h;

        EXPECT_EQ (storedWidth(), w);
        EXPECT_NEAR (uniformScale (editor.getPanel().getTransform()), (float) w / 880.0f, 1.0e-6f);
        EXPECT_EQ (corner->getBounds(), juce::Rectangle<int> (w - 18, h - 18, 18, 18));
    }
}

TEST_F (EditorTest, AHostForcingAnOffRatioSizeScalesByWidthAndFillsTheRestWithThePanelColour)
{
    K4LEditor editor (processor);
    editor.setSize (1000, 800);
    EXPECT_NEAR (uniformScale (editor.getPanel().getTransform()), 1000.0f / 880.0f, 1.0e-6f);
    EXPECT_EQ (storedWidth(), 1000);

    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());

    // The panel ends at 526 × 1000 / 880 = 597.7; below it the editor's own fill shows.
    EXPECT_TRUE (k4ltest::isNear (image.getPixelAt (500, 700), col::panelBottom)) << image.getPixelAt (500, 700).toDisplayString (true);
    EXPECT_TRUE (k4ltest::isNear (image.getPixelAt (10, 780), col::panelBottom));
    EXPECT_TRUE (k4ltest::isNear (image.getPixelAt (20, 590), col::brandBar)) << image.getPixelAt (20, 590).toDisplayString (true);

    // Shorter than the ratio: still scaled by the width, the panel cut off at the bottom.
    editor.setSize (1400, 600);
    EXPECT_NEAR (uniformScale (editor.getPanel().getTransform()), 1400.0f / 880.0f, 1.0e-6f);
}

//==============================================================================
TEST_F (PanelTest, PlacesEveryControlAtItsDesignBounds)
{
    K4LPanel panel (processor);
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 880, 526));

    const std::pair<juce::Component*, juce::Rectangle<int>> places[] = {
        { &panel.getMeter(), { 26, 88, 276, 276 } },
        { &panel.getPeakCell(), { 312, 72, 200, 224 } },
        { &panel.getGainCell(), { 514, 72, 200, 224 } },
        { &panel.getEmphasisCell(), { 326, 316, 100, 132 } },
        { &panel.getMixCell(), { 438, 316, 100, 132 } },
        { &panel.getOutputCell(), { 550, 316, 100, 132 } },
        { &panel.getModeSwitch(), { 726, 96, 96, 150 } },
        { &panel.getLinkButton(), { 702, 256, 144, 26 } },
        { &panel.getSidechainButton(), { 702, 288, 144, 26 } },
        { &panel.getOversamplingSwitch(), { 702, 390, 144, 30 } },
    };

    for (const auto& [component, bounds] : places)
    {
        EXPECT_EQ (component->getParentComponent(), &panel);
        EXPECT_TRUE (component->isVisible());
        EXPECT_EQ (component->getBounds(), bounds);
        EXPECT_EQ (&component->getLookAndFeel(), &panel.getLookAndFeel());
    }

    EXPECT_EQ (panel.getNumChildComponents(), (int) std::size (places));
    EXPECT_NE (dynamic_cast<NuvaroLookAndFeel*> (&panel.getLookAndFeel()), nullptr);

    // The two big cells keep the 15-unit caption and their scale; the three small ones have
    // a 10-unit caption, laid out at once.
    EXPECT_EQ (panel.getPeakCell().captionSize, 15.0f);
    EXPECT_EQ (panel.getGainCell().captionSize, 15.0f);
    EXPECT_EQ (panel.getPeakCell().slider.getBounds(), juce::Rectangle<int> (12, 31, 176, 176));

    for (auto* cell : { &panel.getEmphasisCell(), &panel.getMixCell(), &panel.getOutputCell() })
    {
        EXPECT_EQ (cell->captionSize, 10.0f);
        EXPECT_EQ (cell->slider.getBounds(), juce::Rectangle<int> (0, 14, 100, 100));
    }
}

TEST_F (PanelTest, DraggingAKnobChangesItsParameterInsideOneGesture)
{
    K4LPanel panel (processor);
    HostRecorder host;
    processor.addListener (&host);

    struct Case
    {
        KnobCell& cell;
        juce::String id;
        float dragUp; // pixels; 620 is the whole range
        float expected;
    };

    const Case cases[] = {
        { panel.getPeakCell(), pid::peakReduction, 124.0f, 2.0f },
        { panel.getGainCell(), pid::gain, -124.0f, 3.0f },
        { panel.getEmphasisCell(), pid::emphasis, 124.0f, 2.0f },
        { panel.getMixCell(), pid::mix, -124.0f, 80.0f },
        { panel.getOutputCell(), pid::output, 124.0f, 4.8f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& slider = c.cell.slider;
        const auto index = parameterIndex (processor, c.id);
        const auto centre = slider.getLocalBounds().getCentre().toFloat();
        const auto end = centre.translated (0.0f, -c.dragUp);

        slider.mouseDown (k4ltest::mouseEvent (slider, centre));
        slider.mouseDrag (k4ltest::mouseEvent (slider, end, juce::ModifierKeys::leftButtonModifier, centre));
        slider.mouseUp (k4ltest::mouseEvent (slider, end, juce::ModifierKeys(), centre));

        EXPECT_NEAR (valueOf (processor, c.id), c.expected, 1.0e-4f);
        EXPECT_GE (host.changes[index], 1);
        EXPECT_EQ (host.gestureBegins[index], 1);
        EXPECT_EQ (host.gestureEnds[index], 1);
    }

    processor.removeListener (&host);
}

TEST_F (PanelTest, ClickingASwitchChangesItsParameterAsOneCompleteGesture)
{
    K4LPanel panel (processor);
    HostRecorder host;
    processor.addListener (&host);

    struct Case
    {
        juce::Component& control;
        juce::Point<float> click;
        juce::String id;
        float before, after;
    };

    const Case cases[] = {
        { panel.getModeSwitch(), { 48.0f, 75.0f }, pid::mode, 0.0f, 1.0f },
        { panel.getLinkButton(), { 10.0f, 13.0f }, pid::link, 1.0f, 0.0f },
        { panel.getSidechainButton(), { 100.0f, 13.0f }, pid::extSidechain, 0.0f, 1.0f },
        { panel.getOversamplingSwitch(), { 20.0f, 15.0f }, pid::oversampling, 2.0f, 0.0f },
        { panel.getOversamplingSwitch(), { 72.0f, 15.0f }, pid::oversampling, 0.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto index = parameterIndex (processor, c.id);
        host.changes.clear();
        host.gestureBegins.clear();
        host.gestureEnds.clear();

        EXPECT_EQ (valueOf (processor, c.id), c.before);
        c.control.mouseDown (k4ltest::mouseEvent (c.control, c.click));
        EXPECT_EQ (valueOf (processor, c.id), c.after);
        EXPECT_EQ (host.changes[index], 1);
        EXPECT_EQ (host.gestureBegins[index], 1);
        EXPECT_EQ (host.gestureEnds[index], 1);
    }

    processor.removeListener (&host);
}

TEST_F (PanelTest, DoubleClickingAKnobResetsItToItsParametersDefault)
{
    K4LPanel panel (processor);

    const std::tuple<KnobCell*, juce::String, float, float> knobs[] = {
        { &panel.getPeakCell(), pid::peakReduction, 7.0f, 0.0f },
        { &panel.getGainCell(), pid::gain, 8.0f, 5.0f },
        { &panel.getEmphasisCell(), pid::emphasis, 3.0f, 0.0f },
        { &panel.getMixCell(), pid::mix, 30.0f, 100.0f },
        { &panel.getOutputCell(), pid::output, -6.0f, 0.0f },
    };

    for (const auto& [cell, id, moved, reset] : knobs)
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (cell->slider.getDoubleClickReturnValue(), (double) reset);
        EXPECT_EQ (processor.apvts.getParameter (id)->convertFrom0to1 (processor.apvts.getParameter (id)->getDefaultValue()), reset);

        setValue (processor, id, moved);
        EXPECT_EQ (cell->slider.getValue(), (double) moved);
        cell->slider.mouseDoubleClick (k4ltest::mouseEvent (cell->slider, { 50.0f, 50.0f }));
        EXPECT_EQ (valueOf (processor, id), reset);
    }
}

TEST_F (PanelTest, ControlsFollowTheParametersWhenAProgramIsSelected)
{
    K4LPanel panel (processor);
    setValue (processor, pid::link, 0.0f);
    ASSERT_FALSE (panel.getLinkButton().isOn());

    for (int program = processor.getNumPrograms(); --program >= 0;)
    {
        SCOPED_TRACE (processor.getProgramName (program));
        processor.setCurrentProgram (program);
        const auto& preset = nuvaro::presets[(size_t) program];

        EXPECT_NEAR (panel.getPeakCell().slider.getValue(), preset.peakReduction, 1.0e-5);
        EXPECT_NEAR (panel.getGainCell().slider.getValue(), preset.gain, 1.0e-5);
        EXPECT_NEAR (panel.getEmphasisCell().slider.getValue(), preset.emphasis, 1.0e-5);
        EXPECT_NEAR (panel.getMixCell().slider.getValue(), preset.mix, 1.0e-5);
        EXPECT_NEAR (panel.getOutputCell().slider.getValue(), preset.output, 1.0e-5);
        EXPECT_EQ (panel.getModeSwitch().getState(), preset.mode);
        EXPECT_EQ (panel.getLinkButton().isOn(), preset.link);
    }

    setValue (processor, pid::oversampling, 1.0f);
    EXPECT_EQ (panel.getOversamplingSwitch().getSelected(), 1);
    setValue (processor, pid::extSidechain, 1.0f);
    EXPECT_TRUE (panel.getSidechainButton().isOn());
}

//==============================================================================
TEST (K4LPanel, ReadoutFormats)
{
    struct Case
    {
        juce::String (*format) (double);
        double value;
        const char* text;
    };

    const Case cases[] = {
        { nuvaro::text::oneDecimal, 4.2, "4.2" },
        { nuvaro::text::oneDecimal, 0.0, "0.0" },
        { nuvaro::text::oneDecimal, 10.0, "10.0" },
        { nuvaro::text::makeupGain, 0.0, "-20.0 dB" },
        { nuvaro::text::makeupGain, 5.0, "0.0 dB" },
        { nuvaro::text::makeupGain, 7.5, "10.0 dB" },
        { nuvaro::text::makeupGain, 10.0, "20.0 dB" },
        { nuvaro::text::makeupGain, 6.2f, "4.8 dB" }, // a program's value as the parameter holds it
        { nuvaro::text::percent, 100.0, "100 %" },
        { nuvaro::text::percent, 50.5, "50 %" },
        { nuvaro::text::percent, 51.5, "52 %" },
        { nuvaro::text::percent, 37.4, "37 %" },
        { nuvaro::text::decibels, -1.0, "-1.0 dB" },
        { nuvaro::text::decibels, 0.0, "0.0 dB" },
        { nuvaro::text::decibels, 12.0, "12.0 dB" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.format (c.value), c.text) << c.value;
}

TEST_F (PanelTest, EachKnobReadsOutInItsOwnFormat)
{
    K4LPanel panel (processor);

    const std::tuple<KnobCell*, juce::String, float, const char*> knobs[] = {
        { &panel.getPeakCell(), pid::peakReduction, 4.2f, "4.2" },
        { &panel.getGainCell(), pid::gain, 7.5f, "10.0 dB" },
        { &panel.getEmphasisCell(), pid::emphasis, 0.0f, "0.0" },
        { &panel.getMixCell(), pid::mix, 51.5f, "52 %" },
        { &panel.getOutputCell(), pid::output, -1.0f, "-1.0 dB" },
    };

    for (const auto& [cell, id, value, text] : knobs)
    {
        setValue (processor, id, value);
        EXPECT_EQ (cell->readoutText(), text) << id;
    }
}

//==============================================================================
TEST_F (PanelTest, TimerFeedsTheMeterAndColoursTheSidechainLamp)
{
    K4LPanel panel (processor);
    panel.stopTimer();

    struct Case
    {
        float reduction;
        bool extSidechain, sidechainArrives;
        float glow;
        juce::Colour lamp;
    };

    const Case cases[] = {
        { 6.0f, false, false, 0.5f, col::accent },
        { 15.0f, true, false, 1.0f, col::ruby }, // switched on, nothing arrives
        { 0.0f, true, true, 0.0f, col::accent },
        { 3.0f, true, false, 0.25f, col::ruby },
        { 12.0f, false, true, 1.0f, col::accent },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reduction);
        processor.gainReductionDb = c.reduction;
        processor.sidechainActive = c.sidechainArrives;
        setValue (processor, pid::extSidechain, c.extSidechain ? 1.0f : 0.0f);

        panel.timerCallback();
        EXPECT_EQ (panel.getMeter().targetDb, c.reduction);
        EXPECT_EQ (panel.getMeter().glowTarget, c.glow);
        EXPECT_EQ (panel.getSidechainButton().getLampColour(), c.lamp);
        EXPECT_EQ (panel.getLinkButton().getLampColour(), col::accent);
    }
}

TEST_F (PanelTest, TimerRunsOnItsOwnAndTheNeedleFollows)
{
    K4LPanel panel (processor);
    EXPECT_TRUE (panel.isTimerRunning());
    EXPECT_EQ (panel.getTimerInterval(), 33);
    EXPECT_EQ (panel.getSidechainButton().getLampColour(), col::accent);

    processor.gainReductionDb = 6.0f;
    setValue (processor, pid::extSidechain, 1.0f);

    // Runs the message loop until the needle has (nearly) arrived, for at most a few seconds.
    for (int i = 0; i < 200 && std::abs (panel.getMeter().getShownDb() - 6.0f) > 0.05f; ++i)
        k4ltest::pumpMessages (20);

    EXPECT_EQ (panel.getMeter().targetDb, 6.0f);
    EXPECT_NEAR (panel.getMeter().getShownDb(), 6.0f, 0.05f);
    EXPECT_EQ (panel.getSidechainButton().getLampColour(), col::ruby);
}

//==============================================================================
TEST_F (PanelTest, FaceplateIsRenderedOnceAndTheSameInEveryPanel)
{
    K4LPanel first (processor);
    K4LPanel second (processor);
    EXPECT_FALSE (first.getFaceplate().isValid());

    const auto firstRender = k4ltest::renderComponent (first);
    ASSERT_TRUE (first.getFaceplate().isValid());
    EXPECT_EQ (first.getFaceplate().getBounds(), juce::Rectangle<int> (0, 0, 880, 470));

    const auto cached = first.getFaceplate().getPixelData();
    k4ltest::renderComponent (first);
    EXPECT_EQ (first.getFaceplate().getPixelData().get(), cached.get());

    const auto secondRender = k4ltest::renderComponent (second);
    EXPECT_TRUE (k4ltest::changedPixels (firstRender, secondRender, 0).empty());
    EXPECT_TRUE (k4ltest::changedPixels (first.getFaceplate(), K4LPanel::renderFaceplate(), 0).empty());

    // The texture is there: along a row the plate is not a plain gradient.
    const auto plate = K4LPanel::renderFaceplate();
    int rowsWithStroke = 0;

    for (int y = 100; y < 140; ++y)
        if (plate.getPixelAt (440, y) != plate.getPixelAt (441, y + 1))
            ++rowsWithStroke;

    EXPECT_GT (rowsWithStroke, 20);

    first.resized();
    EXPECT_FALSE (first.getFaceplate().isValid());
}

TEST_F (PanelTest, PaintsLegendsScrewsAndBrandBarOverThePlate)
{
    K4LPanel panel (processor);

    for (auto* child : panel.getChildren())
        child->setVisible (false);

    const auto image = k4ltest::renderComponent (panel);
    const auto plate = K4LPanel::renderFaceplate();

    // Somewhere in each legend's area a pixel is clearly lighter than the plate beneath it.
    const std::pair<const char*, juce::Rectangle<int>> legends[] = {
        { "NUVARO", { 32, 14, 320, 30 } },
        { "OPTO LEVELING AMPLIFIER", { 33, 44, 400, 14 } },
        { "MODEL  K4L", { 520, 18, 326, 15 } },
        { "NV4 OPTICAL ATTENUATOR", { 520, 36, 326, 13 } },
        { "GAIN REDUCTION", { 26, 384, 276, 16 } },
        { "MODE", { 702, 72, 144, 14 } },
        { "OVERSAMPLING", { 702, 372, 144, 13 } },
    };

    for (const auto& [text, area] : legends)
    {
        float lightest = 0.0f;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                lightest = std::max (lightest, brightness (image.getPixelAt (x, y)) - brightness (plate.getPixelAt (x, y)));

        EXPECT_GT (lightest, 50.0f) << text;
    }

    // Screw heads are lighter than the plate at their top left.
    for (const auto& centre : { juce::Point<int> (20, 20), { 860, 20 }, { 20, 450 }, { 860, 450 } })
        EXPECT_GT (brightness (image.getPixelAt (centre.x - 3, centre.y - 3)), brightness (plate.getPixelAt (centre.x - 3, centre.y - 3)) + 20.0f)
            << centre.toString();

    // The brand bar: its fill, and the brand line across its middle.
    EXPECT_TRUE (k4ltest::isNear (image.getPixelAt (5, 510), col::brandBar));
    EXPECT_TRUE (k4ltest::isNear (image.getPixelAt (875, 520), col::brandBar));

    float lightestInBrandLine = 0.0f;

    for (int x = 200; x < 680; ++x)
        lightestInBrandLine = std::max (lightestInBrandLine, brightness (image.getPixelAt (x, 498)));

    EXPECT_GT (lightestInBrandLine, 120.0f);
}
