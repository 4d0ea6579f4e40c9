#pragma once

#include <juce_core/juce_core.h>

namespace nuvaro
{
/** The make-up gain in dB that a Gain control value (0 to 10) stands for: -20 dB at 0, 0 dB at 5,
    +20 dB at 10. */
inline float makeupGainDb (float gain) noexcept
{
    return (gain * 40.0f) / 10.0f - 20.0f;
}

/** How K4L writes its values as text: for the host (the parameters' value-to-text functions) and
    for the front panel's readouts, so both always read the same. */
namespace text
{
    /** One decimal place, no unit: "4.2", "10.0". */
    juce::String oneDecimal (double value);

    /** The nearest integer (halves to even) and " %": "52 %". */
    juce::String percent (double value);

    /** One decimal place and " dB": "-1.0 dB". */
    juce::String decibels (double value);

    /** A Gain control value as the make-up gain it stands for: 5 reads "0.0 dB". */
    juce::String makeupGain (double gain);
} // namespace text
} // namespace nuvaro
