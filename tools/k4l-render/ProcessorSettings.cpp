#include "ProcessorSettings.h"

#include "SavedState.h"
#include "ToolError.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
using namespace k4lrender;

/** A whole number in text, or -1 when the text is something else. */
int wholeNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || trimmed.length() > 6 || ! trimmed.containsOnly ("0123456789"))
        return -1;

    return trimmed.getIntValue();
}

/** A finite number making up the whole text, or false. */
bool parseNumber (const juce::String& text, double& result)
{
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return false;

    char* end = nullptr;
    errno = 0;
    result = std::strtod (utf8.c_str(), &end);
    return errno == 0 && end == utf8.c_str() + utf8.size() && std::isfinite (result);
}

/** Decimal places of a range's step: 0.01 gives 2, 0.1 gives 1, 1 gives 0. */
int decimalsOf (const juce::NormalisableRange<float>& range)
{
    int decimals = 0;

    for (auto step = (double) range.interval; decimals < 6 && step > 0.0 && std::abs (step - std::round (step)) > 1.0e-6; step *= 10.0)
        ++decimals;

    return decimals;
}

/** A number with at most the given decimals and no trailing zeros. */
juce::String numberText (double value, int decimals)
{
    auto text = juce::String (value, decimals);

    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    return text == "-0" ? juce::String ("0") : text;
}

juce::String withUnit (const juce::String& number, const juce::RangedAudioParameter& parameter)
{
    const auto unit = parameter.getLabel();
    return unit.isEmpty() ? number : number + " " + unit;
}

juce::String textForValue (const juce::RangedAudioParameter& parameter, float value)
{
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
        return choice->choices[juce::jlimit (0, choice->choices.size() - 1, juce::roundToInt (value))];

    if (parameter.isBoolean())
        return value >= 0.5f ? "on" : "off";

    const auto& range = parameter.getNormalisableRange();
    return withUnit (numberText (value, decimalsOf (range)), parameter);
}

juce::RangedAudioParameter& findParameter (K4LProcessor& processor, const juce::String& id)
{
    if (auto* parameter = processor.apvts.getParameter (id))
        return *parameter;

    throw ToolError (exitCode::usage, "unknown parameter \"" + id + "\" (see --list-params)");
}

juce::String padded (const juce::String& text, int width)
{
    return text.paddedRight (' ', width);
}
} // namespace

namespace k4lrender
{
//==============================================================================
int findProgram (K4LProcessor& processor, const juce::String& nameOrIndex)
{
    const auto count = processor.getNumPrograms();

    for (int i = 0; i < count; ++i)
        if (processor.getProgramName (i).equalsIgnoreCase (nameOrIndex.trim()))
            return i;

    const auto index = wholeNumber (nameOrIndex);

    if (index >= 0 && index < count)
        return index;

    throw ToolError (exitCode::usage, "unknown program \"" + nameOrIndex + "\" (see --list-programs)");
}

float parseParameterValue (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto id = parameter.getParameterID();

    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        for (int i = 0; i < choice->choices.size(); ++i)
            if (choice->choices[i].equalsIgnoreCase (text.trim()))
                return (float) i;

        const auto index = wholeNumber (text);

        if (index >= 0 && index < choice->choices.size())
            return (float) index;

        throw ToolError (exitCode::usage, id + " must be one of " + choice->choices.joinIntoString (", ")
                                              + " (or 0 to " + juce::String (choice->choices.size() - 1)
                                              + "), not \"" + text + "\"");
    }

    if (parameter.isBoolean())
    {
        const auto word = text.trim().toLowerCase();

        if (word == "on" || word == "1")
            return 1.0f;

        if (word == "off" || word == "0")
            return 0.0f;

        throw ToolError (exitCode::usage, id + " must be on or off, not \"" + text + "\"");
    }

    const auto& range = parameter.getNormalisableRange();
    double value = 0.0;

