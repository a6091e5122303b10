// Replies that the device object takes from the driver: status polls, and the session
// image read block by block when a console window opens. Input byte 0: even, the rest is
// one poll reply; odd, the rest is cut into ReadSessionBlock replies of 292 bytes, one per
// block the console asks for.
#include "console/state/ConsoleState.h"
#include "device/zhwlist.h"
#include "platform/Clock.h"
#include "simdriver/SimDriver.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
// Time moves on with every look at it, so retry loops that see no progress end at once.
class RunningClock : public platform::VirtualClock
{
public:
    std::uint32_t milliseconds() override
    {
        advance(50);
        return VirtualClock::milliseconds();
    }
};

struct Setup
{
    Setup()
    {
        const std::string run = fuzzsupport::scratchFolder() + "/run";
        ::setenv("ZUMO_SIMDRIVER_DIR", run.c_str(), 1);
        platform::setClock(&clock);
        driver = std::make_unique<sim::SimDriver>(run);
        driver->setRequestLogLimit(64);
        id = driver->plug(*sim::findProfile("kestrane12"));
        zhwlist list(0, nullptr);
        device = list.find(driver->interfacePath(id).c_str());
        if (device != nullptr && device->open() != 0)
            device = nullptr;
    }
    RunningClock clock;
    std::unique_ptr<sim::SimDriver> driver;
    sim::DeviceId id = 0;
    zhw::Ptr device;
};

constexpr std::size_t sessionReplyBytes = 292;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup* setup = new Setup;
    if (size == 0 || setup->device == nullptr)
        return 0;
    zhw& device = *setup->device;
    setup->driver->clearFaults(setup->id);
    std::uint64_t seen = 0;
    if ((data[0] & 1) == 0)
    {
        sim::Fault f;
        f.kind = sim::Fault::Kind::replaceReply;
        f.target = sim::FaultTarget::hwCommand(0, 1);
        f.reply.assign(data + 1, data + size);
        setup->driver->injectFault(setup->id, f);
        seen = std::uint64_t(device.poll()) + device.getPollStatus();
        for (int source = -1; source <= 7; ++source)
            seen += device.isClockDetected(source);
        for (int port = -1; port <= 8; ++port)
            seen += device.isMidiInActive(port) + device.isMidiOutActive(port);
        seen += device.getMidiActivity() + device.isGuitarCharging() +
                device.isStereoCablePresent() + device.isGuitarHexMode() +
                device.getGuitarStatusBits();
        for (int i = -1; i <= 101; ++i)
            seen += device.getOutputMeter(i) + device.getInputMeter(i);
    }
    else
    {
        for (std::size_t at = 1; at < size; at += sessionReplyBytes)
        {
            sim::Fault f;
            f.kind = sim::Fault::Kind::replaceReply;
            f.target = sim::FaultTarget::hwCommand(0, 3);
            f.reply.assign(data + at, data + std::min(size, at + sessionReplyBytes));
            setup->driver->injectFault(setup->id, f);
        }
        ConsoleState state(&device);
        seen = std::uint64_t(state.readFromDevice()) + state.getWord(0);
    }
    fuzzsupport::keep(seen);
    return 0;
}
