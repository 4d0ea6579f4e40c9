#pragma once

/*  juce::FlacAudioFormat for the command-line tools and their tests.

    The plug-ins' shared code is built with JUCE's audio codecs switched off (JUCE_USE_FLAC=0,
    JUCE_USE_OGGVORBIS=0): no plug-in reads or writes audio files, so the plug-in binaries do
    not link libFLAC, libvorbis and libogg. A tool that reads FLAC links k4l_flac_format, which
    compiles JUCE's FLAC format on its own against Debian's libFLAC, and includes this header
    to see the class.
*/

#include <juce_audio_formats/juce_audio_formats.h>

#if ! JUCE_USE_FLAC
#pragma push_macro("JUCE_USE_FLAC")
#undef JUCE_USE_FLAC
#define JUCE_USE_FLAC 1
#include <juce_audio_formats/codecs/juce_FlacAudioFormat.h>
#pragma pop_macro("JUCE_USE_FLAC")
#endif
