#include "asio/AsioThread.h"

#include "platform/ThreadRule.h"

namespace asio::asiothread
{
namespace
{
platform::ThreadRule& rule()
{
    static platform::ThreadRule threadRule("the ASIO thread");
    return threadRule;
}
// ASIO threads running in the process.
std::atomic<int> running{0};
thread_local bool marked = false;
} // namespace

void setViolationHandler(ViolationHandler handler)
{
    rule().setViolationHandler(handler);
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
    rule().violated(where);
}
} // namespace asio::asiothread
