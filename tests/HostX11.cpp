// What a Linux host does before it opens plug-in windows: install an X error handler. JUCE
// installs one only in standalone apps; without one, Xlib ends the process on the first error,
// such as a query for a window-manager property on a display that runs no window manager.

#include "HostX11.h"

#include <X11/Xlib.h>

#include <atomic>

namespace
{
std::atomic<int> xErrors { 0 };

int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}
} // namespace

namespace k4ltest
{
void installHostXErrorHandler()
{
    XSetErrorHandler (countXError);
}

int hostXErrors()
{
    return xErrors.load();
}
} // namespace k4ltest
