#include "RenderCommand.h"

#include "AudioFiles.h"
#include "Batch.h"
#include "DemoSignal.h"
#include "HostedProcessor.h"
#include "Loudness.h"
#include "ProcessorSettings.h"
#include "ProgressBar.h"
#include "RenderLoop.h"
#include "ToolError.h"
#include "WaveformPlot.h"

#include <cmath>
#include <iostream>
#include <optional>

namespace
{
using namespace k4lrender;

/** Hands what a render reads and makes to whatever wants it; null members are left out. */
struct Collector final : RenderListener
{
    LevelStats* inputLevels = nullptr;
    LoudnessMeter* inputLoudness = nullptr;
    LevelStats* outputLevels = nullptr;
    ReductionStats* reduction = nullptr;
    LoudnessMeter* outputLoudness = nullptr;
    AudioFileOutput* file = nullptr;
    PlotData* plot = nullptr;
    ProgressBar* bar = nullptr;

    void inputRead (const float* const* channels, int numChannels, int numSamples) override
    {
        if (inputLevels != nullptr)
            inputLevels->add (channels, numChannels, numSamples);

        if (inputLoudness != nullptr)
            inputLoudness->add (channels, numChannels, numSamples);

        if (plot != nullptr)
            plot->addInput (channels, numChannels, numSamples);
    }

    void outputRendered (const float* const* channels, int numChannels, int numSamples, float reductionDb) override
    {
        if (file != nullptr)
            file->write (channels, numSamples);

        if (outputLevels != nullptr)
            outputLevels->add (channels, numChannels, numSamples);

        if (reduction != nullptr)
            reduction->add (reductionDb, numSamples);

        if (outputLoudness != nullptr)
            outputLoudness->add (channels, numChannels, numSamples);

        if (plot != nullptr)
            plot->addOutput (channels, numChannels, numSamples, reductionDb);
    }

    void progress (double fraction) override
    {
        if (bar != nullptr)
            bar->update (fraction);
    }
};

/** what: "the input file", "the sidechain file", "an input of the batch". */
void refuseOverwrite (const juce::File& written, const juce::String& role, const juce::File& read, const juce::String& what)
{
    if (isSameFile (written, read))
        throw ToolError (exitCode::outputFile, role + " " + quoted (written) + " is " + what + ": refusing to overwrite it");
}

/** Corrections of the Output value a loudness target may take: one lands unless the gates
    make it miss; then a second follows. */
constexpr int maxTargetCorrections = 2;

/** How close to the target the output's integrated loudness must land, LU. */
constexpr double targetTolerance = 0.1;

void runDemo (const juce::File& folder, const std::atomic<bool>& cancel)
{
    const auto dry = folder.getChildFile (demoFiles::dry);

    {
        juce::AudioFormatManager formats;
        registerFormats (formats);

        const auto signal = makeDemoSignal();
        AudioFileOutput file (formats, dry, demoSampleRate, signal.getNumChannels(), { 24, false });
        file.write (signal.getArrayOfReadPointers(), signal.getNumSamples());
        file.finish();
        file.commit();
    }

    Options options;
    options.program = demoProgram;
    options.plot = folder.getChildFile (demoFiles::plot);
    options.hasPlot = true;

    FileJob job;
    job.input = dry;
    job.output = folder.getChildFile (demoFiles::rendered);

    const auto summary = renderFile (options, job, cancel);
    std::cout << summary.text() << "  wrote      " << demoFiles::dry << " (dry), " << demoFiles::rendered << ", "
              << demoFiles::plot << " in " << folder.getFullPathName() << std::endl;
}
} // namespace

namespace k4lrender
{
void setUpProcessor (K4LProcessor& processor, const Options& options)
{
    if (options.hasState)
        loadState (processor, options.state);

    if (options.program.isNotEmpty())
        processor.setCurrentProgram (findProgram (processor, options.program));
    else if (! options.hasState)
        processor.setCurrentProgram (0);

    if (options.hasSidechain)
        applySetting (processor, pid::extSidechain + "=on");

    for (const auto& setting : options.settings)
        applySetting (processor, setting);
}

Summary renderFile (const Options& options, const FileJob& job, const std::atomic<bool>& cancel)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    juce::AudioFormatManager formats;
    registerFormats (formats);

    auto input = openAudioFile (formats, job.input, "input");
    refuseOverwrite (job.output, "output", job.input, "the input file");

    for (const auto& other : job.otherInputs)
        refuseOverwrite (job.output, "output", other, "an input of the batch");

    if (job.refuseExistingOutput && job.output.existsAsFile())
        throw ToolError (exitCode::outputFile, "output " + quoted (job.output) + " exists: give --overwrite to replace it");

    std::unique_ptr<juce::AudioFormatReader> sidechain;

