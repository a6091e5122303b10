// The capability record ("hwinfo_caps" and the GetHwInfo reply): any bytes, any size.
#include "device/HwInfoCaps.h"

#include "tests/fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    HwInfoCaps caps;
    // Any size is accepted, including zero. The channel maps are then built from this image before
    // the per-channel queries below read them.
    caps.setImage(data, size);
    caps.buildChannelMaps();
    std::int64_t sum = 0;
    const auto add = [&sum](std::int64_t v) { sum += v; };
    add(caps.getRecordChannels());
    add(caps.getMixerOutputs());
    add(caps.getPhysicalOutputs());
    add(caps.getPhysicalInputs());
    add(caps.getMinSampleRate());
    add(caps.getMaxSampleRate());
    add(caps.getNumMidiIn());
    add(caps.getNumMidiOut());
    add(caps.getModelName().length());
    // Covers the common rates from 32 kHz to 192 kHz.
    for (int rate : {32000, 44100, 48000, 88200, 96000, 176400, 192000})
        add(caps.getPlaybackChannels(rate));
    // Group indexes run from -1 to 9, so an index below the valid range is always tried along with
    // indexes past the groups that a record defines.
    for (int g = -1; g <= 9; ++g)
    {
        add(caps.getInputGroupSize(g));
        add(caps.getOutputGroupSize(g));
        add(caps.getInputGroupName(g).length());
        add(caps.getInputGroupShortName(g).length());
        add(caps.getOutputGroupName(g).length());
        add(caps.getOutputGroupShortName(g).length());
    }
    // Channels from -1 to 64, with the same below-range probe.
    for (int c = -1; c <= 64; ++c)
    {
        add(caps.getInputKind(c));
        add(caps.getInputGroupIndex(c));
        add(caps.getInputIndexInGroup(c));
        add(caps.getOutputKind(c));
        add(caps.getOutputGroupIndex(c));
        add(caps.getOutputIndexInGroup(c));
    }
    // Clock sources from -1 to 7. The name is filled through the reference, and its length is
    // added.
    for (int s = -1; s <= 7; ++s)
    {
        juce::String name;
        caps.getClockSourceName(s, name);
        add(name.length());
        add(caps.supportsClock(s));
    }
    // Each flag adds 0 or 1.
    for (bool b : {caps.hasDigitalModes(), caps.hasSpdifOutput(), caps.hasExternalClock(),
                   caps.hasDsp(), caps.hasFpga(), caps.hasPhantomPower(), caps.hasIsocMap(),
                   caps.hasSoftClip(), caps.hasGuitarMode(), caps.hasGuitarCharging(),
                   caps.hasOutputNominal(), caps.hasInputNominal()})
        add(b);
    // A negative sum wraps to a large unsigned value, which does not matter for keep.
    fuzzsupport::keep(std::uint64_t(sum));
    return 0;
}
