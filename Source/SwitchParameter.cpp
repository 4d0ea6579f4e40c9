#include "SwitchParameter.h"

namespace nuvaro
{
SwitchParameter::SwitchParameter (const juce::ParameterID& parameterID, const juce::String& parameterName, bool defaultValue)
    : RangedAudioParameter (parameterID, parameterName)
    , value (defaultValue ? 1.0f : 0.0f)
    , valueDefault (defaultValue ? 1.0f : 0.0f)
{
}

void SwitchParameter::setValue (float newValue)
{
    const auto meaning = newValue >= 0.5f ? 1.0f : 0.0f;
    value = meaning;

    // Only on the message thread: posting from the audio thread would lock and allocate.
    if (! juce::exactlyEqual (newValue, meaning) && juce::MessageManager::existsAndIsCurrentThread())
        triggerAsyncUpdate();
}

void SwitchParameter::handleAsyncUpdate()
{
    sendValueChangedMessageToListeners (value.load());
}

juce::String SwitchParameter::getText (float normalisedValue, int) const
{
    return normalisedValue >= 0.5f ? TRANS ("On") : TRANS ("Off");
}

float SwitchParameter::getValueForText (const juce::String& text) const
{
    const auto lowerCase = text.toLowerCase();

    for (const auto* on : { "on", "yes", "true" })
        if (lowerCase == TRANS (on))
            return 1.0f;

    for (const auto* off : { "off", "no", "false" })
        if (lowerCase == TRANS (off))
            return 0.0f;

    return text.getIntValue() != 0 ? 1.0f : 0.0f;
}
} // namespace nuvaro