    if (options.hasSidechain)
    {
        sidechain = openAudioFile (formats, options.sidechain, "sidechain");
        refuseOverwrite (job.output, "output", options.sidechain, "the sidechain file");

        if (! juce::exactlyEqual (sidechain->sampleRate, input->sampleRate))
            throw ToolError (exitCode::inputFile, "sidechain " + quoted (options.sidechain) + " runs at " + juce::String (sidechain->sampleRate, 0)
                                                      + " Hz but the input at " + juce::String (input->sampleRate, 0)
                                                      + " Hz: give a key at the input's rate (k4l-render does not resample)");

        if (sidechain->lengthInSamples < input->lengthInSamples)
            std::cerr << "k4l-render: note: sidechain " << quoted (options.sidechain) << " is shorter than the input ("
                      << juce::String ((double) sidechain->lengthInSamples / sidechain->sampleRate, 2) << " s against "
                      << juce::String ((double) input->lengthInSamples / input->sampleRate, 2) << " s): padded with silence\n";
    }

    if (options.hasPlot)
    {
        refuseOverwrite (options.plot, "plot", job.input, "the input file");
        refuseOverwrite (options.plot, "plot", job.output, "the output file");

        if (options.hasSidechain)
            refuseOverwrite (options.plot, "plot", options.sidechain, "the sidechain file");
    }

    const SampleFormat sampleFormat { (int) input->bitsPerSample, input->usesFloatingPointData };
    const auto numChannels = (int) input->numChannels;
    const auto keyChannels = sidechain != nullptr ? (int) sidechain->numChannels : 0;

    // Both outputs are opened before the work starts, so a bad path fails at once.
    const auto openOutput = [&]
    { return std::make_unique<AudioFileOutput> (formats, job.output, input->sampleRate, numChannels, sampleFormat); };

    auto output = openOutput();
    std::unique_ptr<ImageFileOutput> plotFile;

    if (options.hasPlot)
        plotFile = std::make_unique<ImageFileOutput> (options.plot);

    Summary summary;
    summary.inputName = job.input.getFileName();
    summary.outputName = job.output.getFileName();
    summary.sampleFormat = sampleFormat.describe();

    if (sidechain != nullptr)
    {
        summary.sidechainName = options.sidechain.getFileName();
        summary.sidechainChannels = keyChannels;
    }

    std::unique_ptr<PlotData> plot;

    /** What one render gave. */
    struct Rendered
    {
        Loudness loudness;
        double outputDb = 0.0, outputMin = 0.0, outputMax = 0.0;
    };

    /** One render through a fresh processor set up from the options, with the Output value
        given as text (or the options' own). The first render also measures the input; the
        delivered one writes the file and gathers the summary and the plot. */
    const auto renderOnce = [&] (const std::optional<juce::String>& outputSetting, bool measureInput, bool deliver,
                                 const juce::String& what)
    {
        const auto setUp = [&] (K4LProcessor& processor)
        {
            setUpProcessor (processor, options);

            if (outputSetting.has_value())
                applySetting (processor, pid::output + "=" + *outputSetting);
        };

        HostedProcessor hosted (setUp, input->sampleRate, numChannels, keyChannels, options.blockSize, input->lengthInSamples);
        const auto& plan = hosted.plan;

        if (options.hasTarget && hosted.bypassed)
            throw ToolError (exitCode::usage, "--target-lufs works through the Output control, which Bypass takes out of the "
                                              "signal: switch bypass off");

        // Only the delivered render's output needs all the figures; the first one, with a
        // target, only its integrated loudness.
        Collector collector;
        LoudnessMeter outputLoudness (numChannels, plan.sampleRate,
                                      deliver ? LoudnessMeter::Figures::all : LoudnessMeter::Figures::integratedOnly);
        collector.outputLoudness = &outputLoudness;

        std::optional<LoudnessMeter> inputLoudness;

        if (measureInput)
        {
            inputLoudness.emplace (numChannels, plan.sampleRate);
            summary.input = {};
            collector.inputLevels = &summary.input;
            collector.inputLoudness = &*inputLoudness;
        }

        if (deliver)
        {
            summary.output = {};
            summary.reduction = {};
            summary.programName = hosted.programName;
            summary.settings = hosted.settings;
            summary.outputDb = hosted.outputDb;
            summary.sampleRate = plan.sampleRate;
            summary.numChannels = plan.numChannels;
            summary.inputLength = plan.inputLength;
            summary.tail = plan.tail;
            summary.latency = plan.latency;
            summary.blockSize = plan.blockSize;

            collector.outputLevels = &summary.output;
            collector.reduction = &summary.reduction;
            collector.file = output.get();

            if (plotFile != nullptr)
            {
                plot = std::make_unique<PlotData> (plotColumns(), plan.outputLength(), plan.sampleRate);
                collector.plot = plot.get();
            }
        }

        {
            ProgressBar bar ("k4l-render: " + what + job.input.getFileName(), job.showProgress);
            collector.bar = &bar;
            render (hosted.processor(), plan, *input, sidechain.get(), collector, &cancel);
        }

        if (inputLoudness.has_value())
            summary.inputLoudness = inputLoudness->result();

        Rendered rendered { outputLoudness.result(), hosted.outputDb, hosted.outputMin, hosted.outputMax };

        if (deliver)
        {
            summary.outputLoudness = rendered.loudness;
            output->finish();
        }

        return rendered;
    };

