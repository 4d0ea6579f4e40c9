// The audio callbacks allocate nothing and take no lock, whatever the host and the user do
// between blocks. This file replaces the test program's global allocation functions and its
// pthread mutex lock with counting versions; they count only while the audio callback runs.

#include "PluginProcessor.h"
#include "ProcessorHelpers.h"
#include "RealtimeCounters.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace
{
using k4ltest::setValue;
thread_local bool insideAudioCallback = false;
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

[[maybe_unused]] void* countedAlloc (std::size_t size)
{
    if (insideAudioCallback)
        ++allocations;

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

// ThreadSanitizer brings its own allocation functions and needs to see every lock itself
// (replacing its pthread_mutex_lock would hide them and make it report races on everything a
// mutex protects): under it nothing is counted, and the other builds do the counting.
#if defined(__SANITIZE_THREAD__)
 #define K4L_COUNTING 0
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define K4L_COUNTING 0
 #endif
#endif

#ifndef K4L_COUNTING
 #define K4L_COUNTING 1
#endif

#if K4L_COUNTING
void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (insideAudioCallback)
        ++allocations;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif

#if K4L_COUNTING
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

    if (insideAudioCallback)
        ++locks;

    return real (mutex);
}
#endif

namespace k4ltest
{
AudioCallbackScope::AudioCallbackScope() { insideAudioCallback = true; }
AudioCallbackScope::~AudioCallbackScope() { insideAudioCallback = false; }
int allocationsInAudioCallbacks() { return allocations.load(); }
int locksInAudioCallbacks() { return locks.load(); }
void resetAudioCallbackCounters()
{
    allocations = 0;
    locks = 0;
}
} // namespace k4ltest

//==============================================================================
namespace
{
} // namespace

TEST (RealtimeSafety, CountersSeeAllocationsAndLocks)
{
    k4ltest::resetAudioCallbackCounters();
    {
        k4ltest::AudioCallbackScope scope;
        auto* leak = new int (3);
        delete leak;
        juce::CriticalSection section;
        const juce::ScopedLock lock (section);
    }
    if (K4L_COUNTING)
    {
        EXPECT_EQ (k4ltest::allocationsInAudioCallbacks(), 1);
        EXPECT_GE (k4ltest::locksInAudioCallbacks(), 1);
    }
    k4ltest::resetAudioCallbackCounters();
}

TEST (RealtimeSafety, AudioCallbacksNeitherAllocateNorLock)
{
    for (const bool mono : { false, true })
    {
        K4LProcessor processor;
        auto layout = processor.getBusesLayout();
        const auto main = mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.getReference (0) = main;
        layout.outputBuses.getReference (0) = main;
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (48000.0, 256);

        const int channels = processor.getTotalNumInputChannels();
        juce::AudioBuffer<float> buffer (channels, 256);
        juce::MidiBuffer midi;
        juce::Random random (42);
        juce::MemoryBlock savedState;
        processor.getStateInformation (savedState);
        const auto& params = processor.getParameters();

        k4ltest::resetAudioCallbackCounters();

        for (int block = 0; block < 3000; ++block)
        {
            // Between blocks, on the "message thread": automation, programs, restores.
            if (block % 7 == 0)
            {
                auto* param = params[random.nextInt (params.size())];
                param->setValueNotifyingHost (random.nextFloat());
            }

            if (block % 97 == 0)
                setValue (processor, pid::oversampling, (float) random.nextInt (3));
            if (block % 53 == 0)
                setValue (processor, pid::bypass, random.nextBool() ? 1.0f : 0.0f);
            if (block % 41 == 0)
                setValue (processor, pid::extSidechain, random.nextBool() ? 1.0f : 0.0f);
            if (block % 211 == 0)
                processor.setCurrentProgram (random.nextInt (10));
            if (block % 307 == 0)
                processor.setStateInformation (savedState.getData(), (int) savedState.getSize());

            const int n = block % 5 == 0 ? 1 + random.nextInt (256) : 256;
            buffer.setSize (channels, n, false, false, true);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * (block % 300 < 150 ? 0.9f : 0.05f));

            {
                k4ltest::AudioCallbackScope scope;

                if (block % 400 >= 390)
                    processor.processBlockBypassed (buffer, midi);
                else
                    processor.processBlock (buffer, midi);
            }
        }

        EXPECT_EQ (k4ltest::allocationsInAudioCallbacks(), 0) << (mono ? "mono" : "stereo");
        EXPECT_EQ (k4ltest::locksInAudioCallbacks(), 0) << (mono ? "mono" : "stereo");
    }
}
