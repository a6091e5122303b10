// A device interface of the simulated driver opened as a file: a connection to the
// interface's device socket, one request and its reply at a time. A call that the driver
// lets the handle make through mapped memory (output-ready, every stream period) is
// counted there instead, without a round trip.
#include "platform/DeviceFile.h"

#include "platform/posix/PosixPaths.h"
#include "simdriver/wire/Wire.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform
{
namespace
{
struct Mapping
{
    void* address;
    std::uint64_t size;
    dev_t device;
    ino_t inode;
};

void closeAll(const std::vector<int>& fds)
{
    for (int fd : fds)
        ::close(fd);
}

class SocketDeviceFile : public DeviceFile
{
public:
    explicit SocketDeviceFile(int socketFd) : fd(socketFd) {}

    ~SocketDeviceFile() override
    {
        ::close(fd);
        for (const Mapping& m : allMappings)
            ::munmap(m.address, static_cast<std::size_t>(m.size));
    }

    bool control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                 std::uint32_t outSize, std::uint32_t* returned) override
    {
        if (inSize == 0 && (out == nullptr || outSize == 0) && code != 0 &&
            code == fastCode.load(std::memory_order_acquire))
        {
            switch (callThroughMemory())
            {
            case FastResult::done:
                if (returned != nullptr)
                    *returned = 0;
                return true;
            case FastResult::failed:
                return false;
            case FastResult::bySocket:
                break;
            }
        }
        return exchange(code, in, inSize, out, outSize, returned, -1);
    }

    bool controlWithEvent(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                          std::uint32_t outSize, std::uint32_t* returned,
                          const StreamEvent& event) override
    {
        const int descriptor = event.descriptor();
        if (descriptor < 0)
            return false;
        return exchange(code, in, inSize, out, outSize, returned, descriptor);
    }

    void* resolveMapped(std::uint64_t word) override
    {
        std::lock_guard<std::mutex> lock(mapsMutex);
        // The token itself, or an address inside the memory it names.
        auto it = byToken.upper_bound(word);
        if (it == byToken.begin())
            return nullptr;
        --it;
        const Mapping& m = it->second;
        std::uint64_t offset = word - it->first;
        if (offset >= m.size)
            return nullptr;
        return static_cast<std::uint8_t*>(m.address) + offset;
    }

private:
    enum class FastResult
    {
        done,
        failed,
        bySocket,
    };

    FastResult callThroughMemory()
    {
        auto* slot = fastSlot.load(std::memory_order_acquire);
        if (slot == nullptr)
            return FastResult::bySocket;
        const std::uint32_t state = __atomic_load_n(slot + 1, __ATOMIC_ACQUIRE);
        if (state == simwire::fastBySocket)
            return FastResult::bySocket;
        // The driver marks the memory when the device goes or the driver shuts down. A
        // driver process that was killed leaves it as it was, but then no period comes
        // that would make anybody call.
        if (state != simwire::fastOpen)
            return FastResult::failed;
        // Release: whatever the caller wrote to shared memory before the call is there for
        // the driver once it sees the count.
        __atomic_fetch_add(slot, 1u, __ATOMIC_RELEASE);
        return FastResult::done;
    }

    // One request and its reply; `handOver` (when not -1) goes with the request.
    bool exchange(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                  std::uint32_t outSize, std::uint32_t* returned, int handOver)
    {
        if ((in == nullptr && inSize != 0) || inSize > simwire::maxPacket)
            return false;
        if (out == nullptr)
            outSize = 0;

        // The request is copied out of `in` first: `out` may be the same buffer.
        simwire::RequestHeader header{simwire::requestMagic,   code, inSize, outSize,
                                      handOver >= 0 ? 1u : 0u, 0};
        std::vector<std::uint8_t> request(sizeof(header) + inSize);
        std::memcpy(request.data(), &header, sizeof(header));
        if (inSize > 0)
            std::memcpy(request.data() + sizeof(header), in, inSize);

        std::lock_guard<std::mutex> oneAtATime(exchangeMutex);
        std::vector<std::uint8_t> reply;
        std::vector<int> fds;
        if (!simwire::sendPacket(fd, request.data(), request.size(),
                                 handOver >= 0 ? &handOver : nullptr, handOver >= 0 ? 1 : 0) ||
            !simwire::receivePacket(fd, reply, fds))
        {
            closeAll(fds);
            return false;
        }

        simwire::ReplyHeader rh{};
        if (reply.size() < sizeof(rh))
        {
            closeAll(fds);
            return false;
        }
        std::memcpy(&rh, reply.data(), sizeof(rh));
        std::size_t recordsEnd = sizeof(rh) + std::size_t{rh.numMaps} * sizeof(simwire::MapRecord);
        bool wellFormed = rh.magic == simwire::replyMagic && rh.numMaps <= 64 &&
                          fds.size() == rh.numMaps && rh.returned <= outSize &&
                          reply.size() == recordsEnd + rh.returned;
        if (!wellFormed || rh.succeeded == 0)
        {
            closeAll(fds);
            return false;
        }
        for (std::uint32_t i = 0; i < rh.numMaps; ++i)
        {
            simwire::MapRecord record;
            std::memcpy(&record, reply.data() + sizeof(rh) + i * sizeof(record), sizeof(record));
            if (!addMapping(record, fds[i]))
            {
                // fds[i] is closed by addMapping; close the rest.
                closeAll(std::vector<int>(fds.begin() + i + 1, fds.end()));
                return false;
            }
        }
        if (rh.returned > 0)
            std::memcpy(out, reply.data() + recordsEnd, rh.returned);
        if (returned != nullptr)
            *returned = rh.returned;
        return true;
    }

    // Maps the memory of one record and takes ownership of `memoryFd`. The same memory
    // mapped again under the same token keeps its first mapping, so that repeated requests
    // neither pile up mappings nor move pointers that callers hold.
    bool addMapping(const simwire::MapRecord& record, int memoryFd)
    {
        struct stat st;
        if (record.size == 0 || record.size > (std::uint64_t{1} << 40) ||
            ::fstat(memoryFd, &st) != 0 ||
            (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) < record.size))
        {
            // Memory past the file's end would fault when touched.
            ::close(memoryFd);
            return false;
        }
        std::lock_guard<std::mutex> lock(mapsMutex);
        auto existing = byToken.find(record.token);
        if (existing != byToken.end() && existing->second.device == st.st_dev &&
            existing->second.inode == st.st_ino && existing->second.size == record.size)
        {
            ::close(memoryFd);
            return true;
        }
        void* address = ::mmap(nullptr, static_cast<std::size_t>(record.size),
                               PROT_READ | PROT_WRITE, MAP_SHARED, memoryFd, 0);
        ::close(memoryFd);
        if (address == MAP_FAILED)
            return false;
        if (record.baseSlot != simwire::noBaseSlot && record.baseSlot + 8 <= record.size)
        {
            const std::uint64_t base = reinterpret_cast<std::uintptr_t>(address);
            std::memcpy(static_cast<std::uint8_t*>(address) + record.baseSlot, &base, 8);
        }
        if (record.fastCode != 0 && record.fastSlot % 4 == 0 && record.fastSlot + 8 <= record.size)
        {
            fastSlot.store(reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(address) +
                                                            record.fastSlot),
                           std::memory_order_release);
            fastCode.store(record.fastCode, std::memory_order_release);
        }
        Mapping m{address, record.size, st.st_dev, st.st_ino};
        // An older mapping under this token stays mapped until the handle closes: a caller
        // may still hold a pointer into it.
        byToken[record.token] = m;
        allMappings.push_back(m);
        return true;
    }

    int fd;
    std::mutex exchangeMutex; // one request and its reply at a time
    std::mutex mapsMutex;
    std::map<std::uint64_t, Mapping> byToken;
    std::vector<Mapping> allMappings;
    // The one call made through memory, and its count and state words.
    std::atomic<std::uint32_t> fastCode{0};
    std::atomic<std::uint32_t*> fastSlot{nullptr};
};
} // namespace

std::unique_ptr<DeviceFile> DeviceFile::open(const std::string& path)
{
    if (path.empty())
        return nullptr;
    std::string folder = posixdetail::resolvePathIgnoringCase(path);
    int fd = simwire::connectTo(folder + "/" + simwire::deviceSocketName);
    if (fd < 0)
        return nullptr;
    return std::make_unique<SocketDeviceFile>(fd);
}
} // namespace platform
