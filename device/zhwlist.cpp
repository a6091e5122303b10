/*
 * Keeps the list of connected audio interfaces. zhwlist enumerates the present interfaces of one
 * device-interface class, builds a zhw for each path it does not list yet whose vendor id passes
 * the filter, and holds the objects under its lock, newest first. CDevChangeNotify, created by the
 * first setListener call, receives the window's device-change messages for that class. It turns an
 * arrival into a scan of that path and a removal into a remove, posting a DeviceChangeMessage with
 * the device to the current target. The constructor already scans every present interface before
 * any listener exists.
 */
#include "device/zhwlist.h"

#include "BuildSettings.h"
#include "platform/DebugOutput.h"
#include "platform/DeviceInterfaces.h"

#include <algorithm>
#include <cstring>

// Built once from the build settings on the first call; a function-local static is initialised
// only once even when threads race to the first call.
const platform::Guid& deviceInterfaceGuid()
{
    static const platform::Guid guid = []
    {
        platform::Guid g{};
        g.data1 = buildsettings::interfaceGuidData1;
        g.data2 = buildsettings::interfaceGuidData2;
        g.data3 = buildsettings::interfaceGuidData3;
        std::copy(std::begin(buildsettings::interfaceGuidData4),
                  std::end(buildsettings::interfaceGuidData4), g.data4);
        return g;
    }();
    return guid;
}

namespace
{
// The path must be non-null and zero-terminated, since strlen measures it.
juce::String pathText(const char* path)
{
    return textFromBytes(path, std::strlen(path));
}
} // namespace

//==============================================================================
CDevChangeNotify::CDevChangeNotify(const platform::Guid& interfaceClass, zhwlist* owner)
    : list(owner)
{
    // A failed registration is only logged: the listener stays added, but no device-interface
    // messages will reach it.
    Win32NotificationWindow::addListener(this);
    if (auto window = Win32NotificationWindow::getWindowHandle())
        notificationHandle = platform::registerDeviceInterfaceNotification(window, interfaceClass);
    if (notificationHandle == nullptr)
        platform::debugLine("device notification registration failed");
}

CDevChangeNotify::~CDevChangeNotify()
{
    if (notificationHandle != nullptr)
        platform::unregisterDeviceNotification(notificationHandle);
    Win32NotificationWindow::removeListener(this);
}

void CDevChangeNotify::setListener(juce::MessageListener* newTarget)
{
    std::lock_guard<std::mutex> guard(targetMutex);
    target = newTarget;
}

void CDevChangeNotify::handleMessage(std::uint32_t message, platform::WParam wParam,
                                     platform::LParam lParam)
{
    // A zero lParam carries no broadcast header to read.
    if (message != platform::wmDeviceChange || lParam == 0)
        return;
    // The mutex is held through the scan or removal below, so setListener cannot change or clear
    // the target while a message is being handled.
    std::lock_guard<std::mutex> guard(targetMutex);
    if (target == nullptr)
        return;
    const auto* header = reinterpret_cast<const platform::DevBroadcastHeader*>(lParam);
    if (header->deviceType != platform::dbtDevtypDeviceInterface)
        return;
    const char* name = reinterpret_cast<const platform::DevBroadcastDeviceInterface*>(lParam)->name;

    switch (wParam)
    {
    case platform::dbtDeviceArrival:
        // scan returns null for a path already listed or a vendor the filter rejects, and then
        // nothing is posted.
        if (auto device = list->scan(name))
            target->postMessage(new DeviceChangeMessage(msgDeviceArrived, device));
        break;

    case platform::dbtDeviceQueryRemove:
    case platform::dbtDeviceRemovePending:
    case platform::dbtDeviceRemoveComplete:
        // A device that still answers its poll stays: the removal may yet be cancelled.
        if (auto device = list->find(name))
        {
            if (device->poll() != hwResultDone)
            {
                // The object is taken out of the list, but the message keeps a reference to it for
                // the target.
                list->remove(name);
                target->postMessage(new DeviceChangeMessage(msgDeviceRemoved, device));
            }
        }
        break;

    default:
        break;
    }
}

//==============================================================================
zhwlist::zhwlist(int numVendorIds, const std::uint32_t* ids)
{
    // A null id list or a count of zero or less leaves the filter empty, which accepts every
    // vendor.
    if (ids != nullptr && numVendorIds > 0)
        vendorIds.assign(ids, ids + numVendorIds);
    // A null path makes this first scan take every present interface.
    scan(nullptr);
}

