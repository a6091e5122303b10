// Everything of the driver outside streaming that the host or the user reaches: the
// per-user settings, the settings dialog's logic and the user-visible message boxes.
#pragma once

#include "platform/Registry.h"

#include <cstdint>
#include <functional>
#include <string>

namespace asio
{
constexpr const char* asioSettingsKey = "Software\\Zumo\\ASIO Zumo FireWire";
constexpr const char* driverName = "ASIO Zumo FireWire";
constexpr const char* driverFileName = "ASIOZumoFireWire.dll";

// createKeyPath: opens or creates every level of path under root; the last key, or null.
platform::registry::Key createKeyPath(platform::registry::Key root, const char* path,
                                      bool keepRoot);

struct AsioPanelSettings
{
    std::int32_t maximum;
    std::int32_t minimum;
    std::int32_t granularity;
    std::int32_t current;
    std::int32_t useMmcss;
    std::int32_t lowerDwmPriority;
};

// The controls of the settings dialog, as its logic needs them (a resource dialog on
// Windows; a scripted host in tests).
class SettingsDialogControls
{
public:
    static constexpr int trackbar = 1018, sizeText = 1017, mmcssBox = 1023, dwmBox = 1014;
    virtual ~SettingsDialogControls() = default;
    virtual void setText(int id, const std::string& text) = 0;
    virtual void focusTrackbar() = 0;
    virtual void setTrackbarRange(std::uint32_t minimum, std::uint32_t maximum) = 0;
    virtual void setTrackbarPos(std::uint32_t position) = 0;
    virtual std::uint32_t trackbarPos() = 0;
    virtual void setChecked(int id, bool checked) = 0;
    virtual bool isChecked(int id) = 0;
    virtual void enable(int id, bool enabled) = 0;
};

// The dialog procedure's behaviour over those controls.
class SettingsDialogLogic
{
public:
    SettingsDialogLogic(AsioPanelSettings& settings, SettingsDialogControls& controls,
                        bool nt6OrLater)
        : settings(settings), controls(controls), nt6(nt6OrLater)
    {
    }
    void init();
    // WM_HSCROLL: the high word of wParam carries the thumb position when nonzero.
    void scroll(std::uint32_t wParam);
    // OK: stores the choices; the dialog ends with 1.
    int ok();
    static std::string sizeText(std::uint32_t size);

private:
    void showSize(std::uint32_t position);
    AsioPanelSettings& settings;
    SettingsDialogControls& controls;
    bool nt6;
};

// Runs the dialog modally: 1 OK, 0 cancel or close, -1 when it did not appear.
using SettingsDialogRunner = std::function<int(AsioPanelSettings&)>;
// Replaces how the dialog is shown (tests); null restores the default: the resource dialog
// on Windows, nothing (-1) elsewhere.
void setSettingsDialogRunner(SettingsDialogRunner runner);
// 2 when a settings dialog is already open.
int showSettingsDialog(AsioPanelSettings& settings);

// A modal box with one OK button and the driver's caption.
using MessageBoxHandler = std::function<void(const std::string& caption, const std::string& text)>;
void setMessageBoxHandler(MessageBoxHandler handler);
void messageBox(const std::string& text);
} // namespace asio
