/*
 * Simulates one audio interface behind the simulated driver. handle takes each control call:
 * hardware command frames are checked against a table of request and reply sizes and then
 * dispatched to per-category handlers that read or change the model's state, while driver requests
 * answer buffer, rate, statistics and stream questions in a 64-word block. State shared with a
 * client lives in two memfd mappings handed out through the Answer: a statistics record, and a
 * stream block holding frames, frame pointers, start indices and a sequence-locked position. Once
 * a start request joins the model to its StreamClock, runPeriod, handOverPeriod and publishPeriod
 * advance the stream one period at a time. The mutex `lock` guards the model's state;
 * lastOutputLock guards only the looped-back output copy; the accessors at the end give the
 * control commands and tests locked access to the same state.
 */
#include "simdriver/DeviceModel.h"

#include "simdriver/Protocol.h"
#include "simdriver/wire/Wire.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

namespace sim
{
using namespace proto;

namespace
{
// Size of the statistics mapping; the reset and writeStatistics bound every offset by it.
constexpr std::uint32_t statisticsMapBytes = 4096;

// Request and reply sizes of every command; reply 0 marks the poll, whose reply size
// comes from the device's port counts.
struct CommandSize
{
    // length is the frame's length word (word 1); request is the exact request size in bytes;
    // reply is the reply buffer size that hwCommand expects.
    std::uint32_t category, command, length, request, reply;
};

// Searched linearly by findCommand. A pair missing here makes hwCommand record the command as
// unknown and answer resultUnknownCommand without reaching execute. Flash command 2's request size
// is recomputed from its word count.
constexpr CommandSize commandSizes[] = {
    {catHwInfo, 0, 6, 28, 288},       {catHwInfo, 1, 6, 28, 0},
    {catHwInfo, 3, 8, 36, 292},       {catHwInfo, 4, 22, 92, 92},
    {catFlash, 0, 7, 32, 308},        {catFlash, 1, 8, 36, 308},
    {catFlash, 2, 72, 36, 308},       {catFlash, 3, 8, 28, 308},
    {catFlash, 4, 6, 28, 32},         {catFlash, 5, 7, 32, 308},
    {catDeviceControl, 0, 9, 40, 28}, {catDeviceControl, 1, 6, 28, 40},
    {catDeviceControl, 3, 8, 36, 28}, {catDeviceControl, 4, 6, 28, 32},
    {catDeviceControl, 5, 6, 28, 28}, {catPhysOutput, 0, 8, 36, 36},
    {catPhysOutput, 1, 8, 36, 36},    {catPhysOutput, 2, 8, 36, 36},
    {catPhysOutput, 3, 8, 36, 36},    {catPhysOutput, 8, 8, 36, 28},
    {catPhysOutput, 9, 8, 36, 36},    {catPhysInput, 8, 8, 36, 36},
    {catPhysInput, 9, 8, 36, 36},     {catPlaybackMix, 0, 8, 36, 36},
    {catPlaybackMix, 1, 8, 36, 36},   {catPlaybackMix, 2, 8, 36, 36},
    {catPlaybackMix, 3, 8, 36, 36},   {catPlaybackMix, 4, 8, 36, 36},
    {catPlaybackMix, 5, 8, 36, 36},   {catMonitorMix, 0, 9, 40, 40},
    {catMonitorMix, 1, 9, 40, 40},    {catMonitorMix, 2, 9, 40, 40},
    {catMonitorMix, 3, 9, 40, 40},    {catMonitorMix, 4, 9, 40, 40},
    {catMonitorMix, 5, 9, 40, 40},    {catMonitorMix, 6, 9, 40, 40},
    {catMonitorMix, 7, 9, 40, 40},    {catIoConfig, 2, 7, 32, 28},
    {catIoConfig, 3, 6, 28, 32},      {catIoConfig, 4, 7, 32, 28},
    {catIoConfig, 5, 6, 28, 32},      {catIoConfig, 6, 76, 308, 28},
    {catIoConfig, 7, 76, 308, 308},   {catGuitar, 6, 7, 32, 28},
    {catGuitar, 7, 9, 40, 28},        {catGuitar, 8, 6, 28, 40},
};

// Returns the first entry matching both numbers, or null when the pair is absent.
const CommandSize* findCommand(std::uint32_t category, std::uint32_t command)
{
    for (const auto& c : commandSizes)
        if (c.category == category && c.command == command)
            return &c;
    return nullptr;
}

// Lower-case hex with a 0x prefix, used for violation texts and dump.
std::string hex(std::uint32_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// Parameter i is frame word 7 + i. The words before it are the header: hwCommand reads the length
// at word 1, the category at 4 and the command at 5, and writes the status at 0 and the result at
// 6.
std::uint32_t param(const std::vector<std::uint8_t>& frame, std::size_t i)
{
    return getWord(frame, 7 + i);
}
// Writes into a reply frame the same word that param reads from a request.
void setParam(std::vector<std::uint8_t>& frame, std::size_t i, std::uint32_t v)
{
    putWord(frame, 7 + i, v);
}

// The frame words a device's channels use.
std::size_t streamChannels(const Profile& profile)
{
    // For example, 18 playback and 10 record channels give 18, provided a frame holds at least 18
    // words.
    return std::min<std::size_t>(
        block::frameWords, std::size_t(std::max(profile.playbackSingle, profile.recordSingle)));
}

// The constructor always passes 1 among the values, so every count is at least one and the
// per-channel vectors and the monitor matrix are never empty.
int maxInt(std::initializer_list<std::uint32_t> values)
{
    return static_cast<int>(std::max(values));
}
} // namespace

// Sizes every per-channel vector from the profile, puts the default session image into flash, and
// creates the two shared memory regions; any memfd_create, ftruncate or mmap failure throws
// runtime_error. streamToken is 2^40 plus 4096 per statistics token (token 3 gives 2^40 + 12288),
// so it differs from statsToken for any token below 2^40.
DeviceModel::DeviceModel(const Profile& profile, std::uint64_t uniqueId,
                         std::uint64_t statisticsToken, std::shared_ptr<StreamClock> clock)
    : prof(profile), uid(uniqueId), statsToken(statisticsToken),
      storedHwinfo(encodeHwinfo(profile, uniqueId)),
      numOutputs(maxInt({profile.physicalOutputs, profile.mixerOutputs, 1})),
      numInputs(maxInt({profile.physicalInputs, profile.recordSingle, 1})),
      numPlayback(
          maxInt({profile.playbackSingle, profile.playbackDouble, profile.playbackQuad, 1})),
      dspVersion(profile.dspVersion), armVersion(profile.armVersion),
      fpgaVersion(profile.fpgaVersion), flash(flashBytes, 0xFF),
      sessionAddress(profile.sessionBase),
      streamToken((std::uint64_t{1} << 40) + statisticsToken * 0x1000),
      streamClock(std::move(clock))
{
    // Devices with a DSP have no flash lock: their hosts never send the command.
    locked = (profile.flags & caps::dsp) == 0;
    // Meters follow the physical port counts, which may be zero, while gains and the matrix use
    // the at-least-one counts; the poll reply reports these sizes.
    outMeters.assign(profile.physicalOutputs, 0);
    inMeters.assign(profile.physicalInputs, 0);
    // Gains start at the value the default session image stores as 0 dB.
    outGain.assign(numOutputs, 0x01000000);
    outMute.assign(numOutputs, 0);
    outNominal.assign(numOutputs, 0);
    inNominal.assign(numInputs, 0);
    playGain.assign(numPlayback, 0x01000000);
    playMute.assign(numPlayback, 0);
    playSolo.assign(numPlayback, 0);
    // The monitor matrix is row-major by input: cell (input, output) is at input * numOutputs +
    // output. For example, input 2 and output 3 with 8 outputs is cell 19.
    const std::size_t cells = std::size_t(numInputs) * std::size_t(numOutputs);
    monGain.assign(cells, 0);
    monMute.assign(cells, 0);
    monSolo.assign(cells, 0);
    monPan.assign(cells, 0);
    // Fixed at isocMapWords, the number of parameters that IO-config commands 6 and 7 copy in and
    // out.
    isoc.assign(isocMapWords, 0);
    // The hardware-info counter reset in hwInfoCommand restores this value too.
    counters[4] = 512; // FIFO half full

    // The image goes into flash only if it fits from the profile's session base; otherwise that
    // flash stays erased at 0xFF.
    const auto image = defaultSessionImage();
    if (sessionAddress + image.size() <= flash.size())
        std::copy(image.begin(), image.end(), flash.begin() + sessionAddress);

    // An anonymous memfd, so that reqMapStatisticsBlock can hand its descriptor to a client and
    // both sides see the same bytes through MAP_SHARED; MFD_CLOEXEC keeps it out of child
    // processes.
    statsFd = ::memfd_create("zumo-statistics", MFD_CLOEXEC);
    if (statsFd < 0 || ::ftruncate(statsFd, statisticsMapBytes) != 0)
        throw std::runtime_error("statistics memory");
    void* m = ::mmap(nullptr, statisticsMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, statsFd, 0);
    if (m == MAP_FAILED)
        throw std::runtime_error("statistics mapping");
    stats = static_cast<std::uint8_t*>(m);
    resetStatisticsRecord();

    // Made the same way as the statistics memory; reqMapStreamBlock hands this descriptor to the
    // client that maps the block.
    streamFd = ::memfd_create("zumo-stream-block", MFD_CLOEXEC);
    if (streamFd < 0 || ::ftruncate(streamFd, off_t(block::totalBytes)) != 0)
        throw std::runtime_error("stream block memory");
    m = ::mmap(nullptr, block::totalBytes, PROT_READ | PROT_WRITE, MAP_SHARED, streamFd, 0);
    if (m == MAP_FAILED)
        throw std::runtime_error("stream block mapping");
    streamMem = static_cast<std::uint8_t*>(m);
    // The doorbell's second word tells clients whether the fast output-ready path is open. It
    // starts open; setSharedCallsOpen, unplugged and the destructor change it.
    setSharedWord(block::outputReadyDoorbell + 4, simwire::fastOpen);
    // The reservation and held flags cover every frame word, not only the profile's channels;
    // reqReserveChannel still refuses channels beyond the profile.
    const auto channels = std::size_t(block::frameWords);
    reservedIn.assign(channels, false);
    reservedOut.assign(channels, false);
    heldIn.assign(channels, false);
    heldOut.assign(channels, false);
}

// Stops the stream under the lock before the mappings and descriptors are released, because the
// period work writes into streamMem.
DeviceModel::~DeviceModel()
{
    {
        std::unique_lock<std::mutex> g(lock);
        stopStreamLocked(g);
    }
    // Clients that still have the block mapped see the driver gone.
    if (streamMem != nullptr)
        setSharedWord(block::outputReadyDoorbell + 4, simwire::fastGone);
    if (streamMem != nullptr)
        ::munmap(streamMem, block::totalBytes);
    if (streamFd >= 0)
        ::close(streamFd);
    if (eventFd >= 0)
        ::close(eventFd);
    if (stats != nullptr)
        ::munmap(stats, statisticsMapBytes);
    if (statsFd >= 0)
        ::close(statsFd);
}

// Builds a blank session: word 0 is the word count, word 2 the version, word 7 the rate 48000,
// then forty playback and forty output gains. Word 1 is a zlib CRC-32 of everything after the
// first 8 bytes, so it covers the version but neither the count nor itself.
std::vector<std::uint8_t> DeviceModel::defaultSessionImage() const
{
    std::vector<std::uint8_t> image(sessionBytes, 0);
    putWord(image, 0, sessionWords);
    putWord(image, 2, sessionVersion);
    putWord(image, 7, 48000);
    for (std::size_t i = 0; i < 40; ++i)
    {
        putWord(image, 6432 / 4 + i, 0x01000000); // playback gains, 0 dB
        putWord(image, 6592 / 4 + i, 0x01000000); // output gains, 0 dB
    }
    // Computed last, after every word it covers has been written.
    putWord(image, 1, std::uint32_t(::crc32(0L, image.data() + 8, sessionBytes - 8)));
    return image;
}

void DeviceModel::resetStatisticsRecord()
{
    // Offsets as the diagnostic tool reads them; the buffer-offset extremes start at their
    // "no sample yet" values.
    std::memset(stats, 0, statisticsMapBytes);
    // The running maximum starts at the lowest value and the minimum at the highest, so the first
    // real sample replaces both.
    const std::int64_t noMaximum = INT64_MIN, noMinimum = INT64_MAX;
    std::memcpy(stats + 140, &noMaximum, 8);
    std::memcpy(stats + 148, &noMinimum, 8);
}

// --- requests ---------------------------------------------------------------------------

Answer DeviceModel::handle(std::uint32_t controlCode, const std::vector<std::uint8_t>& input,
                           std::uint32_t outSize, const AnswerOverride& override, int handedFd,
                           std::uint64_t connection)
{
    Answer a;
    // Dispatches on the control code, handling only the output-ready doorbell inline. An unknown
    // code fails the call and is recorded as a violation.
    switch (controlCode)
    {
    case ioctlDriverVersion:
        // The version itself is the driver's; SimDriver answers it.
        a.succeeded = false;
        return a;
    case ioctlHwCommand:
        return hwCommand(input, outSize, override);
    case ioctlDriverRequest:
        return driverRequest(input, outSize, override, handedFd, connection);
    case ioctlOutputReady:
    {
        // Output ready carries no data either way. A size mismatch is only recorded; the count
        // still goes up.
        if (!input.empty() || outSize != 0)
            a.violations.push_back("output ready with " + std::to_string(input.size()) + "/" +
                                   std::to_string(outSize) + " bytes, expected 0/0");
        std::lock_guard<std::mutex> g(lock);
        // Counted under the lock; outputReadyCount adds the shared doorbell's count to this one.
        ++outputReadies;
        return a;
    }
    default:
        a.succeeded = false;
        a.violations.push_back("unknown control code " + hex(controlCode));
        return a;
    }
}

// Answers a driver request in place. The request is copied into a zero-filled block, the case
// writes its results from word 3 on and the status into word 0, and the block is cut to outSize. A
// wrongly sized request is recorded as a violation but still served.
Answer DeviceModel::driverRequest(const std::vector<std::uint8_t>& in, std::uint32_t outSize,
                                  const AnswerOverride& override, int handedFd,
                                  std::uint64_t connection)
{
    Answer a;
    if (in.size() != driverRequestBytes || outSize != driverRequestBytes)
        a.violations.push_back("driver request " + std::to_string(getWord(in, 2)) + " with " +
                               std::to_string(in.size()) + "/" + std::to_string(outSize) +
                               " bytes, expected 64/64");
    // A short input is padded with zeros so every case can read any word; a longer one is cut.
    std::vector<std::uint8_t> block(driverRequestBytes, 0);
    std::copy_n(in.begin(), std::min<std::size_t>(in.size(), block.size()), block.begin());

    // A status override answers without running the request, so no state changes and the other
    // words come back as sent.
    if (override.kind == AnswerOverride::Kind::status)
    {
        putWord(block, 0, override.value);
    }
    else
    {
        // The lock is held across the whole switch; the stream requests receive it so they can
        // release it around the clock.
        std::unique_lock<std::mutex> g(lock);
        std::uint32_t status = statusDone;
        // Word 2 carries the request code.
        switch (getWord(block, 2))
        {
        case reqGetDriverInfo:
            putWord(block, 3, 0);
            putWord(block, 4, drvFlags);
            putWord(block, 5, rate);
            putWord(block, 6, clock);
            putWord(block, 7, bufSize);
            putWord(block, 8, bufMin);
            putWord(block, 9, bufMax);
            putWord(block, 10, bufGranularity);
            putWord(block, 11, bufSize);
            break;
        // Hands the statistics descriptor out through the Answer; word 3 carries only the low 32
        // bits of the token.
        case reqMapStatisticsBlock:
            putWord(block, 3, std::uint32_t(statsToken));
            a.mapFd = statsFd;
            a.mapToken = statsToken;
            a.mapSize = statisticsMapBytes;
            break;
        case reqResetStatistics:
            resetStatisticsRecord();
            break;
        case reqSetBufferSize:
        {
            const std::uint32_t size = getWord(block, 3);
            // Refused while an ASIO application uses the device, except to that application.
            const bool heldElsewhere = streamOwner != 0 && streamOwner != connection;
            // For example, with limits 32 to 2048 and granularity 32, a size of 96 is taken and
            // 100 refused. setBufferSizeLimits never stores a granularity of zero, so the modulo
            // is defined.
            if (bufLocked || heldElsewhere || size < bufMin || size > bufMax ||
                size % bufGranularity != 0)
                status = statusInvalidParameter;
            else
                bufSize = size;
            break;
        }
        case reqChangeDriverFlags:
            // Word 3 is an AND mask applied first, then the bits of word 4 are set. For example,
            // flags 1010 with mask 1000 and set 0001 give 1001.
            drvFlags = (drvFlags & getWord(block, 3)) | getWord(block, 4);
            break;
        case reqGetCoreAudioRate:
            putWord(block, 3, rate);
            break;
        case reqSetCoreAudioRate:
            // Only rates in the fixed list that also fall inside the profile's range are taken.
            if (rateSupported(getWord(block, 3)))
                setRate(getWord(block, 3));
            else
                status = statusInvalidParameter;
            break;
        case reqReadEventLogEntry:
        {
            const std::uint32_t index = getWord(block, 3);
            std::array<std::uint32_t, 8> entry{};
            // An index past the log answers an all-zero entry whose word 4 (block word 7) is all
            // ones, which marks the end.
            if (index < eventLog.size())
                entry = eventLog[index];
            else
                entry[4] = 0xFFFFFFFF; // end of the log
            for (std::size_t i = 0; i < 8; ++i)
                putWord(block, 3 + i, entry[i]);
            break;
        }
        case reqMapStreamBlock:
        case reqReleaseStreamBlock:
        case reqReserveChannel:
        case reqStartStream:
        case reqSetStreamEvent:
            // The stream requests share the held lock, and their handler returns the status.
            status = streamRequestLocked(getWord(block, 2), block, handedFd, a, g, connection);
            break;
        case reqStopStream:
            stopStreamLocked(g);
            break;
        default:
            status = statusNotImplemented;
            break;
        }
        putWord(block, 0, status);
    }
    // A buffer smaller than the block gets a cut reply; a larger outSize is not padded.
    block.resize(std::min<std::size_t>(block.size(), outSize));
    a.output = std::move(block);
    return a;
}

// --- streaming engine ---------------------------------------------------------------------

std::uint32_t DeviceModel::streamRequestLocked(std::uint32_t code, std::vector<std::uint8_t>& req,
                                               int handedFd, Answer& answer,
                                               std::unique_lock<std::mutex>& held,
                                               std::uint64_t connection)
{
    // Runs with the lock held through `held` and returns the status for word 0, writing any
    // results into req. Only the five codes that driverRequest routes here are handled; anything
    // else gets statusNotImplemented.
    switch (code)
    {
    case reqMapStreamBlock:
        // The map request must carry sub-code 2 in word 1 and 1 in word 3. Other values are only
        // recorded, and the block is mapped anyway.
        if (getWord(req, 1) != 2 || getWord(req, 3) != 1)
            answer.violations.push_back("MapStreamBlock with sub-code " +
                                        std::to_string(getWord(req, 1)) + " and word 3 " +
                                        std::to_string(getWord(req, 3)) + ", expected 2 and 1");
        // The 64-bit token goes back split across word 4 (low half) and word 5 (high half). The
        // Answer also tells the caller where the client's base and the fast output-ready doorbell
        // sit in the block.
        putWord(req, 4, std::uint32_t(streamToken));
        putWord(req, 5, std::uint32_t(streamToken >> 32));
        putWord(req, 6, 1);
        answer.mapFd = streamFd;
        answer.mapToken = streamToken;
        answer.mapSize = block::totalBytes;
        answer.mapBaseSlot = block::clientBase;
        answer.mapFastCode = ioctlOutputReady;
        answer.mapFastSlot = block::outputReadyDoorbell;
        // The connection that maps the block owns the stream: only it may then change the buffer
        // size, and its closing releases the stream. Connection 0 takes no ownership.
        if (connection != 0)
            streamOwner = connection;
        return statusDone;
    case reqReleaseStreamBlock:
        releaseStreamLocked(held);
        return statusDone;
    case reqReserveChannel:
    {
        // Word 3 equal to 1 picks a record channel; anything else picks a playback channel. The
        // channel must be below both the profile's single-speed count and the frame width. A
        // channel held elsewhere is refused; reserving the same channel twice simply succeeds
        // again.
        const bool input = getWord(req, 3) == 1;
        const std::uint32_t channel = getWord(req, 4);
        const std::uint32_t count = input ? prof.recordSingle : prof.playbackSingle;
        if (channel >= count || channel >= block::frameWords)
            return statusInvalidParameter;
        if ((input ? heldIn : heldOut)[channel])
            return statusAccessDenied;
        (input ? reservedIn : reservedOut)[channel] = true;
        return statusDone;
    }
    case reqSetStreamEvent:
        // The event descriptor arrives with the request; a request without one is recorded as a
        // violation and refused.
        if (handedFd < 0)
        {
            answer.violations.push_back("SetStreamEvent without an event");
            return statusInvalidParameter;
        }
        // Any earlier event is closed first. The handed descriptor is duplicated with
        // close-on-exec, because the caller keeps its own; if the dup fails, eventFd stays at -1
        // and the answer is invalid parameter.
        if (eventFd >= 0)
            ::close(eventFd);
        eventFd = ::fcntl(handedFd, F_DUPFD_CLOEXEC, 0);
        return eventFd >= 0 ? statusDone : statusInvalidParameter;
    case reqStartStream:
    {
        // Starting needs an event and a present device. A second start while running answers done
        // and changes nothing.
        if (eventFd < 0 || !present)
            return statusInvalidDeviceState;
        if (running)
            return statusDone;
        running = true;
        // Counters restart. The period length is the buffer size capped at half the ring, because
        // the ring holds two alternating periods: with a 2048-frame ring, a 4096 buffer runs
        // 1024-frame periods.
        periods.store(0);
        ringPeriods = 0;
        pointersBase = 0;
        periodFrames = std::min<std::uint32_t>(bufSize, block::ringFrames / 2);
        // Zeroes twice the ring's frame bytes from the output frames on, so a new stream does not
        // start with samples left over from a previous one.
        std::memset(streamMem + block::outputFrames, 0, block::ringFrames * block::frameBytes * 2);
        {
            std::lock_guard<std::mutex> g(lastOutputLock);
            // lastOutput is allocated once per model, half a ring per stream channel, and kept
            // across restarts; only its frame count resets.
            if (lastOutput.empty())
                lastOutput.assign(streamChannels(prof) * (block::ringFrames / 2), 0);
            lastOutputFrames = 0;
        }
        // Devices handed the same event stream together: the first is the timing master,
        // the others run on its periods.
        streamClock->join(*this, eventFd, stepMode, periodFrames, rate);
        return statusDone;
    }
    }
    return statusNotImplemented;
}

void DeviceModel::stopStreamLocked(std::unique_lock<std::mutex>& held)
{
    // leave is called with the caller's lock released and the lock is taken again afterwards, so
    // the caller must allow for state having changed in between. The -1 start indices tell clients
    // that no period is ready; they are written even when nothing was running.
    const bool wasRunning = running;
    running = false;
    if (wasRunning)
    {
        held.unlock();
        streamClock->leave(*this);
        held.lock();
    }
    if (streamMem != nullptr)
    {
        *field<std::int32_t>(block::outputStartIndex) = -1;
        *field<std::int32_t>(block::inputStartIndex) = -1;
    }
}

void DeviceModel::releaseStreamLocked(std::unique_lock<std::mutex>& held)
{
    // The stream ends with its block; the client's reservations go with it. All of it is
    // done by the time the stream is seen stopped (the period clock keeps its own event).
    std::fill(reservedIn.begin(), reservedIn.end(), false);
    std::fill(reservedOut.begin(), reservedOut.end(), false);
    // The event is closed and ownership cleared before the stream stops, so the next map, by any
    // connection, starts fresh.
    if (eventFd >= 0)
        ::close(eventFd);
    eventFd = -1;
    streamOwner = 0;
    stopStreamLocked(held);
}

void DeviceModel::connectionClosed(std::uint64_t connection)
{
    // Only the owning connection's close ends the stream; other connections and connection 0 leave
    // it running.
    std::unique_lock<std::mutex> g(lock);
    if (connection != 0 && connection == streamOwner)
        releaseStreamLocked(g);
}

void DeviceModel::unplugged()
{
    std::unique_lock<std::mutex> g(lock);
    // From here on, reqStartStream refuses with invalid device state, and clients see the fast
    // path gone at once.
    present = false;
    setSharedWord(block::outputReadyDoorbell + 4, simwire::fastGone);
    stopStreamLocked(g);
}

void DeviceModel::setSharedCallsOpen(bool open)
{
    std::lock_guard<std::mutex> g(lock);
    // The flag is stored even while unplugged, but the doorbell word changes only while the device
    // is present, so an unplugged device keeps showing gone.
    sharedCallsOpen = open;
    if (present)
        setSharedWord(block::outputReadyDoorbell + 4,
                      open ? simwire::fastOpen : simwire::fastBySocket);
}

std::uint32_t DeviceModel::doorbellCount() const
{
    // The doorbell's first word counts output-ready signals that come through the shared block
    // rather than the control call.
    return sharedWord(block::outputReadyDoorbell);
}

// One period of device work: loops the previous period's output back as input, clears the half the
// client fills next, refreshes the client's frame pointers and chooses the start index that
// handOverPeriod publishes. A nonzero groupFrames replaces the period length, capped at half the
// ring.
void DeviceModel::runPeriod(std::uint32_t groupFrames)
{
    if (groupFrames != 0)
        periodFrames = std::min<std::uint32_t>(groupFrames, block::ringFrames / 2);
    const std::size_t n = periodFrames;
    // The ring is two alternating halves. With n = 256, even periods use frames 0 to 255 and odd
    // ones 256 to 511, and previous is always the other half.
    const std::size_t start = std::size_t(ringPeriods % 2) * n;
    const std::size_t previous = std::size_t((ringPeriods + 1) % 2) * n;
    auto outFrame = [&](std::size_t i)
    {
        return reinterpret_cast<std::uint32_t*>(streamMem + block::outputFrames +
                                                i * block::frameBytes);
    };
    auto inFrame = [&](std::size_t i)
    {
        return reinterpret_cast<std::uint32_t*>(streamMem + block::inputFrames +
                                                i * block::frameBytes);
    };
    // What the client filled before it signalled output-ready is visible from here on.
    (void)doorbellCount();

    // The previous period's output goes out, and comes back in as this period's input:
    // the device sends 24-bit samples big-endian in the low three bytes of each word.
    // Only the device's own channels carry anything; the other words stay zero.
    const bool first = ringPeriods == 0;
    const std::size_t channels = streamChannels(prof);
    {
        std::lock_guard<std::mutex> g(lastOutputLock);
        // On the first period there is no earlier output, so zeros are looped back and lastOutput
        // reports no frames.
        lastOutputFrames = first ? 0 : n;
        for (std::size_t j = 0; j < n; ++j)
        {
            const std::uint32_t* out = outFrame(previous + j);
            std::uint32_t* in = inFrame(start + j);
            for (std::size_t c = 0; c < channels; ++c)
            {
                const std::uint32_t word = first ? 0 : out[c];
                // lastOutput is channel-major: channel c's samples start at c times half a ring.
                lastOutput[c * (block::ringFrames / 2) + j] = word;
                // The top byte is dropped before the swap, so only the 24-bit sample is looped
                // back.
                in[c] = byteSwap(word & 0xFFFFFF);
            }
        }
    }
    // The client fills this half during the period, starting from silence; next period it becomes
    // `previous` and is looped back.
    std::memset(outFrame(start), 0, n * block::frameBytes);

    // Frame pointers in the client's address space, from where it mapped the block.
    const std::uint64_t base =
        __atomic_load_n(field<std::uint64_t>(block::clientBase), __ATOMIC_RELAXED);
    // The pointers are rebuilt only when the client's base is known (non-zero) and has changed.
    // Each ring frame then gets its address in the client's address space.
    if (base != 0 && base != pointersBase)
    {
        pointersBase = base;
        auto* outPointers = field<std::uint64_t>(block::outputPointerArray);
        auto* inPointers = field<std::uint64_t>(block::inputPointerArray);
        for (std::size_t i = 0; i < block::ringFrames; ++i)
        {
            outPointers[i] = base + block::outputFrames + i * block::frameBytes;
            inPointers[i] = base + block::inputFrames + i * block::frameBytes;
        }
        *field<std::uint64_t>(block::outputFramePointers) = base + block::outputPointerArray;
        *field<std::uint64_t>(block::inputFramePointers) = base + block::inputPointerArray;
    }
    *field<std::uint32_t>(block::outputFrameCount) = std::uint32_t(n);
    *field<std::uint32_t>(block::inputFrameCount) = std::uint32_t(n);
    // Each withheld count costs one period. The count is decremented in a compare-and-swap loop,
    // and while it was positive the start index is -1, so the client sees no new period:
    // withholdFrames(2) makes the next two periods publish -1.
    int withheld = framesWithheld.load();
    while (withheld > 0 && !framesWithheld.compare_exchange_weak(withheld, withheld - 1))
    {
    }
    nextStart = withheld > 0 ? -1 : std::int32_t(start);
    ++ringPeriods;
}

// Publishes the nextStart chosen by runPeriod, so it must follow runPeriod for the same period.
void DeviceModel::handOverPeriod()
{
    // A client that sees a new start index finds that period's frames in place.
    __atomic_store_n(field<std::int32_t>(block::outputStartIndex), nextStart, __ATOMIC_RELEASE);
    __atomic_store_n(field<std::int32_t>(block::inputStartIndex), nextStart, __ATOMIC_RELEASE);
}

// For example, with periods at 10 and an advance of 3 (two periods missed), counter 12 is
// published and periods is left at 13.
void DeviceModel::publishPeriod(const PeriodTick& tick)
{
    // Periods that passed unseen still count: the counter stays true to time.
    const std::uint64_t counter = periods.load(std::memory_order_relaxed) + tick.advance - 1;
    master.store(tick.master, std::memory_order_relaxed);
    publishPosition(tick.master, std::uint32_t(counter), tick.stamp, true);
    periods.store(counter + 1, std::memory_order_relaxed);
}

// Publishes counter 0 with the time stamp already in the block. inPeriod is false, so the clock is
// not told of these steps.
void DeviceModel::beginPeriods(bool isMaster)
{
    master.store(isMaster, std::memory_order_relaxed);
    publishPosition(isMaster, 0,
                    __atomic_load_n(field<std::int64_t>(block::periodTimeStamp), __ATOMIC_RELAXED),
                    false);
}

void DeviceModel::publishPosition(bool isMaster, std::uint32_t counter, std::int64_t stamp,
                                  bool inPeriod)
{
    // A sequence lock: the word goes odd before the fields change and even after, so that a
    // reader that finds it even and unchanged around its reads has the fields of one period.
    // Each field's store releases: a reader that acquires a new value also sees the odd word.
    auto stored = [&](PublishStep step)
    {
        // Only a period's publish reports each store to the clock; beginPeriods does not.
        if (inPeriod)
            streamClock->observe(*this, step);
    };
    auto* sequence = field<std::uint32_t>(block::positionSequence);
    // positionSequence moves by two per publish: from 4, the word becomes 5 here and 6 after the
    // fields.
    __atomic_store_n(sequence, ++positionSequence, __ATOMIC_RELAXED);
    stored(PublishStep::sequenceOdd);
    __atomic_store_n(field<std::uint32_t>(block::masterFlag), isMaster ? 1u : 0u, __ATOMIC_RELEASE);
    stored(PublishStep::masterFlag);
    __atomic_store_n(field<std::int64_t>(block::periodTimeStamp), stamp, __ATOMIC_RELEASE);
    stored(PublishStep::periodTimeStamp);
    __atomic_store_n(field<std::uint32_t>(block::periodCounter), counter, __ATOMIC_RELEASE);
    stored(PublishStep::periodCounter);
    __atomic_store_n(sequence, ++positionSequence, __ATOMIC_RELEASE);
    stored(PublishStep::sequenceEven);
}

// The mode is kept for the next start, and passed to the clock at once only while running.
void DeviceModel::setStreamStepMode(bool on)
{
    std::lock_guard<std::mutex> g(lock);
    stepMode = on;
    if (running)
        streamClock->setStepMode(*this, on);
}

// Checks running under the lock but calls step with the lock released. Returns false when not
// streaming; otherwise returns what step returns.
bool DeviceModel::stepPeriod()
{
    {
        std::lock_guard<std::mutex> g(lock);
        if (!running)
            return false;
    }
    return streamClock->step(*this);
}

bool DeviceModel::streaming() const
{
    std::lock_guard<std::mutex> g(lock);
    return running;
}

std::uint64_t DeviceModel::periodsRun() const
{
    // Atomic, so no lock is needed.
    return periods.load();
}

std::uint64_t DeviceModel::outputReadyCount() const
{
    std::lock_guard<std::mutex> g(lock);
    // The sum of output-ready control calls and doorbell signals.
    return outputReadies + doorbellCount();
}

// Out-of-range channels are ignored. A held channel makes reqReserveChannel answer access denied.
void DeviceModel::setChannelHeldElsewhere(bool input, int channel, bool held)
{
    std::lock_guard<std::mutex> g(lock);
    auto& v = input ? heldIn : heldOut;
    if (channel >= 0 && std::size_t(channel) < v.size())
        v[std::size_t(channel)] = held;
}

bool DeviceModel::channelReserved(bool input, int channel) const
{
    std::lock_guard<std::mutex> g(lock);
    const auto& v = input ? reservedIn : reservedOut;
    return channel >= 0 && std::size_t(channel) < v.size() && v[std::size_t(channel)];
}

// The last period's looped-back output for one stream channel: empty for a channel beyond the
// stream's or before any stream has started, with no frames after the first period and at most
// half a ring after that.
std::vector<std::uint32_t> DeviceModel::lastOutputWords(int channel) const
{
    if (channel < 0 || std::size_t(channel) >= streamChannels(prof))
        return {};
    // Made before the lock, which the period thread takes too.
    std::vector<std::uint32_t> words(block::ringFrames / 2);
    std::lock_guard<std::mutex> g(lastOutputLock);
    if (lastOutput.empty())
        return {};
    const auto from = lastOutput.begin() + std::ptrdiff_t(channel) * (block::ringFrames / 2);
    std::copy(from, from + std::ptrdiff_t(lastOutputFrames), words.begin());
    words.resize(lastOutputFrames);
    return words;
}

bool DeviceModel::timingMaster() const
{
    std::lock_guard<std::mutex> g(lock);
    // True only while running and while the clock has made this model the master.
    return running && master.load();
}

void DeviceModel::withholdFrames(int count)
{
    // Replaces any count still pending; runPeriod uses it up one per period.
    framesWithheld.store(count);
}

bool DeviceModel::hasStreamEvent() const
{
    std::lock_guard<std::mutex> g(lock);
    return eventFd >= 0;
}

// Checks a hardware command frame against the size table and records every mismatch as a
// violation. It then builds the reply from the request and runs the command, unless an override
// decides the result. A frame shorter than the header fails outright.
Answer DeviceModel::hwCommand(const std::vector<std::uint8_t>& in, std::uint32_t outSize,
                              const AnswerOverride& override)
{
    Answer a;
    if (in.size() < frameHeaderBytes)
    {
        a.succeeded = false;
        a.violations.push_back("command frame of " + std::to_string(in.size()) + " bytes");
        return a;
    }
    const std::uint32_t length = getWord(in, 1);
    const std::uint32_t category = getWord(in, 4);
    const std::uint32_t command = getWord(in, 5);
    const std::string name = "command " + std::to_string(category) + "." + std::to_string(command);

    const CommandSize* size = findCommand(category, command);
    std::uint32_t replyBytes;
    if (size == nullptr)
    {
        a.violations.push_back("unknown " + name);
        // An unknown command's reply is the request's size, capped at the largest frame.
        replyBytes = std::min<std::uint32_t>(std::uint32_t(in.size()), maxFrameBytes);
    }
    else
    {
        replyBytes =
            size->reply != 0 ? size->reply : (prof.physicalOutputs + prof.physicalInputs) * 4 + 64;
        std::uint32_t request = size->request;
        // A flash write's size follows its word-count parameter: 36 bytes plus 4 per word, capped
        // at 64 words. For example, 10 words make 76 bytes.
        if (category == catFlash && command == 2)
        {
            const std::uint32_t n = param(in, 1);
            if (n > 64)
                a.violations.push_back(name + " of " + std::to_string(n) + " words");
            request = 36 + 4 * std::min<std::uint32_t>(n, 64);
        }
        if (length != size->length)
            a.violations.push_back(name + " length " + std::to_string(length) + ", expected " +
                                   std::to_string(size->length));
        if (in.size() != request)
            a.violations.push_back(name + " request " + std::to_string(in.size()) +
                                   " bytes, expected " + std::to_string(request));
        if (outSize != replyBytes)
            a.violations.push_back(name + " reply buffer " + std::to_string(outSize) +
                                   " bytes, expected " + std::to_string(replyBytes));
    }

    // The reply is the request frame with the status, result and values filled in.
    std::vector<std::uint8_t> reply(replyBytes, 0);
    // The reply starts as a copy of the request, so untouched words and parameters echo back.
    std::copy_n(in.begin(), std::min<std::size_t>(in.size(), reply.size()), reply.begin());
    putWord(reply, 0, statusDone);
    std::uint32_t result;
    // A status override replaces the status but echoes the request's result word; a result
    // override sets the result. In both cases no state changes.
    if (override.kind == AnswerOverride::Kind::status)
    {
        putWord(reply, 0, override.value);
        result = getWord(in, 6);
    }
    else if (override.kind == AnswerOverride::Kind::result)
    {
        result = override.value;
    }
    else if (size == nullptr)
    {
        result = resultUnknownCommand;
    }
    else
    {
        // execute and every category handler run under the lock.
        std::lock_guard<std::mutex> g(lock);
        result = execute(category, command, in, reply, override, a);
    }
    putWord(reply, 6, result);
    // A reply buffer smaller than expected gets a cut reply; a larger one is not padded.
    reply.resize(std::min<std::size_t>(reply.size(), outSize));
    a.output = std::move(reply);
    return a;
}

// For example, a profile ranging from 44100 to 96000 supports 44100, 48000, 88200 and 96000, but
// never a rate outside the list such as 50000.
bool DeviceModel::rateSupported(std::uint32_t r) const
{
    static constexpr std::uint32_t rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    return std::find(std::begin(rates), std::end(rates), r) != std::end(rates) &&
           r >= prof.minRate && r <= prof.maxRate;
}

// One command on its way through the model: the request frame, the reply frame that its
// values go into, and what a fault changes.
struct DeviceModel::Command
{
    const std::vector<std::uint8_t>& in;
    std::vector<std::uint8_t>& reply;
    const AnswerOverride& override;
    Answer& answer;

