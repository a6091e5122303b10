/*
 * Keeps the Vista-or-later flag in one atomic: true until set, readable from any thread.
 */
#include "console/state/WindowsVersion.h"

#include <atomic>

namespace
{
std::atomic<bool> vistaOrLater{true};
}

bool isVistaOrLater()
{
    return vistaOrLater.load();
}

void setVistaOrLater(bool on)
{
    vistaOrLater.store(on);
}
