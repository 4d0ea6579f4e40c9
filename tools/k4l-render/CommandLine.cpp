#include "CommandLine.h"

#include "ToolError.h"

namespace
{
using namespace k4lrender;

int parseBlockSize (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 9
        || trimmed.getIntValue() < minBlockSize || trimmed.getIntValue() > maxBlockSize)
        throw ToolError (exitCode::usage, "--block needs a whole number from " + juce::String (minBlockSize)
                                              + " to " + juce::String (maxBlockSize) + ", not \"" + text + "\"");

    return trimmed.getIntValue();
}
} // namespace

namespace k4lrender
{
juce::String usageText()
{
    return R"(k4l-render: levels audio files with the K4L processor, the same code the plug-ins run.

Usage:
  k4l-render [options] INPUT OUTPUT
  k4l-render                     render the built-in demo (see below)
  k4l-render --list-programs     the factory programs
  k4l-render --list-params       the parameters: IDs, names, ranges, defaults
  k4l-render --help

INPUT and OUTPUT are WAV, AIFF or FLAC files, mono or stereo, at any sample rate; the
output's format follows its extension (.wav, .aif/.aiff, .flac). The output keeps the
input's sample rate, channel count and bit depth (float stays float), lines up with the
input sample for sample (the plug-in's latency is compensated) and is longer by the
plug-in's tail (0.05 s). It is written to a temporary file next to OUTPUT and renamed
when complete; the input is never overwritten.

Options:
  --program NAME|INDEX   factory program (default: Init), e.g. --program "Vocal Ride";
                         names in any case
  --set ID=VALUE         set a parameter in its own units, e.g. --set peakReduction=6.5
                         --set mix=80 --set mode=Limit --set link=off; choices by name or
                         index, switches as on/off; repeatable
  --state FILE           start from a saved state block (as the Standalone app's
                         "Save current state..." writes it)
  --sidechain FILE       key the detector from FILE (switches External Sidechain on)
  --block N              host block size in samples, 1 to 65536 (default 512)
  --plot FILE.png        draw input, output and gain reduction over time as a PNG

Settings apply in this order: --state, then --program, then --sidechain's switch, then
each --set in turn, so a later one wins.

Sidechain: the key must have the input's sample rate (k4l-render does not resample: it
refuses a key at another rate) and one or two channels. It runs sample for sample
beside the input from the start; a shorter key is padded with silence (with a note on
stderr), a longer one is cut off where the output ends.

Gain reduction in the summary and the plot is the plug-in's reduction meter (the value
its VU meter shows), read after every block.

Demo: with no arguments k4l-render makes 20 s of a voice-like test signal (phrases at
changing levels over a bass line), writes it to k4l-demo-dry.wav, renders it through
"Vocal Ride" to k4l-demo.wav, draws k4l-demo.png, all in the current folder, and prints
the summary.

Exit codes: 0 done, 1 failed while rendering or writing, 2 bad option, program,
parameter or value, 3 input, sidechain or state file unusable, 4 output or plot path
unwritable, 130 interrupted.
)";
}

Options parseCommandLine (const juce::StringArray& args, const juce::File& workingDirectory)
{
    Options options;

    if (args.isEmpty())
    {
        options.action = Options::Action::demo;
        return options;
    }

    juce::StringArray positional;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (arg == "--help" || arg == "-h")
        {
            options.action = Options::Action::help;
            return options;
        }

        if (arg == "--list-programs" || arg == "--list-params")
        {
            options.action = arg == "--list-programs" ? Options::Action::listPrograms : Options::Action::listParams;
            continue;
        }

        // The options that take a value: "--name value" or "--name=value".
        auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        juce::String value;

        static const juce::StringArray valued { "--program", "--set", "--state", "--sidechain", "--block", "--plot" };

        if (! valued.contains (name))
            throw ToolError (exitCode::usage, "unknown option " + name + " (see --help)");

        if (arg.containsChar ('='))
            value = arg.fromFirstOccurrenceOf ("=", false, false);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            throw ToolError (exitCode::usage, name + " needs a value (see --help)");

        const auto file = [&]
        { return workingDirectory.getChildFile (value); };

        if (value.isEmpty())
            throw ToolError (exitCode::usage, name + " needs a value (see --help)");

        if (name == "--program")
        {
            options.program = value;
        }
        else if (name == "--set")
        {
            if (! value.containsChar ('='))
                throw ToolError (exitCode::usage, "--set needs ID=VALUE, not \"" + value + "\"");

            options.settings.add (value);
        }
        else if (name == "--state")
        {
            options.state = file();
            options.hasState = true;
        }
        else if (name == "--sidechain")
        {
            options.sidechain = file();
            options.hasSidechain = true;
        }
        else if (name == "--block")
        {
            options.blockSize = parseBlockSize (value);
        }
        else if (name == "--plot")
        {
            options.plot = file();
            options.hasPlot = true;
        }
    }

    if (options.action != Options::Action::render)
        return options;

    if (positional.size() < 2)
        throw ToolError (exitCode::usage, positional.isEmpty() ? "missing input and output files (see --help)"
                                                               : "missing output file (see --help)");

    if (positional.size() > 2)
        throw ToolError (exitCode::usage, "unexpected argument \"" + positional[2] + "\" (see --help)");

    options.input = workingDirectory.getChildFile (positional[0]);
    options.output = workingDirectory.getChildFile (positional[1]);
    return options;
}
} // namespace k4lrender
