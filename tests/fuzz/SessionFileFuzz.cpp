// Session files, current and legacy, loaded into the console state of a simulated device.
// Input byte 0 picks the form: bit 0 legacy, bit 1 keep the input's own size (else it is
// cut or padded to the form's size), bit 2 put the device's ids into the header.
#include "console/state/ConsoleState.h"
#include "device/zhwlist.h"
#include "platform/Dialogs.h"
#include "simdriver/SimDriver.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Every message box is answered at once.
class Silent : public dialogs::Responder
{
public:
    int answer(const dialogs::Box&) override { return 0; }
    bool chooseFile(const dialogs::FileRequest&, juce::File&) override { return false; }
};

struct Setup
{
    Setup()
    {
        const std::string run = fuzzsupport::scratchFolder() + "/run";
        ::setenv("ZUMO_SIMDRIVER_DIR", run.c_str(), 1);
        driver = std::make_unique<sim::SimDriver>(run);
        const sim::DeviceId id = driver->plug(*sim::findProfile("kestrane12"));
        zhwlist list(0, nullptr);
        device = list.find(driver->interfacePath(id).c_str());
        dialogs::setResponder(&silent);
    }
    Silent silent;
    std::unique_ptr<sim::SimDriver> driver;
    zhw::Ptr device;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup* setup = new Setup;
    if (size == 0 || setup->device == nullptr)
        return 0;
    const std::uint8_t form = data[0];
    const bool legacy = (form & 1) != 0;
    std::vector<std::uint8_t> content(data + 1, data + size);
    if ((form & 2) == 0)
        content.resize(legacy ? 8192 : SessionFileHeader::fileBytes, 0);
    if (!legacy && (form & 4) != 0 && content.size() >= 64)
    {
        SessionFileHeader header;
        std::memcpy(&header, content.data(), 64);
        header.word[SessionFileHeader::wVendor] = setup->device->getVendorId();
        header.word[SessionFileHeader::wModel] = setup->device->getModelId();
        header.word[SessionFileHeader::wHardwareVersion] = setup->device->getHardwareVersion();
        std::memcpy(content.data(), &header, 64);
    }
    const std::string path = fuzzsupport::scratchFolder() + "/session";
    fuzzsupport::writeFile(path, content.data(), content.size());
    ConsoleState state(setup->device.get());
    const juce::File file(path);
    if (legacy)
        state.loadLegacySession(file);
    else
        state.loadSession(file);
    return 0;
}
