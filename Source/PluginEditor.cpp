#include "PluginEditor.h"

#include "Palette.h"
#include "PanelArt.h"
#include "ParameterText.h"

#include <cmath>

namespace
{
namespace col = nuvaro::art::col;

/** One engraved legend of the faceplate. Its shadow is the same text one unit lower. */
struct Legend
{
    const char* text;
    float height;
    bool bold;
    float tracking;
    juce::Justification justification;
    juce::Rectangle<float> area;
    juce::Colour colour;
};

const juce::Colour legendShadow = juce::Colours::black.withAlpha ((juce::uint8) 0x8c);

/** The legends with shadows, in drawing order: the four of the header, then those that name
    the meter, the rocker and the oversampling selector. */
const Legend legends[] = {
    { "NUVARO", 25.0f, true, 6.0f, juce::Justification::centredLeft, { 32.0f, 14.0f, 320.0f, 30.0f }, col::legend },
    { "OPTO LEVELING AMPLIFIER", 10.0f, false, 3.4f, juce::Justification::centredLeft, { 33.0f, 44.0f, 400.0f, 14.0f }, col::legendDim },
    { "MODEL  K4L", 12.0f, true, 3.0f, juce::Justification::right, { 520.0f, 18.0f, 326.0f, 15.0f }, col::legendDim },
    { "NV4 OPTICAL ATTENUATOR", 9.0f, false, 2.6f, juce::Justification::right, { 520.0f, 36.0f, 326.0f, 13.0f }, col::legendDim.withAlpha ((juce::uint8) 0xbf) },
    { "GAIN REDUCTION", 11.0f, true, 3.0f, juce::Justification::centred, { 26.0f, 384.0f, 276.0f, 16.0f }, col::legendDim },
    { "MODE", 10.0f, true, 2.6f, juce::Justification::centred, { 702.0f, 72.0f, 144.0f, 14.0f }, col::legendDim },
    { "OVERSAMPLING", 9.0f, true, 2.4f, juce::Justification::centred, { 702.0f, 372.0f, 144.0f, 13.0f }, col::legendDim },
};

constexpr int numHeaderLegends = 4;

/** The four screws: centre and slot angle in radians. */
const std::pair<juce::Point<float>, float> screws[] = {
    { { 20.0f, 20.0f }, 0.55f },
    { { 860.0f, 20.0f }, -0.35f },
    { { 20.0f, 450.0f }, 1.2f },
    { { 860.0f, 450.0f }, 0.15f },
};

constexpr float screwRadius = 7.0f;

void drawLine (juce::Graphics& g, float x1, float y1, float x2, float y2, juce::Colour colour)
{
    g.setColour (colour);
    g.drawLine (x1, y1, x2, y2, 1.0f);
}
} // namespace

//==============================================================================
K4LPanel::K4LPanel (K4LProcessor& p)
    : processor (p)
{
    setLookAndFeel (&lnf);

    for (auto* child : std::initializer_list<juce::Component*> { &meter, &peakCell, &gainCell, &emphasisCell, &mixCell, &outputCell })
        addAndMakeVisible (child);

    auto& apvts = processor.apvts;

    // Each knob: its parameter, its readout, and a double-click back to the parameter's default.
    const std::tuple<KnobCell*, std::unique_ptr<SliderAttachment>*, const juce::String&, juce::String (*) (double)> knobs[] = {
        { &peakCell, &peakAttachment, pid::peakReduction, nuvaro::text::oneDecimal },
        { &gainCell, &gainAttachment, pid::gain, nuvaro::text::makeupGain },
        { &emphasisCell, &emphasisAttachment, pid::emphasis, nuvaro::text::oneDecimal },
        { &mixCell, &mixAttachment, pid::mix, nuvaro::text::percent },
        { &outputCell, &outputAttachment, pid::output, nuvaro::text::decibels },
    };

    for (const auto& [cell, attachment, paramId, format] : knobs)
    {
        cell->formatter = format;
        *attachment = std::make_unique<SliderAttachment> (apvts, paramId, cell->slider);

        if (auto* param = apvts.getParameter (paramId))
            cell->slider.setDoubleClickReturnValue (true, param->convertFrom0to1 (param->getDefaultValue()));

        cell->repaint();
    }

    for (auto* cell : { &emphasisCell, &mixCell, &outputCell })
    {
        cell->captionSize = 10.0f;
        cell->resized();
    }

    const auto parameter = [&apvts] (const juce::String& id) -> juce::RangedAudioParameter&
    {
        auto* param = apvts.getParameter (id);
        jassert (param != nullptr);
        return *param;
    };

    modeSwitch = std::make_unique<RockerSwitch> (parameter (pid::mode), "COMPRESS", "LIMIT");
    linkButton = std::make_unique<LedButton> (parameter (pid::link), "STEREO LINK", col::accent);
    oversamplingSwitch = std::make_unique<SegmentedSwitch> (parameter (pid::oversampling), juce::StringArray { "OFF", "2X", "4X" });
    sidechainButton = std::make_unique<LedButton> (parameter (pid::extSidechain), "EXT SIDECHAIN", col::accent);

    addAndMakeVisible (*modeSwitch);
    addAndMakeVisible (*linkButton);
    addAndMakeVisible (*sidechainButton);
    addAndMakeVisible (*oversamplingSwitch);

    setSize (designWidth, designHeight);
    startTimer (timerIntervalMs);
}

