// Looks at windows and processes of the Windows session for the smoke tests of the programs.
//   win_probe box CAPTION            waits for a box of that caption, prints its text, presses OK
//   win_probe windows IMAGE          waits for a process of that image name, then prints
//                                    "visible N hidden M": its top-level windows
//   win_probe window CAPTION         waits for a visible window of that caption
//   win_probe running IMAGE          exits 0 when a process of that image runs now, else 1
//   win_probe tray-icons             prints the number of icons in the notification area
//   win_probe tray left|right        waits for an icon in the notification area, clicks it
//   win_probe popup IMAGE KEY...     waits for a visible top-level window of that image's
//                                    process, presses the keys in it (down, up, return,
//                                    escape), then waits until that window has gone
// Exits 1 when what it waits for does not come within 60 s.
#include <windows.h>

#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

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

// Wine's icons in the notification area: one window of this class each, a child of Wine's
// own tray window, or docked in an X tray. A click on one goes on to the icon's owner as the
// icon's callback message.
constexpr const char* trayIconClass = "__winex11_tray_icon";

std::vector<HWND> trayIcons()
{
    std::vector<HWND> icons;
    const auto collect = [](HWND window, LPARAM p) -> BOOL
    {
        char name[64] = {};
        GetClassNameA(window, name, sizeof name);
        if (std::strcmp(name, trayIconClass) == 0)
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(window);
        return TRUE;
    };
    EnumWindows(collect, LPARAM(&icons));
    for (HWND area = nullptr; (area = FindWindowExA(nullptr, area, nullptr, nullptr)) != nullptr;)
        EnumChildWindows(area, collect, LPARAM(&icons));
    return icons;
}

int tray(const char* button)
{
    UINT down = 0, up = 0;
    if (std::strcmp(button, "left") == 0)
        down = WM_LBUTTONDOWN, up = WM_LBUTTONUP;
    else if (std::strcmp(button, "right") == 0)
        down = WM_RBUTTONDOWN, up = WM_RBUTTONUP;
    else
        return 2;
    std::vector<HWND> icons;
    if (!waitFor([&] { return !(icons = trayIcons()).empty(); }))
        return 1;
    RECT r{};
    GetClientRect(icons.front(), &r);
    const LPARAM at = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
    PostMessageA(icons.front(), down, 0, at);
    PostMessageA(icons.front(), up, 0, at);
    return 0;
}

// The first visible top-level window of one of these processes, or null.
HWND visibleWindowOf(const std::set<DWORD>& ids)
{
    struct Search
    {
        const std::set<DWORD>* ids;
        HWND found = nullptr;
    } search{&ids};
    EnumWindows(
        [](HWND window, LPARAM p) -> BOOL
        {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD id = 0;
            GetWindowThreadProcessId(window, &id);
            if (s->ids->count(id) == 0 || !IsWindowVisible(window))
                return TRUE;
            s->found = window;
            return FALSE;
        },
        LPARAM(&search));
    return search.found;
}

int popup(const char* image, char** keys, int count)
{
    HWND window = nullptr;
    if (!waitFor([&] { return (window = visibleWindowOf(processesOf(image))) != nullptr; }))
        return 1;
    for (int i = 0; i < count; ++i)
    {
        WPARAM key = 0;
        if (std::strcmp(keys[i], "down") == 0)
            key = VK_DOWN;
        else if (std::strcmp(keys[i], "up") == 0)
            key = VK_UP;
        else if (std::strcmp(keys[i], "return") == 0)
            key = VK_RETURN;
        else if (std::strcmp(keys[i], "escape") == 0)
            key = VK_ESCAPE;
        else
            return 2;
        PostMessageA(window, WM_KEYDOWN, key, 1);
        PostMessageA(window, WM_KEYUP, key, LPARAM(0xC0000001u));
    }
    return waitFor([&] { return !IsWindow(window) || !IsWindowVisible(window); }) ? 0 : 1;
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
    if (argc == 3 && std::strcmp(argv[1], "running") == 0)
        return processesOf(argv[2]).empty() ? 1 : 0;
    if (argc == 2 && std::strcmp(argv[1], "tray-icons") == 0)
    {
        std::printf("%d\n", static_cast<int>(trayIcons().size()));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "tray") == 0)
        return tray(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "popup") == 0)
        return popup(argv[2], argv + 3, argc - 3);
    std::printf("usage: win_probe box CAPTION | windows IMAGE | window CAPTION | running IMAGE"
                " | tray-icons | tray left|right | popup IMAGE KEY...\n");
    return 2;
}
