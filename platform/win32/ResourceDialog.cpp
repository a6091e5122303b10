// Resource dialogs through the dialog manager, and MessageBox.
#include "platform/ResourceDialog.h"

#include <windows.h>

#include <commctrl.h>

namespace platform::dialog
{
namespace
{
class DialogControls : public Controls
{
public:
    explicit DialogControls(HWND dialog) : dialog(dialog) {}

    void setText(int id, const std::string& text) override
    {
        SetDlgItemTextA(dialog, id, text.c_str());
    }
    void focus(int id) override
    {
        HWND control = GetDlgItem(dialog, id);
        SetFocus(control);
        SendMessageA(dialog, WM_NEXTDLGCTL, WPARAM(control), TRUE);
    }
    void setTrackbarRange(int id, std::uint32_t minimum, std::uint32_t maximum) override
    {
        SendDlgItemMessageA(dialog, id, TBM_SETRANGE, FALSE, MAKELPARAM(minimum, maximum));
    }
    void setTrackbarPos(int id, std::uint32_t position) override
    {
        SendDlgItemMessageA(dialog, id, TBM_SETPOS, TRUE, LPARAM(position));
    }
    std::uint32_t trackbarPos(int id) override
    {
        return std::uint32_t(SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0));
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

// What the dialog procedure reaches through the dialog's user data.
struct OpenDialog
{
    Handler& handler;
    DialogControls* controls;
};

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        auto* open = reinterpret_cast<OpenDialog*>(lParam);
        SetWindowLongPtrA(dialog, DWLP_USER, LONG_PTR(open));
        open->controls = new DialogControls(dialog);
        open->handler.init(*open->controls);
        return FALSE; // the handler has set the focus
    }
    auto* open = reinterpret_cast<OpenDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (open == nullptr)
        return FALSE;
    switch (message)
    {
    case WM_COMMAND:
        if (wParam == IDOK)
            EndDialog(dialog, open->handler.ok());
        else if (wParam == IDCANCEL)
            EndDialog(dialog, 0);
        return FALSE;
    case WM_HSCROLL:
        open->handler.scroll(std::uint32_t(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}
} // namespace

int runResourceDialog(const char* moduleName, int resourceId, Handler& handler)
{
    // The trackbar's window class.
    INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&classes);
    OpenDialog open{handler, nullptr};
    const INT_PTR result =
        DialogBoxParamA(GetModuleHandleA(moduleName), MAKEINTRESOURCEA(resourceId),
                        GetActiveWindow(), dialogProc, LPARAM(&open));
    delete open.controls;
    return int(result);
}

void messageBox(const std::string& caption, const std::string& text)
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
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6;
}
} // namespace platform::dialog
