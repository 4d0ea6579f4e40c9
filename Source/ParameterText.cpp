#include "ParameterText.h"

namespace nuvaro::text
{
juce::String oneDecimal (double value)
{
    return juce::String (value, 1);
}

juce::String percent (double value)
{
    return juce::String (juce::roundToInt (value)) + " %";
}

juce::String decibels (double value)
{
    return juce::String (value, 1) + " dB";
}

juce::String makeupGain (double gain)
{
    return decibels (makeupGainDb ((float) gain));
}
} // namespace nuvaro::text
