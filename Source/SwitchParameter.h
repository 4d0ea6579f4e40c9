#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace nuvaro
{
/** An on/off parameter that holds and reports exactly 0 or 1, the value it means, whatever
    normalised value a host sends: 0.575 is on and reads back as 1, 0.3 is off and reads back
    as 0. (JUCE's own boolean parameter keeps the host's value as it came, so a host that reads
    it back after a save and a restore can find another value than the one it saved.) Texts,
    steps and the boolean flag are those of juce::AudioParameterBool.

    JUCE's plug-in wrappers do not pass a value back to the host that has just set it. So when a
    host sets an in-between value from the message thread, the parameter tells its listeners the
    value it holds once the message thread runs again, and the host's own copy follows.
*/
class SwitchParameter final : public juce::RangedAudioParameter,
                              private juce::AsyncUpdater
{
public:
    SwitchParameter (const juce::ParameterID& parameterID, const juce::String& parameterName, bool defaultValue);

    /** True when on. */
    bool get() const noexcept { return value.load() >= 0.5f; }

    /** The range of values the parameter can take: 0 or 1. */
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

private:
    float getValue() const override { return value.load(); }
    void setValue (float newValue) override;
    void handleAsyncUpdate() override;
    float getDefaultValue() const override { return valueDefault; }
    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }
    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

    const juce::NormalisableRange<float> range { 0.0f, 1.0f, 1.0f };
    std::atomic<float> value;
    const float valueDefault;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SwitchParameter)
};
} // namespace nuvaro
