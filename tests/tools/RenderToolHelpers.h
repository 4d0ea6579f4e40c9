#pragma once

// Helpers for the k4l-render tests: a private folder per test, audio files made and read
// through JUCE's formats, the tool run as a child process, and a reference render that
// drives the processor block by block as a host would.

#include "Loudness.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <K4LFlacFormat.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace rendertest
{
/** A fresh folder under the system's temporary folder, removed with its contents afterwards.
    Its name carries the process ID: test processes running side by side must not share one. */
class TempFolder final
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("k4l-render-test-" + juce::String (::getpid()), "", false))
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    /** The names of everything in the folder, hidden files included, sorted. */
    juce::StringArray names() const
    {
        juce::StringArray result;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            result.add (entry.getFile().getFileName());

        result.sort (false);
        return result;
    }

    const juce::File folder;
};

//==============================================================================
/** How a test file is stored. */
struct FileFormat
{
    juce::String extension = "wav";
    int bits = 32;
    bool floatingPoint = true;
};

inline void registerFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
}

inline void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, FileFormat format = {})
{
    juce::AudioFormatManager formats;
    registerFormats (formats);
    auto* type = formats.findFormatForFileExtension (format.extension);
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (type->createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(),
                                                                            format.bits, {}, 0));

    if (writer == nullptr)
        throw std::runtime_error ("cannot make the test file " + file.getFullPathName().toStdString());

    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** An audio file as read back. */
struct AudioFile
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
    bool floatingPoint = false;
    juce::String formatName;
};

inline AudioFile readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        throw std::runtime_error ("cannot read " + file.getFullPathName().toStdString());

    AudioFile result;
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    result.rate = reader->sampleRate;
    result.bits = (int) reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    result.formatName = reader->getFormatName();
    return result;
}

/** A test signal that makes the leveler work: a tone and noise whose level steps between
    -34 and -4 dBFS, different on each channel. */
inline juce::AudioBuffer<float> testSignal (int channels, double rate, double seconds, unsigned int seed = 1)
{
    const auto length = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> audio (channels, length);
    juce::Random random ((juce::int64) seed);
    const float levels[] = { -34.0f, -12.0f, -4.0f, -22.0f, -8.0f, -28.0f };

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = audio.getWritePointer (ch);

        for (int i = 0; i < length; ++i)
        {
            const auto t = (double) i / rate;
            const auto step = (size_t) (t / 0.2) % std::size (levels);
            const auto gain = juce::Decibels::decibelsToGain (levels[step]);
            const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * (180.0 + 40.0 * ch) * t);
            data[i] = gain * (float) (0.8 * tone + 0.2 * (random.nextFloat() * 2.0f - 1.0f));
        }
    }

    return audio;
}

/** A sine on every channel, its peak at the given level. */
inline juce::AudioBuffer<float> sine (int channels, double rate, double seconds, double frequency, double dbfs)
{
    const auto length = (int) std::lround (seconds * rate);
    const auto amplitude = std::pow (10.0, dbfs / 20.0);
    juce::AudioBuffer<float> audio (channels, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < channels; ++ch)
            audio.setSample (ch, i, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate)));

    return audio;
}

/** Integrated loudness, loudness range and true peak of a whole buffer. */
inline k4lrender::Loudness loudnessOf (const juce::AudioBuffer<float>& audio, double rate)
{
    k4lrender::LoudnessMeter meter (audio.getNumChannels(), rate);
    meter.add (audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples());
    return meter.result();
}

//==============================================================================
/** What a run of the tool left. */
struct RunResult
{
    int exitCode = -1;
    std::string out, err;
};

inline std::string readText (const std::string& path)
{
    return juce::File (path).loadFileAsString().toStdString();
}

/** Runs the built k4l-render in a folder with no display (DISPLAY removed from the
    environment), capturing stdout and stderr in files beside the folder. */
