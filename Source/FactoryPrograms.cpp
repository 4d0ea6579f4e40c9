#include "FactoryPrograms.h"
#include "ParameterIds.h"

namespace nuvaro
{
const std::array<Preset, 10> presets { {
    { "Init", 0.0f, 5.0f, 0.0f, 100.0f, 0.0f, 0, true },
    { "Vocal Ride", 4.2f, 6.2f, 1.5f, 100.0f, 0.0f, 0, true },
    { "Vocal Push", 6.5f, 7.0f, 2.5f, 100.0f, 0.0f, 0, true },
    { "Acoustic Sit", 4.8f, 6.0f, 2.0f, 100.0f, 0.0f, 0, true },
    { "Bass Anchor", 3.8f, 6.0f, 4.0f, 100.0f, 0.0f, 0, true },
    { "Drum Bus Glue", 3.2f, 5.6f, 3.0f, 80.0f, 0.0f, 0, true },
    { "Room Colour", 7.5f, 8.0f, 1.0f, 60.0f, -1.0f, 0, true },
    { "Parallel Squash", 8.5f, 7.5f, 0.0f, 35.0f, 0.0f, 0, true },
    { "Mix Bus Touch", 2.2f, 5.3f, 3.5f, 100.0f, 0.0f, 0, true },
    { "Peak Limit", 6.0f, 5.5f, 0.0f, 100.0f, 0.0f, 1, true },
} };

void applyPreset (const Preset& preset, juce::AudioProcessorValueTreeState& parameters)
{
    const auto set = [&parameters] (const juce::String& paramId, float value)
    {
        if (auto* param = parameters.getParameter (paramId))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
    };

    set (pid::peakReduction, preset.peakReduction);
    set (pid::gain, preset.gain);
    set (pid::emphasis, preset.emphasis);
    set (pid::mix, preset.mix);
    set (pid::output, preset.output);
    set (pid::mode, (float) preset.mode);
    set (pid::link, preset.link ? 1.0f : 0.0f);
}
} // namespace nuvaro
