// Single instance on Windows: a named mutex of the session decides who runs, and a named
// pipe of the same name carries command lines to the running instance.
#include "platform/SingleInstance.h"

#include <windows.h>

#include <thread>

namespace platform
{
namespace
{
constexpr DWORD handOverPatienceMs = 5000;
constexpr DWORD readTimeoutMs = 2000;
constexpr std::size_t maxCommandLine = 64 * 1024;

std::string objectName(const std::string& name)
{
    std::string base;
    for (char ch : name)
        base += (ch == '\\' || ch == '/' || ch == ':') ? '_' : ch;
    return "zumo-instance-" + base;
}

std::string pipeName(const std::string& name)
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return "\\\\.\\pipe\\" + objectName(name) + "-" + std::to_string(session);
}

// Waits for an overlapped operation, or for stop; false on stop, failure or time-out.
bool finish(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop, DWORD timeout, DWORD& bytes)
{
    HANDLE events[2] = {overlapped.hEvent, stop};
    if (WaitForMultipleObjects(2, events, FALSE, timeout) != WAIT_OBJECT_0)
    {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &overlapped, &bytes, FALSE) != FALSE;
}
} // namespace

struct SingleInstance::Impl
{
    std::string name;
    HANDLE mutex = nullptr;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE stop = nullptr;
    HANDLE ioEvent = nullptr;
    Receiver receiver;
    std::thread thread;

    void serve()
    {
        for (;;)
        {
            OVERLAPPED overlapped{};
            overlapped.hEvent = ioEvent;
            DWORD bytes = 0;
            bool connected = ConnectNamedPipe(pipe, &overlapped) != FALSE;
            if (!connected)
            {
                const DWORD error = GetLastError();
                if (error == ERROR_PIPE_CONNECTED)
                    connected = true;
                else if (error == ERROR_IO_PENDING)
                    connected = finish(pipe, overlapped, stop, INFINITE, bytes);
            }
            if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
                return;
            if (connected)
                receiveOne();
            DisconnectNamedPipe(pipe);
        }
    }

    void receiveOne()
    {
        std::string text;
        char buffer[4096];
        for (;;)
        {
            OVERLAPPED overlapped{};
            overlapped.hEvent = ioEvent;
            DWORD bytes = 0;
            bool ok = ReadFile(pipe, buffer, sizeof buffer, &bytes, &overlapped) != FALSE;
            if (!ok && GetLastError() == ERROR_IO_PENDING)
                ok = finish(pipe, overlapped, stop, readTimeoutMs, bytes);
            else if (ok)
                GetOverlappedResult(pipe, &overlapped, &bytes, FALSE);
            if (!ok)
            {
                // The writer closing its end is the end of the command line.
                if (GetLastError() == ERROR_BROKEN_PIPE && receiver)
                    receiver(text);
                return;
            }
            text.append(buffer, bytes);
            if (text.size() > maxCommandLine)
                return;
        }
    }
};

SingleInstance::SingleInstance(std::string name) : impl(std::make_unique<Impl>())
{
    impl->name = std::move(name);
}

SingleInstance::~SingleInstance()
{
    if (impl->thread.joinable())
    {
        SetEvent(impl->stop);
        impl->thread.join();
    }
    if (impl->pipe != INVALID_HANDLE_VALUE)
        CloseHandle(impl->pipe);
    if (impl->ioEvent != nullptr)
        CloseHandle(impl->ioEvent);
    if (impl->stop != nullptr)
        CloseHandle(impl->stop);
    if (impl->mutex != nullptr)
        CloseHandle(impl->mutex);
}

bool SingleInstance::claim(const std::string& commandLine, Receiver receiver)
{
    const std::string pipePath = pipeName(impl->name);
    impl->mutex = CreateMutexA(nullptr, FALSE, ("Local\\" + objectName(impl->name)).c_str());
    const DWORD mutexError = GetLastError();
    if (impl->mutex != nullptr && mutexError != ERROR_ALREADY_EXISTS)
    {
        impl->receiver = std::move(receiver);
        impl->pipe = CreateNamedPipeA(
            pipePath.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
            4096, 0, nullptr);
        impl->stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        impl->ioEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (impl->pipe != INVALID_HANDLE_VALUE && impl->stop != nullptr && impl->ioEvent != nullptr)
            impl->thread = std::thread([this] { impl->serve(); });
        return true;
    }

    // Another instance (or another user's object of the name, which we may not open).
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < handOverPatienceMs)
    {
        HANDLE pipe =
            CreateFileA(pipePath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
        {
            DWORD written = 0;
            WriteFile(pipe, commandLine.data(), static_cast<DWORD>(commandLine.size()), &written,
                      nullptr);
            CloseHandle(pipe);
            return false;
        }
        if (GetLastError() == ERROR_PIPE_BUSY)
            WaitNamedPipeA(pipePath.c_str(), 1000);
        else
            Sleep(10); // the instance has its mutex but not yet its pipe
    }
    return false;
}
} // namespace platform
