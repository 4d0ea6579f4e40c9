// Renders a sheet of the four embedded pictures and every control in its states into a PNG:
//
//     k4l_control_sheet OUTPUT.png [SCALE]
//
// SCALE (default 1) multiplies the sheet's 1220 × 1150 units.

#include "PanelArt.h"
#include "VuMeter.h"
#include "Widgets.h"

#include <K4LPictures.h>

#include <iostream>

namespace
{
namespace col = nuvaro::art::col;

juce::Image picture (const char* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}

/** Every control in its states, on a panel-coloured sheet with a note under each. */
class ControlSheet final : public juce::Component
{
public:
    ControlSheet()
        : modeUp ({ "modeUp", 1 }, "Mode", juce::StringArray { "Compress", "Limit" }, 0)
        , modeDown ({ "modeDown", 1 }, "Mode", juce::StringArray { "Compress", "Limit" }, 1)
        , oversampling0 ({ "os0", 1 }, "Oversampling", juce::StringArray { "Off", "2x", "4x" }, 0)
        , oversampling1 ({ "os1", 1 }, "Oversampling", juce::StringArray { "Off", "2x", "4x" }, 1)
        , oversampling2 ({ "os2", 1 }, "Oversampling", juce::StringArray { "Off", "2x", "4x" }, 2)
        , lampOn ({ "on", 1 }, "On", true)
        , lampOff ({ "off", 1 }, "Off", false)
    {
        // The look-and-feel is set before any child exists so every control added below draws with
        // it; the destructor clears it again before lnf, a member, is destroyed.
        setLookAndFeel (&lnf);

        // Each of the three positions gives one big and one small cell; the value is the position
        // times the range's top, e.g. 0.5 gives 5 on the big knob and 50 on the small one.
        const float positions[] = { 0.0f, 0.5f, 1.0f };

        for (int i = 0; i < 3; ++i)
        {
            auto& big = bigCells.emplace_back (std::make_unique<KnobCell> ("Peak Reduction", true));
            big->slider.setRange (0.0, 10.0, 0.01);
            big->slider.setValue (10.0 * positions[i]);
            // Big cells sit at x 20, 230 and 440; the last ends at 640, leaving room before the
            // small cells at 680.
            big->setBounds (20 + 210 * i, 360, 200, 224);
            note (big->getBounds(), "p = " + juce::String (positions[i], 1));

            auto& small = smallCells.emplace_back (std::make_unique<KnobCell> ("Mix", false));
            small->captionSize = 10.0f;
            small->slider.setRange (0.0, 100.0, 0.1);
            small->slider.setValue (100.0 * positions[i]);
            // Rounds the value to a whole number before adding the percent sign, e.g. 49.96 shows
            // as "50 %".
            small->formatter = [] (double v)
            { return juce::String (juce::roundToIntAccurate (v)) + " %"; };
            small->setBounds (680 + 112 * i, 360, 100, 132);
            note (small->getBounds(), "p = " + juce::String (positions[i], 1));
        }

        rockers.emplace_back (std::make_unique<RockerSwitch> (modeUp, "COMPRESS", "LIMIT"));
        rockers.emplace_back (std::make_unique<RockerSwitch> (modeDown, "COMPRESS", "LIMIT"));

        for (int i = 0; i < 2; ++i)
        {
            // Rocker i is built on the parameter whose default index is i, so the "state" note
            // matches what it shows.
            rockers[(size_t) i]->setBounds (20 + 110 * i, 640, 96, 150);
            note (rockers[(size_t) i]->getBounds(), "state " + juce::String (i));
        }

        // Pointers let one loop pair index i with the parameter whose default choice is i.
        juce::AudioParameterChoice* choices[] = { &oversampling0, &oversampling1, &oversampling2 };

        for (int i = 0; i < 3; ++i)
        {
            // Switches stack 52 units apart at y 640, 692 and 744, each 30 tall, so each note fits
            // in the gap below.
            auto& segments = segmented.emplace_back (std::make_unique<SegmentedSwitch> (*choices[i], juce::StringArray { "OFF", "2X", "4X" }));
            segments->setBounds (260, 640 + 52 * i, 144, 30);
            note (segments->getBounds(), "index " + juce::String (i));
        }

        // Only two parameters back the four lamps, so both "on" lamps share lampOn and both "off"
        // lamps share lampOff.
        const std::tuple<juce::AudioParameterBool*, juce::String, juce::Colour, const char*> lampStates[] = {
            { &lampOn, "STEREO LINK", col::accent, "amber, on" },
            { &lampOff, "STEREO LINK", col::accent, "amber, off" },
            { &lampOn, "EXT SIDECHAIN", col::ruby, "ruby, on" },
            { &lampOff, "EXT SIDECHAIN", col::ruby, "ruby, off" },
        };

        for (const auto& [parameter, label, colour, text] : lampStates)
        {
            auto& lamp = lamps.emplace_back (std::make_unique<LedButton> (*parameter, label, colour));
            // lamps.size() - 1 is the index of the lamp just added, giving rows at y 640, 680, 720
            // and 760.
            lamp->setBounds (460, 640 + 40 * ((int) lamps.size() - 1), 144, 26);
            // The note goes to the right of the lamp, at x 610, just past the lamp's right edge at
            // 604, because rows are only 40 apart.
            notes.push_back ({ lamp->getBounds().toFloat().withX (610.0f).withWidth (100.0f), text, juce::Justification::centredLeft });
        }

        const std::pair<float, const char*> meterStates[] = { { 0.0f, "at rest" }, { 6.0f, "6 dB, glow 0.5" }, { 25.0f, "25 dB, glow 1" } };

        for (const auto& [db, text] : meterStates)
        {
            auto& meter = meters.emplace_back (std::make_unique<VuMeter>());
            // No message loop runs before the snapshot, so the timer is stopped and the meter is
            // stepped here instead.
            meter->stopTimer();
            meter->targetDb = db;
            // Glow is the level over 12 dB, clamped: 0 dB gives 0, 6 dB gives 0.5, 25 dB gives
            // about 2.08 and is clamped to 1.
            meter->glowTarget = juce::jlimit (0.0f, 1.0f, db / 12.0f);

            // Steps the meter until advanceBallistics returns false, so the snapshot shows that
            // final state.
            while (meter->advanceBallistics())
            {
            }

            // Meters sit at x 20, 316 and 612, 296 apart, each 276 square.
            meter->setBounds (20 + 296 * ((int) meters.size() - 1), 850, 276, 276);
            note (meter->getBounds(), text);
        }

        // Children are added only once every vector is filled; none of their bounds overlap, so
        // the order only decides which is painted first.
        for (auto* c : allControls())
            addAndMakeVisible (c);

        // The size matches the 1220 × 1150 units that SCALE multiplies.
        setSize (1220, 1150);
    }

