// A bare client of the simulated driver's wire, so these tests depend on nothing but the
// wire format: one connection per handle, frames built word by word.
#pragma once

#include "simdriver/wire/Wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace simtest
{
constexpr std::uint32_t ioctlVersion = 0x1D2000;
constexpr std::uint32_t ioctlCommand = 0x1D2004;
constexpr std::uint32_t ioctlRequest = 0x1D2008;
constexpr std::uint32_t ioctlOutputReady = 0x1D2010;

using Bytes = std::vector<std::uint8_t>;

// Copies the i-th 32-bit word in host byte order through memcpy, so no alignment is needed. A word
// that would run past the end gives a fixed marker value instead: with 10 bytes, word 2 needs
// bytes 8 to 11 and is not read.
inline std::uint32_t word(const Bytes& b, std::size_t i)
{
    if (i * 4 + 4 > b.size())
        return 0xDEADBEEF;
    std::uint32_t v;
    std::memcpy(&v, b.data() + i * 4, 4);
    return v;
}

// Zero-fills any gap when growing, so setting word 7 on an empty buffer leaves 32 bytes with only
// the last four set.
inline void setWord(Bytes& b, std::size_t i, std::uint32_t v)
{
    if (b.size() < i * 4 + 4)
        b.resize(i * 4 + 4);
    std::memcpy(b.data() + i * 4, &v, 4);
}

// A command frame: status 0, length, version 0, sequence 0, category, command, result 0,
// then the parameters; `bytes` is the request size (0: what the length word says, which
// Flash Write and Flash Status do not follow).
inline Bytes frame(std::uint32_t category, std::uint32_t command, std::uint32_t length,
                   const std::vector<std::uint32_t>& params = {}, std::size_t bytes = 0)
{
    // By default there is one status word plus `length` words. For example, length 8 gives 36
    // bytes, which holds parameters at words 7 and 8.
    Bytes f(bytes != 0 ? bytes : 4 * (1 + std::size_t(length)), 0);
    setWord(f, 1, length);
    setWord(f, 4, category);
    setWord(f, 5, command);
    // A parameter whose word would start at or past the end of the frame is dropped, so an
    // explicit short `bytes` is kept rather than grown.
    for (std::size_t i = 0; i < params.size() && 28 + 4 * i < f.size(); ++i)
        setWord(f, 7 + i, params[i]);
    return f;
}

// A test that goes wrong must fail, not hang: replies and events that never come time out.
inline int withTimeout(int fd)
{
    // A failed connect passes through unchanged, so the owner's isOpen() reports it.
    if (fd >= 0)
    {
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return fd;
}

inline Bytes driverRequest(std::uint32_t code, const std::vector<std::uint32_t>& args = {})
{
    // Fixed 64-byte request with the code in word 2 and the arguments from word 3; request() asks
    // for the same 64 bytes back.
    Bytes r(64, 0);
    setWord(r, 2, code);
    for (std::size_t i = 0; i < args.size(); ++i)
        setWord(r, 3 + i, args[i]);
    return r;
}

struct Reply
{
    bool delivered = false; // a reply packet arrived at all
    bool succeeded = false;
    Bytes output;
    std::vector<simwire::MapRecord> maps;
    std::vector<int> fds; // owned by the caller

    // Indexes follow frame(): word 0 status, word 6 result, parameters from word 7.
    std::uint32_t status() const { return word(output, 0); }
    std::uint32_t result() const { return word(output, 6); }
    std::uint32_t param(std::size_t i) const { return word(output, 7 + i); }
};

class Handle
{
public:
    explicit Handle(const std::string& interfacePath)
        : fd(withTimeout(simwire::connectTo(interfacePath + "/" + simwire::deviceSocketName)))
    {
    }
    ~Handle()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Not copyable, so only one object ever closes the descriptor.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool isOpen() const { return fd >= 0; }

    // Sends a header (magic, code, input size, output size) followed by the input, then splits the
    // answer into a reply header, numMaps map records and the output bytes. Send, receive or
    // timeout failures and short answers return with delivered false.
    Reply call(std::uint32_t code, const Bytes& in, std::uint32_t outSize)
    {
        Reply r;
        simwire::RequestHeader h{
            simwire::requestMagic, code, std::uint32_t(in.size()), outSize, 0, 0};
        Bytes packet = simwire::makePacket(&h, sizeof h, in.data(), in.size());
        if (!simwire::sendPacket(fd, packet, {}))
            return r;
        Bytes answer;
        if (!simwire::receivePacket(fd, answer, r.fds))
            return r;
        simwire::ReplyHeader rh;
        // EXPECT only records a failure and carries on, hence the explicit size check that
        // follows.
        EXPECT_GE(answer.size(), sizeof rh);
        if (answer.size() < sizeof rh)
            return r;
        std::memcpy(&rh, answer.data(), sizeof rh);
        EXPECT_EQ(rh.magic, simwire::replyMagic);
        std::size_t at = sizeof rh;
        for (std::uint32_t i = 0; i < rh.numMaps; ++i)
        {
            simwire::MapRecord m;
            std::memcpy(&m, answer.data() + at, sizeof m);
            r.maps.push_back(m);
            at += sizeof m;
        }
        // What follows the maps must be exactly the returned count and never more than outSize.
        EXPECT_EQ(answer.size() - at, rh.returned);
        EXPECT_LE(rh.returned, outSize);
        r.delivered = true;
        r.succeeded = rh.succeeded != 0;
        // Output starts after the map records, so status() reads the frame's first word.
        r.output.assign(answer.begin() + static_cast<std::ptrdiff_t>(at), answer.end());
        return r;
    }

    Reply command(const Bytes& request, std::uint32_t replyBytes)
    {
        return call(ioctlCommand, request, replyBytes);
    }
    Reply request(std::uint32_t code, const std::vector<std::uint32_t>& args = {})
    {
        return call(ioctlRequest, driverRequest(code, args), 64);
    }

private:
    int fd;
};

// The device's event socket, read packet by packet.
struct Event
{
    std::uint32_t event = 0;
    std::uint8_t guid[16] = {};
    std::string name;
};

class EventClient
{
public:
    explicit EventClient(const std::string& runtimeDir)
        : fd(withTimeout(simwire::connectTo(runtimeDir + "/" + simwire::eventSocketName)))
    {
    }
    ~EventClient()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool isOpen() const { return fd >= 0; }

    // Returns false on a receive failure or timeout, on a packet shorter than the header, on a
    // wrong magic value, or when the size is not the header plus nameLength. The name is the bytes
    // after the header.
    bool next(Event& e)
    {
        Bytes packet;
        std::vector<int> fds;
        if (!simwire::receivePacket(fd, packet, fds))
            return false;
        simwire::EventHeader h;
        if (packet.size() < sizeof h)
            return false;
        std::memcpy(&h, packet.data(), sizeof h);
        if (h.magic != simwire::eventMagic || packet.size() != sizeof h + h.nameLength)
            return false;
        e.event = h.event;
        std::memcpy(e.guid, h.classGuid, 16);
        e.name.assign(packet.begin() + sizeof h, packet.end());
        return true;
    }

private:
    int fd;
};
} // namespace simtest
