#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
/** Brings JUCE's message manager up for the tests that run, and down after them.
    Test discovery only lists the tests, so it never needs it. */
class JuceEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juceInit.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
