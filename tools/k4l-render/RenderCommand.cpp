#include "RenderCommand.h"

#include "AudioFiles.h"
#include "DemoSignal.h"
#include "ProcessorSettings.h"
#include "ProgressBar.h"
#include "RenderLoop.h"
#include "ToolError.h"
#include "WaveformPlot.h"

#include <iostream>

namespace
{
using namespace k4lrender;

/** What one render reads and writes. */
struct Job
{
    juce::File input, output, sidechain, plot;
    bool hasSidechain = false, hasPlot = false;
    int blockSize = 512;
};

/** Passes the rendered audio to the output file, the summary, the plot and the progress bar. */
struct Collector final : RenderListener
{
    AudioFileOutput& output;
    Summary& summary;
    PlotData* plot;
    ProgressBar& bar;

    Collector (AudioFileOutput& o, Summary& s, PlotData* p, ProgressBar& b)
        : output (o)
        , summary (s)
        , plot (p)
        , bar (b)
    {
    }

    void inputRead (const float* const* channels, int numChannels, int numSamples) override
    {
        summary.input.add (channels, numChannels, numSamples);

        if (plot != nullptr)
            plot->addInput (channels, numChannels, numSamples);
    }

    void outputRendered (const float* const* channels, int numChannels, int numSamples, float reductionDb) override
    {
        output.write (channels, numSamples);
        summary.output.add (channels, numChannels, numSamples);
        summary.reduction.add (reductionDb, numSamples);

        if (plot != nullptr)
            plot->addOutput (channels, numChannels, numSamples, reductionDb);
    }

    void progress (double fraction) override { bar.update (fraction); }
};

void refuseOverwrite (const juce::File& written, const juce::String& role, const juce::File& read, const juce::String& readRole)
{
    if (isSameFile (written, read))
        throw ToolError (exitCode::outputFile, role + " " + quoted (written) + " is the " + readRole + " file: refusing to overwrite it");
}

juce::String channelCountText (int channels)
{
    return channels == 1 ? "mono" : "stereo";
}

Summary renderFile (K4LProcessor& processor, const Job& job, const std::atomic<bool>& cancel)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();

    juce::AudioFormatManager formats;
    registerFormats (formats);

    auto input = openAudioFile (formats, job.input, "input");
    refuseOverwrite (job.output, "output", job.input, "input");

    std::unique_ptr<juce::AudioFormatReader> sidechain;

    if (job.hasSidechain)
    {
        sidechain = openAudioFile (formats, job.sidechain, "sidechain");
        refuseOverwrite (job.output, "output", job.sidechain, "sidechain");

        if (! juce::exactlyEqual (sidechain->sampleRate, input->sampleRate))
            throw ToolError (exitCode::inputFile, "sidechain " + quoted (job.sidechain) + " runs at " + juce::String (sidechain->sampleRate, 0)
                                                      + " Hz but the input at " + juce::String (input->sampleRate, 0)
                                                      + " Hz: give a key at the input's rate (k4l-render does not resample)");

        if (sidechain->lengthInSamples < input->lengthInSamples)
            std::cerr << "k4l-render: note: sidechain " << quoted (job.sidechain) << " is shorter than the input ("
                      << juce::String ((double) sidechain->lengthInSamples / sidechain->sampleRate, 2) << " s against "
                      << juce::String ((double) input->lengthInSamples / input->sampleRate, 2) << " s): padded with silence\n";
    }

    if (job.hasPlot)
    {
        refuseOverwrite (job.plot, "plot", job.input, "input");
        refuseOverwrite (job.plot, "plot", job.output, "output");

        if (job.hasSidechain)
            refuseOverwrite (job.plot, "plot", job.sidechain, "sidechain");
    }

    const SampleFormat sampleFormat { (int) input->bitsPerSample, input->usesFloatingPointData };
    const auto numChannels = (int) input->numChannels;

    const auto plan = prepareProcessor (processor, input->sampleRate, numChannels,
                                        sidechain != nullptr ? (int) sidechain->numChannels : 0,
                                        job.blockSize, input->lengthInSamples);

