// A hidden message-only window owned by one thread, and device-change registration.
#pragma once

#include "platform/Types.h"

#include <cstdint>

namespace platform
{
using WindowHandle = void*;
using NotificationHandle = void*;

// Called for every message of the window, on the thread that pumps it. Default handling
// follows (WM_CLOSE destroys the window).
using MessageHandler = void (*)(void* context, std::uint32_t message, WParam wParam, LParam lParam);

// Registers the window class (once per process) and creates a message-only window of it
// on the calling thread, dispatching to handler(context, ...). Null on failure.
WindowHandle createMessageWindow(const char* className, MessageHandler handler, void* context);

// GetMessage, TranslateMessage, DispatchMessage for this window, on its thread. Blocks
// until a message arrives; returns false when the window is gone (GetMessage 0 or -1):
// the call that handles WM_CLOSE returns true, the next one false. As on Windows, a
// window also dies with the thread that created it.
bool pumpMessage(WindowHandle window);

// PostMessage from any thread; false when the window does not exist.
bool postMessage(WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

// RegisterDeviceNotification for the interfaces of one class: the window then receives
// WM_DEVICECHANGE with lParam pointing at a DevBroadcastDeviceInterface record that stays
// valid during the handler's call. Null on failure.
NotificationHandle registerDeviceInterfaceNotification(WindowHandle window,
                                                       const Guid& interfaceClass);
void unregisterDeviceNotification(NotificationHandle handle);
} // namespace platform
