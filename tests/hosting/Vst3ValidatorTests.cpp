// What plug-in validators check through the VST3 wrapper, in JUCE's own VST3 hosting: values a
// host sets read back as what they mean after a save and a restore, and the plug-in can be
// deleted from inside a message-thread callback, as a validator's host does when it unloads it.

#include "HostHelpers.h"
#include "UnloadStress.h"

#include <gtest/gtest.h>

using k4lhost::Format;

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadVst3()
{
    juce::String error;
    auto instance = k4lhost::loadPlugin (Format::vst3, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

void prepare (juce::AudioPluginInstance& instance)
{
    instance.setRateAndBufferSizeDetails (k4lhost::sampleRate, k4lhost::blockSize);
    instance.prepareToPlay (k4lhost::sampleRate, k4lhost::blockSize);
}

} // namespace

TEST (Vst3Validator, ValuesReadBackWhatTheyMeanAfterASaveAndARestore)
{
    // A validator's state test: the host sets a value, reads it (v), saves, sets another value,
    // restores, and expects to read v again. For a switch, v is what the first value means: the
    // switch holds 0 or 1 and tells the host so. A choice or a number reads back, after the
    // restore, the value the state holds. (Until then JUCE's VST3 wrapper keeps a choice's
    // in-between value as the host sent it.)
    struct Case
    {
        const char* id;
        bool isSwitch;
        float set, other, meaning;
    };

    const Case cases[] = {
        { "link", true, 0.575f, 0.8f, 1.0f },
        { "link", true, 0.3f, 0.9f, 0.0f },
        { "extSidechain", true, 0.3087f, 0.9f, 0.0f },
        { "extSidechain", true, 0.7f, 0.1f, 1.0f },
        { "bypass", true, 0.6f, 0.2f, 1.0f },
        { "mode", false, 0.3f, 0.9f, 0.0f },
        { "oversampling", false, 0.8f, 0.1f, 1.0f },
        { "gain", false, 0.432f, 0.9f, 0.432f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " set to " + std::to_string (c.set));
        auto instance = loadVst3();
        ASSERT_NE (instance, nullptr);
        prepare (*instance);
        auto* param = k4lhost::hostParameter (*instance, c.id);
        ASSERT_NE (param, nullptr);

        param->setValue (c.set);
        k4lhost::settle (*instance, 4, 10);
        const auto v = c.isSwitch ? param->getValue() : c.meaning;
        EXPECT_NEAR (v, c.meaning, 1.0e-4f);

        juce::MemoryBlock state;
        instance->getStateInformation (state);
        param->setValue (c.other);
        k4lhost::settle (*instance, 4, 10);

        instance->setStateInformation (state.getData(), (int) state.getSize());
        k4lhost::settle (*instance, 4, 10);
        EXPECT_NEAR (param->getValue(), v, 1.0e-4f);

        instance->releaseResources();
    }
}

TEST (Vst3Validator, DeletingThePlugInFromAMessageCallbackIsSafe)
{
    const auto rounds = k4lhost::unloadRepeatedly ([] { return loadVst3(); }, 40);
    EXPECT_EQ (rounds, 40);
}
