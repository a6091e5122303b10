// System volume follow-up: how the console makes each device's system-volume
// object, and the constants of the build it uses.
#pragma once

#include "device/SysVolume.h"

#include "platform/Types.h"

#include <memory>

class zhw;

// SysVolume::create for the console: before Windows Vista (the console's Vista-or-later
// flag) a SysVolumeMixerAPI, otherwise a SysVolumeVista.
std::unique_ptr<SysVolume> createSysVolume(zhw& device);

// Makes createSysVolume the device object's factory (SysVolume::setFactory). The console
// calls it at start-up after setting the Vista-or-later flag and before building its
// device list (before Vista it also registers the objects' listener of the notification
// window, which starts that window's thread).
void installSysVolumeFactory();

// The event context the console passes with its own volume changes.
const platform::Guid& sysVolumeEventContext();
// The kernel driver's private KS property set; property 0 names the device and playback
// channels behind an endpoint.
const platform::Guid& driverPropertySet();
