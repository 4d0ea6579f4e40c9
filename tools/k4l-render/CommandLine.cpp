#include "CommandLine.h"

#include "ToolError.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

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

int parseJobs (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789") || trimmed.length() > 3
        || trimmed.getIntValue() < 1 || trimmed.getIntValue() > maxJobs)
        throw ToolError (exitCode::usage, "--jobs needs a whole number from 1 to " + juce::String (maxJobs) + ", not \"" + text + "\"");

    return trimmed.getIntValue();
}

/** A finite number making up the whole text, within [low, high]; name and unit go into the message. */
double parseLevel (const juce::String& name, const juce::String& text, double low, double high, const juce::String& unit)
{
    const auto utf8 = text.trim().toStdString();
    char* end = nullptr;
    errno = 0;
    const auto value = utf8.empty() ? 0.0 : std::strtod (utf8.c_str(), &end);

    if (utf8.empty() || errno != 0 || end != utf8.c_str() + utf8.size() || ! std::isfinite (value) || value < low || value > high)
        throw ToolError (exitCode::usage, name + " needs a number from " + juce::String (low, 0) + " to " + juce::String (high, 0)
                                              + " " + unit + ", not \"" + text + "\"");

    return value;
}
} // namespace

namespace k4lrender
{
juce::String usageText()
{
    return R"(k4l-render: levels audio files with the K4L processor, the same code the plug-ins run.

Usage:
  k4l-render [options] INPUT OUTPUT
  k4l-render [options] INPUT... --out-dir FOLDER
                                 many files with the same settings (see Batch below)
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
                         (one-file form only)
  --target-lufs L        choose the Output parameter so that the output's integrated
                         loudness is L LUFS (-60 to 0) within 0.1 LU, e.g. -16 or -23
  --true-peak-max T      with --target-lufs: the highest true peak the output may have,
                         -20 to 0 dBTP (default -1)
  --out-dir FOLDER       the batch form: render each INPUT to FOLDER under its own name
  --jobs N               batch renders running side by side, 1 to 64 (default: one per
                         processor core)
  --overwrite            let a batch replace files that exist in FOLDER (the one-file
                         form always replaces OUTPUT)

Settings apply in this order: --state, then --program, then --sidechain's switch, then
each --set in turn, so a later one wins.

Sidechain: the key must have the input's sample rate (k4l-render does not resample: it
refuses a key at another rate) and one or two channels. It runs sample for sample
beside the input from the start; a shorter key is padded with silence (with a note on
stderr), a longer one is cut off where the output ends.

Summary: for input and output, sample peak and RMS level; integrated loudness (LUFS),
loudness range (LU) and true peak (dBTP, the peak between the samples, measured
oversampled) as ITU-R BS.1770 and EBU R128 define them, measured with libebur128. A mono
file is measured as one channel, as BS.1770 does (a mono file at -19 LUFS matches a
stereo one at -16 LUFS). Gain reduction in the summary and the plot is the plug-in's
reduction meter (the value its VU meter shows), read after every block.

Loudness target: with --target-lufs, k4l-render renders once, measures the output's
integrated loudness, moves the Output parameter (-12 to +12 dB, in its 0.1 dB steps) by
the difference and renders again, so the file holds what the plug-in makes at that
setting; the summary reports the Output value chosen. It replaces any Output value the
other settings give. If the change does not fit the Output range, or the output's true
peak would be above --true-peak-max, nothing is written: k4l-render says why on one line
and exits with 5. It never clips or limits on its own; for headroom, level harder (more
Peak Reduction, or mode=Limit).

Batch: with --out-dir, every INPUT is rendered with the same settings to FOLDER under
its own file name (so in its own format), --jobs at a time. A file that exists in FOLDER
is refused unless --overwrite is given; an output is never one of the inputs, and two
inputs with the same file name are refused before anything is rendered. A file that
fails (one that cannot be read, say) is reported with its reason and the others are still
rendered. On a terminal a line per finished file shows the progress; at the end a table
gives each file's loudness in and out, true peak, gain reduction, Output value and
status.

Demo: with no arguments k4l-render makes 20 s of a voice-like test signal (phrases at
changing levels over a bass line), writes it to k4l-demo-dry.wav, renders it through
"Vocal Ride" to k4l-demo.wav, draws k4l-demo.png, all in the current folder, and prints
the summary.

Exit codes: 0 done, 1 failed while rendering or writing, 2 bad option, program,
parameter or value, 3 input, sidechain or state file unusable, 4 output or plot path
unwritable, 5 loudness target out of reach (nothing written), 6 one or more files of a
batch failed (the others were written), 130 interrupted.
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
    bool optionsEnded = false, hasJobs = false, hasTruePeakMax = false, hasOutputFolder = false;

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

        if (arg == "--overwrite")
        {
            options.overwrite = true;
            continue;
        }

        // The options that take a value: "--name value" or "--name=value".
        auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        juce::String value;

        static const juce::StringArray valued { "--program", "--set", "--state", "--sidechain", "--block", "--plot",
                                                "--target-lufs", "--true-peak-max", "--out-dir", "--jobs" };

        if (! valued.contains (name))
            throw ToolError (exitCode::usage, (name == "--overwrite" ? name + " takes no value" : "unknown option " + name) + " (see --help)");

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
        else if (name == "--target-lufs")
        {
            options.targetLufs = parseLevel (name, value, minTargetLufs, maxTargetLufs, "LUFS");
            options.hasTarget = true;
        }
        else if (name == "--true-peak-max")
        {
            options.truePeakMax = parseLevel (name, value, minTruePeakMax, maxTruePeakMax, "dBTP");
            hasTruePeakMax = true;
        }
        else if (name == "--out-dir")
        {
            options.outputFolder = file();
            hasOutputFolder = true;
        }
        else if (name == "--jobs")
        {
            options.jobs = parseJobs (value);
            hasJobs = true;
        }
    }

    if (options.action != Options::Action::render)
        return options;

    if (hasOutputFolder)
        options.action = Options::Action::batch;

    if (hasTruePeakMax && ! options.hasTarget)
        throw ToolError (exitCode::usage, "--true-peak-max goes with --target-lufs (see --help)");

    if (options.action == Options::Action::batch)
    {
        if (options.hasPlot)
            throw ToolError (exitCode::usage, "--plot draws one render: it does not go with --out-dir (see --help)");

        if (positional.isEmpty())
            throw ToolError (exitCode::usage, "missing input files (see --help)");

        for (const auto& name : positional)
            options.inputs.add (workingDirectory.getChildFile (name));

        return options;
    }

    if (hasJobs)
        throw ToolError (exitCode::usage, "--jobs goes with --out-dir, the batch form (see --help)");

    if (positional.size() < 2)
        throw ToolError (exitCode::usage, positional.isEmpty() ? "missing input and output files (see --help)"
                                                               : "missing output file, or --out-dir for the batch form (see --help)");

    if (positional.size() > 2)
        throw ToolError (exitCode::usage, "unexpected argument \"" + positional[2] + "\" (use --out-dir to render many files; see --help)");

    options.input = workingDirectory.getChildFile (positional[0]);
    options.output = workingDirectory.getChildFile (positional[1]);
    return options;
}
} // namespace k4lrender
