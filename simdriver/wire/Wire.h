// The simulated driver's wire: the runtime folder, and the packets exchanged on its
// device and event sockets. Shared by the driver and the platform layer's client half.
//
// Runtime folder (runtimeDir()):
//   control.sock                 text commands of the control command
//   events.sock                  device arrivals and removals, one packet each
//   interfaces/{class-guid}/NAME/   one folder per present device interface; the folder's
//                                   path is the interface path that is opened as a file
//       hwinfo_caps, unique_name    the interface's registry values, raw bytes
//       device.sock                 the device socket
// Interface folders are created under a name starting with '.' and renamed into place,
// and renamed back to a '.' name before removal, so readers never see half of one.
// Enumeration order is the byte order of the folder names.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace simwire
{
// Environment variable naming the runtime folder; default $XDG_RUNTIME_DIR/zumo-simdriver.
// Without either there is no runtime folder (empty): nothing is found, and the daemon
// serves a fresh private folder of its own. The driver refuses a folder that is not this
// user's own or that other users may enter.
constexpr const char* runtimeDirVariable = "ZUMO_SIMDRIVER_DIR";
std::string runtimeDir();
// runtimeDir()/name, or empty without a runtime folder.
std::string runtimePath(const std::string& name);

// Empty for an empty root.
std::string interfacesDir(const std::string& root);                         // root/interfaces
std::string classDir(const std::string& root, const std::string& guidText); // .../{guid}
constexpr const char* deviceSocketName = "device.sock";
constexpr const char* eventSocketName = "events.sock";
constexpr const char* controlSocketName = "control.sock";
constexpr const char* hwinfoValueName = "hwinfo_caps";
constexpr const char* uniqueNameValueName = "unique_name";

constexpr std::uint32_t requestMagic = 0x5A524551; // "ZREQ"
constexpr std::uint32_t replyMagic = 0x5A52504C;   // "ZRPL"
constexpr std::uint32_t eventMagic = 0x5A45564E;   // "ZEVN"

// Device socket, client to driver: header, then inSize bytes. File descriptors that the
// request hands to the driver (events) travel as SCM_RIGHTS, numFds of them.
struct RequestHeader
{
    std::uint32_t magic;
    std::uint32_t code;    // control code
    std::uint32_t inSize;  // bytes of input that follow
    std::uint32_t outSize; // size of the caller's output buffer
    std::uint32_t numFds;
    std::uint32_t reserved;
};

// Driver to client: header, numMaps MapRecords, then `returned` output bytes. Each map
// record's memory arrives as one SCM_RIGHTS descriptor, in order; the client maps it and
// resolves `token` (what the reply's address word carries) to it.
struct ReplyHeader
{
    std::uint32_t magic;
    std::uint32_t succeeded; // DeviceIoControl's result: 0 = the call failed
    std::uint32_t returned;  // output bytes that follow (at most outSize)
    std::uint32_t numMaps;
};

// baseSlot: when not noBaseSlot, the offset inside the memory where the client stores the
// address it mapped the memory at (u64), so that the driver can write pointers into the
// memory that are valid in the client, as a kernel driver would.
//
// fastCode: when nonzero, the handle makes this control code, when it carries no data, by
// counting it in the memory instead of a round trip on the socket: the u32 at fastSlot is
// incremented once per call (atomically; the driver reads it), and the u32 after it is the
// call's state (fastGone: the call fails; fastOpen: counted; fastBySocket: sent as usual).
constexpr std::uint64_t noBaseSlot = ~std::uint64_t{0};
struct MapRecord
{
    std::uint64_t token;
    std::uint64_t size;
    std::uint64_t baseSlot = noBaseSlot;
    std::uint32_t fastCode = 0;
    std::uint32_t reserved = 0;
    std::uint64_t fastSlot = 0;
};
constexpr std::uint32_t fastGone = 0, fastOpen = 1, fastBySocket = 2;

// Event socket, driver to every connected client.
struct EventHeader
{
    std::uint32_t magic;
    std::uint32_t event;        // dbtDeviceArrival, dbtDeviceQueryRemove, ...
    std::uint8_t classGuid[16]; // as platform::Guid lays it out
    std::uint32_t nameLength;   // bytes of the interface path that follow, no terminator
};

constexpr std::size_t maxPacket = 1 << 20;

// A packet of a fixed header followed by a body.
std::vector<std::uint8_t> makePacket(const void* header, std::size_t headerSize, const void* body,
                                     std::size_t bodySize);

// Packet helpers over SOCK_SEQPACKET sockets. Return false when the peer is gone or the
// call fails; interrupted calls are repeated.
bool sendPacket(int fd, const void* data, std::size_t size, const int* fds = nullptr,
                std::size_t numFds = 0);
bool sendPacket(int fd, const std::vector<std::uint8_t>& data, const std::vector<int>& fds);
// Receives one packet into data (resized to its length) and the descriptors it carried.
bool receivePacket(int fd, std::vector<std::uint8_t>& data, std::vector<int>& fds);

// Control socket: one text command per packet, each of its words ended by a line feed,
// answered by one text reply that starts with "ok" or "error". A reply longer than
// controlPartBytes travels as several packets: every part but the last starts with "more\n",
// the last with "last\n"; the parts' texts after those prefixes, joined, are the reply.
constexpr std::size_t controlPartBytes = 60 * 1024;
// Sends a reply, in parts when it is long. While the peer's queue is full it waits until
// the peer reads or goes, or the socket is shut down; false unless all of it was sent.
bool sendControlReply(int fd, const std::string& reply);
enum class ReceiveResult
{
    received,
    closed,  // the peer closed (or the call failed) before the whole reply came
    timedOut // the whole reply did not come in time
};
// A point on the steady clock by which something must be done; Deadline::max(): none.
using Deadline = std::chrono::steady_clock::time_point;
// Receives one whole reply, its parts joined, if all of it comes by the deadline: a part
// that comes later does not count. now: the clock the deadline is on.
ReceiveResult receiveControlReply(int fd, std::string& reply, Deadline deadline,
                                  Deadline (*now)() = std::chrono::steady_clock::now);
// The same with the deadline timeoutMs from now (negative: no limit).
ReceiveResult receiveControlReply(int fd, std::string& reply, int timeoutMs);

// Connects a SOCK_SEQPACKET socket to path; -1 on failure (an empty path fails). Paths
// longer than a socket address holds are reached through their folder
// (/proc/self/fd/N/name). While the listener's queue is full it waits for room, until the
// deadline when one is given: then -1 with errno ETIMEDOUT.
int connectTo(const std::string& path, Deadline deadline = Deadline::max());
// Binds and listens on path (an old socket file is removed first); -1 on failure.
int listenOn(const std::string& path);
} // namespace simwire
