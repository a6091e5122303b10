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
