#include "console/system/SysVolumeMixerAPI.h"

#include "device/zhw.h"

#include <cstring>
#include <mutex>

namespace
{
constexpr std::uint32_t mixerCapsSize = 48; // sizeof (MIXERCAPSA)

// The one listener of the notification window that hands its messages to every
// SysVolumeMixerAPI. Device objects, and so these objects, are made and deleted inside the
// device list's lock; registering each with the window there would take the window's lock
// inside the list's on the message thread (start-up scan, the list's final clear), while
// the notification thread takes them the other way round. Objects join and leave this
// relay under its own lock instead, which always comes last.
class MixerChangeRelay : public Win32MessageListener, public juce::DeletedAtShutdown
{
public:
    // Made (and registered with the window) on first use. No lock of ours is held while it
    // registers: the notification thread comes here inside the window's lock.
    static MixerChangeRelay* getInstance()
    {
        {
            std::lock_guard<std::mutex> guard(instanceMutex());
            if (instance != nullptr)
                return instance;
        }
        // The window first: the toolkit deletes in the reverse order of making.
        Win32NotificationWindow::getInstance();
        std::unique_ptr<MixerChangeRelay> made(new MixerChangeRelay());
        std::lock_guard<std::mutex> guard(instanceMutex());
        if (instance == nullptr)
            instance = made.release();
        // Else another thread made one meanwhile: this one goes after the lock is released.
        return instance;
    }

    static void attach(SysVolumeMixerAPI* object)
    {
        auto* self = getInstance();
        const juce::ScopedLock sl(self->lock);
        self->objects.addIfNotAlreadyThere(object);
    }

    // Once this returns the object is not called any more.
    static void detach(SysVolumeMixerAPI* object)
    {
        MixerChangeRelay* self;
        {
            std::lock_guard<std::mutex> guard(instanceMutex());
            self = instance;
        }
        if (self == nullptr)
            return;
        const juce::ScopedLock sl(self->lock);
        self->objects.removeFirstMatchingValue(object);
    }

    // On the notification thread, inside the window's lock.
    void handleMessage(std::uint32_t message, platform::WParam wParam,
                       platform::LParam lParam) override
    {
        const juce::ScopedLock sl(lock);
        for (int i = 0; i < objects.size(); ++i)
            objects.getUnchecked(i)->handleMessage(message, wParam, lParam);
    }

    // The toolkit deletes it at shutdown, before the window it registered with (made
    // earlier): it leaves the window's listeners first.
    ~MixerChangeRelay() override
    {
        {
            std::lock_guard<std::mutex> guard(instanceMutex());
            if (instance == this)
                instance = nullptr;
        }
        Win32NotificationWindow::removeListener(this);
    }

private:
    MixerChangeRelay() { Win32NotificationWindow::addListener(this); }

    static std::mutex& instanceMutex()
    {
        static std::mutex m;
        return m;
    }
    static inline MixerChangeRelay* instance = nullptr;

    juce::Array<SysVolumeMixerAPI*> objects;
    juce::CriticalSection lock;
};
} // namespace

void SysVolumeMixerAPI::prepareListening()
{
    MixerChangeRelay::getInstance();
}

SysVolumeMixerAPI::SysVolumeMixerAPI(zhw& owner) : SysVolume(&owner)
{
    const juce::String name = owner.getName();
    const platform::WindowHandle window = Win32NotificationWindow::getWindowHandle();

    const std::uint32_t count = platform::mixerGetNumDevs();
    for (std::uint32_t id = 0; id < count; ++id)
    {
        platform::MixerCaps caps{};
        if (platform::mixerGetDevCaps(id, &caps, mixerCapsSize) != platform::mmsyserrNoError)
            continue;
        const juce::String product = textFromBytes(caps.productName, sizeof caps.productName);
        // The device's own playback mixers: named after the device, then "out" or
        // "playback" in any letter case.
        const bool keep = product.startsWith(name) && (product.containsIgnoreCase("out") ||
                                                       product.containsIgnoreCase("playback"));
        if (!keep)
            continue;
        platform::MixerHandle handle = nullptr;
        if (platform::mixerOpen(&handle, id, window, 0, platform::callbackWindow) ==
            platform::mmsyserrNoError)
            mixers.add(handle);
    }

    MixerChangeRelay::attach(this);
}

SysVolumeMixerAPI::~SysVolumeMixerAPI()
{
    MixerChangeRelay::detach(this);
    for (auto handle : mixers)
        platform::mixerClose(handle);
    mixers.clear();
}

void SysVolumeMixerAPI::handleMessage(std::uint32_t message, platform::WParam, platform::LParam)
{
    // Which mixer changed is not looked at: every device's object reports a change of any
    // mixer that any of them opened, and the strips read the device again.
    if (message != platform::mmMixmControlChange)
        return;
    sendChangeMessage();
    ++changeMessages; // counted once posted
}
