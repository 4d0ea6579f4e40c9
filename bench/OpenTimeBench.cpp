// How long the plug-in takes to instantiate and its editor to open, and whether an idle editor
// asks for any repaint. Needs a display (run it under xvfb-run):
//
//   xvfb-run -a build/bench/k4l_open_bench [--runs N]
//
// Instantiation: constructing the processor, as a host's plug-in creation call does. Opening:
// createEditorIfNeeded, putting the editor in a window on the desktop and painting its
// first frame. The first run pays the one-off costs (fonts, embedded pictures); the table
// gives it apart from the median and the largest of the others. Idle: with the published
// reduction held steady and no parameter moving, the editor settles for two seconds, then
// every repaint it or any of its children asks for during the next two seconds is counted.

#include "BenchHost.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Counts the repaints that reach the window: every component's repaint request travels up
    through its parents to here. The window is the top-level component, so the peer paints it
    directly and this never has to paint. */
struct RepaintCounter final : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return count(); }
    bool invalidate (const juce::Rectangle<int>&) override { return count(); }
    void releaseResources() override {}

    bool count()
    {
        ++requests;
        return true;
    }

    int requests = 0;
};

struct Times
{
    double first = 0.0, median = 0.0, largest = 0.0;
};

Times summarise (std::vector<double> ms)
{
    Times t;
    t.first = ms.front();
    std::vector<double> rest (ms.begin() + 1, ms.end());

    if (rest.empty())
        rest.push_back (t.first);

    std::sort (rest.begin(), rest.end());
    t.median = rest[rest.size() / 2];
    t.largest = rest.back();
    return t;
}
} // namespace

int main (int argc, char** argv)
{
    int runs = 10;

    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max (2, std::atoi (argv[++i]));

    k4lbench::createWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juce;
    std::vector<double> instantiate, open;

    for (int run = 0; run < runs; ++run)
    {
        const auto t0 = nowMs();
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        const auto t1 = nowMs();
        instantiate.push_back (t1 - t0);

        const auto t2 = nowMs();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());

        if (editor == nullptr)
        {
            std::fprintf (stderr, "k4l_open_bench: the processor made no editor\n");
            return 1;
        }

        {
            k4lbench::HostWindow window (*editor);
            open.push_back (nowMs() - t2);
        }

        editor.reset();
        k4lbench::pumpMessages (20);
    }

    // The idle editor: a steady reading on the meter, nothing automated.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& k4l = dynamic_cast<K4LProcessor&> (*processor);
    k4l.gainReductionDb.store (6.0f);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    k4lbench::HostWindow window (*editor);
    auto* counter = new RepaintCounter();
    window.setCachedComponentImage (counter);

    k4lbench::pumpMessages (2000);
    const int settlingRepaints = counter->requests;
    counter->requests = 0;
    k4lbench::pumpMessages (2000);
    const int idleRepaints = counter->requests;

    // The count must see a repaint when there is one.
    editor->repaint();

    if (counter->requests == idleRepaints)
    {
        std::fprintf (stderr, "k4l_open_bench: the repaint counter missed a repaint\n");
        return 1;
    }

    const auto inst = summarise (instantiate);
    const auto ed = summarise (open);
    std::printf ("| Step | First (ms) | Median of the others (ms) | Largest of the others (ms) |\n");
    std::printf ("|---|---:|---:|---:|\n");
    std::printf ("| Instantiate the plug-in | %.1f | %.1f | %.1f |\n", inst.first, inst.median, inst.largest);
    std::printf ("| Open the editor | %.1f | %.1f | %.1f |\n", ed.first, ed.median, ed.largest);
    std::printf ("\nIdle editor, steady meter: %d repaint requests in 2 s (%d while it settled on the reading)\n",
                 idleRepaints, settlingRepaints);
    return 0;
}