    ~ControlSheet() override
    {
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override
    {
        g.setGradientFill (juce::ColourGradient (col::panelTop, 0.0f, 0.0f, col::panelBottom, 0.0f, (float) getHeight(), false));
        g.fillAll();

        heading (g, "EMBEDDED PICTURES (FACE AND KNOB AT HALF SIZE)", 12.0f);
        heading (g, "KNOB CELLS", 332.0f);
        heading (g, "SWITCHES AND LAMPS", 612.0f);
        heading (g, "VU METER", 822.0f);

        const std::tuple<juce::Image, juce::Rectangle<float>, const char*> pictures[] = {
            { picture (K4LPictures::MeterFace_png, K4LPictures::MeterFace_pngSize), { 20.0f, 40.0f, 250.0f, 250.0f }, "face 500 x 500" },
            { picture (K4LPictures::MeterNeedle_png, K4LPictures::MeterNeedle_pngSize), { 290.0f, 40.0f, 121.0f, 253.0f }, "needle 121 x 253" },
            { picture (K4LPictures::KnobBody_png, K4LPictures::KnobBody_pngSize), { 440.0f, 40.0f, 150.0f, 150.0f }, "knob 300 x 300" },
            { picture (K4LPictures::KnobPointer_png, K4LPictures::KnobPointer_pngSize), { 620.0f, 40.0f, 68.0f, 93.0f }, "pointer 68 x 93" },
        };

        // Face and knob are drawn at half their pixel size, so higher-quality resampling is used
        // for the scaling.
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

        for (const auto& [image, area, text] : pictures)
        {
            // A faint backdrop shows each picture's area even where the picture is transparent or
            // failed to load.
            g.setColour (juce::Colours::white.withAlpha (0.08f));
            g.fillRect (area);

            // Images are drawn with the context's opacity: back to opaque after the backdrop.
            g.setOpacity (1.0f);

            // If the embedded data fails to decode, only the backdrop, frame and caption are
            // drawn.
            if (image.isValid())
                g.drawImage (image, area, juce::RectanglePlacement::stretchToFit);

            g.setColour (col::legendDim.withAlpha (0.6f));
            g.drawRect (area.expanded (0.5f), 1.0f);
            drawNote (g, { area.withY (area.getBottom() + 4.0f).withHeight (14.0f), text, juce::Justification::centred });
        }

        // Notes recorded in the constructor are drawn by the parent; each lies below its control,
        // so children painted afterwards do not cover them.
        for (const auto& n : notes)
            drawNote (g, n);
    }

private:
    struct Note
    {
        juce::Rectangle<float> area;
        juce::String text;
        juce::Justification justification;
    };

    // Gathers raw pointers to every owned control so the constructor can add them in one loop;
    // ownership stays with the vectors.
    std::vector<juce::Component*> allControls()
    {
        std::vector<juce::Component*> controls;

        for (auto* list : { &bigCells, &smallCells })
            for (auto& c : *list)
                controls.push_back (c.get());

        for (auto& c : rockers)
            controls.push_back (c.get());

        for (auto& c : segmented)
            controls.push_back (c.get());

        for (auto& c : lamps)
            controls.push_back (c.get());

        for (auto& c : meters)
            controls.push_back (c.get());

        return controls;
    }

    void note (juce::Rectangle<int> bounds, const juce::String& text)
    {
        // The note spans the control's width, 4 units under its bottom and 14 tall; a big cell
        // ending at 584 gets a note from 588 to 602.
        notes.push_back ({ bounds.toFloat().withY ((float) bounds.getBottom() + 4.0f).withHeight (14.0f), text, juce::Justification::centred });
    }

    static void drawNote (juce::Graphics& g, const Note& n)
    {
        nuvaro::art::drawTracked (g, n.text, n.area, nuvaro::art::legendFont (11.0f, false), 0.5f, n.justification,
                                  col::accent.withAlpha (0.8f));
    }

    static void heading (juce::Graphics& g, const juce::String& text, float y)
    {
        nuvaro::art::drawTracked (g, text, { 20.0f, y, 1000.0f, 16.0f }, nuvaro::art::legendFont (12.0f, true), 2.0f,
                                  juce::Justification::centredLeft, col::legend);
    }

    // Declared before the parameters and control vectors, so it outlives every control, which is
    // destroyed first in reverse declaration order.
    NuvaroLookAndFeel lnf;
    // The parameters are declared before the vectors holding the switches and lamps built on them,
    // so each parameter exists first and is destroyed last.
    juce::AudioParameterChoice modeUp, modeDown, oversampling0, oversampling1, oversampling2;
    juce::AudioParameterBool lampOn, lampOff;

    std::vector<std::unique_ptr<KnobCell>> bigCells, smallCells;
    std::vector<std::unique_ptr<RockerSwitch>> rockers;
    std::vector<std::unique_ptr<SegmentedSwitch>> segmented;
    std::vector<std::unique_ptr<LedButton>> lamps;
    std::vector<std::unique_ptr<VuMeter>> meters;
    std::vector<Note> notes;
};
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: k4l_control_sheet OUTPUT.png [SCALE]\n";
        // Exit code 2 marks bad arguments; 1 marks a failed write.
        return 2;
    }

    // getFloatValue gives 0 for text that is not a number, which the range check below then
    // rejects.
    const auto scale = argc > 2 ? juce::String (argv[2]).getFloatValue() : 1.0f;

    // Written as a negation so that a NaN scale, for which both comparisons are false, is rejected
    // as well.
    if (! (scale > 0.0f && scale <= 8.0f))
    {
        std::cerr << "k4l_control_sheet: SCALE must be above 0 and at most 8\n";
        return 2;
    }

    // The GUI initialiser must exist before any component is built; the lambda destroys the sheet
    // while it is still alive.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto image = [scale]
    {
        ControlSheet sheet;
        // The snapshot is the sheet's size times the scale, e.g. SCALE 2 gives 2440 × 2300 pixels.
        return sheet.createComponentSnapshot (sheet.getLocalBounds(), true, scale);
    }();

    // A relative OUTPUT is resolved against the working directory.
    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    output.getParentDirectory().createDirectory();
    // The old file is removed first, as FileOutputStream writes after any existing content instead
    // of replacing it.
    output.deleteFile();

    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "k4l_control_sheet: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "wrote " << output.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}
