// A small ASIO host for the driver file on a machine without devices: creates the driver
// object the way hosts do, runs it up to init, opens the settings dialog from the driver's
// own resources and checks it against its layout, and registers a copy loaded under another
// name. Usage: asio_host DRIVER.dll WORKFOLDER. Prints one line per failed check.
#include "asio/AsioSettings.h"
#include "asio/AsioZumo.h"
#include "asio/Iasio.h"

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
int failures = 0;

template <typename Function> Function entryPoint(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

void check(bool ok, const std::string& what)
{
    if (!ok)
    {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// Waits for a visible top-level window of this caption (a window has no signal we could
// wait on from outside; the deadline only bounds a failure).
HWND waitForWindow(const char* caption)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        HWND window = FindWindowA(nullptr, caption);
        if (window != nullptr && IsWindowVisible(window))
            return window;
        Sleep(20);
    }
    return nullptr;
}

std::string itemText(HWND dialog, int id)
{
    char text[256] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// The control's rectangle in the dialog's client coordinates.
RECT controlRect(HWND dialog, HWND control)
{
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Where the dialog manager puts a control of these dialog units: position and size are
// converted each on its own, as it does.
RECT dialogUnits(HWND dialog, int x, int y, int w, int h)
{
    RECT position{x, y, w, h};
    MapDialogRect(dialog, &position);
    return RECT{position.left, position.top, position.left + position.right,
                position.top + position.bottom};
}

struct Layout
{
    int id;
    const char* text;
    int x, y, w, h;
};

// Finds a child by its id, or by its text for the controls without one.
HWND findControl(HWND dialog, const Layout& c)
{
    if (c.id != -1)
        return GetDlgItem(dialog, c.id);
    struct Search
    {
        const char* text;
        HWND found;
    } search{c.text, nullptr};
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM p) -> BOOL
        {
            auto* s = reinterpret_cast<Search*>(p);
            char text[128] = {};
            GetWindowTextA(child, text, sizeof text);
            if (std::strcmp(text, s->text) == 0)
            {
                s->found = child;
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&search));
    return search.found;
}

void checkLayout(HWND dialog)
{
    const Layout layout[] = {
        {1018, "", 25, 24, 192, 15},
        {1017, "", 96, 42, 19, 13},
        {IDOK, "OK", 107, 103, 50, 14},
        {IDCANCEL, "Cancel", 173, 103, 50, 14},
        {-1, "ASIO buffer size", 7, 7, 229, 57},
        {-1, "samples", 117, 42, 30, 13},
        {-1, "FireWire technology developed by Zumo", 35, 128, 168, 8},
        {1021, "", 23, 76, 67, 40},
        {1023, "Use multimedia priority boost", 107, 74, 105, 10},
        {1014, "Lower window manager priority", 107, 88, 113, 10},
    };
    for (const Layout& c : layout)
    {
        const std::string name = c.id != -1 ? "control " + std::to_string(c.id) : c.text;
        HWND control = findControl(dialog, c);
        check(control != nullptr, name + " present");
        if (control == nullptr)
            continue;
        const RECT want = dialogUnits(dialog, c.x, c.y, c.w, c.h);
        const RECT got = controlRect(dialog, control);
        const auto text = [](const RECT& r)
        {
            return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                   std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
        };
        const std::string where = " " + text(got) + " want " + text(want);
        check(got.left == want.left && got.top == want.top, name + " position" + where);
        // The bitmap control takes the picture's own size (100 x 65).
        if (c.id == 1021)
            check(got.right - got.left == 100 && got.bottom - got.top == 65,
                  name + " size" + where);
        else
            check(got.right == want.right && got.bottom == want.bottom, name + " size" + where);
        if (c.id != -1 && c.text[0] != 0)
            check(itemText(dialog, c.id) == c.text, name + " text");
    }
    char className[64] = {};
    GetClassNameA(GetDlgItem(dialog, 1018), className, sizeof className);
    check(lstrcmpiA(className, TRACKBAR_CLASSA) == 0, "1018 is a trackbar");

    // The dialog's client area is 244 x 153 dialog units.
    RECT client;
    GetClientRect(dialog, &client);
    const RECT want = dialogUnits(dialog, 0, 0, 244, 153);
    check(client.right == want.right && client.bottom == want.bottom, "dialog size");
}

// A picture of the dialog: its size, and the logo drawn where the bitmap control is.
void checkScreenshot(HWND dialog)
{
    RECT client;
    GetClientRect(dialog, &client);
    // Visible is not yet painted: the dialog's thread paints it, and its controls, before
    // this returns.
    RedrawWindow(dialog, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    HDC screen = GetDC(dialog);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP picture = CreateCompatibleBitmap(screen, client.right, client.bottom);
    HGDIOBJ old = SelectObject(memory, picture);
    // The dialog is on top of a bare X server: its pixels are on the screen.
    check(BitBlt(memory, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY) != 0,
          "screenshot taken");

    BITMAP info{};
    GetObject(picture, sizeof info, &info);
    check(info.bmWidth == client.right && info.bmHeight == client.bottom, "screenshot size");

    // Logo: dark ground with light strokes; its corner pixel is the ground.
    const RECT logo = controlRect(dialog, GetDlgItem(dialog, 1021));
    const COLORREF ground = GetPixel(memory, logo.left + 1, logo.top + 1);
    check(GetRValue(ground) == 0x20 && GetGValue(ground) == 0x24 && GetBValue(ground) == 0x2c,
          "logo drawn in the screenshot");
    SelectObject(memory, old);
    DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(dialog, screen);
}

// Runs `show` on this thread while `drive` works the dialog from another one.
int withDialog(const std::function<int()>& show, const std::function<void(HWND)>& drive)
{
    std::thread driver(
        [&]
        {
            HWND dialog = waitForWindow("Zumo ASIO configuration");
            check(dialog != nullptr, "settings dialog shown");
            if (dialog != nullptr)
                drive(dialog);
        });
    const int result = show();
    driver.join();
    return result;
}

void press(HWND dialog, int id)
{
    PostMessageA(dialog, WM_COMMAND, WPARAM(id), LPARAM(GetDlgItem(dialog, id)));
}

void testDriverObject(HMODULE driver)
{
    using GetClassObject =
        platform::com::HResult(ZUMO_STDCALL*)(const platform::Guid&, const platform::Guid&, void**);
    auto getClassObject = entryPoint<GetClassObject>(driver, "DllGetClassObject");
    check(getClassObject != nullptr, "DllGetClassObject exported");
    for (const char* name :
         {"DllRegisterServer", "DllUnregisterServer", "DllCanUnloadNow", "DllMain"})
        check(GetProcAddress(driver, name) != nullptr, std::string(name) + " exported");
    if (getClassObject == nullptr)
        return;

    platform::com::IClassFactory* factory = nullptr;
    check(getClassObject(asio::asioClassId(), platform::com::iidIClassFactory,
                         reinterpret_cast<void**>(&factory)) == platform::com::sOk,
          "class factory");
    if (factory == nullptr)
        return;
    asio::IASIO* driverObject = nullptr;
    // Hosts ask for the driver interface under the driver's own class id.
    check(factory->CreateInstance(nullptr, asio::asioClassId(),
                                  reinterpret_cast<void**>(&driverObject)) == platform::com::sOk,
          "driver object created");
    factory->Release();
    if (driverObject == nullptr)
        return;

    char text[128] = {};
    driverObject->getDriverName(text);
    check(std::string(text) == "ASIO Zumo FireWire", "driver name");
    check(driverObject->init(nullptr) == 0, "init fails without hardware");
    driverObject->getErrorMessage(text);
    check(std::string(text) == "No Zumo FireWire hardware found", "no-hardware message");
    check(driverObject->controlPanel() == asio::aseNotPresent, "no panel without a device");
    driverObject->Release();
}

void testSettingsDialog()
{
    // Cancel: nothing changes, and a second dialog meanwhile returns at once.
    asio::AsioPanelSettings settings{2048, 64, 32, 256, 1, 0};
    int second = -100;
    int result =
        withDialog([&] { return asio::showSettingsDialog(settings); },
                   [&](HWND dialog)
                   {
                       checkLayout(dialog);
                       checkScreenshot(dialog);
                       check(itemText(dialog, 1017) == "256", "size text");
                       check(SendDlgItemMessageA(dialog, 1018, TBM_GETRANGEMIN, 0, 0) == 2 &&
                                 SendDlgItemMessageA(dialog, 1018, TBM_GETRANGEMAX, 0, 0) == 64 &&
                                 SendDlgItemMessageA(dialog, 1018, TBM_GETPOS, 0, 0) == 8,
                             "trackbar range and position");
                       check(IsDlgButtonChecked(dialog, 1023) == BST_CHECKED &&
                                 IsDlgButtonChecked(dialog, 1014) == BST_UNCHECKED,
                             "options shown");
                       asio::AsioPanelSettings other{2048, 64, 32, 512, 0, 0};
                       second = asio::showSettingsDialog(other);
                       SendDlgItemMessageA(dialog, 1018, TBM_SETPOS, TRUE, 64);
                       press(dialog, IDCANCEL);
                   });
    check(second == 2, "second dialog refused while one is open");
    check(result == 0, "Cancel ends with 0");
    check(settings.current == 256 && settings.useMmcss == 1 && settings.lowerDwmPriority == 0,
          "Cancel keeps the settings");

    // OK: the trackbar's size and the check boxes come back.
    result =
        withDialog([&] { return asio::showSettingsDialog(settings); },
                   [&](HWND dialog)
                   {
                       SendDlgItemMessageA(dialog, 1018, TBM_SETPOS, TRUE, 64);
                       SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 64),
                                    LPARAM(GetDlgItem(dialog, 1018)));
                       check(itemText(dialog, 1017) == "2,048", "size text follows the trackbar");
                       CheckDlgButton(dialog, 1023, BST_UNCHECKED);
                       CheckDlgButton(dialog, 1014, BST_CHECKED);
                       press(dialog, IDOK);
                   });
    check(result == 1, "OK ends with 1");
    check(settings.current == 2048 && settings.useMmcss == 0 && settings.lowerDwmPriority == 1,
          "OK stores the choices");
}

// Registering a copy loaded under another file name fails with the box and -1.
void testRegistrationUnderAnotherName(const std::string& driverPath, const std::string& work)
{
    const std::string copy = work + "\\ASIOZumoCopy.dll";
    check(CopyFileA(driverPath.c_str(), copy.c_str(), FALSE) != 0, "copy of the driver");
    HMODULE module = LoadLibraryA(copy.c_str());
    check(module != nullptr, "copy loaded");
    if (module == nullptr)
        return;
    using Entry = platform::com::HResult(ZUMO_STDCALL*)();
    auto registerServer = entryPoint<Entry>(module, "DllRegisterServer");
    std::string boxText;
    std::thread boxer(
        [&]
        {
            HWND box = waitForWindow("ASIO Zumo FireWire");
            check(box != nullptr, "registration failure box shown");
            if (box == nullptr)
                return;
            // The message text is the box's static control (id 0xFFFF).
            boxText = itemText(box, 0xFFFF);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        });
    const platform::com::HResult result = registerServer();
    boxer.join();
    check(result == -1, "failed registration returns -1");
    check(boxText.rfind("Register Server failed ! (", 0) == 0, "box text: " + boxText);
    FreeLibrary(module);
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3)
    {
        std::printf("usage: asio_host DRIVER.dll WORKFOLDER\n");
        return 2;
    }
    HMODULE driver = LoadLibraryA(argv[1]);
    check(driver != nullptr, "driver loaded");
    if (driver == nullptr)
        return 1;
    testDriverObject(driver);
    // The dialog code of this program finds its template in the loaded driver file.
    testSettingsDialog();
    // Registration looks for the module by its file name: the original must be gone.
    FreeLibrary(driver);
    testRegistrationUnderAnotherName(argv[1], argv[2]);
    std::printf("%s\n", failures == 0 ? "asio_host: all checks passed" : "asio_host: failed");
    return failures == 0 ? 0 : 1;
}
