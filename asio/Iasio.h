// The driver interface that ASIO hosts call, declared from its published description:
// the records it passes and the 24 operations in their published order. Hosts on
// Windows use 32-bit longs, so every "long" of the interface is an int32 here.
#pragma once

#include "platform/Com.h"

#include <cstdint>

namespace asio
{
using AsioLong = std::int32_t;
using AsioBool = std::int32_t;
using AsioError = AsioLong;
using AsioSampleRate = double;
using AsioSampleType = AsioLong;

// aseOk (zero) and aseSuccess are both success codes but different values, so a result compared
// against one does not match the other.
constexpr AsioError aseOk = 0;
constexpr AsioError aseSuccess = 0x3F4847A0;
// Error codes are negative and run upward from -1000.
constexpr AsioError aseNotPresent = -1000;
constexpr AsioError aseHwMalfunction = -999;
constexpr AsioError aseInvalidParameter = -998;
constexpr AsioError aseInvalidMode = -997;
constexpr AsioError aseSpNotAdvancing = -996;
constexpr AsioError aseNoClock = -995;
constexpr AsioError aseNoMemory = -994;

constexpr AsioSampleType asioStInt32Lsb = 18;

// asioMessage selectors and time-info flags that this driver uses.
constexpr AsioLong kAsioResetRequest = 3;
constexpr AsioLong kAsioSupportsTimeInfo = 7;
// Bit flags for AsioTimeInfo::flags, combined by OR.
constexpr std::uint32_t kSystemTimeValid = 1;
constexpr std::uint32_t kSamplePositionValid = 2;
constexpr std::uint32_t kSampleRateValid = 4;
constexpr std::uint32_t kSampleRateChanged = 0x10;
constexpr std::uint32_t kClockSourceChanged = 0x20;

// 64-bit values split into two 32-bit words.
struct AsioSamples
{
    // The value is hi * 2^32 + lo; for example, 5,000,000,000 samples is hi 1, lo 705032704.
    std::uint32_t hi;
    std::uint32_t lo;
};
using AsioTimeStamp = AsioSamples;

struct AsioClockSource
{
    AsioLong index;
    AsioLong associatedChannel;
    AsioLong associatedGroup;
    AsioBool isCurrentSource;
    // A fixed 32-byte field: a name holds at most 31 characters plus its terminating null.
    char name[32];
};

struct AsioChannelInfo
{
    // getChannelInfo receives this record by pointer, so channel and isInput share it with the
    // fields the driver answers.
    AsioLong channel;
    AsioBool isInput;
    AsioBool isActive;
    AsioLong channelGroup;
    AsioSampleType type;
    char name[32];
};

struct AsioBufferInfo
{
    AsioBool isInput;
    AsioLong channelNum;
    // One buffer for each half of the double buffer; the doubleBufferIndex passed to bufferSwitch
    // picks which half to process.
    void* buffers[2];
};

struct AsioTimeInfo
{
    double speed;
    AsioTimeStamp systemTime;
    AsioSamples samplePosition;
    AsioSampleRate sampleRate;
    std::uint32_t flags;
    // Padding that keeps the record's size fixed.
    char reserved[12];
};

struct AsioTimeCode
{
    double speed;
    AsioSamples timeCodeSamples;
    std::uint32_t flags;
    char future[64];
};

struct AsioTime
{
    AsioLong reserved[4];
    AsioTimeInfo timeInfo;
    AsioTimeCode timeCode;
};

struct AsioCallbacks
{
    void (*bufferSwitch)(AsioLong doubleBufferIndex, AsioBool directProcess);
    void (*sampleRateDidChange)(AsioSampleRate rate);
    AsioLong (*asioMessage)(AsioLong selector, AsioLong value, void* message, double* opt);
    // Gets the AsioTime of the period along with the same index and flag as bufferSwitch.
    AsioTime* (*bufferSwitchTimeInfo)(AsioTime* params, AsioLong doubleBufferIndex,
                                      AsioBool directProcess);
};

// The vtable starts with IUnknown's three methods, then these in declared order. Hosts call by
// slot, so members must not be added, removed or reordered.
struct IASIO : platform::com::IUnknown
{
    virtual AsioBool init(void* systemHandle) = 0;
    virtual void getDriverName(char* name) = 0;
    virtual AsioLong getDriverVersion() = 0;
    virtual void getErrorMessage(char* text) = 0;
    virtual AsioError start() = 0;
    virtual AsioError stop() = 0;
    virtual AsioError getChannels(AsioLong* inputs, AsioLong* outputs) = 0;
    virtual AsioError getLatencies(AsioLong* input, AsioLong* output) = 0;
    virtual AsioError getBufferSize(AsioLong* minimum, AsioLong* maximum, AsioLong* preferred,
                                    AsioLong* granularity) = 0;
    virtual AsioError canSampleRate(AsioSampleRate rate) = 0;
    virtual AsioError getSampleRate(AsioSampleRate* rate) = 0;
    virtual AsioError setSampleRate(AsioSampleRate rate) = 0;
    virtual AsioError getClockSources(AsioClockSource* clocks, AsioLong* count) = 0;
    virtual AsioError setClockSource(AsioLong index) = 0;
    virtual AsioError getSamplePosition(AsioSamples* position, AsioTimeStamp* stamp) = 0;
    virtual AsioError getChannelInfo(AsioChannelInfo* info) = 0;
    virtual AsioError createBuffers(AsioBufferInfo* infos, AsioLong count, AsioLong size,
                                    AsioCallbacks* callbacks) = 0;
    virtual AsioError disposeBuffers() = 0;
    virtual AsioError controlPanel() = 0;
    virtual AsioError future(AsioLong selector, void* argument) = 0;
    virtual AsioError outputReady() = 0;

protected:
    // Protected and non-virtual: nothing is deleted through an IASIO pointer, and lifetime goes
    // through Release.
    ~IASIO() = default;
};
} // namespace asio
