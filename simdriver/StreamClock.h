// The period clock of the streaming engine. Devices that stream together (they were handed
// the same event) share one clock: one period thread on absolute deadlines, one timing
// master whose buffer size and rate set the period, and the event signalled once per
// period. A period is published for the whole group at once: every device's frames first,
// then every device's position (the master's last), then the event.
//
// The period thread stands in for the driver's period interrupt: it allocates nothing and
// takes no device's lock. It shares only `mutex` with the request threads, which hold it
// for a few stores at a time; everything that may take longer (event comparison, memory,
// threads) runs under `membership`, which the period thread never takes.
#pragma once

#include "simdriver/SimDriver.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sim
{
class DeviceModel;

// What one device does in one period of its group.
struct PeriodTick
{
    std::int64_t stamp = 0;    // the period's start on the monotonic clock, in ns
    std::uint32_t advance = 1; // periods that passed (more than 1 after a late wake-up)
    bool master = false;       // the device is the group's timing master
};

class StreamClock
{
public:
    StreamClock() = default;
    ~StreamClock();
    StreamClock(const StreamClock&) = delete;
    StreamClock& operator=(const StreamClock&) = delete;

    // A device starts streaming with the event it was handed (a descriptor it keeps; the
    // clock keeps a copy of its own). Returns whether the device is its group's master;
    // frames and rate are the device's own and come back as the group's. The device's
    // master flag is set (DeviceModel::beginPeriods) before its first period runs.
    bool join(DeviceModel& device, int eventFd, bool stepMode, std::uint32_t& frames,
              std::uint32_t rate);
    // The device stops. Must be called without the device's lock; once it returns the
    // clock no longer touches the device.
    void leave(DeviceModel& device);
    // A group ticks on its own only while none of its devices is in step mode.
    void setStepMode(DeviceModel& device, bool on);
    // Runs one period of the device's group now; false when the device does not stream.
    // Called without the device's lock.
    bool step(DeviceModel& device);
    // Set between ticks; the devices report their stores through observe during a tick.
    void setPublishObserver(PublishObserver observer);
    void observe(const SimDevice& device, PublishStep step) const
    {
        if (publishObserver)
            publishObserver(device, step);
    }

private:
    struct Member
    {
        DeviceModel* device;
        bool stepMode;
    };
    struct Group
    {
        // members.front() is the timing master. Replaced (never changed in place) under
        // `mutex` while no tick runs, so a tick reads it without the lock.
        std::vector<Member> members;
        int eventFd = -1;
        std::uint32_t frames = 0, rate = 48000;
        bool stop = false;
        std::thread thread;
        std::condition_variable wake;
        bool stepping() const;
        std::chrono::nanoseconds period() const;
    };

    // Under `membership` or `mutex`.
    Group* groupOf(const DeviceModel& device);
    // Installs a group's new member list once no tick runs; the old list comes back in
    // `members`, to be freed without the lock.
    void replaceMembers(Group& group, std::vector<Member>& members);
    void run(Group& group);
    // Runs one period of the group; `held` is released while the devices run.
    void tickLocked(Group& group, std::unique_lock<std::mutex>& held, std::int64_t stamp,
                    std::uint32_t advance);

    std::mutex membership; // request threads only: join, leave, setStepMode
    mutable std::mutex mutex;
    std::condition_variable tickDone;
    bool ticking = false; // one tick at a time; member lists change only between ticks
    std::list<std::unique_ptr<Group>> groups; // changed under both locks
    PublishObserver publishObserver;          // changed under `mutex` between ticks
};

// Whether two descriptors refer to the same open event.
bool sameEvent(int a, int b);
} // namespace sim
