#include "quit-tool/Stopwick.h"

namespace stopwick
{
namespace
{
class SystemProcessAccess final : public ProcessAccess
{
public:
    void enumTopLevelWindows(platform::WindowVisitor visit, void* context) override
    {
        platform::enumTopLevelWindows(visit, context);
    }
    platform::ProcessId windowProcessId(platform::TopLevelWindow window) override
    {
        return platform::windowProcessId(window);
    }
    platform::ProcessHandle openProcessForQuery(platform::ProcessId process) override
    {
        return platform::openProcessForQuery(process);
    }
    platform::ProcessHandle duplicateWithAllAccess(platform::ProcessHandle process) override
    {
        return platform::duplicateWithAllAccess(process);
    }
    void closeProcessHandle(platform::ProcessHandle process) override
    {
        platform::closeProcessHandle(process);
    }
    bool processImageFileName(platform::ProcessHandle process, std::string& path) override
    {
        return platform::processImageFileName(process, path);
    }
    platform::ProcessState processState(platform::ProcessHandle process) override
    {
        return platform::processState(process);
    }
    bool startRemoteExit(platform::ProcessHandle process, std::uint32_t exitCode) override
    {
        return platform::startRemoteExit(process, exitCode);
    }
    void waitForProcessEnd(platform::ProcessHandle process) override
    {
        platform::waitForProcessEnd(process);
    }
};

struct Walk
{
    const juce::String& imageName;
    ProcessAccess& access;
};

bool visitWindow(platform::TopLevelWindow window, void* context)
{
    auto* walk = static_cast<Walk*>(context);
    return stopMatchingWindowProcess(window, walk->imageName, walk->access);
}
} // namespace

ProcessAccess& systemProcessAccess()
{
    static SystemProcessAccess access;
    return access;
}

void stopProcessByImageName(const juce::String& imageName)
{
    stopProcessByImageName(imageName, systemProcessAccess());
}

void stopProcessByImageName(const juce::String& imageName, ProcessAccess& access)
{
    Walk walk{imageName, access};
    access.enumTopLevelWindows(&visitWindow, &walk);
}

bool stopMatchingWindowProcess(platform::TopLevelWindow window, const juce::String& imageName,
                               ProcessAccess& access)
{
    // Kept for the whole run and reused for every window.
    static juce::String windowImageName;

    const platform::ProcessId pid = access.windowProcessId(window);
    if (pid == 0)
        return true;
    platform::ProcessHandle process = access.openProcessForQuery(pid);
    if (process == nullptr)
        return true;

    std::string path;
    if (!access.processImageFileName(process, path))
    {
        access.closeProcessHandle(process);
        return true;
    }
    windowImageName = juce::String::fromUTF8(platform::imageFileNamePart(path).c_str());

    // Exact: same length and characters, case included; a folder or quotes never match.
    if (windowImageName == imageName)
    {
        exitProcessRemotely(process, 0, access);
        access.closeProcessHandle(process);
        return false;
    }
    access.closeProcessHandle(process);
    return true;
}

bool exitProcessRemotely(platform::ProcessHandle process, std::uint32_t exitCode,
                         ProcessAccess& access)
{
    platform::ProcessHandle duplicate = access.duplicateWithAllAccess(process);
    // Without a duplicate the handle we were given has to do.
    platform::ProcessHandle target = duplicate != nullptr ? duplicate : process;

    bool result = false;
    std::uint32_t error = platform::errorProcessAborted;
    if (access.processState(target) == platform::ProcessState::stillActive)
    {
        if (access.startRemoteExit(target, exitCode))
        {
            access.waitForProcessEnd(target);
            result = true;
        }
        else
        {
            error = platform::lastErrorValue();
        }
    }

    if (duplicate != nullptr)
        access.closeProcessHandle(duplicate);
    if (!result)
        platform::setLastErrorValue(error);
    return result;
}
} // namespace stopwick
