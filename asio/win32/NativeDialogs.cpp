// The settings dialog (resource 101 of the driver file) and the driver's message boxes.
#include "asio/NativeDialogs.h"

#include <windows.h>

#include <commctrl.h>

#include <memory>

namespace asio
{
namespace
{
// The dialog's controls, as the dialog logic sees them.
class DialogControls : public SettingsDialogControls
{
public:
    // Each method maps one control call onto the Win32 dialog API for the HWND given at
    // WM_INITDIALOG.
    explicit DialogControls(HWND dialog) : dialog(dialog) {}

    void setText(int id, const std::string& text) override
    {
        SetDlgItemTextA(dialog, id, text.c_str());
    }
    void focusTrackbar() override
    {
        HWND trackbar = GetDlgItem(dialog, SettingsDialogControls::trackbar);
        SetFocus(trackbar);
        // WM_NEXTDLGCTL with TRUE takes wParam as the control handle and lets the dialog manager
        // update the default button as well as the focus.
        SendMessageA(dialog, WM_NEXTDLGCTL, WPARAM(trackbar), TRUE);
    }
    void setTrackbarRange(std::uint32_t minimum, std::uint32_t maximum) override
    {
        // MAKELPARAM keeps 16 bits of each bound, minimum low and maximum high, so 70000 would
        // become 4464.
        SendDlgItemMessageA(dialog, SettingsDialogControls::trackbar, TBM_SETRANGE, FALSE,
                            MAKELPARAM(minimum, maximum));
    }
    void setTrackbarPos(std::uint32_t position) override
    {
        SendDlgItemMessageA(dialog, SettingsDialogControls::trackbar, TBM_SETPOS, TRUE,
                            LPARAM(position));
    }
    std::uint32_t trackbarPos() override
    {
        return std::uint32_t(
            SendDlgItemMessageA(dialog, SettingsDialogControls::trackbar, TBM_GETPOS, 0, 0));
    }
    void setChecked(int id, bool checked) override
    {
        CheckDlgButton(dialog, id, checked ? BST_CHECKED : BST_UNCHECKED);
    }
    bool isChecked(int id) override { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
    void enable(int id, bool enabled) override { EnableWindow(GetDlgItem(dialog, id), enabled); }

private:
    HWND dialog;
};

// Module-wide: the settings of the open dialog (null when none is open) and its logic.
AsioPanelSettings* dialogSettings = nullptr;
// Made at WM_INITDIALOG and reset when runNativeSettingsDialog returns, so they live for one
// dialog run.
std::unique_ptr<DialogControls> dialogControls;
std::unique_ptr<SettingsDialogLogic> dialogLogic;

INT_PTR CALLBACK settingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    // Messages outside a run of runNativeSettingsDialog are left to the default handling.
    if (dialogSettings == nullptr)
        return FALSE;
    switch (message)
    {
    case WM_INITDIALOG:
        dialogControls = std::make_unique<DialogControls>(dialog);
        dialogLogic =
            std::make_unique<SettingsDialogLogic>(*dialogSettings, *dialogControls, isNt6OrLater());
        dialogLogic->init();
        // Returning FALSE keeps the dialog manager from moving focus off the trackbar that init()
        // focused.
        return FALSE; // the focus has been set
    case WM_COMMAND:
        if (dialogLogic == nullptr)
            return FALSE;
        // The whole wParam is compared. This works for button clicks, since their notification
        // code in the high word is zero. The value from ok() becomes the result of
        // DialogBoxParamA.
        if (wParam == IDOK)
            EndDialog(dialog, dialogLogic->ok());
        else if (wParam == IDCANCEL)
            EndDialog(dialog, 0);
        return FALSE;
    case WM_HSCROLL:
        if (dialogLogic != nullptr)
            dialogLogic->scroll(std::uint32_t(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}
} // namespace

int runNativeSettingsDialog(AsioPanelSettings& settings)
{
    // The trackbar's window class.
    INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    // Registering the trackbar class must come first: without it the dialog cannot be created and
    // DialogBoxParamA returns -1.
    InitCommonControlsEx(&classes);
    dialogSettings = &settings;
    const INT_PTR result = DialogBoxParamA(GetModuleHandleA(driverFileName), MAKEINTRESOURCEA(101),
                                           GetActiveWindow(), settingsDialogProc, 0);
    // Cleared after the modal loop ends, so the module-wide state serves one dialog at a time and
    // later stray messages are ignored.
    dialogSettings = nullptr;
    dialogLogic.reset();
    dialogControls.reset();
    return int(result);
}

void nativeMessageBox(const std::string& caption, const std::string& text)
{
    MessageBoxA(GetActiveWindow(), text.c_str(), caption.c_str(), MB_OK);
}

bool isNt6OrLater()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    // Deprecated but still answered; the manifest-free driver sees the version the host sees.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExA(&info))
        return false;
#pragma GCC diagnostic pop
    // True only for the NT platform with a major version of 6 or more.
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6;
}
} // namespace asio