zhwlist::~zhwlist()
{
    // The notifier goes first: its removal waits for a notification in progress, which
    // could otherwise add a member after the clear.
    notifier.reset();
    clear();
}

void zhwlist::setListener(juce::MessageListener* target)
{
    // The notifier is only created here, so device changes go unnoticed until a listener has been
    // set.
    if (notifier == nullptr)
        notifier = std::make_unique<CDevChangeNotify>(deviceInterfaceGuid(), this);
    notifier->setListener(target);
}

bool zhwlist::accepts(std::uint32_t vendorId) const
{
    // An empty filter accepts any vendor id.
    return vendorIds.empty() ||
           std::find(vendorIds.begin(), vendorIds.end(), vendorId) != vendorIds.end();
}

int zhwlist::indexOf(const char* path) const
{
    const juce::String wanted = pathText(path);
    // Paths are compared case-insensitively, one member after another.
    for (int i = 0; i < members.size(); ++i)
        if (members.getUnchecked(i)->getDevicePath().equalsIgnoreCase(wanted))
            return i;
    return -1;
}

bool zhwlist::getInterfaceDetail(platform::DeviceInterfaceSet& interfaces, std::uint32_t index,
                                 std::string& path)
{
    return interfaces.getInterfacePath(index, path);
}

zhw::Ptr zhwlist::scan(const char* path)
{
    const juce::ScopedLock sl(lock);
    // A repeated arrival of a listed interface must not make a second object for it.
    if (path != nullptr && indexOf(path) >= 0)
        return nullptr;

    auto interfaces = platform::DeviceInterfaceSet::getPresent(deviceInterfaceGuid());
    if (interfaces == nullptr)
        return nullptr;

    const juce::String wanted = path != nullptr ? pathText(path) : juce::String();
    zhw::Ptr result;
    std::string interfacePath;
    // Enumeration stops at the first index for which no interface path can be read.
    for (std::uint32_t index = 0; getInterfaceDetail(*interfaces, index, interfacePath); ++index)
    {
        // With a path given, only the interface whose path matches is built.
        if (path != nullptr && !pathText(interfacePath.c_str()).equalsIgnoreCase(wanted))
            continue;
        if (indexOf(interfacePath.c_str()) >= 0)
            continue;

        // The constructor reads the capability record, so the vendor id is known only after the
        // object exists.
        zhw::Ptr device = new zhw(interfacePath, *interfaces, index);
        if (accepts(device->getVendorId()))
        {
            // Inserted at the front: index 0 is always the most recently added device.
            members.insert(0, device.get());
            result = device;
        }
        else
        {
            // A rejected interface also clears any earlier result, so the return is the object for
            // the last interface built, or null when that one was rejected.
            result = nullptr; // deleted with the last reference, here
        }
    }
    return result;
}

zhw::Ptr zhwlist::remove(const char* path)
{
    const juce::ScopedLock sl(lock);
    const int index = indexOf(path);
    if (index < 0)
        return nullptr;
    // The reference taken here keeps the object alive for the caller after the list drops its own.
    zhw::Ptr device = members.getUnchecked(index);
    members.remove(index);
    return device;
}

zhw::Ptr zhwlist::find(const char* path) const
{
    const juce::ScopedLock sl(lock);
    const int index = indexOf(path);
    return index >= 0 ? zhw::Ptr(members.getUnchecked(index)) : nullptr;
}

void zhwlist::clear()
{
    const juce::ScopedLock sl(lock);
    members.clear();
}

zhw* zhwlist::getDevice(int index) const
{
    const juce::ScopedLock sl(lock);
    // An out-of-range index gives null; the pointer carries no reference and stays valid only
    // while the device is listed.
    return members[index].get();
}

int zhwlist::getNumDevices() const
{
    const juce::ScopedLock sl(lock);
    return members.size();
}

std::vector<zhw::Ptr> zhwlist::getSnapshot() const
{
    const juce::ScopedLock sl(lock);
    std::vector<zhw::Ptr> snapshot;
    snapshot.reserve(static_cast<std::size_t>(members.size()));
    // Each entry holds a reference, so the snapshot's devices outlive a later remove or clear.
    for (auto* device : members)
        snapshot.emplace_back(device);
    return snapshot;
}