    // param reads the request and setParam writes the reply, so a get returns its values while the
    // request stays untouched.
    std::uint32_t param(std::size_t i) const { return sim::param(in, i); }
    void setParam(std::size_t i, std::uint32_t v) { sim::setParam(reply, i, v); }
};

std::uint32_t DeviceModel::execute(std::uint32_t category, std::uint32_t command,
                                   const std::vector<std::uint8_t>& in,
                                   std::vector<std::uint8_t>& reply, const AnswerOverride& override,
                                   Answer& answer)
{
    using Handler = std::uint32_t (DeviceModel::*)(std::uint32_t, Command&);
    // Per-category handlers called through member pointers. A category missing here answers
    // resultUnknownCommand, although hwCommand only reaches execute for pairs found in
    // commandSizes.
    static constexpr std::pair<std::uint32_t, Handler> handlers[] = {
        {catHwInfo, &DeviceModel::hwInfoCommand},
        {catFlash, &DeviceModel::flashCommand},
        {catDeviceControl, &DeviceModel::deviceControlCommand},
        {catPhysOutput, &DeviceModel::physOutputCommand},
        {catPhysInput, &DeviceModel::physInputCommand},
        {catPlaybackMix, &DeviceModel::playbackMixCommand},
        {catMonitorMix, &DeviceModel::monitorMixCommand},
        {catIoConfig, &DeviceModel::ioConfigCommand},
        {catGuitar, &DeviceModel::guitarCommand},
    };
    Command c{in, reply, override, answer};
    for (const auto& [handled, handler] : handlers)
        if (handled == category)
            return (this->*handler)(command, c);
    return resultUnknownCommand;
}

// Shared get and set for a per-channel value: param 0 is the channel, and param 1 is either the
// value to store or the slot the value comes back in. A channel at or past count answers out of
// range and changes nothing.
std::uint32_t DeviceModel::channelCommand(Command& c, std::vector<std::uint32_t>& values, int count,
                                          bool set)
{
    const std::uint32_t channel = c.param(0);
    if (channel >= std::uint32_t(count))
        return resultOutOfRange;
    if (set)
        values[channel] = c.param(1);
    else
        c.setParam(1, values[channel]);
    return resultDone;
}

std::uint32_t DeviceModel::hwInfoCommand(std::uint32_t command, Command& c)
{
    switch (command)
    {
    case 0:
    {
        // The first 65 words of the record, carrying the current firmware versions, go back as
        // params 0 to 64.
        const auto record = hwinfoLocked();
        for (std::size_t i = 0; i < 65; ++i)
            c.setParam(i, getWord(record, i));
        return resultDone;
    }
    case 1:
        answerPoll(c);
        return resultDone;
    case 3:
        readSessionBlock(c);
        return resultDone;
    case 4:
        // All ones in param 0 clears the counters before they are read back, restoring counter 4's
        // start value.
        if (c.param(0) == 0xFFFFFFFF)
        {
            counters.fill(0);
            counters[4] = 512;
        }
        for (std::size_t i = 0; i < counters.size(); ++i)
            c.setParam(i, counters[i]);
        return resultDone;
    }
    return resultUnknownCommand;
}

void DeviceModel::answerPoll(Command& c)
{
    // Param 0 is the status, params 5 and 6 the meter counts, and the output meters start at param
    // 9, followed by the input meters; with 2 outputs and 3 inputs, the inputs fill params 11 to
    // 13.
    c.setParam(0, pollStatus);
    c.setParam(5, std::uint32_t(outMeters.size()));
    c.setParam(6, std::uint32_t(inMeters.size()));
    for (std::size_t i = 0; i < outMeters.size(); ++i)
        c.setParam(9 + i, outMeters[i]);
    for (std::size_t i = 0; i < inMeters.size(); ++i)
        c.setParam(9 + outMeters.size() + i, inMeters[i]);
}

void DeviceModel::readSessionBlock(Command& c)
{
    // The console swaps the byte-wise part after reading and writes flash as held in
    // memory, so that part leaves the device swapped back.
    const std::uint32_t first = c.param(0);
    // Up to 64 words from word `first`, cut at the session's end: with first = sessionWords - 10
    // and 64 asked, 10 come back, and a first at or past the end gives 0.
    std::uint32_t n = std::min<std::uint32_t>(c.param(1), 64);
    n = first >= sessionWords ? 0 : std::min(n, sessionWords - first);
    // fewerWords shrinks the count before anything is read, so fewer words come back.
    if (c.override.kind == AnswerOverride::Kind::fewerWords)
        n = std::min(n, c.override.value);
    c.setParam(1, n);
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const std::uint32_t word = first + i;
        const std::uint32_t at = sessionAddress + 4 * word;
        // A word beyond the flash reads as erased.
        const std::uint32_t v = at + 4 <= flash.size() ? flashWord(at) : 0xFFFFFFFF;
        c.setParam(2 + i, word >= sessionByteRegionWord ? byteSwap(v) : v);
    }
    // claimWords changes only the reported count after the words are filled, so the count and the
    // data no longer agree.
    if (c.override.kind == AnswerOverride::Kind::claimWords)
        c.setParam(1, c.override.value);
}

std::uint32_t DeviceModel::deviceControlCommand(std::uint32_t command, Command& c)
{
    const std::uint32_t p0 = c.param(0), p1 = c.param(1);
    switch (command)
    {
    case 0:
    {
        // All ones in either parameter keeps the current source or rate. The source must be 0 to 6
        // and enabled in the profile's clock mask, and nothing changes unless both the source and
        // the rate are valid.
        const std::uint32_t source = p0 == 0xFFFFFFFF ? clock : p0;
        const std::uint32_t newRate = p1 == 0xFFFFFFFF ? rate : p1;
        if (source > 6 || (prof.clockMask & (1u << source)) == 0 || !rateSupported(newRate))
            return resultOutOfRange;
        clock = source;
        setRate(newRate);
        return resultDone;
    }
    case 1:
        c.setParam(0, clock);
        c.setParam(1, rate);
        c.setParam(2, 0);
        return resultDone;
    case 3:
        // p0 is a set mask and p1 a clear mask, with the clear applied first: flags 0110 with p0
        // 0001 and p1 0100 give 0011.
        flags = (flags & ~p1) | p0;
        return resultDone;
    case 4:
        c.setParam(0, flags);
        return resultDone;
    case 5:
        ++identifies;
        return resultDone;
    }
    return resultUnknownCommand;
}

// The per-channel categories come in pairs: the even command sets, the odd one gets.
std::uint32_t DeviceModel::physOutputCommand(std::uint32_t command, Command& c)
{
    switch (command)
    {
    case 0:
    case 1:
        return channelCommand(c, outGain, numOutputs, command == 0);
    case 2:
    case 3:
        return channelCommand(c, outMute, numOutputs, command == 2);
    case 8:
    case 9:
        return channelCommand(c, outNominal, numOutputs, command == 8);
    }
    return resultUnknownCommand;
}

std::uint32_t DeviceModel::physInputCommand(std::uint32_t command, Command& c)
{
    if (command == 8 || command == 9)
        return channelCommand(c, inNominal, numInputs, command == 8);
    return resultUnknownCommand;
}

std::uint32_t DeviceModel::playbackMixCommand(std::uint32_t command, Command& c)
{
    switch (command)
    {
    case 0:
    case 1:
        return channelCommand(c, playGain, numPlayback, command == 0);
    case 2:
    case 3:
        return channelCommand(c, playMute, numPlayback, command == 2);
    case 4:
    case 5:
        return channelCommand(c, playSolo, numPlayback, command == 4);
    }
    return resultUnknownCommand;
}

std::uint32_t DeviceModel::monitorMixCommand(std::uint32_t command, Command& c)
{
    const std::uint32_t input = c.param(0), output = c.param(1), value = c.param(2);
    // The cell is checked before the command, as the device does.
    if (input >= std::uint32_t(numInputs) || output >= std::uint32_t(numOutputs))
        return resultOutOfRange;
    // Commands 0 to 7 pair up over gain, mute, solo and pan: command / 2 picks the matrix, even
    // commands set and odd ones get. For example, command 5 reads solo.
    std::vector<std::uint32_t>* cells[] = {&monGain, &monMute, &monSolo, &monPan};
    if (command > 7)
        return resultUnknownCommand;
    auto& cell = (*cells[command / 2])[input * std::uint32_t(numOutputs) + output];
    if (command % 2 == 0)
    {
        // Only the pan set (command 6) has a range, 0 to 255.
        if (command == 6 && value > 255)
            return resultOutOfRange;
        cell = value;
    }
    else
    {
        c.setParam(2, cell);
    }
    return resultDone;
}

std::uint32_t DeviceModel::ioConfigCommand(std::uint32_t command, Command& c)
{
    const std::uint32_t p0 = c.param(0);
    switch (command)
    {
    case 2:
        // The digital mode accepts only 0, 2 and 3.
        if (p0 != 0 && p0 != 2 && p0 != 3)
            return resultOutOfRange;
        digital = p0;
        return resultDone;
    case 3:
        c.setParam(0, digital);
        return resultDone;
    case 4:
        phantom = p0;
        return resultDone;
    case 5:
        c.setParam(0, phantom);
        return resultDone;
    case 6:
        // The whole map is copied word for word from the parameters, with no range checks.
        for (std::size_t i = 0; i < isocMapWords; ++i)
            isoc[i] = c.param(i);
        return resultDone;
    case 7:
        for (std::size_t i = 0; i < isocMapWords; ++i)
            c.setParam(i, isoc[i]);
        return resultDone;
    }
    return resultUnknownCommand;
}

std::uint32_t DeviceModel::guitarCommand(std::uint32_t command, Command& c)
{
    switch (command)
    {
    case 6:
        guitar = c.param(0);
        return resultDone;
    case 7:
        charging = {c.param(0), c.param(1), c.param(2)};
        return resultDone;
    case 8:
        for (std::size_t i = 0; i < 3; ++i)
            c.setParam(i, charging[i]);
        return resultDone;
    }
    return resultUnknownCommand;
}

// Little-endian read of four flash bytes; callers check that at + 4 fits.
std::uint32_t DeviceModel::flashWord(std::uint32_t at) const
{
    return std::uint32_t(flash[at]) | std::uint32_t(flash[at + 1]) << 8 |
           std::uint32_t(flash[at + 2]) << 16 | std::uint32_t(flash[at + 3]) << 24;
}

// True when the sector holding address overlaps the session area at all. With a session at 0x10000
// of 0x2000 bytes, a sector from 0x10000 to 0x1FFFF overlaps it and one from 0x20000 up does not.
bool DeviceModel::sessionSector(std::uint32_t address) const
{
    const std::uint32_t start = sectorStart(address);
    const std::uint32_t end = start + sectorSize(address);
    return start < sessionAddress + sessionBytes && sessionAddress < end;
}

std::uint32_t DeviceModel::flashCommand(std::uint32_t command, Command& c)
{
    const std::uint32_t p0 = c.param(0), p1 = c.param(1);
    const bool access = command <= 2; // erase, read, write
    // Erase, read and write are refused while busy polls remain, and only command 3 counts them
    // down, so a host must poll until done before its next access.
    if (access && busyPolls > 0)
    {
        c.answer.violations.push_back("flash command " + std::to_string(command) +
                                      " while the flash is busy");
        return resultBusy;
    }
    switch (command)
    {
    case 0:
    {
        if (p0 >= flash.size())
            return resultOutOfRange;
        // Erase works on the whole sector holding p0, setting it to 0xFF. A locked flash only
        // allows sectors that touch the session area.
        if (locked && !sessionSector(p0))
            return resultProtected;
        const std::uint32_t start = sectorStart(p0);
        std::fill_n(flash.begin() + start, sectorSize(p0), 0xFF);
        busyPolls = pollsAfterErase;
        return resultDone;
    }
    case 1:
        // At most 64 words, all inside the flash. The check compares the room left after p0 rather
        // than computing the end, so a large p0 cannot wrap.
        if (p1 > 64 || p0 >= flash.size() || flash.size() - p0 < 4 * p1)
            return resultOutOfRange;
        for (std::uint32_t i = 0; i < p1; ++i)
        {
            c.setParam(2 + i, flashWord(p0 + 4 * i));
        }
        return resultDone;
    case 2:
    {
        const auto& in = c.in;
        // The same bounds as a read, and the frame must also hold the data from byte 36 on.
        if (p1 > 64 || p0 >= flash.size() || flash.size() - p0 < 4 * p1 || in.size() < 36 + 4 * p1)
            return resultOutOfRange;
        if (p1 == 0)
            return resultDone;
        // A locked flash takes a write only if both its first and its last byte fall in session
        // sectors.
        if (locked && !(sessionSector(p0) && sessionSector(p0 + 4 * p1 - 1)))
            return resultProtected;
        // NOR flash: programming only clears bits.
        for (std::uint32_t b = 0; b < 4 * p1; ++b)
            flash[p0 + b] &= in[36 + b];
        // After an erase or write, command 3 answers busy for the configured number of polls.
        busyPolls = pollsAfterWrite;
        return resultDone;
    }
    case 3:
        if (busyPolls > 0)
        {
            --busyPolls;
            return resultBusy;
        }
        return resultDone;
    case 4:
        c.setParam(0, sessionAddress);
        return resultDone;
    case 5:
        // Only the low byte of p0 decides the lock.
        locked = (p0 & 0xFF) != 0;
        return resultDone;
    }
    return resultUnknownCommand;
}

// --- state access -----------------------------------------------------------------------

std::vector<std::uint8_t> DeviceModel::hwinfo() const
{
    std::lock_guard<std::mutex> g(lock);
    return hwinfoLocked();
}

// The record built at construction with the current firmware versions patched into words 40, 41
// and 44; all other words stay as first built.
std::vector<std::uint8_t> DeviceModel::hwinfoLocked() const
{
    auto record = storedHwinfo;
    putWord(record, 40, dspVersion);
    putWord(record, 41, armVersion);
    putWord(record, 44, fpgaVersion);
    return record;
}

namespace
{
// Bounds-checked access for the accessors below. A bad index throws out_of_range, which
// controlCommand turns into an error reply.
template <typename T> T at(const std::vector<T>& v, int i)
{
    if (i < 0 || std::size_t(i) >= v.size())
        throw std::out_of_range("channel");
    return v[std::size_t(i)];
}
template <typename T> T& at(std::vector<T>& v, int i)
{
    if (i < 0 || std::size_t(i) >= v.size())
        throw std::out_of_range("channel");
    return v[std::size_t(i)];
}
} // namespace

// Takes the model lock for the rest of the enclosing function.
#define SIM_LOCKED std::lock_guard<std::mutex> g(lock)

void DeviceModel::setOutputMeter(int index, std::uint32_t value)
{
    SIM_LOCKED;
    at(outMeters, index) = value;
}
void DeviceModel::setInputMeter(int index, std::uint32_t value)
{
    SIM_LOCKED;
    at(inMeters, index) = value;
}
void DeviceModel::setPollStatus(std::uint32_t bits)
{
    SIM_LOCKED;
    pollStatus = bits;
}
std::uint32_t DeviceModel::outputGain(int output) const
{
    SIM_LOCKED;
    return at(outGain, output);
}
std::uint32_t DeviceModel::outputMute(int output) const
{
    SIM_LOCKED;
    return at(outMute, output);
}
void DeviceModel::setOutputMute(int output, std::uint32_t value)
{
    SIM_LOCKED;
    at(outMute, output) = value;
}
std::uint32_t DeviceModel::playbackGain(int channel) const
{
    SIM_LOCKED;
    return at(playGain, channel);
}
std::uint32_t DeviceModel::playbackMute(int channel) const
{
    SIM_LOCKED;
    return at(playMute, channel);
}
std::uint32_t DeviceModel::playbackSolo(int channel) const
{
    SIM_LOCKED;
    return at(playSolo, channel);
}
void DeviceModel::setPlaybackGain(int channel, std::uint32_t gain)
{
    SIM_LOCKED;
    at(playGain, channel) = gain;
}
void DeviceModel::setPlaybackMute(int channel, std::uint32_t value)
{
    SIM_LOCKED;
    at(playMute, channel) = value;
}
std::uint32_t DeviceModel::monitorGain(int input, int output) const
{
    SIM_LOCKED;
    // output is checked on its own because at() bounds only the flat index: input 0 with output
    // numOutputs would land on input 1's first cell.
    if (output < 0 || output >= numOutputs)
        throw std::out_of_range("channel");
    return at(monGain, input * numOutputs + output);
}
std::uint32_t DeviceModel::monitorPan(int input, int output) const
{
    SIM_LOCKED;
    if (output < 0 || output >= numOutputs)
        throw std::out_of_range("channel");
    return at(monPan, input * numOutputs + output);
}
std::uint32_t DeviceModel::monitorMute(int input, int output) const
{
    SIM_LOCKED;
    if (output < 0 || output >= numOutputs)
        throw std::out_of_range("channel");
    return at(monMute, input * numOutputs + output);
}
std::uint32_t DeviceModel::monitorSolo(int input, int output) const
{
    SIM_LOCKED;
    if (output < 0 || output >= numOutputs)
        throw std::out_of_range("channel");
    return at(monSolo, input * numOutputs + output);
}
std::uint32_t DeviceModel::outputNominal(int output) const
{
    SIM_LOCKED;
    return at(outNominal, output);
}
std::uint32_t DeviceModel::inputNominal(int input) const
{
    SIM_LOCKED;
    return at(inNominal, input);
}
std::uint32_t DeviceModel::clockSource() const
{
    SIM_LOCKED;
    return clock;
}
std::uint32_t DeviceModel::sampleRate() const
{
    SIM_LOCKED;
    return rate;
}
std::uint32_t DeviceModel::hwFlags() const
{
    SIM_LOCKED;
    return flags;
}
std::uint32_t DeviceModel::identifyCount() const
{
    SIM_LOCKED;
    return identifies;
}
std::uint32_t DeviceModel::driverFlags() const
{
    SIM_LOCKED;
    return drvFlags;
}
std::uint32_t DeviceModel::bufferSize() const
{
    SIM_LOCKED;
    return bufSize;
}
void DeviceModel::setBufferSizeLocked(bool on)
{
    SIM_LOCKED;
    bufLocked = on;
}
void DeviceModel::setBufferSizeLimits(std::uint32_t minimum, std::uint32_t maximum,
                                      std::uint32_t granularity)
{
    SIM_LOCKED;
    bufMin = minimum;
    bufMax = maximum;
    // A zero granularity becomes 1, so the modulo in reqSetBufferSize never divides by zero.
    bufGranularity = granularity == 0 ? 1 : granularity;
}
std::uint32_t DeviceModel::digitalMode() const
{
    SIM_LOCKED;
    return digital;
}
std::uint32_t DeviceModel::phantomPower() const
{
    SIM_LOCKED;
    return phantom;
}
std::vector<std::uint32_t> DeviceModel::isocMap() const
{
    SIM_LOCKED;
    return isoc;
}
std::uint32_t DeviceModel::guitarMode() const
{
    SIM_LOCKED;
    return guitar;
}
std::array<std::uint32_t, 3> DeviceModel::guitarCharging() const
{
    SIM_LOCKED;
    return charging;
}
void DeviceModel::setHwCounter(int index, std::uint32_t value)
{
    SIM_LOCKED;
    if (index < 0 || index >= int(counters.size()))
        throw std::out_of_range("counter");
    counters[std::size_t(index)] = value;
}
void DeviceModel::appendEventLogEntry(const std::array<std::uint32_t, 8>& entry)
{
    SIM_LOCKED;
    eventLog.push_back(entry);
}
std::vector<std::uint8_t> DeviceModel::readFlashBytes(std::uint32_t address,
                                                      std::uint32_t size) const
{
    SIM_LOCKED;
    // Compares the room left rather than computing address + size, so a range past the end cannot
    // wrap and pass.
    if (address > flash.size() || flash.size() - address < size)
        throw std::out_of_range("flash address");
    return {flash.begin() + address, flash.begin() + address + size};
}
void DeviceModel::writeFlashBytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    SIM_LOCKED;
    if (address > flash.size() || flash.size() - address < bytes.size())
        throw std::out_of_range("flash address");
    std::copy(bytes.begin(), bytes.end(), flash.begin() + address);
}
std::uint32_t DeviceModel::sessionBase() const
{
    SIM_LOCKED;
    return sessionAddress;
}
void DeviceModel::setSessionBase(std::uint32_t address)
{
    SIM_LOCKED;
    // Moves only the address; the flash contents stay where they are.
    sessionAddress = address;
}
bool DeviceModel::flashLocked() const
{
    SIM_LOCKED;
    return locked;
}
void DeviceModel::setFlashBusyPolls(int afterErase, int afterWrite)
{
    SIM_LOCKED;
    // The number of command 3 polls that answer busy after an erase or a write.
    pollsAfterErase = afterErase;
    pollsAfterWrite = afterWrite;
}
void DeviceModel::setFirmwareVersions(std::uint32_t dsp, std::uint32_t arm, std::uint32_t fpga)
{
    SIM_LOCKED;
    // Changes what the hardware-info record reports from now on, through hwinfoLocked;
    // storedHwinfo itself keeps the profile's versions.
    dspVersion = dsp;
    armVersion = arm;
    fpgaVersion = fpga;
}
void DeviceModel::writeStatistics(std::uint32_t offset, const void* data, std::uint32_t size)
{
    SIM_LOCKED;
    // The same wrap-proof bound as the flash accessors, taken against the statistics mapping.
    if (offset > statisticsMapBytes || statisticsMapBytes - offset < size)
        throw std::out_of_range("statistics offset");
    std::memcpy(stats + offset, data, size);
}

