#include "HostHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
/** Brings JUCE and the plug-in formats up for the tests that run, and down after them.
    Test discovery only lists the tests, so it never needs them. */
class HostEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        k4lhost::startHosting();
    }

    void TearDown() override
    {
        k4lhost::stopHosting();
        juceInit.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
};
} // namespace

int main (int argc, char** argv)
{
    // The external LV2 host finds the built bundle (and only it, besides the system's) here.
    setenv ("LV2_PATH", K4L_LV2_SEARCH_PATH, 1);

    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new HostEnvironment());
    return RUN_ALL_TESTS();
}
