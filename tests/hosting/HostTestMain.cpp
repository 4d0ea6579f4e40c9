#include "HostHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <dlfcn.h>

namespace
{
/** Makes X protocol errors non-fatal, as JUCE's own applications and most hosts do. The plug-in
    editors' windows are created on a bare virtual display without a window manager, where the
    window-manager atoms JUCE sets on a new window do not exist yet; Xlib's default handler
    would end the process at the first such error. */
int ignoreXError (void* /*display*/, void* /*event*/) { return 0; }

void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetErrorHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
            setErrorHandler (ignoreXError);
}

/** Brings JUCE and the plug-in formats up for the tests that run, and down after them.
    Test discovery only lists the tests, so it never needs them. */
class HostEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ignoreXErrors();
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