K4LPanel::~K4LPanel()
{
    setLookAndFeel (nullptr);
}

//==============================================================================
float K4LPanel::glowForReduction (float reductionDb) noexcept
{
    return juce::jlimit (0.0f, 1.0f, reductionDb / 12.0f);
}

juce::Colour K4LPanel::sidechainLampColour (bool switchedOn, bool sidechainActive)
{
    return switchedOn && ! sidechainActive ? col::ruby : col::accent;
}

//==============================================================================
void K4LPanel::resized()
{
    background = {};

    meter.setBounds (26, 88, 276, 276);
    peakCell.setBounds (312, 72, 200, 224);
    gainCell.setBounds (514, 72, 200, 224);
    emphasisCell.setBounds (326, 316, 100, 132);
    mixCell.setBounds (438, 316, 100, 132);
    outputCell.setBounds (550, 316, 100, 132);
    modeSwitch->setBounds (726, 96, 96, 150);
    linkButton->setBounds (702, 256, 144, 26);
    sidechainButton->setBounds (702, 288, 144, 26);
    oversamplingSwitch->setBounds (702, 390, 144, 30);
}

void K4LPanel::timerCallback()
{
    const auto reduction = processor.gainReductionDb.load();
    meter.targetDb = reduction;
    meter.glowTarget = glowForReduction (reduction);

    const auto* extSidechain = processor.apvts.getRawParameterValue (pid::extSidechain);
    const auto switchedOn = extSidechain != nullptr && extSidechain->load() > 0.5f;

    // Repaints the lamp only when its colour changes.
    sidechainButton->setLampColour (sidechainLampColour (switchedOn, processor.sidechainActive.load()));

    // While the panel is open the host learns a new latency at the panel's pace, without
    // waiting for the processor's own poll.
    processor.handleLatencyUpdate();
}

//==============================================================================
juce::Image K4LPanel::renderFaceplate()
{
    constexpr auto h = (float) faceplateHeight;

    juce::Image image (juce::Image::ARGB, designWidth, faceplateHeight, true);
    juce::Graphics g (image);

    g.setGradientFill (juce::ColourGradient (col::panelTop, 0.0f, 0.0f, col::panelBottom, 0.0f, h, false));
    g.fillRect (image.getBounds());

    // Brushed metal: one faint light or dark stroke per row, from the left quarter to the right
    // quarter. The calls on the generator are made in a fixed order so that the texture is the
    // same every time.
    juce::Random random (textureSeed);

    for (int row = 0; row < faceplateHeight; ++row)
    {
        const auto alpha = 0.01f + 0.026f * random.nextFloat();
        const auto colour = (random.nextBool() ? juce::Colours::white : juce::Colours::black).withAlpha (alpha);
        const auto x1 = random.nextInt (220);
        const auto x2 = designWidth - random.nextInt (220);
        const auto y = (float) row + 0.5f;

        drawLine (g, (float) x1, y, (float) x2, y, colour);
    }

    // Vignette: darker towards the edges, from a centre a little above the middle.
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 440.0f, 197.4f,
                                             juce::Colours::black.withAlpha ((juce::uint8) 0x59), 0.0f, h, true));
    g.fillRect (image.getBounds());

    return image;
}

