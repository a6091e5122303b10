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

StreamClock::Group* StreamClock::groupOf(const DeviceModel& device)
{
    for (auto& group : groups)
        for (const Member& m : group->members)
            if (m.device == &device)
                return group.get();
    return nullptr;
}

void StreamClock::replaceMembers(Group& group, std::vector<Member>& members)
{
    std::unique_lock<std::mutex> g(mutex);
    tickDone.wait(g, [this] { return !ticking; });
    group.members.swap(members);
    group.wake.notify_all();
}

bool StreamClock::join(DeviceModel& device, int eventFd, bool stepMode, std::uint32_t& frames,
                       std::uint32_t rate)
{
    std::lock_guard<std::mutex> m(membership);
    if (Group* group = groupOf(device))
    {
        frames = group->frames;
        return group->members.front().device == &device;
    }
    for (auto& group : groups)
        if (sameEvent(group->eventFd, eventFd))
        {
            frames = group->frames; // a follower runs on the master's periods
            device.beginPeriods(false);
            std::vector<Member> members;
            members.reserve(group->members.size() + 1);
            members = group->members;
            members.push_back({&device, stepMode});
            replaceMembers(*group, members);
            return false;
        }
    std::list<std::unique_ptr<Group>> made;
    made.push_back(std::make_unique<Group>());
    Group* group = made.front().get();
    group->members.push_back({&device, stepMode});
    group->eventFd = ::fcntl(eventFd, F_DUPFD_CLOEXEC, 0);
    group->frames = frames;
    group->rate = rate;
    device.beginPeriods(true);
    {
        std::lock_guard<std::mutex> g(mutex);
        groups.splice(groups.end(), made);
    }
    group->thread = std::thread([this, group] { run(*group); });
    return true;
}

void StreamClock::leave(DeviceModel& device)
{
    std::lock_guard<std::mutex> m(membership);
    Group* group = groupOf(device);
    if (group == nullptr)
        return;
    std::vector<Member> members;
    members.reserve(group->members.size());
    for (const Member& member : group->members)
        if (member.device != &device)
            members.push_back(member);
    // The next device, if any, becomes the master at the next period.
    if (!members.empty())
    {
        replaceMembers(*group, members);
        return;
    }
    std::list<std::unique_ptr<Group>> ended;
    {
        std::unique_lock<std::mutex> g(mutex);
        tickDone.wait(g, [this] { return !ticking; });
        group->members.swap(members);
        group->stop = true;
        group->wake.notify_all();
        for (auto it = groups.begin(); it != groups.end(); ++it)
            if (it->get() == group)
            {
                ended.splice(ended.end(), groups, it);
                break;
            }
    }
    group->thread.join();
    if (group->eventFd >= 0)
        ::close(group->eventFd);
}

void StreamClock::setStepMode(DeviceModel& device, bool on)
{
    std::lock_guard<std::mutex> m(membership);
    std::lock_guard<std::mutex> g(mutex);
    if (Group* group = groupOf(device))
    {
        for (Member& member : group->members)
            if (member.device == &device)
                member.stepMode = on;
        group->wake.notify_all();
    }
}

void StreamClock::setPublishObserver(PublishObserver observer)
{
    std::unique_lock<std::mutex> g(mutex);
    tickDone.wait(g, [this] { return !ticking; });
    publishObserver.swap(observer);
}

bool StreamClock::step(DeviceModel& device)
{
    std::unique_lock<std::mutex> g(mutex);
    tickDone.wait(g, [this] { return !ticking; });
    Group* group = groupOf(device);
    if (group == nullptr)
        return false;
    tickLocked(*group, g, nanosecondsOf(SteadyClock::now()), 1);
    return true;
}

void StreamClock::tickLocked(Group& group, std::unique_lock<std::mutex>& held, std::int64_t stamp,
                             std::uint32_t advance)
{
    ticking = true;
    const std::vector<Member>& members = group.members; // stays as it is until ticking ends
    const std::uint32_t frames = group.frames;
    held.unlock();

    // The whole group's frames first, handed over together, then the positions with the
    // master's last: a host that sees the master's new period finds every device's frames
    // of it in place, and a host late for the previous period sees, at most for the moment
    // of the hand-over, the devices in two periods.
    PeriodTick tick;
    tick.stamp = stamp;
    tick.advance = advance;
    for (const Member& m : members)
    {
        m.device->runPeriod(frames);
        observe(*m.device, PublishStep::frames);
    }
    for (const Member& m : members)
    {
        m.device->handOverPeriod();
        observe(*m.device, PublishStep::startIndexes);
    }
    for (std::size_t i = members.size(); i-- > 0;)
    {
        tick.master = i == 0;
        members[i].device->publishPeriod(tick);
    }
    const std::uint32_t masterRate = members.empty() ? 0 : members.front().device->streamRate();
    // Once per period, after every device of the group has published it.
    if (!members.empty())
        observe(*members.front().device, PublishStep::event);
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
