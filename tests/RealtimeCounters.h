#pragma once

/** Counts heap allocations and mutex locks made on the current thread while an
    AudioCallbackScope is alive (the counting replacements live in RealtimeSafetyTests.cpp). */
namespace k4ltest
{
struct AudioCallbackScope
{
    AudioCallbackScope();
    ~AudioCallbackScope();
    AudioCallbackScope (const AudioCallbackScope&) = delete;
    AudioCallbackScope& operator= (const AudioCallbackScope&) = delete;
};

int allocationsInAudioCallbacks();
int locksInAudioCallbacks();
void resetAudioCallbackCounters();
} // namespace k4ltest
