#include "Batch.h"

#include "Loudness.h"
#include "ProcessorSettings.h"
#include "RenderCommand.h"
#include "ToolError.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
using namespace k4lrender;

juce::String lufsFigure (double lufs)
{
    return std::isfinite (lufs) ? juce::String (lufs, 1) : juce::String ("-inf");
}

/** The header lines: what the batch does, with which settings. */
juce::String headerText (const Options& options, const juce::String& programName, const juce::String& settings)
{
    const auto line = [] (const juce::String& label, const juce::String& text)
    { return "  " + label.paddedRight (' ', 11) + text + "\n"; };

    juce::String text;
    text << "k4l-render: " << options.inputs.size() << (options.inputs.size() == 1 ? " file" : " files") << " -> "
         << options.outputFolder.getFullPathName() << "\n"
         << line ("program", programName)
         << line ("settings", settings);

    if (options.hasTarget)
        text << line ("target", lufsText (options.targetLufs) + ", true peak at most " + dbtpText (options.truePeakMax)
                                    + ": Output chosen per file");

    return text;
}
} // namespace

namespace k4lrender
{
juce::String batchTableText (const std::vector<BatchRow>& rows, double seconds)
{
    int nameWidth = 4;

    for (const auto& row : rows)
        nameWidth = std::max (nameWidth, row.name.length());

    const auto cells = [&] (const juce::String& name, const juce::String& loudness, const juce::String& peak,
                            const juce::String& reduction, const juce::String& output, const juce::String& status)
    {
        return "  " + name.paddedRight (' ', nameWidth + 2) + loudness.paddedRight (' ', 18) + peak.paddedRight (' ', 12)
               + reduction.paddedRight (' ', 20) + output.paddedRight (' ', 10) + status + "\n";
    };

    juce::String text;
    text << cells ("file", "LUFS in -> out", "true peak", "reduction mean/max", "Output", "status");

    int written = 0;
    double audioSeconds = 0.0;

    for (const auto& row : rows)
    {
        if (! row.written)
        {
            text << cells (row.name, {}, {}, {}, {}, row.failure.isEmpty() ? juce::String ("not rendered") : "failed: " + row.failure);
            continue;
        }

        const auto& s = row.summary;
        ++written;
        audioSeconds += s.sampleRate > 0.0 ? (double) s.inputLength / s.sampleRate : 0.0;

        text << cells (row.name,
                       lufsFigure (s.inputLoudness.integrated) + " -> " + lufsFigure (s.outputLoudness.integrated),
                       dbtpText (s.outputLoudness.truePeak),
                       juce::String (s.reduction.mean(), 1) + " / " + juce::String (s.reduction.maximum, 1) + " dB",
                       gainText (s.outputDb),
                       "ok");
    }

    text << "  " << written << " of " << (int) rows.size() << (rows.size() == 1 ? " file" : " files") << " written in "
         << juce::String (seconds, 2) << " s";

    if (seconds >= 0.01 && audioSeconds > 0.0)
        text << " (" << juce::String (audioSeconds / seconds, 1) << "x real time)";

    return text + "\n";
}

int runBatch (const Options& options, const std::atomic<bool>& cancel)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto& folder = options.outputFolder;

    if (! folder.isDirectory())
        throw ToolError (exitCode::outputFile, "output folder " + quoted (folder) + (folder.exists() ? " is not a folder" : " does not exist"));

    // Outputs take the inputs' file names, so two inputs with one name would write one file.
    std::map<juce::String, juce::File> byName;
    std::vector<FileJob> jobs;

    for (const auto& input : options.inputs)
    {
        const auto name = input.getFileName();
        const auto [earlier, added] = byName.emplace (name, input);

        if (! added)
            throw ToolError (exitCode::usage, "inputs " + quoted (earlier->second) + " and " + quoted (input) + " would both be written to "
                                                  + quoted (folder.getChildFile (name)) + ": nothing rendered");

        FileJob job;
        job.input = input;
        job.output = folder.getChildFile (name);
        job.refuseExistingOutput = ! options.overwrite;
        job.otherInputs = options.inputs;
        job.showProgress = false;
        jobs.push_back (job);
    }

    // The settings are tried once here, so that a wrong one stops the batch before it starts.
    juce::String programName, settings;

    {
        K4LProcessor probe;
        setUpProcessor (probe, options);
        programName = probe.getProgramName (probe.getCurrentProgram());
        settings = settingsText (probe);
    }

    const auto count = (int) jobs.size();
    const auto threads = std::min (count, options.jobs > 0 ? options.jobs : std::max (1, juce::SystemStats::getNumCpus()));
    const bool terminal = ::isatty (STDERR_FILENO) == 1;

    std::vector<BatchRow> rows ((size_t) count);
    std::atomic<int> next { 0 }, finished { 0 }, running { threads };
    std::mutex printing;

    for (int i = 0; i < count; ++i)
        rows[(size_t) i].name = jobs[(size_t) i].input.getFileName();

    const auto work = [&]
    {
        for (;;)
        {
            const auto index = next++;

            if (index >= count || cancel.load())
                break;

            auto& row = rows[(size_t) index];
            bool interrupted = false;

            try
            {
                row.summary = renderFile (options, jobs[(size_t) index], cancel);
                row.written = true;
            }
            catch (const ToolError& error)
            {
                interrupted = error.code == exitCode::interrupted;
                row.failure = interrupted ? juce::String() : juce::String (error.what());
            }
            catch (const std::exception& error)
            {
                row.failure = error.what();
            }
            catch (...)
            {
                row.failure = "an unknown failure";
            }

            const auto done = ++finished;

            if (interrupted)
                continue;

            const std::scoped_lock lock (printing);
            const auto position = "[" + juce::String (done) + "/" + juce::String (count) + "] ";

            if (! row.written)
                std::cerr << "k4l-render: " << (terminal ? position : juce::String()) << row.name << ": failed: " << row.failure
                          << std::endl;
            else if (terminal)
                std::cerr << "k4l-render: " << position << row.name << ": done, " << lufsText (row.summary.inputLoudness.integrated)
                          << " -> " << lufsText (row.summary.outputLoudness.integrated) << ", "
                          << juce::String (row.summary.seconds, 1) << " s" << std::endl;
        }

        // The last worker out ends the message loop below.
        if (--running == 0)
            juce::MessageManager::getInstance()->stopDispatchLoop();
    };

    std::vector<std::thread> pool;

    for (int i = 0; i < threads; ++i)
        pool.emplace_back (work);

    juce::MessageManager::getInstance()->runDispatchLoop();

    for (auto& thread : pool)
        thread.join();

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
    int written = 0;

    for (const auto& row : rows)
        written += row.written ? 1 : 0;

    if (cancel.load())
    {
        std::cerr << "k4l-render: interrupted: " << written << " of " << count << " files written" << std::endl;
        return exitCode::interrupted;
    }

    std::cout << headerText (options, programName, settings) << "\n"
              << batchTableText (rows, seconds) << std::flush;
    return written == count ? exitCode::ok : exitCode::batch;
}
} // namespace k4lrender
