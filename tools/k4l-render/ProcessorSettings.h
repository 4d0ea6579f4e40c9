#pragma once

#include "PluginProcessor.h"

namespace k4lrender
{
/** Index of a factory program given by name (any case) or index; throws ToolError. */
int findProgram (K4LProcessor& processor, const juce::String& nameOrIndex);

/** The real-world value that text gives a parameter: a number in the parameter's own units
    and range, a choice by name (any case) or index, a switch as on/off. Throws ToolError. */
float parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text);

/** Applies one "id=value" setting through the parameter's host-notifying path. Throws ToolError. */
void applySetting (K4LProcessor& processor, const juce::String& setting);

/** Restores a saved state block from a file. Throws ToolError if the file cannot be read or
    the processor does not accept the block. */
void loadState (K4LProcessor& processor, const juce::File& file);

/** A parameter's current value as text in its own units ("4.2", "80 %", "Limit", "On"). */
juce::String valueText (const juce::RangedAudioParameter& parameter);

/** All parameters as "id value" pairs, comma-separated. */
juce::String settingsText (K4LProcessor& processor);

/** The --list-programs table. */
juce::String programListText (K4LProcessor& processor);

/** The --list-params table. */
juce::String parameterListText (K4LProcessor& processor);
} // namespace k4lrender
