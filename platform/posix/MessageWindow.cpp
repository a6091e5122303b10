// Message-only windows without a window system: a queue per window, pumped by the thread
// that created it. Device-change notifications come from the simulated driver's event
// socket through one reader thread per registration.
#include "platform/MessageWindow.h"

#include "simdriver/wire/Wire.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace platform
{
namespace
{
struct Message
{
    std::uint32_t message;
    WParam wParam;
    LParam lParam;
    std::shared_ptr<void> owned; // memory that lParam points at, freed with the message
};

struct Window
{
    MessageHandler handler;
    void* context;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Message> queue;
    bool destroyed = false;
};

// Live windows by handle. Handles are numbers that are never reused, so a stale handle
// names no window rather than a newer one at the same address.
std::mutex registryMutex;
std::unordered_map<std::uintptr_t, std::shared_ptr<Window>>& registry()
{
    static auto* windows = new std::unordered_map<std::uintptr_t, std::shared_ptr<Window>>;
    return *windows;
}
std::uintptr_t nextHandle = 0x10000;

std::shared_ptr<Window> findWindow(WindowHandle handle)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    auto& windows = registry();
    auto it = windows.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == windows.end() ? nullptr : it->second;
}

void destroyWindow(std::uintptr_t id)
{
    std::shared_ptr<Window> window;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        auto& windows = registry();
        auto it = windows.find(id);
        if (it == windows.end())
            return;
        window = std::move(it->second);
        windows.erase(it);
    }
    std::deque<Message> dropped;
    {
        std::lock_guard<std::mutex> lock(window->mutex);
        window->destroyed = true;
        dropped.swap(window->queue);
    }
    window->cv.notify_all();
}

// As on Windows, a thread's windows are destroyed when the thread ends.
struct ThreadWindows
{
    std::vector<std::uintptr_t> ids;
    ~ThreadWindows()
    {
        for (std::uintptr_t id : ids)
            destroyWindow(id);
    }
};
thread_local ThreadWindows threadWindows;

bool post(WindowHandle handle, Message message)
{
    std::shared_ptr<Window> window = findWindow(handle);
    if (!window)
        return false;
    {
        std::lock_guard<std::mutex> lock(window->mutex);
        if (window->destroyed)
            return false;
        window->queue.push_back(std::move(message));
    }
    window->cv.notify_one();
    return true;
}

// One registration: a connection to the event socket and the thread that reads it.
struct Registration
{
    int fd = -1;
    WindowHandle window = nullptr;
    Guid interfaceClass{};
    std::thread reader;
};

void deliverEvent(const Registration& r, const std::vector<std::uint8_t>& packet)
{
    simwire::EventHeader header;
    if (packet.size() < sizeof(header))
        return;
    std::memcpy(&header, packet.data(), sizeof(header));
    if (header.magic != simwire::eventMagic || packet.size() != sizeof(header) + header.nameLength)
        return;
    Guid eventClass;
    std::memcpy(&eventClass, header.classGuid, sizeof(eventClass));
    if (eventClass != r.interfaceClass)
        return;

    // DEV_BROADCAST_DEVICEINTERFACE_A: fixed part, the name and its terminator, the size
    // rounded up to whole words and never below the structure's own size.
    std::size_t nameOffset = offsetof(DevBroadcastDeviceInterface, name);
    std::size_t size = (nameOffset + header.nameLength + 1 + 3) & ~std::size_t{3};
    if (size < sizeof(DevBroadcastDeviceInterface))
        size = sizeof(DevBroadcastDeviceInterface);
    std::shared_ptr<void> memory(::operator new(size), [](void* p) { ::operator delete(p); });
    std::memset(memory.get(), 0, size);
    auto* record = static_cast<DevBroadcastDeviceInterface*>(memory.get());
    record->size = static_cast<std::uint32_t>(size);
    record->deviceType = dbtDevtypDeviceInterface;
    record->reserved = 0;
    record->classGuid = eventClass;
    std::memcpy(static_cast<std::uint8_t*>(memory.get()) + nameOffset,
                packet.data() + sizeof(header), header.nameLength);

    auto lParam = reinterpret_cast<LParam>(memory.get());
    post(r.window, Message{wmDeviceChange, header.event, lParam, std::move(memory)});
}

void readEvents(Registration* r)
{
    std::vector<std::uint8_t> packet;
    std::vector<int> fds;
    // Ends when the driver goes away or unregistration shuts the socket down.
    while (simwire::receivePacket(r->fd, packet, fds))
    {
        for (int fd : fds)
            ::close(fd);
        deliverEvent(*r, packet);
    }
    for (int fd : fds)
        ::close(fd);
}
} // namespace

WindowHandle createMessageWindow(const char* className, MessageHandler handler, void* context)
{
    if (className == nullptr || handler == nullptr)
        return nullptr;
    auto window = std::make_shared<Window>();
    window->handler = handler;
    window->context = context;
    std::uintptr_t id;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        id = nextHandle;
        nextHandle += 0x10;
        registry().emplace(id, std::move(window));
    }
    threadWindows.ids.push_back(id);
    return reinterpret_cast<WindowHandle>(id);
}

bool pumpMessage(WindowHandle handle)
{
    std::shared_ptr<Window> window = findWindow(handle);
    if (!window)
        return false;
    Message message{};
    {
        std::unique_lock<std::mutex> lock(window->mutex);
        window->cv.wait(lock, [&] { return window->destroyed || !window->queue.empty(); });
        if (window->destroyed)
            return false;
        message = std::move(window->queue.front());
        window->queue.pop_front();
    }
    window->handler(window->context, message.message, message.wParam, message.lParam);
    // Default handling.
    if (message.message == wmClose)
    {
        auto id = reinterpret_cast<std::uintptr_t>(handle);
        destroyWindow(id);
        auto& ids = threadWindows.ids;
        for (auto it = ids.begin(); it != ids.end(); ++it)
        {
            if (*it == id)
            {
                ids.erase(it);
                break;
            }
        }
    }
    return true;
}

bool postMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    return post(window, Message{message, wParam, lParam, nullptr});
}

NotificationHandle registerDeviceInterfaceNotification(WindowHandle window,
                                                       const Guid& interfaceClass)
{
    if (!findWindow(window))
        return nullptr;
    int fd = simwire::connectTo(simwire::runtimePath(simwire::eventSocketName));
    if (fd < 0)
        return nullptr;
    auto* r = new Registration;
    r->fd = fd;
    r->window = window;
    r->interfaceClass = interfaceClass;
    try
    {
        r->reader = std::thread(readEvents, r);
    }
    catch (...)
    {
        ::close(fd);
        delete r;
        return nullptr;
    }
    return r;
}

void unregisterDeviceNotification(NotificationHandle handle)
{
    if (handle == nullptr)
        return;
    auto* r = static_cast<Registration*>(handle);
    ::shutdown(r->fd, SHUT_RDWR); // wakes the reader
    if (r->reader.joinable())
        r->reader.join();
    ::close(r->fd);
    delete r;
}
} // namespace platform
