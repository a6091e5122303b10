#include "platform/RealtimeThread.h"

#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace platform
{
namespace
{
// Shared with the thread, so that a thread outliving its owner still has it.
struct Completion
{
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
};

class PosixRealtimeThread : public RealtimeThread
{
public:
    explicit PosixRealtimeThread(std::function<void()> body)
        : completion(std::make_shared<Completion>())
    {
        auto shared = completion;
        thread = std::thread(
            [shared, run = std::move(body)]
            {
                run();
                std::lock_guard<std::mutex> g(shared->mutex);
                shared->ended = true;
                shared->done.notify_all();
            });
        // Refused without the right to real-time scheduling; the thread then runs as is.
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param);
    }

    ~PosixRealtimeThread() override
    {
        // Also let go from the thread itself, which cannot join itself.
        if (std::this_thread::get_id() != thread.get_id() && wait(0))
            thread.join();
        else
            thread.detach();
    }

    bool wait(std::uint32_t ms) override
    {
        std::unique_lock<std::mutex> g(completion->mutex);
        if (ms == 0xFFFFFFFFu)
            completion->done.wait(g, [this] { return completion->ended; });
        else
            completion->done.wait_for(g, std::chrono::milliseconds(ms),
                                      [this] { return completion->ended; });
        return completion->ended;
    }

private:
    std::shared_ptr<Completion> completion;
    std::thread thread;
};
} // namespace

std::unique_ptr<RealtimeThread> RealtimeThread::start(std::function<void()> body)
{
    try
    {
        return std::make_unique<PosixRealtimeThread>(std::move(body));
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

void* findLoadedFunction(const char* module, const char* function)
{
    void* handle = ::dlopen(module, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return nullptr;
    void* symbol = ::dlsym(handle, function);
    // RTLD_NOLOAD took a reference; the module stays loaded by whoever loaded it.
    ::dlclose(handle);
    return symbol;
}
} // namespace platform
