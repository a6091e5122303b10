// The check at entry points that only the ASIO thread may call. A call from another thread
// while an ASIO thread runs is a fault of the caller, reported loudly (a debug line, then
// abort) rather than racing on the host's buffers and the stream blocks. Before any ASIO
// thread runs there is none to be on, and a stream may be driven from anywhere.
//
// ZUMO_ASSERT_ASIO_THREAD checks in every build: for entry points called once a run.
// ZUMO_ASSERT_ASIO_THREAD_PERIOD guards what runs every period; it costs nothing in a
// release build and checks only where ZUMO_PERIOD_THREAD_CHECKS is set (debug and sanitizer
// builds).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#if !defined(NDEBUG) && !defined(ZUMO_PERIOD_THREAD_CHECKS)
#define ZUMO_PERIOD_THREAD_CHECKS 1
#endif

namespace asio::asiothread
{
// Called with the entry point's name when the check fails.
using ViolationHandler = void (*)(const char* where);

// Replaces the default (a debug line, then abort); null restores it. For tests.
void setViolationHandler(ViolationHandler handler);

// Marks the calling thread as an ASIO thread for the scope's lifetime.
class Scope
{
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

bool onAsioThread();
void check(const char* where);

// The life of one run's ASIO thread, shared between the thread and the driver object, so
// that a thread which outlives its run (still in a host callback when stop gave up on it,
// or sending its reset request) never depends on the driver object being there.
//
// The thread calls the host only while the run is not stopped, and looks again as soon as
// the host returns: once stopped, it ends without touching the driver object. Before its
// reset request it marks itself finishing: from then on it touches nothing of the driver
// object. While the host holds that request no teardown waits for the thread (the host may
// be waiting for the teardown itself); once the request is back, only the thread's last
// steps are left, which call nobody.
class Run
{
public:
    // The run's stop token: set by stop, never cleared.
    void stop() { stopped.store(true); }
    bool isStopped() const { return stopped.load(); }
    // The run is to end with a reset request (a device lost, a failed wait, a new buffer
    // size); a stop that came first wins, and then the host hears nothing.
    void endWithReset() { resetAsked.store(true); }
    bool endsWithReset() const { return resetAsked.load(); }
    // Around the host's reset request: finishing from the first, in the request until the
    // second.
    void markFinishing();
    void markRequestReturned();
    bool isFinishing() const { return finishing.load(); }

    // The thread's last step: nothing of the run's thread runs driver code after it but
    // its return.
    void markEnded();
    bool hasEnded();
    // Whether the thread has ended, or is in the host's reset request.
    bool endedOrInRequest();
    // Waits on the clock up to ms (platform::infiniteWait: no limit) until the thread has
    // ended, or also until it is in the host's reset request when that is enough; true
    // when it is so.
    bool waitEnded(std::uint32_t ms, bool requestIsEnough);

    // Whether the calling thread is this run's ASIO thread.
    bool isCurrentThread() const;
    // Marks the calling thread as this run's thread for the scope's lifetime.
    class Scope
    {
    public:
        explicit Scope(const Run& run);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // The scheduling the thread changed, restored as it ends (the thread's own).
    void* mmcssHandle = nullptr;
    long (*dwmEnableMmcss)(int) = nullptr;
    bool dwmSwitchedOff = false;

private:
    std::atomic<bool> stopped{false}, resetAsked{false}, finishing{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false, inRequest = false;
};

#if defined(ZUMO_PERIOD_THREAD_CHECKS)
constexpr bool periodChecks = true;
#else
constexpr bool periodChecks = false;
#endif
} // namespace asio::asiothread

#define ZUMO_ASSERT_ASIO_THREAD() ::asio::asiothread::check(__func__)
#if defined(ZUMO_PERIOD_THREAD_CHECKS)
#define ZUMO_ASSERT_ASIO_THREAD_PERIOD() ::asio::asiothread::check(__func__)
#else
#define ZUMO_ASSERT_ASIO_THREAD_PERIOD() ((void)0)
#endif
