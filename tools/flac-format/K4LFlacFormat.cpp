// JUCE's FLAC format, compiled here instead of in the shared code (see K4LFlacFormat.h).

#include "K4LFlacFormat.h"

#undef JUCE_USE_FLAC
#define JUCE_USE_FLAC 1
#include <juce_audio_formats/codecs/juce_FlacAudioFormat.cpp>
