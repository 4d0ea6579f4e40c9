#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <K4LFlacFormat.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace k4lrender
{
/** Registers exactly the formats k4l-render reads and writes: WAV, AIFF and FLAC. */
void registerFormats (juce::AudioFormatManager& formats);

/** Opens an audio file for reading; role ("input", "sidechain") names it in messages.
    Throws ToolError for a missing, unreadable or unknown file and for more than two channels. */
std::unique_ptr<juce::AudioFormatReader> openAudioFile (juce::AudioFormatManager& formats,
                                                        const juce::File& file,
                                                        const juce::String& role);

/** Bit depth and sample type of an audio file, as the output keeps them. */
struct SampleFormat
{
    int bitsPerSample = 24;
    bool floatingPoint = false;

    /** "24-bit", "32-bit float". */
    juce::String describe() const;
};

/** True when both name the same file: the same path, or the same file reached through links. */
bool isSameFile (const juce::File& a, const juce::File& b);

/** A file written to a hidden temporary file beside its target and renamed into place by
    commit(), so that the target is either left as it was or replaced by the complete file.
    Destroying it without a commit removes the temporary file. */
class PendingFile
{
public:
    /** Opens the temporary file; throws ToolError (the output exit code) if the target's folder
        cannot be written or the target is a folder. role names it in messages. */
    PendingFile (const juce::File& target, const juce::String& role);
    virtual ~PendingFile() = default;

    /** Renames the finished temporary file onto the target; throws ToolError. */
    void commit();

    /** The file that commit() replaces. */
    const juce::File target;
    /** "output", "plot". */
    const juce::String role;

private:
    juce::TemporaryFile temporary;

protected:
    /** The open temporary file; null once a writer has taken it over. Declared after the
        temporary file so that it is closed before the file is removed. */
    std::unique_ptr<juce::FileOutputStream> stream;
};

/** An audio file being written; see PendingFile. */
class AudioFileOutput final : public PendingFile
{
public:
    /** Picks the format from the target's extension; throws ToolError if there is none for it or
        the format cannot hold the rate, channel count or sample format. */
    AudioFileOutput (juce::AudioFormatManager& formats, const juce::File& target,
                     double sampleRate, int numChannels, SampleFormat sampleFormat);
    ~AudioFileOutput() override;

    /** Appends samples; throws ToolError if the write fails. */
    void write (const float* const* channels, int numSamples);

    /** Completes and closes the temporary file, ready for commit(); throws ToolError. */
    void finish();

private:
    juce::FileOutputStream* writerStream = nullptr;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    int numChannels = 0;
};

/** A PNG picture being written; see PendingFile. */
class ImageFileOutput final : public PendingFile
{
public:
    /** Throws ToolError if the target is not a .png file or its folder cannot be written. */
    explicit ImageFileOutput (const juce::File& target);

    /** Encodes the picture into the temporary file, ready for commit(); throws ToolError. */
    void write (const juce::Image& image);
};
} // namespace k4lrender
