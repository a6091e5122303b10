// The period clock of the streaming engine. Devices that stream together (they were handed
// the same event) share one clock: one period thread on absolute deadlines, one timing
// master whose buffer size and rate set the period, and the event signalled once per
// period after every device of the group has run it.
#pragma once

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
    std::uint32_t rate = 0;    // out: the device's sample rate now
    std::uint32_t frames = 0;  // out: the device's frames per period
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
    // frames and rate are the device's own and come back as the group's.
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

private:
    struct Member
    {
        DeviceModel* device;
        bool stepMode;
    };
    struct Group
    {
        std::vector<Member> members; // members.front() is the timing master
        int eventFd = -1;
        std::uint32_t frames = 0, rate = 48000;
        bool stop = false;
        std::thread thread;
        std::condition_variable wake;
        bool stepping() const;
        std::chrono::nanoseconds period() const;
    };

    Group* groupOfLocked(const DeviceModel& device);
    void run(Group& group);
    // Runs one period of the group; `held` is released while the devices run.
    void tickLocked(Group& group, std::unique_lock<std::mutex>& held, std::int64_t stamp,
                    std::uint32_t advance);

    mutable std::mutex mutex;
    std::condition_variable tickDone;
    bool ticking = false; // one tick at a time; leave() waits for it
    std::list<std::unique_ptr<Group>> groups;
};

// Whether two descriptors refer to the same open event.
bool sameEvent(int a, int b);
} // namespace sim