void K4LPanel::drawLegends (juce::Graphics& g, int first, int last) const
{
    for (int i = first; i < last; ++i)
    {
        const auto& legend = legends[i];
        const auto font = nuvaro::art::legendFont (legend.height, legend.bold);
        nuvaro::art::drawTracked (g, legend.text, legend.area.translated (0.0f, 1.0f), font, legend.tracking, legend.justification, legendShadow);
        nuvaro::art::drawTracked (g, legend.text, legend.area, font, legend.tracking, legend.justification, legend.colour);
    }
}

void K4LPanel::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto plateBottom = (float) faceplateHeight;

    if (! background.isValid())
        background = renderFaceplate();

    g.drawImageAt (background, 0, 0);

    drawLine (g, 0.0f, 0.5f, w, 0.5f, juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
    drawLine (g, 0.0f, plateBottom - 0.5f, w, plateBottom - 0.5f, col::panelEdge);

    drawLegends (g, 0, numHeaderLegends);

    // The header rule, engraved: a dark line over a faint light one.
    drawLine (g, 30.0f, 68.0f, 846.0f, 68.0f, juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    drawLine (g, 30.0f, 69.0f, 846.0f, 69.0f, juce::Colours::white.withAlpha ((juce::uint8) 0x12));

    drawLegends (g, numHeaderLegends, (int) std::size (legends));

    for (const auto& [centre, slotAngle] : screws)
        nuvaro::art::drawScrew (g, centre, screwRadius, slotAngle);

    // The brand bar.
    g.setColour (col::brandBar);
    g.fillRect (0.0f, plateBottom, w, juce::jmax (0.0f, h - plateBottom));
    drawLine (g, 0.0f, plateBottom + 0.5f, w, plateBottom + 0.5f, juce::Colours::white.withAlpha ((juce::uint8) 0x12));
    drawLine (g, w / 2.0f - 150.0f, plateBottom + 1.5f, w / 2.0f + 150.0f, plateBottom + 1.5f, col::accent.withAlpha ((juce::uint8) 0x33));
    nuvaro::art::drawTracked (g, "N U V A R O   A U D I O", { 0.0f, plateBottom, w, 56.0f }, nuvaro::art::legendFont (15.0f, true),
                              4.0f, juce::Justification::centred, col::legend.withAlpha ((juce::uint8) 0xe0));
}

//==============================================================================
const juce::Identifier K4LEditor::widthProperty { "uiWidth" };

K4LEditor::K4LEditor (K4LProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processor (p)
    , panel (p)
{
    addAndMakeVisible (panel);

    constrainer.setFixedAspectRatio (aspectRatio);
    constrainer.setSizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setConstrainer (&constrainer);
    setResizable (true, true);

    // Setting the size lays the panel out and writes the (possibly corrected) width back.
    const auto width = openingWidth (processor.apvts.state.getProperty (widthProperty, 0));
    setSize (width, heightForWidth (width));
}

K4LEditor::~K4LEditor()
{
    setConstrainer (nullptr);
}

int K4LEditor::openingWidth (const juce::var& storedWidth)
{
    const auto width = static_cast<int> (storedWidth);

    if (width <= 0)
        return defaultWidth;

    return juce::jlimit (minWidth, maxWidth, width);
}

int K4LEditor::heightForWidth (int width)
{
    // The current rounding mode rounds to nearest, halves to even: 660 wide gives 394 (from 394.5).
    return (int) std::nearbyint ((double) width * K4LPanel::designHeight / K4LPanel::designWidth);
}

void K4LEditor::paint (juce::Graphics& g)
{
    // Shows only where the panel does not reach, when a host imposes a size off the panel's ratio.
    g.fillAll (col::panelBottom);
}

void K4LEditor::resized()
{
    panel.setTransform (juce::AffineTransform::scale ((float) getWidth() / (float) K4LPanel::designWidth));
    panel.setBounds (0, 0, K4LPanel::designWidth, K4LPanel::designHeight);
    processor.apvts.state.setProperty (widthProperty, getWidth(), nullptr);
}