    if (! options.hasTarget)
    {
        renderOnce (std::nullopt, true, true, {});
    }
    else
    {
        // Render, measure, move the Output control by the difference and render again: the
        // control is a plain gain after everything the detector sees, so one correction lands,
        // to within its 0.1 dB step. The absolute gate can make it miss; then one more follows.
        const auto target = options.targetLufs;
        const auto first = renderOnce (std::nullopt, true, false, "measuring ");

        summary.hasTarget = true;
        summary.targetLufs = target;
        summary.truePeakMax = options.truePeakMax;
        summary.firstOutputDb = first.outputDb;
        summary.firstLufs = first.loudness.integrated;

        if (! std::isfinite (first.loudness.integrated))
            throw ToolError (exitCode::target, "cannot bring " + quoted (job.input) + " to " + lufsText (target)
                                                   + ": its render has no measurable loudness (silent, or below the -70 LUFS gate); nothing written");

        const auto missed = [&] (const Rendered& rendered)
        {
            return ToolError (exitCode::target, "at Output " + gainText (rendered.outputDb) + " " + quoted (job.input) + " measures "
                                                    + lufsText (rendered.loudness.integrated) + ", not within "
                                                    + juce::String (targetTolerance, 1) + " LU of " + lufsText (target)
                                                    + "; nothing written");
        };

        auto current = first;

        for (int correction = 1;; ++correction)
        {
            const auto wanted = std::round ((current.outputDb + target - current.loudness.integrated) * 10.0) / 10.0;

            if (wanted < current.outputMin - 1.0e-6 || wanted > current.outputMax + 1.0e-6)
                throw ToolError (exitCode::target, "reaching " + lufsText (target) + " with " + quoted (job.input) + " needs Output "
                                                       + gainText (wanted) + ", outside its range of " + gainText (current.outputMin)
                                                       + " to " + gainText (current.outputMax) + " (at " + gainText (current.outputDb)
                                                       + " the output measures " + lufsText (current.loudness.integrated)
                                                       + "); nothing written");

            if (correction > 1)
            {
                // Another try only when it can change something, into a fresh temporary file.
                if (std::abs (wanted - current.outputDb) < 0.05)
                    throw missed (current);

                output = openOutput();
            }

            const auto next = renderOnce (juce::String (wanted, 1), false, true, {});
            summary.targetRenders = correction + 1;
            const auto miss = std::abs (next.loudness.integrated - target);

            if (miss <= targetTolerance)
                break;

            if (correction >= maxTargetCorrections || ! std::isfinite (miss))
                throw missed (next);

            current = next;
        }

        const auto peak = summary.outputLoudness.truePeak;

        if (peak > options.truePeakMax)
        {
            const auto signedText = [] (double db)
            { return (db > 0.0 ? "+" : "") + juce::String (db, 2); };

            throw ToolError (exitCode::target, "at " + lufsText (target) + " (Output " + gainText (summary.outputDb) + ") the render of "
                                                   + quoted (job.input) + " has a true peak of " + signedText (peak)
                                                   + " dBTP, above the maximum of " + signedText (options.truePeakMax)
                                                   + " dBTP; nothing written: aim lower, or level the peaks harder (more Peak "
                                                   + "Reduction, or mode=Limit)");
        }
    }

    summary.seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;

    if (plotFile != nullptr)
    {
        const juce::String dot (juce::CharPointer_UTF8 (" \xc2\xb7 "));
        const juce::String arrow (juce::CharPointer_UTF8 (" \xe2\x86\x92 "));

        PlotLabels labels;
        labels.title = "K4L" + dot + summary.programName + dot + summary.inputName + arrow + summary.outputName;
        labels.subtitle = summary.plotSubtitle();

        plotFile->write (drawPlot (*plot, labels));
        plotFile->commit();
    }

    output->commit();
    return summary;
}

//==============================================================================
int runCommand (const Options& options, const juce::File& workingDirectory, const std::atomic<bool>& cancel)
{
    switch (options.action)
    {
        case Options::Action::help:
            std::cout << usageText();
            return exitCode::ok;

        case Options::Action::listPrograms:
        {
            K4LProcessor processor;
            std::cout << programListText (processor);
            return exitCode::ok;
        }

        case Options::Action::listParams:
        {
            K4LProcessor processor;
            std::cout << parameterListText (processor);
            return exitCode::ok;
        }

        case Options::Action::demo:
            runDemo (workingDirectory, cancel);
            return exitCode::ok;

        case Options::Action::batch:
            return runBatch (options, cancel);

        case Options::Action::render:
            break;
    }

    FileJob job;
    job.input = options.input;
    job.output = options.output;

    const auto summary = renderFile (options, job, cancel);
    std::cout << summary.text() << std::flush;
    return exitCode::ok;
}
} // namespace k4lrender
