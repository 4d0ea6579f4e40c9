// Writes the seed blocks of the saved-state fuzzers into a folder:
//   k4l_state_seeds FOLDER

#include "SeedBlocks.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: k4l_state_seeds FOLDER\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "k4l_state_seeds: cannot create %s\n", argv[1]);
        return 1;
    }

    int count = 0;

    for (const auto& [name, block] : k4ltest::seedBlocks())
    {
        const auto file = folder.getChildFile (juce::String (count++).paddedLeft ('0', 3) + "-" + name);

        if (! file.replaceWithData (block.getData(), block.getSize()))
        {
            std::fprintf (stderr, "k4l_state_seeds: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }

    return 0;
}
