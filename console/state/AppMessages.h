// The console's application messages, posted to the application's listener from the tray
// icon, the windows' hardware threads and the console itself.
#pragma once

#include "device/zhw.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Four ASCII letters read as a big-endian word.
constexpr int fourCharId(char a, char b, char c, char d)
{
    return static_cast<int>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
                            (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
                            static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

constexpr int msgShowWindow = fourCharId('s', 'h', 'o', 'w');      // pointer: a zhw
constexpr int msgCloseAllWindows = fourCharId('d', 'e', 'l', 'a'); // no pointer
constexpr int msgArrangeWindows = fourCharId('a', 'r', 'n', 'g');  // no pointer
constexpr int msgCloseWindow = fourCharId('d', 'e', 'l', 'w');     // pointer: a ConsoleWindow

static_assert(msgShowWindow == 0x73686F77, "'show'");
static_assert(msgCloseAllWindows == 0x64656C61, "'dela'");
static_assert(msgArrangeWindows == 0x61726E67, "'arng'");
static_assert(msgCloseWindow == 0x64656C77, "'delw'");

// One application message: the id, two integers that are always 0, and the object. A
// device travels as a counted reference, so it stays valid until the message is handled
// even when the device list drops it in between. A window travels with a weak reference
// beside the pointer: a window that was closed otherwise before the message arrived is
// not taken for another one made at the same address.
class AppMessage : public juce::Message
{
public:
    explicit AppMessage(int id) : intParameter1(id), pointerParameter(nullptr) {}
    AppMessage(int id, zhw::Ptr device)
        : intParameter1(id), pointerParameter(device.get()), heldDevice(std::move(device))
    {
    }
    // The window's weak reference must exist already when this is made off the message
    // thread (ConsoleWindow makes it when constructed).
    AppMessage(int id, juce::Component* window)
        : intParameter1(id), pointerParameter(window), windowReference(window)
    {
    }

    // The window, or null when it has been deleted since the message was made.
    juce::Component* getWindow() const { return windowReference.get(); }

    const int intParameter1;
    const int intParameter2 = 0;
    const int intParameter3 = 0;
    void* const pointerParameter;

private:
    const zhw::Ptr heldDevice;
    const juce::WeakReference<juce::Component> windowReference;
};
