// Numbers of the driver's request protocol as the simulated driver answers them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace sim::proto
{
constexpr std::uint32_t ioctlDriverVersion = 0x1D2000;
constexpr std::uint32_t ioctlHwCommand = 0x1D2004;
constexpr std::uint32_t ioctlDriverRequest = 0x1D2008;
constexpr std::uint32_t ioctlOutputReady = 0x1D2010;

// DriverRequest codes.
constexpr std::uint32_t reqMapStreamBlock = 1;
constexpr std::uint32_t reqReleaseStreamBlock = 2;
constexpr std::uint32_t reqReserveChannel = 4;
constexpr std::uint32_t reqStartStream = 5;
constexpr std::uint32_t reqStopStream = 6;
constexpr std::uint32_t reqSetStreamEvent = 17;
constexpr std::uint32_t reqGetDriverInfo = 3;
constexpr std::uint32_t reqMapStatisticsBlock = 7;
constexpr std::uint32_t reqResetStatistics = 8;
constexpr std::uint32_t reqSetBufferSize = 9;
constexpr std::uint32_t reqChangeDriverFlags = 10;
constexpr std::uint32_t reqGetCoreAudioRate = 15;
constexpr std::uint32_t reqSetCoreAudioRate = 16;
constexpr std::uint32_t reqReadEventLogEntry = 19;

constexpr std::uint32_t driverRequestBytes = 64;

// Statuses the driver puts into status words.
constexpr std::uint32_t statusDone = 0;
constexpr std::uint32_t statusTimeout = 0x102;
constexpr std::uint32_t statusBusy = 0xC0120090;
constexpr std::uint32_t statusNotImplemented = 0xC0000010;
constexpr std::uint32_t statusInvalidParameter = 0xC000000D;
constexpr std::uint32_t statusAccessDenied = 0xC0000022;       // channel held by another client
constexpr std::uint32_t statusInvalidDeviceState = 0xC0000184; // stream not ready to start

// Device results (frame word 6).
constexpr std::uint32_t resultDone = 0;
constexpr std::uint32_t resultUnknownCommand = 2;
constexpr std::uint32_t resultOutOfRange = 3;
constexpr std::uint32_t resultProtected = 5;
constexpr std::uint32_t resultBusy = 12;

// Command categories.
constexpr std::uint32_t catHwInfo = 0;
constexpr std::uint32_t catFlash = 1;
constexpr std::uint32_t catDeviceControl = 3;
constexpr std::uint32_t catPhysOutput = 4;
constexpr std::uint32_t catPhysInput = 5;
constexpr std::uint32_t catPlaybackMix = 6;
constexpr std::uint32_t catMonitorMix = 8;
constexpr std::uint32_t catIoConfig = 9;
constexpr std::uint32_t catGuitar = 10;

constexpr std::uint32_t frameHeaderBytes = 28; // status word and six header words
constexpr std::uint32_t maxFrameBytes = 308;
constexpr std::uint32_t hwinfoBytes = 260;

// Console state image kept in the session area.
constexpr std::uint32_t sessionWords = 3348;
constexpr std::uint32_t sessionBytes = sessionWords * 4;
constexpr std::uint32_t sessionByteRegionWord = 1828; // byte 7312 on: byte arrays, not words
constexpr std::uint32_t sessionVersion = 512;

constexpr std::uint32_t flashBytes = 2u << 20;
constexpr std::uint32_t isocMapWords = 70;

inline std::uint32_t sectorSize(std::uint32_t address)
{
    return address < 0x10000 ? 0x2000u : 0x10000u;
}
inline std::uint32_t sectorStart(std::uint32_t address)
{
    return address & ~(sectorSize(address) - 1);
}

// Little-endian words of a byte buffer; reads past the end give 0, writes past it are dropped.
inline std::uint32_t getWord(const std::vector<std::uint8_t>& b, std::size_t word)
{
    std::size_t at = word * 4;
    if (at + 4 > b.size())
        return 0;
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
inline void putWord(std::vector<std::uint8_t>& b, std::size_t word, std::uint32_t v)
{
    std::size_t at = word * 4;
    if (at + 4 > b.size())
        return;
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
    b[at + 2] = std::uint8_t(v >> 16);
    b[at + 3] = std::uint8_t(v >> 24);
}
inline std::uint32_t byteSwap(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}
// The stream block shared with the ASIO driver. Fields the client reads or writes sit at
// fixed offsets; the frame-pointer arrays and the frames themselves follow in the same
// memory, so that one mapping serves all of it.
namespace block
{
constexpr std::size_t periodCounter = 0x000;
constexpr std::size_t masterFlag = 0x004;
constexpr std::size_t inputTimeStamp = 0x008;
constexpr std::size_t outputTimeStamp = 0x028;
constexpr std::size_t outputFramePointers = 0x038;
constexpr std::size_t outputFrameCount = 0x04C;
constexpr std::size_t outputStartIndex = 0x050;
constexpr std::size_t inputFramePointers = 0x158;
constexpr std::size_t periodTimeStamp = 0x160;
// The driver's own word: odd while it changes the master flag, period counter and period
// time stamp, even once they again belong to one period; a client reads them between two
// equal even values.
constexpr std::size_t positionSequence = 0x168;
constexpr std::size_t inputFrameCount = 0x16C;
constexpr std::size_t inputStartIndex = 0x170;
// Where the client's platform layer stores the address it mapped the block at.
constexpr std::size_t clientBase = 0x800;
// IOCTL_OUTPUT_READY made through the block (see simwire::MapRecord): the client counts
// its calls here, and the period thread reads the count.
constexpr std::size_t outputReadyDoorbell = 0x900;

constexpr std::size_t ringFrames = 4096; // two periods of the largest buffer
constexpr std::size_t frameWords = 64;   // one word per device channel
constexpr std::size_t frameBytes = frameWords * 4;
constexpr std::size_t outputPointerArray = 0x1000;
constexpr std::size_t inputPointerArray = outputPointerArray + ringFrames * 8;
constexpr std::size_t outputFrames = inputPointerArray + ringFrames * 8;
constexpr std::size_t inputFrames = outputFrames + ringFrames * frameBytes;
constexpr std::size_t totalBytes = inputFrames + ringFrames * frameBytes;
} // namespace block
} // namespace sim::proto
