#pragma once

// A validator's host unloading a plug-in: load, prepare, play with an oversampling switch in the
// last blocks (so that a latency hand-over is due), release, then delete the plug-in from inside a
// message-thread callback, over and over. JUCE's Linux hosting collects every ready file
// descriptor of its run loop before it calls their handlers one by one, so a plug-in deleted by
// one handler must not have its own message socket among the later ones: the plug-in must be
// quiet on the message thread once released. Uses nothing but JUCE's hosting, so that it can run
// in a host built with AddressSanitizer around a plug-in built without it.
//
// The plug-in's other descriptor is the X connection of JUCE's plug-in message thread, which hears
// every top-level window on the display come and go: no plug-in can keep that one quiet, so the
// stress must run with no other client's windows on its display (the tests run it alone).

#include "../TestHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

namespace k4lhost
{

/** Loads, plays, releases and deletes the plug-in `rounds` times, deleting it from a message
    callback. Returns the number of rounds that got as far as the deletion (fewer when `load` gives
    no instance, or a deletion never ran). */
inline int unloadRepeatedly (const std::function<std::unique_ptr<juce::AudioPluginInstance>()>& load, int rounds)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int oversamplingIndex = 8; // the plug-in's ninth parameter

    for (int round = 0; round < rounds; ++round)
    {
        auto instance = load();

        if (instance == nullptr || instance->getParameters().size() <= oversamplingIndex)
            return round;

        instance->setRateAndBufferSizeDetails (rate, blockSize);
        instance->prepareToPlay (rate, blockSize);

        juce::AudioBuffer<float> buffer (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;

        const auto play = [&] (int blocks)
        {
            for (int i = 0; i < blocks; ++i)
            {
                buffer.clear();
                instance->processBlock (buffer, midi);
                k4ltest::pumpMessages (5);
            }
        };

        play (3);
        auto* oversampling = instance->getParameters()[oversamplingIndex];
        oversampling->setValueNotifyingHost ((float) (round % 3) / 2.0f);
        play (2);
        instance->releaseResources();

        // A host's message thread turns over between the two; a message posted just before the
        // release (a timer's last tick) is dispatched by then.
        k4ltest::pumpMessages (20 + round % 7);

        std::atomic<bool> deleted { false };
        juce::MessageManager::callAsync ([&]
        {
            instance.reset();
            deleted = true;
        });

        for (int wait = 0; wait < 500 && ! deleted; ++wait)
            k4ltest::pumpMessages (2);

        if (! deleted)
            return round;

        k4ltest::pumpMessages (5);
    }

    return rounds;
}
} // namespace k4lhost
