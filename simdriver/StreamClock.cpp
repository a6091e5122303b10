#include "simdriver/StreamClock.h"

#include "simdriver/DeviceModel.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sim
{
namespace
{
using SteadyClock = std::chrono::steady_clock;

std::int64_t nanosecondsOf(SteadyClock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The "eventfd-id" line of the descriptor's fdinfo, or -1.
long long eventId(int fd)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    long long id = -1;
    char line[128];
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "eventfd-id: %lld", &id) == 1)
            break;
    std::fclose(f);
    return id;
}

// The period thread runs like the driver's period interrupt: real-time where the process
// may have it, a plain thread otherwise; either way without timer slack.
void raisePeriodThread()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}
} // namespace

bool sameEvent(int a, int b)
{
    if (a < 0 || b < 0)
        return false;
    const pid_t self = ::getpid();
    const long r = ::syscall(SYS_kcmp, self, self, KCMP_FILE, a, b);
    if (r >= 0)
        return r == 0;
    // kcmp refused (no checkpoint support, or a sandbox): the eventfd's own id.
    const long long idA = eventId(a), idB = eventId(b);
    return idA >= 0 && idA == idB;
}

StreamClock::~StreamClock()
{
    std::list<std::unique_ptr<Group>> left;
    {
        std::lock_guard<std::mutex> g(mutex);
        for (auto& group : groups)
        {
            group->stop = true;
            group->wake.notify_all();
        }
        left.swap(groups);
    }
    for (auto& group : left)
    {
        if (group->thread.joinable())
            group->thread.join();
        if (group->eventFd >= 0)
            ::close(group->eventFd);
    }
}

bool StreamClock::Group::stepping() const
{
    return std::any_of(members.begin(), members.end(), [](const Member& m) { return m.stepMode; });
}

std::chrono::nanoseconds StreamClock::Group::period() const
{
    return std::chrono::nanoseconds(std::int64_t(std::max<std::uint32_t>(frames, 1)) * 1000000000 /
                                    std::int64_t(std::max<std::uint32_t>(rate, 1)));
}

StreamClock::Group* StreamClock::groupOfLocked(const DeviceModel& device)
{
    for (auto& group : groups)
        for (const Member& m : group->members)
            if (m.device == &device)
                return group.get();
    return nullptr;
}

bool StreamClock::join(DeviceModel& device, int eventFd, bool stepMode, std::uint32_t& frames,
                       std::uint32_t rate)
{
    std::lock_guard<std::mutex> g(mutex);
    if (Group* group = groupOfLocked(device))
    {
        frames = group->frames;
        return group->members.front().device == &device;
    }
    for (auto& group : groups)
        if (sameEvent(group->eventFd, eventFd))
        {
            group->members.push_back({&device, stepMode});
            frames = group->frames; // a follower runs on the master's periods
            group->wake.notify_all();
            return false;
        }
    auto group = std::make_unique<Group>();
    group->members.push_back({&device, stepMode});
    group->eventFd = ::fcntl(eventFd, F_DUPFD_CLOEXEC, 0);
    group->frames = frames;
    group->rate = rate;
    Group* raw = group.get();
    groups.push_back(std::move(group));
    raw->thread = std::thread([this, raw] { run(*raw); });
    return true;
}

void StreamClock::leave(DeviceModel& device)
{
    std::unique_ptr<Group> ended;
    {
        std::unique_lock<std::mutex> g(mutex);
        tickDone.wait(g, [this] { return !ticking; });
        Group* group = groupOfLocked(device);
        if (group == nullptr)
            return;
        auto& members = group->members;
        members.erase(std::find_if(members.begin(), members.end(),
                                   [&](const Member& m) { return m.device == &device; }));
        // The next device, if any, becomes the master at the next period.
        if (!members.empty())
            return;
        group->stop = true;
        group->wake.notify_all();
        for (auto it = groups.begin(); it != groups.end(); ++it)
            if (it->get() == group)
            {
                ended = std::move(*it);
                groups.erase(it);
                break;
            }
    }
    ended->thread.join();
    if (ended->eventFd >= 0)
        ::close(ended->eventFd);
}

void StreamClock::setStepMode(DeviceModel& device, bool on)
{
    std::lock_guard<std::mutex> g(mutex);
    if (Group* group = groupOfLocked(device))
    {
        for (Member& m : group->members)
            if (m.device == &device)
                m.stepMode = on;
        group->wake.notify_all();
    }
}

bool StreamClock::step(DeviceModel& device)
{
    std::unique_lock<std::mutex> g(mutex);
    tickDone.wait(g, [this] { return !ticking; });
    Group* group = groupOfLocked(device);
    if (group == nullptr)
        return false;
    tickLocked(*group, g, nanosecondsOf(SteadyClock::now()), 1);
    return true;
}

void StreamClock::tickLocked(Group& group, std::unique_lock<std::mutex>& held, std::int64_t stamp,
                             std::uint32_t advance)
{
    ticking = true;
    std::vector<DeviceModel*> devices;
    for (const Member& m : group.members)
        devices.push_back(m.device);
    const std::uint32_t frames = group.frames;
    held.unlock();

    PeriodTick tick;
    tick.stamp = stamp;
    tick.advance = advance;
    std::uint32_t masterRate = 0;
    for (std::size_t i = 0; i < devices.size(); ++i)
    {
        tick.master = i == 0;
        if (devices[i]->runPeriod(tick, frames) && i == 0)
            masterRate = tick.rate;
    }
    // Once per period, after every device of the group has published it.
    std::uint64_t one = 1;
    while (::write(group.eventFd, &one, sizeof one) < 0 && errno == EINTR)
    {
    }

    held.lock();
    if (masterRate != 0)
        group.rate = masterRate; // a rate change moves the next deadline
    ticking = false;
    tickDone.notify_all();
}

void StreamClock::run(Group& group)
{
    raisePeriodThread();
    std::unique_lock<std::mutex> g(mutex);
    // The first period ends one period after the start.
    auto deadline = SteadyClock::now() + group.period();
    while (!group.stop)
    {
        if (group.stepping())
        {
            group.wake.wait(g, [&] { return group.stop || !group.stepping(); });
            deadline = SteadyClock::now() + group.period();
            continue;
        }
        if (group.wake.wait_until(g, deadline, [&] { return group.stop || group.stepping(); }))
            continue;
        tickDone.wait(g, [this] { return !ticking; });
        if (group.stop || group.stepping())
            continue;
        // Absolute deadlines: a late period does not move the ones after it. A wake-up a
        // whole period late or more skips the periods it missed, as the hardware's periods
        // pass anyway; the period counter counts them.
        const auto period = group.period();
        std::uint32_t advance = 1;
        const auto late = SteadyClock::now() - deadline;
        if (late >= period)
        {
            const auto missed = std::uint32_t(late / period);
            advance += missed;
            deadline += period * missed;
        }
        tickLocked(group, g, nanosecondsOf(deadline), advance);
        deadline += group.period();
    }
}
} // namespace sim
