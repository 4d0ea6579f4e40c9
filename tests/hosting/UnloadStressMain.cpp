// The unload stress on its own, for a host built with AddressSanitizer:
//   k4l_vst3_unload_stress BUNDLE [ROUNDS]
// Exits with 0 when every round got as far as deleting the plug-in.

#include "UnloadStress.h"

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: k4l_vst3_unload_stress BUNDLE [ROUNDS]\n");
        return 2;
    }

    const int rounds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 40;
    int done = 0;

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        juce::VST3PluginFormat vst3;
        juce::OwnedArray<juce::PluginDescription> found;
        vst3.findAllTypesForFile (found, argv[1]);

        if (found.isEmpty())
        {
            std::fprintf (stderr, "k4l_vst3_unload_stress: no VST3 plug-in in %s\n", argv[1]);
            return 1;
        }

        done = k4lhost::unloadRepeatedly ([&]
        {
            juce::String error;
            auto instance = vst3.createInstanceFromDescription (*found.getFirst(), 48000.0, 256, error);

            if (instance == nullptr)
                std::fprintf (stderr, "k4l_vst3_unload_stress: %s\n", error.toRawUTF8());

            return instance;
        }, rounds);
    }

    std::printf ("k4l_vst3_unload_stress: %d of %d rounds\n", done, rounds);
    return done == rounds ? 0 : 1;
}