inline RunResult runTool (const juce::File& workingFolder, const std::vector<std::string>& args)
{
    const auto logs = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("k4l-render-log-" + juce::String (::getpid()), "", false);
    logs.createDirectory();
    const auto outPath = logs.getChildFile ("out").getFullPathName().toStdString();
    const auto errPath = logs.getChildFile ("err").getFullPathName().toStdString();
    const auto folder = workingFolder.getFullPathName().toStdString();

    std::vector<std::string> argStorage { K4L_RENDER_PATH };
    argStorage.insert (argStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;

    for (auto& a : argStorage)
        argv.push_back (a.data());

    argv.push_back (nullptr);

    std::vector<char*> envp;

    for (auto** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "DISPLAY=", 8) != 0)
            envp.push_back (*e);

    envp.push_back (nullptr);

    const auto pid = ::fork();

    if (pid == 0)
    {
        const auto out = ::open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto err = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto in = ::open ("/dev/null", O_RDONLY);

        if (out < 0 || err < 0 || in < 0 || ::chdir (folder.c_str()) != 0)
            ::_exit (127);

        ::dup2 (in, 0);
        ::dup2 (out, 1);
        ::dup2 (err, 2);
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    RunResult result;
    int status = 0;

    if (pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);

    result.out = readText (outPath);
    result.err = readText (errPath);
    logs.deleteRecursively();
    return result;
}

//==============================================================================
/** A reference render: the processor driven block by block as a host would, with the
    output shifted back by the latency the processor reports. */
struct Reference
{
    juce::AudioBuffer<float> audio;
    /** The gain reduction published after the block that made each output sample. */
    std::vector<float> reduction;
    int latency = 0;
};

inline juce::AudioChannelSet channelSet (int channels)
{
    if (channels == 0)
        return juce::AudioChannelSet::disabled();

    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

/** Renders input (and key, if not null) through an already configured processor. */
inline Reference renderReference (K4LProcessor& processor, const juce::AudioBuffer<float>& input, double rate, int blockSize,
                                  const juce::AudioBuffer<float>* key = nullptr)
{
    const int channels = input.getNumChannels();
    const int keyChannels = key != nullptr ? key->getNumChannels() : 0;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet (channels));
    layout.inputBuses.add (channelSet (keyChannels));
    layout.outputBuses.add (channelSet (channels));

    if (! processor.setBusesLayout (layout))
        throw std::runtime_error ("layout refused");

    processor.prepareToPlay (rate, blockSize);

    Reference result;
    result.latency = processor.getLatencySamples();
    const int length = input.getNumSamples();
    const int outputLength = length + juce::roundToInt (0.05 * rate);
    const int total = outputLength + result.latency;

    result.audio.setSize (channels, outputLength);
    result.audio.clear();
    result.reduction.assign ((size_t) outputLength, 0.0f);

    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        juce::AudioBuffer<float> block (channels + keyChannels, n);
        block.clear();

        for (int i = 0; i < n; ++i)
        {
            for (int ch = 0; ch < channels && start + i < length; ++ch)
                block.setSample (ch, i, input.getSample (ch, start + i));

            for (int ch = 0; ch < keyChannels && start + i < key->getNumSamples(); ++ch)
                block.setSample (channels + ch, i, key->getSample (ch, start + i));
        }

        processor.processBlock (block, midi);
        const auto reduction = processor.gainReductionDb.load();

        for (int i = 0; i < n; ++i)
        {
            const int at = start + i - result.latency;

            if (at < 0 || at >= outputLength)
                continue;

            for (int ch = 0; ch < channels; ++ch)
                result.audio.setSample (ch, at, block.getSample (ch, i));

            result.reduction[(size_t) at] = reduction;
        }
    }

    return result;
}

/** Sets a parameter through its host-notifying path, in its own units. */
inline void setParameter (K4LProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Largest absolute difference between two buffers of the same shape; infinity if the
    shapes differ. */
inline float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return INFINITY;

    float largest = 0.0f;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

    return largest;
}
} // namespace rendertest