    // Both outputs are opened before the work starts, so a bad path fails at once.
    AudioFileOutput output (formats, job.output, input->sampleRate, numChannels, sampleFormat);
    std::unique_ptr<ImageFileOutput> plotFile;
    std::unique_ptr<PlotData> plot;

    if (job.hasPlot)
    {
        plotFile = std::make_unique<ImageFileOutput> (job.plot);
        plot = std::make_unique<PlotData> (plotColumns(), plan.outputLength(), plan.sampleRate);
    }

    Summary summary;
    summary.inputName = job.input.getFileName();
    summary.outputName = job.output.getFileName();
    summary.programName = processor.getProgramName (processor.getCurrentProgram());
    summary.settings = settingsText (processor);
    summary.sampleFormat = sampleFormat.describe();
    summary.sampleRate = plan.sampleRate;
    summary.numChannels = plan.numChannels;
    summary.inputLength = plan.inputLength;
    summary.tail = plan.tail;
    summary.latency = plan.latency;
    summary.blockSize = plan.blockSize;

    if (sidechain != nullptr)
    {
        summary.sidechainName = job.sidechain.getFileName();
        summary.sidechainChannels = (int) sidechain->numChannels;
    }

    {
        ProgressBar bar ("k4l-render: " + job.input.getFileName());
        Collector collector (output, summary, plot.get(), bar);
        render (processor, plan, *input, sidechain.get(), collector, &cancel);
        output.finish();
    }

    processor.releaseResources();
    summary.seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;

    if (plotFile != nullptr)
    {
        const juce::String dot (juce::CharPointer_UTF8 (" \xc2\xb7 "));
        const juce::String arrow (juce::CharPointer_UTF8 (" \xe2\x86\x92 "));

        PlotLabels labels;
        labels.title = "K4L" + dot + summary.programName + dot + summary.inputName + arrow + summary.outputName;
        labels.subtitle << juce::String (plan.sampleRate, 0) << " Hz " << channelCountText (numChannels) << dot
                        << "input peak " << dbfsText (summary.input.peakDb()) << ", RMS " << dbfsText (summary.input.rmsDb()) << dot
                        << "output peak " << dbfsText (summary.output.peakDb()) << ", RMS " << dbfsText (summary.output.rmsDb()) << dot
                        << "reduction max " << juce::String (summary.reduction.maximum, 1) << " dB, mean "
                        << juce::String (summary.reduction.mean(), 1) << " dB";

        plotFile->write (drawPlot (*plot, labels));
        plotFile->commit();
    }

    output.commit();
    return summary;
}

/** Applies, in order: the saved state, the program, the sidechain switch, the settings. */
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

    K4LProcessor processor;
    processor.setCurrentProgram (findProgram (processor, demoProgram));

    Job job;
    job.input = dry;
    job.output = folder.getChildFile (demoFiles::rendered);
    job.plot = folder.getChildFile (demoFiles::plot);
    job.hasPlot = true;

    const auto summary = renderFile (processor, job, cancel);
    std::cout << summary.text() << "  wrote      " << demoFiles::dry << " (dry), " << demoFiles::rendered << ", "
              << demoFiles::plot << " in " << folder.getFullPathName() << std::endl;
}
} // namespace

namespace k4lrender
{
void runCommand (const Options& options, const juce::File& workingDirectory, const std::atomic<bool>& cancel)
{
    switch (options.action)
    {
        case Options::Action::help:
            std::cout << usageText();
            return;

        case Options::Action::listPrograms:
        {
            K4LProcessor processor;
            std::cout << programListText (processor);
            return;
        }

        case Options::Action::listParams:
        {
            K4LProcessor processor;
            std::cout << parameterListText (processor);
            return;
        }

        case Options::Action::demo:
            runDemo (workingDirectory, cancel);
            return;

        case Options::Action::render:
            break;
    }

    K4LProcessor processor;
    setUpProcessor (processor, options);

    Job job;
    job.input = options.input;
    job.output = options.output;
    job.sidechain = options.sidechain;
    job.hasSidechain = options.hasSidechain;
    job.plot = options.plot;
    job.hasPlot = options.hasPlot;
    job.blockSize = options.blockSize;

    const auto summary = renderFile (processor, job, cancel);
    std::cout << summary.text() << std::flush;
}
} // namespace k4lrender
