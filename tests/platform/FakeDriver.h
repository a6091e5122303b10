// Small stand-ins for the simulated driver's sockets, written with the wire helpers, so
// that the Linux backend is tested on its own: a runtime folder in a temp folder, a
// device server and an event server.
#pragma once

#include "platform/Types.h"
#include "simdriver/wire/Wire.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platformtest
{
// Test GUIDs.
platform::Guid testClass();
platform::Guid otherClass();

// A fresh runtime folder that ZUMO_SIMDRIVER_DIR points at, removed at the end.
class TempRuntime
{
public:
    TempRuntime();
    ~TempRuntime();
    const std::string& path() const { return root; }
    std::string classFolder(const platform::Guid& g) const;
    // Makes interfaces/{class}/name with the given value files; returns its path.
    std::string addInterface(const platform::Guid& g, const std::string& name,
                             const std::map<std::string, std::string>& values = {});

private:
    std::string root;
};

// What a fake device answers to one request.
struct FakeReply
{
    bool succeeded = true;
    std::vector<std::uint8_t> output;
    struct Map
    {
        std::uint64_t token;
        std::uint64_t size;
        int fd; // sent, then closed by the server
    };
    std::vector<Map> maps;
    bool hangUp = false;           // close the connection instead of answering
    std::vector<std::uint8_t> raw; // when not empty, sent as the whole reply packet
};

struct FakeRequest
{
    simwire::RequestHeader header;
    std::vector<std::uint8_t> input;
};

// Serves folder/device.sock: every connection gets its own thread that answers each
// request with handler(request).
class FakeDevice
{
public:
    using Handler = std::function<FakeReply(const FakeRequest&)>;
    FakeDevice(const std::string& folder, Handler handler);
    ~FakeDevice();

private:
    void acceptLoop();
    void serve(int fd);

    Handler handler;
    int listenFd = -1;
    int wakeFds[2] = {-1, -1};
    std::thread acceptor;
    std::mutex mutex;
    std::vector<std::thread> connections;
    std::vector<int> connectionFds;
};

// Serves root/events.sock and sends events to every connected client.
class FakeEvents
{
public:
    explicit FakeEvents(const std::string& root);
    ~FakeEvents();
    // Waits (up to 5 s) until n clients are connected.
    bool waitForClients(std::size_t n);
    void send(std::uint32_t event, const platform::Guid& g, const std::string& name);

private:
    void acceptLoop();

    int listenFd = -1;
    int wakeFds[2] = {-1, -1};
    std::thread acceptor;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> clients;
};

// A memfd of `size` bytes, each byte i holding (i + seed) & 0xFF.
int makeMemory(std::size_t size, std::uint8_t seed);
} // namespace platformtest
