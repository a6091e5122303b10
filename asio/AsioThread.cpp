#include "asio/AsioThread.h"

#include "platform/DebugOutput.h"

#include <cstdlib>
#include <string>

namespace asio::asiothread
{
namespace
{
std::atomic<ViolationHandler> violationHandler{nullptr};
// ASIO threads running in the process.
std::atomic<int> running{0};
thread_local bool marked = false;
} // namespace

void setViolationHandler(ViolationHandler handler)
{
    violationHandler.store(handler);
}

Scope::Scope()
{
    marked = true;
    ++running;
}

Scope::~Scope()
{
    --running;
    marked = false;
}

bool onAsioThread()
{
    return marked;
}

void check(const char* where)
{
    if (marked || running.load(std::memory_order_relaxed) == 0)
        return;
    if (const ViolationHandler handler = violationHandler.load())
    {
        handler(where);
        return;
    }
    platform::debugLine(std::string(where) + " called off the ASIO thread");
    std::abort();
}
} // namespace asio::asiothread
