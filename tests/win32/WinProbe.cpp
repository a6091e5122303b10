// Looks at windows and processes of the Windows session for the smoke tests of the programs.
//   win_probe box CAPTION            waits for a box of that caption, prints its text, presses OK
//   win_probe windows IMAGE          waits for a process of that image name, then prints
//                                    "visible N hidden M": its top-level windows
//   win_probe window CAPTION         waits for a visible window of that caption
// Exits 1 when what it waits for does not come within 60 s.
#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace
{
// Windows give no signal to a process outside; the deadline only bounds a failure.
template <typename Found> bool waitFor(Found found)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (found())
            return true;
        Sleep(50);
    }
    return false;
}

std::set<DWORD> processesOf(const char* image)
{
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (lstrcmpiA(entry.szExeFile, image) == 0)
            ids.insert(entry.th32ProcessID);
    CloseHandle(snapshot);
    return ids;
}

int box(const char* caption)
{
    HWND window = nullptr;
    if (!waitFor(
            [&] {
                return (window = FindWindowA(nullptr, caption)) != nullptr &&
                       IsWindowVisible(window);
            }))
        return 1;
    char text[512] = {};
    GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
    std::printf("%s\n", text);
    std::fflush(stdout);
    PostMessageA(window, WM_COMMAND, IDOK, 0);
    return 0;
}

int windows(const char* image)
{
    std::set<DWORD> ids;
    struct Count
    {
        std::set<DWORD>* ids;
        int visible = 0, hidden = 0;
    } count{&ids};
    // The program is up once it has made its first window.
    const bool found = waitFor(
        [&]
        {
            ids = processesOf(image);
            count.visible = count.hidden = 0;
            EnumWindows(
                [](HWND window, LPARAM p) -> BOOL
                {
                    auto* c = reinterpret_cast<Count*>(p);
                    DWORD id = 0;
                    GetWindowThreadProcessId(window, &id);
                    if (c->ids->count(id) != 0)
                        ++(IsWindowVisible(window) ? c->visible : c->hidden);
                    return TRUE;
                },
                LPARAM(&count));
            return count.visible + count.hidden > 0;
        });
    if (!found)
        return 1;
    std::printf("visible %d hidden %d\n", count.visible, count.hidden);
    return 0;
}

int window(const char* caption)
{
    return waitFor(
               [&]
               {
                   HWND w = FindWindowA(nullptr, caption);
                   return w != nullptr && IsWindowVisible(w);
               })
               ? 0
               : 1;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "box") == 0)
        return box(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "windows") == 0)
        return windows(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "window") == 0)
        return window(argv[2]);
    std::printf("usage: win_probe box CAPTION | windows IMAGE | window CAPTION\n");
    return 2;
}
