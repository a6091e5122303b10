/*
 * Creates hidden message-only windows that pass each message to a caller's handler with its
 * context, pumps and posts their messages, and registers them for device interface notifications.
 * createMessageWindow registers the window class, creates the window and stores a heap Binding in
 * the window's user data. windowProc reads the Binding back on each message and frees it on
 * WM_NCDESTROY. Messages that arrive during creation, before the Binding is stored, get only
 * default handling.
 */
#include "platform/MessageWindow.h"

// windows.h first: the other Windows headers build on its types.
#include <windows.h>

#include <dbt.h>

#include <cstring>

namespace platform
{
namespace
{
struct Binding
{
    MessageHandler handler;
    void* context;
};

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* binding = reinterpret_cast<Binding*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (binding != nullptr)
    {
        // The handler sees the message but cannot change the result: default processing always
        // runs afterwards.
        binding->handler(binding->context, message, static_cast<WParam>(wParam),
                         static_cast<LParam>(lParam));
        // WM_NCDESTROY is the last message a window receives, so the Binding is cleared and
        // deleted only after the handler has seen it.
        if (message == WM_NCDESTROY)
        {
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
            delete binding;
        }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The module that holds this code (a DLL when the ASIO driver uses it).
HINSTANCE thisModule()
{
    HMODULE module = nullptr;
    // The module is found from this function's address without taking a reference, so the class
    // belongs to the module that holds windowProc.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&thisModule), &module);
    return module;
}
} // namespace

WindowHandle createMessageWindow(const char* className, MessageHandler handler, void* context)
{
    if (className == nullptr || handler == nullptr)
        return nullptr;
    HINSTANCE instance = thisModule();
    WNDCLASSEXA wc;
    std::memset(&wc, 0, sizeof(wc));
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = className;
    // A second window of the class finds it registered already.
    if (RegisterClassExA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    // HWND_MESSAGE makes a message-only window: it is never shown, but it receives posted and sent
    // messages.
    HWND hwnd =
        CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (hwnd == nullptr)
        return nullptr;
    // From here the window owns the Binding; only WM_NCDESTROY frees it.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(new Binding{handler, context}));
    return hwnd;
}

bool pumpMessage(WindowHandle window)
{
    MSG msg;
    // Blocks until a message for this window arrives; a return of 0 (quit) or -1 (error) makes the
    // function return false, ending a pump loop.
    BOOL result = GetMessageA(&msg, static_cast<HWND>(window), 0, 0);
    if (result == 0 || result == -1)
        return false;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return true;
}

bool postMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam)
{
    return PostMessageA(static_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
                        static_cast<LPARAM>(lParam)) != FALSE;
}

NotificationHandle registerDeviceInterfaceNotification(WindowHandle window,
                                                       const Guid& interfaceClass)
{
    DEV_BROADCAST_DEVICEINTERFACE_A filter;
    // The portable record must be the size of the Windows one so that each can stand for the
    // other.
    static_assert(sizeof(filter) == sizeof(DevBroadcastDeviceInterface), "broadcast record");
    std::memset(&filter, 0, sizeof(filter));
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(&filter.dbcc_classguid, &interfaceClass, sizeof(filter.dbcc_classguid));
    // Gives null on failure; the handle is released by unregisterDeviceNotification, which ignores
    // null.
    return RegisterDeviceNotificationA(static_cast<HANDLE>(window), &filter,
                                       DEVICE_NOTIFY_WINDOW_HANDLE);
}

void unregisterDeviceNotification(NotificationHandle handle)
{
    if (handle != nullptr)
        UnregisterDeviceNotification(static_cast<HDEVNOTIFY>(handle));
}
} // namespace platform