    if (! parseNumber (text, value))
        throw ToolError (exitCode::usage, id + " needs a number, not \"" + text + "\"");

    // Allow for the last digit of a step-sized value typed in full.
    const auto slack = 1.0e-6 * (double) (range.end - range.start);

    if (value < (double) range.start - slack || value > (double) range.end + slack)
        throw ToolError (exitCode::usage, id + " " + text.trim() + " is out of range "
                                              + withUnit (numberText (range.start, 6) + " to " + numberText (range.end, 6), parameter));

    return juce::jlimit (range.start, range.end, (float) value);
}

void applySetting (K4LProcessor& processor, const juce::String& setting)
{
    const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = setting.fromFirstOccurrenceOf ("=", false, false);

    auto& parameter = findParameter (processor, id);
    const auto value = parseParameterValue (parameter, text);
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
}

void loadState (K4LProcessor& processor, const juce::File& file)
{
    if (! file.existsAsFile())
        throw ToolError (exitCode::inputFile, file.isDirectory() ? "state file " + quoted (file) + " is a folder"
                                                                 : "cannot find state file " + quoted (file));

    juce::MemoryBlock block;

    if (! file.loadFileAsData (block))
        throw ToolError (exitCode::inputFile, "cannot read state file " + quoted (file));

    const auto size = (int) juce::jmin (block.getSize(), (size_t) std::numeric_limits<int>::max());
    const auto reading = nuvaro::SavedState::read (block.getData(), size, processor.apvts.state.getType());

    if (! reading.tree.isValid())
        throw ToolError (exitCode::inputFile, quoted (file) + " is not a K4L saved state: " + reading.refusal);

    processor.setStateInformation (block.getData(), size);
}

juce::String valueText (const juce::RangedAudioParameter& parameter)
{
    return textForValue (parameter, parameter.convertFrom0to1 (parameter.getValue()));
}

juce::String settingsText (K4LProcessor& processor)
{
    juce::StringArray items;

    for (auto* p : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            items.add (parameter->getParameterID() + " " + valueText (*parameter));

    return items.joinIntoString (", ");
}

juce::String programListText (K4LProcessor& processor)
{
    juce::String text;

    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        const auto& preset = nuvaro::presets[(size_t) i];

        const auto value = [&] (const juce::String& id, float v)
        {
            return id + " " + textForValue (*processor.apvts.getParameter (id), v);
        };

        const juce::StringArray values { value (pid::peakReduction, preset.peakReduction),
                                         value (pid::gain, preset.gain),
                                         value (pid::mode, (float) preset.mode),
                                         value (pid::emphasis, preset.emphasis),
                                         value (pid::mix, preset.mix),
                                         value (pid::output, preset.output),
                                         value (pid::link, preset.link ? 1.0f : 0.0f) };

        text << juce::String (i).paddedLeft (' ', 2) << "  " << padded (processor.getProgramName (i), 17)
             << values.joinIntoString (", ") << "\n";
    }

    return text;
}

juce::String parameterListText (K4LProcessor& processor)
{
    juce::String text;
    text << padded ("ID", 15) << padded ("Name", 21) << padded ("Range", 30) << "Default\n";

    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (parameter == nullptr)
            continue;

        juce::String range;

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            range = choice->choices.joinIntoString (", ") + " (or 0 to " + juce::String (choice->choices.size() - 1) + ")";
        }
        else if (parameter->isBoolean())
        {
            range = "on, off";
        }
        else
        {
            const auto& r = parameter->getNormalisableRange();
            range = withUnit (numberText (r.start, 6) + " to " + numberText (r.end, 6), *parameter)
                    + ", step " + numberText (r.interval, 6);
        }

        const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());

        text << padded (parameter->getParameterID(), 15) << padded (parameter->getName (64), 21)
             << padded (range, 30) << textForValue (*parameter, defaultValue) << "\n";
    }

    return text;
}
} // namespace k4lrender
