#include "AudioFiles.h"

#include "ToolError.h"

#include <sys/stat.h>

namespace k4lrender
{
void registerFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
}

std::unique_ptr<juce::AudioFormatReader> openAudioFile (juce::AudioFormatManager& formats,
                                                        const juce::File& file,
                                                        const juce::String& role)
{
    if (file.isDirectory())
        throw ToolError (exitCode::inputFile, role + " " + quoted (file) + " is a folder, not an audio file");

    if (! file.existsAsFile())
        throw ToolError (exitCode::inputFile, "cannot find " + role + " file " + quoted (file));

    {
        juce::FileInputStream probe (file);

        if (probe.failedToOpen())
            throw ToolError (exitCode::inputFile, "cannot read " + role + " file " + quoted (file) + ": "
                                                      + probe.getStatus().getErrorMessage());
    }

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        throw ToolError (exitCode::inputFile, role + " " + quoted (file) + " is not a WAV, AIFF or FLAC file that can be read");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw ToolError (exitCode::inputFile, role + " " + quoted (file) + " has " + juce::String (reader->numChannels)
                                                  + " channels: k4l-render takes mono or stereo");

    return reader;
}

juce::String SampleFormat::describe() const
{
    return juce::String (bitsPerSample) + "-bit" + (floatingPoint ? " float" : "");
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    struct stat sa = {};
    struct stat sb = {};

    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0
           && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

//==============================================================================
PendingFile::PendingFile (const juce::File& targetFile, const juce::String& roleName)
    : target (targetFile)
    , role (roleName)
    , temporary (targetFile, juce::TemporaryFile::useHiddenFile)
{
    if (target.isDirectory())
        throw ToolError (exitCode::outputFile, role + " " + quoted (target) + " is a folder");

    if (! target.getParentDirectory().isDirectory())
        throw ToolError (exitCode::outputFile, "cannot write " + role + " " + quoted (target) + ": folder "
                                                   + quoted (target.getParentDirectory()) + " does not exist");

    stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (stream->failedToOpen())
    {
        const auto reason = stream->getStatus().getErrorMessage();
        stream.reset();
        temporary.deleteTemporaryFile();
        throw ToolError (exitCode::outputFile, "cannot write " + role + " " + quoted (target) + ": " + reason);
    }
}

void PendingFile::commit()
{
    if (! temporary.overwriteTargetFileWithTemporary())
        throw ToolError (exitCode::outputFile, "cannot move the finished " + role + " into place at " + quoted (target));
}

//==============================================================================
AudioFileOutput::AudioFileOutput (juce::AudioFormatManager& formats, const juce::File& targetFile,
                                  double sampleRate, int channels, SampleFormat sampleFormat)
    : PendingFile (targetFile, "output")
    , numChannels (channels)
{
    auto* format = formats.findFormatForFileExtension (target.getFileExtension());

    if (format == nullptr)
        throw ToolError (exitCode::outputFile, "cannot tell the format of output " + quoted (target)
                                                   + ": name it .wav, .aif, .aiff or .flac");

    // JUCE writes 32-bit WAV samples as floats; the other formats hold integers only.
    const bool canHold = sampleFormat.floatingPoint
                             ? (format->getPossibleBitDepths().contains (32) && dynamic_cast<juce::WavAudioFormat*> (format) != nullptr)
                             : format->getPossibleBitDepths().contains (sampleFormat.bitsPerSample);

    if (! canHold)
        throw ToolError (exitCode::outputFile, format->getFormatName() + " cannot hold the input's " + sampleFormat.describe()
                                                   + " samples: name the output .wav (or convert the input)");

    const auto qualities = format->getQualityOptions();
    writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) channels,
                                           sampleFormat.bitsPerSample, {}, qualities.size() / 2));

    if (writer == nullptr)
        throw ToolError (exitCode::outputFile, format->getFormatName() + " cannot be written at " + juce::String (sampleRate, 0)
                                                   + " Hz, " + juce::String (channels) + " channels, " + sampleFormat.describe());

    writerStream = stream.release();
}

AudioFileOutput::~AudioFileOutput()
{
    writer.reset();
}

void AudioFileOutput::write (const float* const* channels, int numSamples)
{
    if (numSamples > 0 && ! writer->writeFromFloatArrays (channels, numChannels, numSamples))
        throw ToolError (exitCode::failure, "writing " + quoted (target) + " failed");

    if (writerStream->getStatus().failed())
        throw ToolError (exitCode::failure, "writing " + quoted (target) + " failed: " + writerStream->getStatus().getErrorMessage());
}

void AudioFileOutput::finish()
{
    writer->flush();
    const auto status = writerStream->getStatus();
    writer.reset(); // writes the header and closes the file

    if (status.failed())
        throw ToolError (exitCode::failure, "writing " + quoted (target) + " failed: " + status.getErrorMessage());
}

//==============================================================================
ImageFileOutput::ImageFileOutput (const juce::File& targetFile)
    : PendingFile (targetFile, "plot")
{
    if (! target.hasFileExtension ("png"))
        throw ToolError (exitCode::outputFile, "the plot " + quoted (target) + " must be a .png file");
}

void ImageFileOutput::write (const juce::Image& image)
{
    juce::PNGImageFormat png;

    const bool written = png.writeImageToStream (image, *stream);
    stream->flush();

    if (! written || stream->getStatus().failed())
        throw ToolError (exitCode::failure, "writing " + quoted (target) + " failed");

    stream.reset();
}
} // namespace k4lrender