#undef SIM_LOCKED

std::string DeviceModel::dump() const
{
    // A text snapshot taken under the lock: the scalar state on fixed lines, then one line per
    // channel vector in hex. The monitor matrix, the flash contents and the counters are left out.
    std::lock_guard<std::mutex> g(lock);
    std::ostringstream s;
    s << "profile " << prof.key << "\nuid " << hex(std::uint32_t(uid >> 32)) << " "
      << hex(std::uint32_t(uid)) << "\nclock " << clock << " rate " << rate << "\nhwflags "
      << hex(flags) << " digital " << digital << " phantom " << phantom << "\nguitar " << guitar
      << " charging " << charging[0] << " " << charging[1] << " " << charging[2] << "\nidentify "
      << identifies << "\ndriverflags " << hex(drvFlags) << " buffer " << bufSize << "\npoll "
      << hex(pollStatus) << "\nflash " << (locked ? "locked" : "unlocked") << " busy " << busyPolls
      << " session " << hex(sessionAddress) << "\n";
    auto list = [&](const char* name, const std::vector<std::uint32_t>& v)
    {
        s << name;
        for (auto x : v)
            s << " " << hex(x);
        s << "\n";
    };
    list("outgain", outGain);
    list("outmute", outMute);
    list("outnominal", outNominal);
    list("innominal", inNominal);
    list("playgain", playGain);
    list("playmute", playMute);
    list("playsolo", playSolo);
    list("outmeters", outMeters);
    list("inmeters", inMeters);
    return s.str();
}
} // namespace sim
