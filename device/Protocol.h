// Wire records of the driver's control calls: control codes, the driver request block,
// the command frame and the result codes that every device command returns.
#pragma once

#include <array>
#include <cstdint>

// IOCTL codes: device type FILE_DEVICE_SOUND, METHOD_BUFFERED, FILE_ANY_ACCESS.
constexpr std::uint32_t IOCTL_DRIVER_VERSION = 0x1D2000;
constexpr std::uint32_t IOCTL_HW_COMMAND = 0x1D2004;
constexpr std::uint32_t IOCTL_DRIVER_REQUEST = 0x1D2008;
constexpr std::uint32_t IOCTL_OUTPUT_READY = 0x1D2010;

// Outcome of every device command: 0 done (also when the device answered busy), -1 the
// driver timed out or was busy and the caller may retry, 1 the request failed, 2 the
// device refused the command.
using HwCommandResult = int;
constexpr HwCommandResult hwResultDone = 0;
constexpr HwCommandResult hwResultRetry = -1;
constexpr HwCommandResult hwResultFailed = 1;
constexpr HwCommandResult hwResultRefused = 2;

// Frame status words set by the driver.
constexpr std::uint32_t DriverStatusTimeout = 0x102;
constexpr std::uint32_t DriverStatusBusy = 0xC0120090;
// Device result word meaning "busy": counts as done except for Flash Status.
constexpr std::uint32_t DeviceStatusBusy = 12;

enum DriverRequestCode : std::uint32_t
{
    MapStreamBlock = 1,
    ReleaseStreamBlock = 2,
    GetDriverInfo = 3,
    ReserveChannel = 4,
    StartStream = 5,
    StopStream = 6,
    MapStatisticsBlock = 7,
    ResetStatistics = 8,
    SetBufferSize = 9,
    ChangeDriverFlags = 10,
    GetCoreAudioRate = 15,
    SetCoreAudioRate = 16,
    SetStreamEvent = 17,
    ReadEventLogEntry = 19,
};

// The 64-byte block of IOCTL_DRIVER_REQUEST; the reply overwrites it in place.
struct DriverRequest
{
    std::uint32_t status;  // reply: 0 = done
    std::uint32_t subCode; // 0 for the console's and the diagnostic tool's requests
    std::uint32_t code;    // DriverRequestCode
    std::uint32_t args[13];
};
static_assert(sizeof(DriverRequest) == 64, "driver request block is 64 bytes");

// One entry of the driver's event log: words 3..10 of the ReadEventLogEntry reply.
using EventLogEntry = std::array<std::uint32_t, 8>;

// The diagnostic statistics command: six header words and sixteen parameters.
constexpr std::uint32_t statisticsCommandLength = 22;

constexpr std::uint32_t DriverFlagRateLocked = 1u << 0;
constexpr std::uint32_t DriverFlagSurround = 1u << 1;

// Words 3..11 of the GetDriverInfo reply.
struct DriverInfo
{
    std::uint32_t unused;
    std::uint32_t flags; // DriverFlag* bits
    std::uint32_t sampleRate;
    std::uint32_t clockSource;
    std::uint32_t bufferSize;
    std::uint32_t minBufferSize;
    std::uint32_t maxBufferSize;
    std::uint32_t bufferGranularity;
    std::uint32_t bufferSizeSetting;
};
static_assert(sizeof(DriverInfo) == 36, "driver info is nine words");

enum HwCommandCategory : std::uint32_t
{
    CatHwInfo = 0,
    CatFlash = 1,
    CatDeviceControl = 3,
    CatPhysOutput = 4,
    CatPhysInput = 5,
    CatPlaybackMix = 6,
    CatMonitorMix = 8,
    CatIoConfig = 9,
    CatGuitar = 10,
};

constexpr int hwFrameParams = 70;
constexpr int hwFrameHeaderBytes = 28; // status word and six header words

// The buffer of IOCTL_HW_COMMAND: status, six header words, up to 70 parameters.
struct HwCommandFrame
{
    std::uint32_t status;   // reply: driver status
    std::uint32_t length;   // request: words after the status word (6 + parameters)
    std::uint32_t version;  // left alone by the console
    std::uint32_t sequence; // left alone by every sender
    std::uint32_t category; // HwCommandCategory
    std::uint32_t command;
    std::uint32_t result; // reply: device result
    std::uint32_t p[hwFrameParams];
};
static_assert(sizeof(HwCommandFrame) == 308, "command frame is 77 words");

// HwFlags of ChangeFlags / GetFlags.
constexpr std::uint32_t HwFlagSettingsPage = 1u << 0;
constexpr std::uint32_t HwFlagSpdifProfessional = 1u << 1;
constexpr std::uint32_t HwFlagSoftClip = 1u << 16;

// Reply of the status poll. The record allows at most 64 outputs and 64 inputs in its
// channel maps, so the buffer holds 128 meter words; a longer reply is cut to it.
constexpr int pollMaxMeters = 128;
struct PollReply
{
    std::uint32_t status;
    std::uint32_t header[6];  // word 6 (header[5]) is the device's result
    std::uint32_t pollStatus; // p0: PollStatus bits
    std::uint32_t unused1[4];
    std::uint32_t numOutputMeters; // p5
    std::uint32_t numInputMeters;  // p6 (input meters follow the output meters)
    std::uint32_t unused2[2];
    std::uint32_t meters[pollMaxMeters]; // outputs first, then inputs; full scale 2^31
};
static_assert(sizeof(PollReply) == 64 + 4 * pollMaxMeters, "poll reply layout");
constexpr int pollReplyWords = static_cast<int>(sizeof(PollReply) / 4);
constexpr int pollMeterWord = 16; // reply word of the first meter

// PollStatus bits (p0 of the poll reply).
constexpr std::uint32_t PollClockDetectedMask = 0x7F; // bit n: ClockSourceId n detected
constexpr std::uint32_t PollMidiActivityPorts01 = 0xF00;
constexpr std::uint32_t PollGuitarCharging = 1u << 29;
constexpr std::uint32_t PollStereoCable = 1u << 30;
constexpr std::uint32_t PollGuitarHexMode = 1u << 31;
constexpr std::uint32_t PollGuitarBits = 0xE0000000;
