#include "BenchHost.h"

#include <X11/Xlib.h>

namespace k4lbench
{
void createWindowManagerAtoms()
{
    if (auto* display = XOpenDisplay (nullptr))
        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);
}
} // namespace k4lbench
