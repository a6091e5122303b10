/*
 * Picks each device's system-volume object by the Vista-or-later flag, installs that choice as
 * SysVolume's factory, and builds two GUIDs from build settings. The flag must be set before
 * installSysVolumeFactory runs, since both it and createSysVolume read it.
 */
#include "console/system/SysVolumeFactory.h"

#include "BuildSettings.h"
#include "console/state/WindowsVersion.h"
#include "console/system/SysVolumeMixerAPI.h"
#include "console/system/SysVolumeVista.h"

#include <algorithm>
#include <iterator>

namespace
{
// The array reference makes callers pass exactly eight bytes for data4.
platform::Guid makeGuid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3,
                        const std::uint8_t (&d4)[8])
{
    platform::Guid g{};
    g.data1 = d1;
    g.data2 = d2;
    g.data3 = d3;
    std::copy(std::begin(d4), std::end(d4), g.data4);
    return g;
}
} // namespace

std::unique_ptr<SysVolume> createSysVolume(zhw& device)
{
    // The flag is read on every call, so changing it after installation changes the type that
    // later devices get.
    if (!isVistaOrLater())
        return std::make_unique<SysVolumeMixerAPI>(device);
    return std::make_unique<SysVolumeVista>(device);
}

void installSysVolumeFactory()
{
    // Before Vista the objects hear the notification window through one listener that is
    // best registered here, outside any device list's lock.
    if (!isVistaOrLater())
        SysVolumeMixerAPI::prepareListening();
    SysVolume::setFactory(&createSysVolume);
}

const platform::Guid& sysVolumeEventContext()
{
    // A function-local static, built once on first call with initialisation the language makes
    // thread-safe, and then returned by reference.
    static const platform::Guid guid =
        makeGuid(buildsettings::volumeContextData1, buildsettings::volumeContextData2,
                 buildsettings::volumeContextData3, buildsettings::volumeContextData4);
    return guid;
}

const platform::Guid& driverPropertySet()
{
    static const platform::Guid guid =
        makeGuid(buildsettings::ksPropertySetData1, buildsettings::ksPropertySetData2,
                 buildsettings::ksPropertySetData3, buildsettings::ksPropertySetData4);
    return guid;
}
