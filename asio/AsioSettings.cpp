/*
 * Keeps the settings dialog's behaviour apart from the window system. SettingsDialogLogic works on
 * an AsioPanelSettings through the SettingsDialogControls interface, ResourceControls forwards
 * that interface to a platform resource dialog, and SettingsDialogHandler builds both when the
 * dialog initialises and routes scroll and OK to the logic. showSettingsDialog and messageBox use
 * replaceable runner and handler functions held under one mutex, falling back to the platform's
 * dialog and message box. createKeyPath creates a registry key path level by level.
 */
#include "asio/AsioSettings.h"

#include "platform/ResourceDialog.h"

#include <cstdio>
#include <mutex>
#include <optional>

namespace asio
{
namespace reg = platform::registry;

// Recursion creates one level per call; for "A\\B" it creates A under root, then B under A, closes
// A and returns B. Only the caller's root survives when keepRoot is set, and each later level is
// closed once its child exists.
reg::Key createKeyPath(reg::Key root, const char* path, bool keepRoot)
{
    if (path == nullptr || *path == 0)
        return root;
    // One level at a time, at most 63 characters each; a longer name goes on as the next.
    std::size_t length = 0;
    // A 70-character name becomes a 63-character key with a 7-character key below it.
    while (path[length] != 0 && path[length] != '\\' && length < 63)
        ++length;
    reg::Key child = nullptr;
    if (reg::createKey(root, std::string(path, length), child) != reg::success)
        return nullptr;
    if (!keepRoot)
        reg::closeKey(root);
    const char* rest = path + length;
    if (*rest == '\\')
        ++rest;
    return createKeyPath(child, rest, false);
}

std::string SettingsDialogLogic::sizeText(std::uint32_t size)
{
    char text[32];
    // Sizes from 1000 get one thousands separator: 2048 shows "2,048" and 999 shows "999", while
    // 1234567 shows "1234,567".
    if (size >= 1000)
        std::snprintf(text, sizeof text, "%u,%03u", size / 1000, size % 1000);
    else
        std::snprintf(text, sizeof text, "%u", size);
    return text;
}

void SettingsDialogLogic::showSize(std::uint32_t position)
{
    // The trackbar counts granularity steps, so position 4 with a granularity of 64 shows "256".
    controls.setText(SettingsDialogControls::sizeText,
                     sizeText(position * std::uint32_t(settings.granularity)));
}

void SettingsDialogLogic::init()
{
    // A granularity of 0 would divide by zero; it then counts as steps of one sample.
    if (settings.granularity <= 0)
        settings.granularity = 1;
    const auto g = std::uint32_t(settings.granularity);
    // All trackbar values are sample counts divided by granularity and rounded down: minimum 64,
    // maximum 2048 and current 256 with granularity 32 give range 2..64 and position 8.
    showSize(std::uint32_t(settings.current) / g);
    controls.focusTrackbar();
    controls.setTrackbarRange(std::uint32_t(settings.minimum) / g,
                              std::uint32_t(settings.maximum) / g);
    controls.setTrackbarPos(std::uint32_t(settings.current) / g);
    if (nt6)
    {
        controls.setChecked(SettingsDialogControls::mmcssBox, settings.useMmcss != 0);
        controls.setChecked(SettingsDialogControls::dwmBox, settings.lowerDwmPriority != 0);
    }
    else
    {
        // Before NT6 both boxes are shown unchecked and disabled.
        for (int id : {SettingsDialogControls::mmcssBox, SettingsDialogControls::dwmBox})
        {
            controls.setChecked(id, false);
            controls.enable(id, false);
        }
    }
}

void SettingsDialogLogic::scroll(std::uint32_t wParam)
{
    // A thumb of 0 cannot be told from no position, so the trackbar's current position is read
    // instead.
    const std::uint32_t thumb = wParam >> 16;
    showSize(thumb != 0 ? thumb : controls.trackbarPos());
}

int SettingsDialogLogic::ok()
{
    settings.useMmcss = controls.isChecked(SettingsDialogControls::mmcssBox) ? 1 : 0;
    settings.lowerDwmPriority = controls.isChecked(SettingsDialogControls::dwmBox) ? 1 : 0;
    // current becomes a whole multiple of granularity: position 8 with granularity 32 stores 256.
    settings.current = settings.granularity * std::int32_t(controls.trackbarPos());
    return 1;
}

namespace
{
// The settings dialog's controls, over those of the resource dialog.
class ResourceControls : public SettingsDialogControls
{
public:
    explicit ResourceControls(platform::dialog::Controls& controls) : controls(controls) {}
    void setText(int id, const std::string& text) override { controls.setText(id, text); }
    void focusTrackbar() override { controls.focus(trackbar); }
    void setTrackbarRange(std::uint32_t minimum, std::uint32_t maximum) override
    {
        controls.setTrackbarRange(trackbar, minimum, maximum);
    }
    void setTrackbarPos(std::uint32_t position) override
    {
        controls.setTrackbarPos(trackbar, position);
    }
    std::uint32_t trackbarPos() override { return controls.trackbarPos(trackbar); }
    void setChecked(int id, bool checked) override { controls.setChecked(id, checked); }
    bool isChecked(int id) override { return controls.isChecked(id); }
    void enable(int id, bool enabled) override { controls.enable(id, enabled); }

private:
    platform::dialog::Controls& controls;
};

class SettingsDialogHandler : public platform::dialog::Handler
{
public:
    explicit SettingsDialogHandler(AsioPanelSettings& settings) : settings(settings) {}
    void init(platform::dialog::Controls& dialogControls) override
    {
        // The controls and logic are built only here, once the dialog's controls exist; before
        // that, scroll is ignored and OK returns 0.
        controls.emplace(dialogControls);
        logic.emplace(settings, *controls, platform::dialog::isNt6OrLater());
        logic->init();
    }
    void scroll(std::uint32_t wParam) override
    {
        if (logic)
            logic->scroll(wParam);
    }
    int ok() override { return logic ? logic->ok() : 0; }

private:
    AsioPanelSettings& settings;
    std::optional<ResourceControls> controls;
    std::optional<SettingsDialogLogic> logic;
};

// The driver file's dialog resource 101.
int runNativeSettingsDialog(AsioPanelSettings& settings)
{
    SettingsDialogHandler handler(settings);
    return platform::dialog::runResourceDialog(driverFileName, 101, handler);
}

std::mutex seamMutex;
SettingsDialogRunner dialogRunner;
MessageBoxHandler boxHandler;
// The one guard against a second dialog, as the module-wide settings pointer.
AsioPanelSettings* openDialog = nullptr;
} // namespace

void setSettingsDialogRunner(SettingsDialogRunner runner)
{
    std::lock_guard<std::mutex> g(seamMutex);
    dialogRunner = std::move(runner);
}

// openDialog is set under the lock so a second caller gets 2, and the runner is copied so that
// replacing it during the run leaves this run unchanged; the lock is not held while the dialog
// runs.
int showSettingsDialog(AsioPanelSettings& settings)
{
    SettingsDialogRunner runner;
    {
        std::lock_guard<std::mutex> g(seamMutex);
        if (openDialog != nullptr)
            return 2;
        openDialog = &settings;
        runner = dialogRunner;
    }
    const int result = runner ? runner(settings) : runNativeSettingsDialog(settings);
    std::lock_guard<std::mutex> g(seamMutex);
    openDialog = nullptr;
    return result;
}

void setMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> g(seamMutex);
    boxHandler = std::move(handler);
}

void messageBox(const std::string& text)
{
    // The handler is copied under the lock and called outside it, so a handler may itself call
    // setMessageBoxHandler without blocking on the non-recursive mutex.
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> g(seamMutex);
        handler = boxHandler;
    }
    if (handler)
        handler(driverName, text);
    else
        platform::dialog::messageBox(driverName, text);
}
} // namespace asio
