// The present devices of the accepted vendors, and the following of their arrival and
// removal through the notification window.
#pragma once

#include "device/DeviceMessages.h"
#include "device/Win32NotificationWindow.h"
#include "device/zhw.h"

#include "platform/Types.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform
{
class DeviceInterfaceSet;
}

// The interface class that the driver registers for its devices.
const platform::Guid& deviceInterfaceGuid();

class zhwlist;

class CDevChangeNotify : public Win32MessageListener
{
public:
    CDevChangeNotify(const platform::Guid& interfaceClass, zhwlist* list);
    ~CDevChangeNotify() override;

    void handleMessage(std::uint32_t message, platform::WParam wParam,
                       platform::LParam lParam) override;
    void setListener(juce::MessageListener* target);

private:
    platform::NotificationHandle notificationHandle = nullptr;
    zhwlist* list;
    // Held while a notification is handled, so that once setListener returns nothing
    // is posted to the previous target any more.
    std::mutex targetMutex;
    juce::MessageListener* target = nullptr;

    JUCE_DECLARE_NON_COPYABLE(CDevChangeNotify)
};

class zhwlist
{
public:
    // Empty vendor ids accept every device. The list is complete when this returns.
    zhwlist(int numVendorIds, const std::uint32_t* vendorIds);
    ~zhwlist();

    // Notifications start with the first call; arrivals before it are not reported.
    void setListener(juce::MessageListener* target);

    // Adds the present interfaces (all, or the one with this path) that are not listed
    // yet and whose vendor is accepted. Returns the device added last, or null.
    zhw::Ptr scan(const char* path);
    // Unlinks the first member with this path (ignoring case); null when none.
    zhw::Ptr remove(const char* path);
    zhw::Ptr find(const char* path) const; // ignoring case; null when not listed
    void clear();

    // Member i counted from the newest; null past the end.
    zhw* getDevice(int index) const;
    int getNumDevices() const;
    // Counted references to every member, newest first: the way to walk the list from a
    // thread that may race with arrivals and removals.
    std::vector<zhw::Ptr> getSnapshot() const;
    // Held to keep the members still while getDevice's raw pointers are used.
    const juce::CriticalSection& getLock() const { return lock; }

    // The path of present interface `index`; false past the last one.
    static bool getInterfaceDetail(platform::DeviceInterfaceSet& interfaces, std::uint32_t index,
                                   std::string& path);

private:
    int indexOf(const char* path) const; // caller holds the lock
    bool accepts(std::uint32_t vendorId) const;

    std::vector<std::uint32_t> vendorIds;
    juce::ReferenceCountedArray<zhw> members; // newest first
    std::unique_ptr<CDevChangeNotify> notifier;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE(zhwlist)
};
