#include "HostedProcessor.h"

#include "ProcessorSettings.h"
#include "ToolError.h"

#include <juce_events/juce_events.h>

#include <exception>

namespace k4lrender
{
void callOnMessageThread (const std::function<void()>& fn)
{
    auto* messageManager = juce::MessageManager::getInstance();

    if (messageManager->isThisTheMessageThread())
    {
        fn();
        return;
    }

    struct Call
    {
        const std::function<void()>& fn;
        std::exception_ptr error;
        bool ran = false;
    };

    Call call { fn, {}, false };

    // Nothing may escape into JUCE's message loop: the exception travels back to this thread.
    messageManager->callFunctionOnMessageThread (
        [] (void* data) -> void*
        {
            auto& c = *static_cast<Call*> (data);
            c.ran = true;

            try
            {
                c.fn();
            }
            catch (...)
            {
                c.error = std::current_exception();
            }

            return nullptr;
        },
        &call);

    if (call.error != nullptr)
        std::rethrow_exception (call.error);

    if (! call.ran)
        throw ToolError (exitCode::failure, "the message thread has stopped");
}

HostedProcessor::HostedProcessor (const std::function<void (K4LProcessor&)>& setUp, double sampleRate, int numChannels,
                                  int sidechainChannels, int blockSize, juce::int64 inputLength)
{
    const auto makeAndPrepare = [&]
    {
        auto made = std::make_unique<K4LProcessor>();
        setUp (*made);

        programName = made->getProgramName (made->getCurrentProgram());
        settings = settingsText (*made);

        if (auto* output = made->apvts.getParameter (pid::output))
        {
            outputDb = output->convertFrom0to1 (output->getValue());
            outputMin = output->getNormalisableRange().start;
            outputMax = output->getNormalisableRange().end;
        }

        if (auto* bypass = made->apvts.getParameter (pid::bypass))
            bypassed = bypass->getValue() >= 0.5f;

        plan = prepareProcessor (*made, sampleRate, numChannels, sidechainChannels, blockSize, inputLength);
        instance = std::move (made);
    };

    callOnMessageThread (makeAndPrepare);
}

HostedProcessor::~HostedProcessor()
{
    const auto release = [this]
    {
        instance->releaseResources();
        instance.reset();
    };

    try
    {
        callOnMessageThread (release);
    }
    catch (...)
    {
        // The message loop is gone (the process is ending): release it here.
        if (instance != nullptr)
            release();
    }
}
} // namespace k4lrender
