// How much the plug-in puts on the message thread's queue. Every message JUCE posts on Linux is
// one byte written to its message socket, and in a plug-in that socket is a file descriptor of
// the host's run loop, so these counts are what a host sees. Needs a display for the editor
// (run it under xvfb-run):
//
//   xvfb-run -a build/bench/k4l_message_traffic [--seconds N]
//
// Phases, each N seconds (default 5): constructed and never prepared; prepared, with an audio
// thread processing silence every 10 ms and nothing changing; the same just after a switch of the
// oversampling factor; released; prepared again with the editor open in a window.

#include "BenchHost.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace
{
std::atomic<long> posts { 0 };
}

// JUCE's Linux message queue wakes the message thread with a single byte, 0xff, per posted
// message: count those on their way to the kernel.
extern "C" ssize_t write (int fd, const void* data, size_t size)
{
    using Write = ssize_t (*) (int, const void*, size_t);
    static const auto realWrite = reinterpret_cast<Write> (dlsym (RTLD_NEXT, "write"));

    if (size == 1 && *static_cast<const unsigned char*> (data) == 0xff)
        ++posts;

    return realWrite (fd, data, size);
}

namespace
{
/** Runs the message loop for a while and gives the posts per second it saw. */
double postsPerSecond (int seconds)
{
    k4lbench::pumpMessages (200); // what an earlier phase left behind
    const auto before = posts.load();
    k4lbench::pumpMessages (seconds * 1000);
    return (double) (posts.load() - before) / seconds;
}

/** A host's audio thread: a block of silence every 10 ms. */
class AudioThread final
{
public:
    explicit AudioThread (juce::AudioProcessor& p)
        : processor (p), thread ([this] { run(); })
    {
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;

        while (running)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    juce::AudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

void setOversampling (juce::AudioProcessor& processor, float choice)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == "oversampling")
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (choice));
}
} // namespace

int main (int argc, char** argv)
{
    int seconds = 5;

    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max (1, std::atoi (argv[++i]));

    k4lbench::createWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juce;

    // The message loop's own background posts, with no plug-in at all.
    const auto none = postsPerSecond (seconds);

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    const auto constructed = postsPerSecond (seconds);

    double idle = 0.0, switching = 0.0;
    processor->prepareToPlay (48000.0, 480);
    {
        const AudioThread audio (*processor);
        idle = postsPerSecond (seconds);

        setOversampling (*processor, 1.0f);
        const auto before = posts.load();
        k4lbench::pumpMessages (1000);
        switching = (double) (posts.load() - before);
    }
    processor->releaseResources();
    const auto released = postsPerSecond (seconds);

    double editorOpen = 0.0;
    processor->prepareToPlay (48000.0, 480);
    {
        const AudioThread audio (*processor);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        k4lbench::HostWindow window (*editor);
        editorOpen = postsPerSecond (seconds);
    }
    processor->releaseResources();

    std::printf ("| Phase | Messages posted per second |\n");
    std::printf ("|---|---:|\n");
    std::printf ("| No plug-in (the message loop alone) | %.1f |\n", none);
    std::printf ("| Constructed, never prepared | %.1f |\n", constructed);
    std::printf ("| Prepared, processing, nothing changing | %.1f |\n", idle);
    std::printf ("| The first second after an oversampling switch | %.1f |\n", switching);
    std::printf ("| Released | %.1f |\n", released);
    std::printf ("| Prepared, processing, editor open | %.1f |\n", editorOpen);
    return 0;
}
