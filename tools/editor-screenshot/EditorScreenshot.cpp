// Writes screenshots of the plug-in's editor as a host opens it, at 660, 880 and 1760 pixels
// wide, into a folder:
//
//     k4l_editor_screenshot FOLDER
//
// The files are FOLDER/k4l-editor-660.png, k4l-editor-880.png and k4l-editor-1760.png. Before
// they are taken the processor levels two seconds of a tone under the "Room Colour"
// program, so the meter shows the gain reduction it publishes (about 8 dB).

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <iostream>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr const char* programName = "Room Colour";
constexpr float toneDb = -30.0f;

int programIndex (K4LProcessor& processor, const juce::String& name)
{
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i) == name)
            return i;

    return 0;
}

/** Runs two seconds of a 220 Hz tone at toneDb through the processor, as a host's audio
    thread would, and returns the gain reduction it publishes afterwards. */
float levelLoudTone (K4LProcessor& processor)
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto amplitude = juce::Decibels::decibelsToGain (toneDb);
    const auto step = juce::MathConstants<double>::twoPi * 220.0 / sampleRate;
    juce::int64 sample = 0;

    for (int block = 0; block < (int) (2.0 * sampleRate) / blockSize; ++block)
    {
        for (int i = 0; i < blockSize; ++i, ++sample)
        {
            const auto value = amplitude * (float) std::sin (step * (double) sample);
            buffer.setSample (0, i, value);
            buffer.setSample (1, i, value);
        }

        processor.processBlock (buffer, midi);
    }

    processor.releaseResources();
    return processor.gainReductionDb.load();
}

/** Opens the editor at a width, lets the panel's timer pass the reduction to the meter and the
    needle come to rest, and takes a picture of the window. */
juce::Image screenshot (K4LProcessor& processor, int width)
{
    processor.apvts.state.setProperty (K4LEditor::widthProperty, width, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    auto& panel = dynamic_cast<K4LEditor&> (*editor).getPanel();

    // The panel's and the meter's timer ticks, run here one after the other instead of waiting.
    panel.timerCallback();

    for (int tick = 0; tick < 1000 && panel.getMeter().advanceBallistics(); ++tick)
    {
    }

    return editor->createComponentSnapshot (editor->getLocalBounds());
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: k4l_editor_screenshot FOLDER\n";
        return 2;
    }

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    if (! folder.createDirectory())
    {
        std::cerr << "k4l_editor_screenshot: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    K4LProcessor processor;
    processor.setCurrentProgram (programIndex (processor, programName));
    const auto reduction = levelLoudTone (processor);
    std::cout << programName << ", a 220 Hz tone at " << toneDb << " dBFS: " << juce::String (reduction, 1) << " dB of gain reduction\n";

    for (const auto width : { 660, 880, 1760 })
    {
        const auto image = screenshot (processor, width);
        const auto file = folder.getChildFile ("k4l-editor-" + juce::String (width) + ".png");

        if (image.getWidth() != width || ! writePng (image, file))
        {
            std::cerr << "k4l_editor_screenshot: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }

        std::cout << "wrote " << file.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    }

    return 0;
}
