// JUCE loads the X libraries itself and unloads them on shutdown, after which LeakSanitizer
// can no longer tell whose allocations it found. Kept mapped, their own allocations stay
// attributable (tests/firmware/lsan.supp names them).
#pragma once

#include <dlfcn.h>

namespace testsupport
{
inline void keepXLibrariesLoaded()
{
    for (const char* lib : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                            "libXrender.so.1", "libXrandr.so.2"})
        ::dlopen(lib, RTLD_NOW | RTLD_NODELETE);
}
} // namespace testsupport
