// libFuzzer target: a host hands a new instance an arbitrary saved-state block, then saves.
// (k4l_state_reader_fuzzer drives the block reader alone, many times faster.)
//
// Besides crashes and sanitizer reports it stops on a broken promise of the restore:
//   - the program index and every parameter stay within their ranges (and finite);
//   - the saved block is well formed: magic, length field, closing zero byte;
//   - a saved block restores to itself: saving it again on a new instance gives the same bytes.
// tests/fuzz/findings holds the inputs of faults it found, run again with the seeds.
//
// Each input runs on a thread with a small stack, so that recursion without a bound (in the
// value tree, the parameters' restore or the writer) shows up at the fuzzer's small input sizes
// instead of only at depths that need megabytes of text.

#include "../ProcessorHelpers.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr size_t fuzzStackBytes = 512 * 1024;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "k4l_state_restore_fuzzer: %s\n", what);
    std::abort();
}

void checkInvariants (K4LProcessor& processor, const juce::MemoryBlock& saved)
{
    if (processor.getCurrentProgram() < 0 || processor.getCurrentProgram() >= processor.getNumPrograms())
        fail ("program index out of range");

    for (auto* param : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto value = processor.apvts.getRawParameterValue (ranged->getParameterID())->load();
        const auto& range = ranged->getNormalisableRange();

        if (! std::isfinite (value) || value < range.start || value > range.end)
            fail ("parameter value not finite or out of range");
    }

    const auto* bytes = static_cast<const uint8_t*> (saved.getData());
    uint32_t magic = 0, length = 0;

    if (saved.getSize() <= 9)
        fail ("saved block too short");

    std::memcpy (&magic, bytes, 4);
    std::memcpy (&length, bytes + 4, 4);

    if (magic != 0x21324356 || length != saved.getSize() - 9 || bytes[saved.getSize() - 1] != 0)
        fail ("saved block malformed");
}

void runOne (const uint8_t* data, size_t size)
{
    K4LProcessor processor;
    processor.setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));
    const auto saved = k4ltest::saveState (processor);
    checkInvariants (processor, saved);

    K4LProcessor second;
    second.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto savedAgain = k4ltest::saveState (second);
    checkInvariants (second, savedAgain);

    if (savedAgain != saved)
        fail ("a saved block does not restore to itself");
}

struct Input
{
    const uint8_t* data;
    size_t size;
};

void* runOnThread (void* arg)
{
    const auto* input = static_cast<const Input*> (arg);
    runOne (input->data, input->size);
    return nullptr;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter tree's timer and the processor's async machinery need a message manager.
    // It stays up until the process ends: shutting JUCE down from a static destructor, after
    // other statics are gone, is not safe.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Input input { data, size };
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, fuzzStackBytes);

    pthread_t thread;

    if (pthread_create (&thread, &attributes, runOnThread, &input) != 0)
        fail ("cannot start the fuzzing thread");

    pthread_join (thread, nullptr);
    pthread_attr_destroy (&attributes);
    return 0;
}
