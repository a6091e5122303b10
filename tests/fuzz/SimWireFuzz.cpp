// The simulated driver's wire messages: a request to a device (control code, output size,
// input bytes) as the device model and strict mode's checks take it, and text commands of
// the control socket.
#include "simdriver/DeviceModel.h"
#include "simdriver/ProtocolCheck.h"
#include "simdriver/SimDriver.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const sim::Profile& profile = *sim::findProfile("kestrane12");
    static auto* model = new sim::DeviceModel(profile, 0x1234, 0x10001000);
    static sim::SimDriver* driver = []
    {
        auto* d = new sim::SimDriver(fuzzsupport::scratchFolder() + "/run");
        d->plug(profile);
        return d;
    }();
    if (size < 3)
        return 0;
    const std::uint8_t selector = data[0];
    const std::uint32_t outSize = (std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8) % 512;
    const std::vector<std::uint8_t> input(data + 3, data + size);

    if (selector >= 0xF0)
    {
        // A control command; plugging is left out, each device would stay for good.
        const std::string line(input.begin(), input.end());
        if (line.find("plug") == std::string::npos && line.find("os-foreign") == std::string::npos)
            driver->controlCommand(line);
        return 0;
    }
    static const std::uint32_t codes[] = {0x1D2000, 0x1D2004, 0x1D2008, 0x1D2010};
    const std::uint32_t code = selector < 0xE0 ? codes[selector % 4] : 0x1D2000u + selector;
    sim::Answer answer = model->handle(code, input, outSize);
    sim::ProtocolCheck::Sender sender;
    sim::ProtocolCheck::check(sender, profile, code, input, answer.violations);
    sim::LogEntry entry;
    entry.controlCode = code;
    entry.input = input;
    entry.outSize = outSize;
    entry.succeeded = answer.succeeded;
    entry.output = answer.output;
    fuzzsupport::keep(sim::ProtocolCheck::describe(entry).size());
    return 0;
}
