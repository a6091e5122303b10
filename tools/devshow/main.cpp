// Shows what the device layer sees: the accepted devices, their names and capabilities,
// and a few status polls with meters.
#include "BuildSettings.h"
#include "device/zhw.h"
#include "device/zhwlist.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
std::string text(const juce::String& s)
{
    return s.toStdString();
}

// Joins the names of the features the caps report, in the order checked, with ", " between them,
// and gives "none" when no feature is on.
std::string describeFeatures(const HwInfoCaps& caps)
{
    std::string out;
    // Adds the separator only before a later name, so one feature prints as just "DSP" with no
    // leading comma.
    auto add = [&out](bool on, const char* name)
    {
        if (on)
            out += out.empty() ? name : std::string(", ") + name;
    };
    add(caps.hasDsp(), "DSP");
    add(caps.hasFpga(), "FPGA");
    add(caps.hasDigitalModes(), "digital modes");
    add(caps.hasPhantomPower(), "phantom power");
    add(caps.hasIsocMap(), "routing map");
    add(caps.hasInputNominal(), "input nominal");
    add(caps.hasOutputNominal(), "output nominal");
    add(caps.hasSoftClip(), "soft clip");
    add(caps.hasGuitarMode(), "guitar modes");
    add(caps.hasGuitarCharging(), "guitar charging");
    return out.empty() ? "none" : out;
}

// Lists the input or output groups as "name xsize" parts joined by " + ", or "none" when there are
// no groups.
std::string groups(const HwInfoCaps& caps, bool inputs)
{
    std::string out;
    int count = inputs ? caps.getNumInputGroups() : caps.getNumOutputGroups();
    // Shows at most eight groups, however many the caps report.
    for (int g = 0; g < count && g < 8; ++g)
    {
        auto name = inputs ? caps.getInputGroupName(g) : caps.getOutputGroupName(g);
        int size = inputs ? caps.getInputGroupSize(g) : caps.getOutputGroupSize(g);
        out += (out.empty() ? "" : " + ") + text(name) + " x" + std::to_string(size);
    }
    return out.empty() ? "none" : out;
}

std::string clocks(const HwInfoCaps& caps)
{
    std::string out;
    // Checks clock source numbers 0 through 6 only, and lists the supported ones by name; with
    // none supported it gives an empty string, not "none".
    for (int source = 0; source <= 6; ++source)
    {
        if (!caps.supportsClock(source))
            continue;
        juce::String name;
        caps.getClockSourceName(source, name);
        out += (out.empty() ? "" : ", ") + text(name);
    }
    return out;
}

double meterDb(std::uint32_t level)
{
    // Treats 2147483648 (2^31) as full scale, so a level of 1073741824 gives 20 * log10(0.5),
    // about -6.0 dB. A level of zero would make log10 return minus infinity, so it is reported as
    // -144 dB.
    return level == 0 ? -144.0 : 20.0 * std::log10(static_cast<double>(level) / 2147483648.0);
}

// Prints everything the caps know first, since it needs no open device; the driver version, polls
// and driver info come only after a successful open.
void show(zhw& device)
{
    const auto& caps = device.getCaps();
    juce::String arm, dsp, fpga;
    formatFirmwareVersion(arm, caps.getArmVersion());
    formatFirmwareVersion(dsp, caps.getDspVersion());
    formatFirmwareVersion(fpga, caps.getFpgaVersion());
    std::printf("%s\n", text(device.getName()).c_str());
    std::printf("  model        %s (vendor 0x%06X, model 0x%X, unique id %016llX)\n",
                text(caps.getModelName()).c_str(), device.getVendorId(), device.getModelId(),
                static_cast<unsigned long long>(device.getGuid()));
    std::string firmware = "ARM " + text(arm);
    // DSP and FPGA versions are shown only for devices that report having one.
    if (caps.hasDsp())
        firmware += ", DSP " + text(dsp);
    if (caps.hasFpga())
        firmware += ", FPGA " + text(fpga);
    std::printf("  firmware     %s\n", firmware.c_str());
    std::printf("  inputs       %d (%s)\n", caps.getRecordChannels(), groups(caps, true).c_str());
    std::printf("  outputs      %d mixer outputs (%s)\n", caps.getMixerOutputs(),
                groups(caps, false).c_str());
    std::printf("  playback     %d channels at 48 kHz; rates %d..%d Hz\n",
                caps.getPlaybackChannels(48000), caps.getMinSampleRate(), caps.getMaxSampleRate());
    std::printf("  clocks       %s\n", clocks(caps).c_str());
    std::printf("  MIDI         %d in, %d out\n", caps.getNumMidiIn(), caps.getNumMidiOut());
    std::printf("  features     %s\n", describeFeatures(caps).c_str());

    // A nonzero result counts as failure; the device is then never polled or closed.
    if (device.open() != 0)
    {
        std::printf("  cannot be opened\n\n");
        return;
    }
    std::printf("  driver       version 0x%08X\n", device.getDriverVersion());
    // Takes three polls so changing clock detection and meters can be seen; a failed poll prints
    // its code and the next poll is still tried.
    for (int i = 0; i < 3; ++i)
    {
        HwCommandResult result = device.poll();
        if (result != 0)
        {
            std::printf("  poll %d       failed (%d)\n", i + 1, result);
            continue;
        }
        std::string detected;
        for (int source = 0; source <= 6; ++source)
            if (device.isClockDetected(source))
            {
                juce::String name;
                caps.getClockSourceName(source, name);
                detected += (detected.empty() ? "" : ", ") + text(name);
            }
        std::printf("  poll %d       clocks detected: %s; out meters", i + 1,
                    detected.empty() ? "none" : detected.c_str());
        // Prints at most four meters, fewer when the device has fewer physical outputs; the input
        // meters below follow the same rule.
        for (int m = 0; m < 4 && m < caps.getPhysicalOutputs(); ++m)
            std::printf(" %.1f", meterDb(device.getOutputMeter(m)));
        std::printf(" dB; in meters");
        for (int m = 0; m < 4 && m < caps.getPhysicalInputs(); ++m)
            std::printf(" %.1f", meterDb(device.getInputMeter(m)));
        std::printf(" dB\n");
    }
    // The driver info is read only when the request returns 0, and is then taken as the last info
    // the device holds.
    if (device.getDriverInfo() == 0)
    {
        DriverInfo info = device.getLastDriverInfo();
        std::printf("  driver info  %u Hz, buffer %u samples (%u..%u)\n", info.sampleRate,
                    info.bufferSize, info.minBufferSize, info.maxBufferSize);
    }
    device.close();
    std::printf("\n");
}
} // namespace

int main()
{
    // Keeps JUCE's message system and GUI support up for as long as main runs.
    juce::ScopedJuceInitialiser_GUI juce;
    const std::uint32_t vendorIds[] = {buildsettings::vendorIdMaker, buildsettings::vendorIdGuitar};
    // Accepts devices of the two vendor ids from the build settings.
    zhwlist list(2, vendorIds);
    // Takes the devices once, so each one is shown from this one snapshot.
    auto devices = list.getSnapshot();
    std::printf("%d device(s) of the accepted vendors, newest first\n\n", list.getNumDevices());
    for (auto& device : devices)
        show(*device);
    return 0;
}
