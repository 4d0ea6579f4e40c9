#pragma once

namespace k4ltest
{
/** Installs an X error handler, as a Linux host does before it opens plug-in windows (Xlib's
    default handler ends the process). Call before the first window is created. */
void installHostXErrorHandler();

/** X errors the handler has seen. */
int hostXErrors();
} // namespace k4ltest
